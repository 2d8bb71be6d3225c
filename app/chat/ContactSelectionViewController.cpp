/*
 * Keeps one selection in step across two tables, the lettered main list and the search results.
 * selectedContacts_ is the record of what is ticked, in order of choosing; viewDidLoad seeds it
 * with the locked names, then choose and unchoose change it and redraw the footer. A search goes
 * through RealtimeSearchUtil and returns on the main queue, where applyResults fills the result
 * table and ticks again what is already chosen. Done hands the choices that are not locked to the
 * delegate, whose answer can keep the screen open.
 */
#include "chat/ContactSelectionViewController.h"

#include "chat/BackBarButton.h"
#include <algorithm>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/BaseTableViewCell.h"
#include "chatkit/lists/KQSearchBar.h"
#include "chatkit/lists/KQSearchDisplayController.h"
#include "chatkit/views/KQRemarkImageView.h"
#include "chat/RealtimeSearchUtil.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScrollView.h"
#include "session/AppSession.h"

using namespace ui;

namespace {
constexpr double kSearchBarHeight = 44, kFooterHeight = 50, kRowHeight = 50;

std::string nameOf(const std::shared_ptr<KQBuddy>& buddy) { return buddy ? buddy->username() : std::string(); }
// The pointer form of any_cast gives null on a record of another type instead of throwing, so such
// a record reads as no buddy.
std::shared_ptr<KQBuddy> buddyOf(const std::any& record) {
    const auto* b = std::any_cast<std::shared_ptr<KQBuddy>>(&record);
    return b ? *b : nullptr;
}
}  // namespace

ContactSelectionViewController::ContactSelectionViewController(std::shared_ptr<AppSession> session,
                                                               std::vector<std::string> blockSelectedUsernames)
    : session_(std::move(session)), blockSelectedUsernames_(std::move(blockSelectedUsernames)) {
    // Both hooks read the user name, and the ordering compares it in lower case, so "Bob" and
    // "bob" rank as equal.
    objectComparisonStringBlock = [](const Record& r) { return nameOf(buddyOf(r)); };
    comparisonObjectSelector = [](const Record& a, const Record& b) {
        return RealtimeSearchUtil::lowercase(nameOf(buddyOf(a))) < RealtimeSearchUtil::lowercase(nameOf(buddyOf(b)));
    };
}

std::shared_ptr<ContactSelectionViewController> ContactSelectionViewController::make(std::shared_ptr<AppSession> session) {
    return makeController<ContactSelectionViewController>(std::move(session));
}

std::shared_ptr<ContactSelectionViewController> ContactSelectionViewController::initWithBlockSelectedUsernames(
    std::shared_ptr<AppSession> session, std::vector<std::string> usernames) {
    return makeController<ContactSelectionViewController>(std::move(session), std::move(usernames));
}

// An empty name is never locked; as nameOf turns a null buddy into an empty name, a missing buddy
// counts as not locked too.
bool ContactSelectionViewController::isBlockUsername(const std::string& username) const {
    if (username.empty()) return false;
    return std::find(blockSelectedUsernames_.begin(), blockSelectedUsernames_.end(), username) !=
           blockSelectedUsernames_.end();
}

// The base set-up has to come first, because the lines below use its view and table. The bar takes
// the top 44 points, the footer the bottom 50 and the table what is left: a view 568 high gives a
// table of 474.
void ContactSelectionViewController::viewDidLoad() {
    KQChooseViewController::viewDidLoad();
    setTitle(appString("title.chooseContact"));
    // The footer's button finishes the choice, so the right side of the navigation bar is cleared.
    navigationItem()->setRightBarButtonItem(nullptr);
    setBackBarButton(selfAs<ContactSelectionViewController>(), "chooseContactBack", &ContactSelectionViewController::back);

    const CGRect bounds = view()->bounds();
    searchBar_ = KQSearchBar::initWithFrame(CGRectMake(0, 0, bounds.size.width, kSearchBarHeight));
    searchBar_->setPlaceholder(appString("search"));
    searchBar_->setBackgroundColor(UIColor::colorWithRed(0.747, 0.756, 0.751, 1));
    if (auto field = searchBar_->searchField()) field->setAccessibilityIdentifier("chooseContactSearch");
    view()->addSubview(searchBar_);

    footerView_ = makeView<UIView>(CGRectMake(0, bounds.size.height - kFooterHeight, bounds.size.width, kFooterHeight));
    footerView_->setBackgroundColor(UIColor::colorWithRed(207 / 255.0, 210 / 255.0, 213 / 255.0, 0.7));
    // A flexible top margin keeps the footer at the bottom edge when the view's height changes.
    footerView_->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
    // The strip ends ten points short of the button: in a view 320 wide it runs from 10 to 230 and
    // the button from 240 to 310.
    footerScrollView_ = makeView<UIScrollView>(CGRectMake(10, 0, bounds.size.width - 100, kFooterHeight - 5));
    footerScrollView_->setBackgroundColor(UIColor::clearColor());
    footerView_->addSubview(footerScrollView_);
    doneButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    doneButton_->setFrame(CGRectMake(bounds.size.width - 80, 8, 70, kFooterHeight - 16));
    doneButton_->setBackgroundColor(UIColor::colorWithRed(10 / 255.0, 82 / 255.0, 104 / 255.0, 1));
    doneButton_->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    doneButton_->titleLabel()->setFont(UIFont::systemFontOfSize(14));
    doneButton_->setTitle(appString("ok"), UIControlStateNormal);
    doneButton_->setAccessibilityIdentifier("chooseContactDone");
    doneButton_->addTarget(selfAs<ContactSelectionViewController>(), &ContactSelectionViewController::doneAction,
                           UIControlEventTouchUpInside);
    footerView_->addSubview(doneButton_);
    view()->addSubview(footerView_);

    // The list stays in editing mode for as long as the screen lives, which is what lets rows be
    // ticked.
    tableView()->setEditing(true);
    tableView()->setFrame(
        CGRectMake(0, kSearchBarHeight, bounds.size.width, bounds.size.height - kSearchBarHeight - kFooterHeight));
    tableView()->setAccessibilityIdentifier("chooseContactList");

    const auto self = selfAs<ContactSelectionViewController>();
    searchController_ = KQSearchDisplayController::initWithSearchBar(searchBar_, self);
    searchController_->setDelegate(self);
    // In UIKit, Insert and Delete together ask for round multiple-choice ticks in place of a
    // single insert or delete control.
    searchController_->setEditingStyle(
        static_cast<UITableViewCellEditingStyle>(UITableViewCellEditingStyleInsert | UITableViewCellEditingStyleDelete));
    auto results = searchController_->searchResultsTableView();
    results->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    results->setEditing(true);
    results->setAccessibilityIdentifier("chooseContactResults");
    // The screen owns the search controller and the controller keeps these closures, so a strong
    // capture would make a cycle and neither would be freed.
    std::weak_ptr<ContactSelectionViewController> weak = self;
    // Null when the screen is gone or the row lies outside the current results. Selecting and
    // un-choosing ignore a null buddy, while the cell falls back to an empty name.
    auto resultAt = [weak](const NSIndexPath& ip) -> Buddy {
        auto s = weak.lock();
        if (!s || ip.row < 0 || std::size_t(ip.row) >= s->searchController_->resultsSource().size()) return nullptr;
        return buddyOf(s->searchController_->resultsSource()[std::size_t(ip.row)]);
    };
    searchController_->setCellForRowAtIndexPathCompletion(
        [weak, resultAt](const std::shared_ptr<UITableView>& table, const NSIndexPath& ip) -> std::shared_ptr<UITableViewCell> {
            auto s = weak.lock();
            return s ? s->buddyCell(table, resultAt(ip)) : nullptr;
        });
    // With no locked names the lookup is skipped and each result can be edited; otherwise the rule
    // matches tableViewCanEditRowAtIndexPath, so a name is locked in both tables alike.
    searchController_->setCanEditRowAtIndexPath([weak, resultAt](const auto&, const NSIndexPath& ip) {
        auto s = weak.lock();
        return s && (s->blockSelectedUsernames_.empty() || !s->isBlockUsername(nameOf(resultAt(ip))));
    });
    searchController_->setHeightForRowAtIndexPathCompletion([](const auto&, const auto&) { return kRowHeight; });
    // Ticks the same buddy in the main list, so it shows there once the search closes. Selecting a
    // row from code does not call the UIKit delegate, so choose is called here as well. The null
    // test must stay ahead of isChosen, which dereferences the buddy.
    searchController_->setDidSelectRowAtIndexPathCompletion([weak, resultAt](const auto&, const NSIndexPath& ip) {
        auto s = weak.lock();
        const auto buddy = resultAt(ip);
        if (!s || !buddy || s->isChosen(buddy)) return;
        if (const auto main = s->mainIndexPathOf(buddy))
            s->tableView()->selectRowAtIndexPath(*main, false, UITableViewScrollPositionNone);
        s->choose(buddy);
    });
    // The mirror of the selection above: the tick goes from the result row, then from the main
    // list, then from the record. The row is cleared even when no buddy is found for it.
    searchController_->setDidDeselectRowAtIndexPathCompletion(
        [weak, resultAt](const std::shared_ptr<UITableView>& table, const NSIndexPath& ip) {
            auto s = weak.lock();
            const auto buddy = resultAt(ip);
            if (!s) return;
            table->deselectRowAtIndexPath(ip, true);
            if (!buddy || !s->isChosen(buddy)) return;
            if (const auto main = s->mainIndexPathOf(buddy)) s->tableView()->deselectRowAtIndexPath(*main, false);
            s->unchoose(buddy);
        });

    // Ticks the locked names in the main list, so dataSource() must be filled by now. A name that
    // is no longer among the buddies is skipped and gets no tile: with "ann" and "zed" locked and
    // only "ann" listed, one tile appears. The isChosen test keeps a name given twice to a single
    // tile. Buddies are pushed directly instead of through choose, so the footer is drawn once
    // after the loop.
    for (const auto& name : blockSelectedUsernames_) {
        const long section = sectionForString(name);
        if (section < 0 || std::size_t(section) >= dataSource().size()) continue;
        const auto& records = dataSource()[std::size_t(section)];
        for (std::size_t row = 0; row < records.size(); ++row) {
            const auto buddy = buddyOf(records[row]);
            if (nameOf(buddy) != name) continue;
            if (!isChosen(buddy)) selectedContacts_.push_back(buddy);
            tableView()->selectRowAtIndexPath({section, long(row)}, false, UITableViewScrollPositionNone);
            break;
        }
    }
    if (!selectedContacts_.empty()) reloadFooterView();
}

// Fills two views of the same buddies: contactsSource_ is the flat list that searches run on,
// dataSource() the sectioned one the table shows. Both are cleared first, so a repeated load does
// not double the rows. Buddies with follow state None are left out of both.
void ContactSelectionViewController::loadDataSource() {
    showHudInView(*this, view(), appString("loadData"));
    dataSource().clear();
    contactsSource_.clear();
    for (const auto& buddy : session_->chatManager()->buddyList())
        if (buddy && buddy->followState() != KQBuddyFollowStateNone) contactsSource_.push_back(buddy);
    Records records(contactsSource_.begin(), contactsSource_.end());
    for (auto& section : sortRecords(records)) dataSource().push_back(std::move(section));
    hideHud(*this);
    tableView()->reloadData();
}

// The const_cast is there only to reach dataSource(), which is read and not changed. An index path
// outside the sections or rows gives null, which the callers have to expect.
ContactSelectionViewController::Buddy ContactSelectionViewController::buddyAt(const NSIndexPath& ip) const {
    auto& sections = const_cast<ContactSelectionViewController*>(this)->dataSource();
    if (ip.section < 0 || std::size_t(ip.section) >= sections.size()) return nullptr;
    const auto& records = sections[std::size_t(ip.section)];
    return ip.row >= 0 && std::size_t(ip.row) < records.size() ? buddyOf(records[std::size_t(ip.row)]) : nullptr;
}

// Needs a non-null buddy. It compares with isEqual and not by pointer, so a different object for
// an equal buddy still counts as chosen.
bool ContactSelectionViewController::isChosen(const Buddy& buddy) const {
    return std::any_of(selectedContacts_.begin(), selectedContacts_.end(),
                       [&](const Buddy& b) { return b->isEqual(*buddy); });
}

// A null or already chosen buddy changes nothing, so a buddy reported by both tables still gets
// one tile.
void ContactSelectionViewController::choose(const Buddy& buddy) {
    if (!buddy || isChosen(buddy)) return;
    selectedContacts_.push_back(buddy);
    reloadFooterView();
}

// Needs a non-null buddy, which both callers check. Erasing keeps the order of the other tiles.
// There is no test for locked names here; the can-edit callbacks answer false for their rows.
void ContactSelectionViewController::unchoose(const Buddy& buddy) {
    const auto it = std::find_if(selectedContacts_.begin(), selectedContacts_.end(),
                                 [&](const Buddy& b) { return b->isEqual(*buddy); });
    if (it == selectedContacts_.end()) return;
    selectedContacts_.erase(it);
    reloadFooterView();
}

// Finds the section from the user name and then walks only that section's rows. It therefore
// depends on sectionForString choosing the section the records were sorted into; a buddy not found
// there gives no path, and the callers then leave the main list alone.
std::optional<NSIndexPath> ContactSelectionViewController::mainIndexPathOf(const Buddy& buddy) {
    const long section = sectionForString(nameOf(buddy));
    if (section < 0 || std::size_t(section) >= dataSource().size()) return std::nullopt;
    const auto& records = dataSource()[std::size_t(section)];
    for (std::size_t row = 0; row < records.size(); ++row)
        if (nameOf(buddyOf(records[row])) == nameOf(buddy)) return NSIndexPath{section, long(row)};
    return std::nullopt;
}

// Shared by the main list and the search results, so a buddy looks the same in both. A null buddy
// still yields a cell, with an empty name.
std::shared_ptr<UITableViewCell> ContactSelectionViewController::buddyCell(const std::shared_ptr<UITableView>& table,
                                                                          const Buddy& buddy) {
    auto cell = std::dynamic_pointer_cast<BaseTableViewCell>(table->dequeueReusableCellWithIdentifier("ContactListCell"));
    if (!cell) cell = makeCell<BaseTableViewCell>(UITableViewCellStyleDefault, "ContactListCell");
    cell->imageView()->setImage(UIImage::imageNamed("chatListCellHead.png"));
    cell->textLabel()->setText(nameOf(buddy));
    cell->setUsername(nameOf(buddy));
    return cell;
}

UITableViewDataSource::Cell ContactSelectionViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                          const NSIndexPath& ip) {
    return buddyCell(table, buddyAt(ip));
}

std::optional<bool> ContactSelectionViewController::tableViewCanEditRowAtIndexPath(const Table&, const NSIndexPath& ip) {
    return blockSelectedUsernames_.empty() || !isBlockUsername(nameOf(buddyAt(ip)));
}

void ContactSelectionViewController::tableViewDidSelectRowAtIndexPath(const Table&, const NSIndexPath& ip) {
    choose(buddyAt(ip));
}

void ContactSelectionViewController::tableViewDidDeselectRowAtIndexPath(const Table&, const NSIndexPath& ip) {
    if (const auto buddy = buddyAt(ip)) unchoose(buddy);
}

void ContactSelectionViewController::reloadFooterView() {
    // Walks a copy, because removeFromSuperview alters the list of subviews while the loop is
    // running.
    for (auto v : std::vector<std::shared_ptr<UIView>>(footerScrollView_->subviews())) v->removeFromSuperview();
    // Tiles are squares as high as the strip. At 45 points, three chosen buddies sit at 0, 45 and
    // 90 in a content width of 135.
    const double side = footerScrollView_->frame().size.height;
    footerScrollView_->setContentSize(CGSizeMake(side * double(selectedContacts_.size()), side));
    for (std::size_t i = 0; i < selectedContacts_.size(); ++i) {
        auto tile = KQRemarkImageView::initWithFrame(CGRectMake(side * double(i), 0, side, side));
        tile->setImage(UIImage::imageNamed("chatListCellHead.png"));
        tile->setRemark(nameOf(selectedContacts_[i]));
        footerScrollView_->addSubview(tile);
    }
    // The count takes in the locked names, though doneAction leaves them out: two locked and one
    // new choice show 3 and hand over 1.
    doneButton_->setTitle(selectedContacts_.empty()
                              ? appString("ok")
                              : appFormat("doneWithCount", {std::to_string(selectedContacts_.size())}),
                          UIControlStateNormal);
}

// Only an explicit false from the delegate keeps the screen open; no answer, or no delegate,
// closes it. The delegate is asked even when nothing new was picked.
void ContactSelectionViewController::doneAction(const std::shared_ptr<NSObject>&) {
    if (const auto d = delegate()) {
        Records picked;
        for (const auto& buddy : selectedContacts_)
            if (blockSelectedUsernames_.empty() || !isBlockUsername(nameOf(buddy))) picked.emplace_back(buddy);
        const auto answer =
            d->viewControllerDidFinishSelectedSources(std::static_pointer_cast<KQChooseViewController>(shared_from_this()),
                                                      picked);
        if (answer && !*answer) return;
    }
    if (auto nav = navigationController()) nav->popViewControllerAnimated(false);
}

void ContactSelectionViewController::back() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// Answers false so the table is not reloaded with the previous results; applyResults reloads it
// when the new ones arrive. The search can outlast the screen, hence the weak capture, and its
// callback hops to the main queue because it ends in table calls.
std::optional<bool> ContactSelectionViewController::searchDisplayControllerShouldReloadTableForSearchString(
    const Controller&, const std::string& text) {
    const auto generation = ++searchGeneration_;
    std::weak_ptr<ContactSelectionViewController> weak = selfAs<ContactSelectionViewController>();
    RealtimeSearchUtil::currentUtil().realtimeSearchWithSource<Buddy>(
        contactsSource_, text, [](const Buddy& b) -> std::optional<std::string> { return nameOf(b); },
        [weak, generation](std::vector<Buddy> results) {
            platform::DispatchQueue::main()->async([weak, generation, results = std::move(results)]() mutable {
                if (auto self = weak.lock()) self->applyResults(generation, std::move(results));
            });
        });
    return false;
}

// If searches 3 and 4 are out and 4 returns first, appliedGeneration_ becomes 4 and the later
// arrival of 3 is dropped.
void ContactSelectionViewController::applyResults(std::uint64_t generation, std::vector<Buddy> results) {
    // A slower, older search never overwrites a newer one's results.
    if (generation < appliedGeneration_) return;
    appliedGeneration_ = generation;
    auto& source = searchController_->resultsSource();
    source.assign(results.begin(), results.end());
    auto table = searchController_->searchResultsTableView();
    table->reloadData();
    // Reloading clears the table's selection, so buddies chosen earlier are ticked again. Rows
    // match because source was copied from results in the same order.
    for (std::size_t row = 0; row < results.size(); ++row)
        if (isChosen(results[row])) table->selectRowAtIndexPath({0, long(row)}, false, UITableViewScrollPositionNone);
}

void ContactSelectionViewController::searchDisplayControllerDidEndSearch(const Controller&) {
    RealtimeSearchUtil::currentUtil().realtimeSearchStop();
}
