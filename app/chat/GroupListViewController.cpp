/*
 * Runs a table of joined groups and a search over them, both drawing on dataSource_. That vector
 * is refilled from the chat manager's own list on loading and on group events, and from the
 * server's reply after a pull-down; nulls are dropped each time, so row code may dereference an
 * entry once its index is checked. Typing starts a numbered search whose results come back through
 * the main queue to applyResults, which fills the search display. viewDidLoad registers the screen
 * for chat events and the destructor takes it off again.
 */
#include "chat/GroupListViewController.h"

#include "chat/BackBarButton.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "base/AppStrings.h"
#include "chat/BaseTableViewCell.h"
#include "chat/GroupSearchDisplay.h"
#include "chat/ChatViewController.h"
#include "chat/CreateGroupViewController.h"
#include "chat/PublicGroupListViewController.h"
#include "chat/RealtimeSearchUtil.h"
#include "chatkit/lists/KQSearchBar.h"
#include "chatkit/lists/KQSearchDisplayController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "session/AppSession.h"

using namespace ui;

namespace {
// The values are compared with index path numbers, so their order is the order on screen: section
// 0, row 1 is the row for joining a public group.
enum Section { kFixed, kGroups };
enum FixedRow { kCreate, kJoinPublic };
}  // namespace

std::shared_ptr<GroupListViewController> GroupListViewController::make(std::shared_ptr<AppSession> session,
                                                                       UITableViewStyle style) {
    return makeWithStyle<GroupListViewController>(style, std::move(session));
}

// Passes the raw pointer because no shared pointer to this object can be obtained any more once
// its destructor runs.
GroupListViewController::~GroupListViewController() { session_->chatManager()->removeDelegate(this); }

std::string GroupListViewController::titleOf(const KQGroup& group) {
    // An absent subject and an empty one are treated alike, and both give the id.
    const auto subject = group.groupSubject().value_or("");
    return subject.empty() ? group.groupId() : subject;
}

void GroupListViewController::viewDidLoad() {
    VelkRefreshTableViewController::viewDidLoad();
    auto self = selfAs<GroupListViewController>();
    setTitle(appString("title.group"));
    auto chat = session_->chatManager();
    // Removing first means that a second run of viewDidLoad would not leave the screen registered
    // twice.
    chat->removeDelegate(this);
    chat->addDelegate(std::static_pointer_cast<KQChatManagerDelegate>(self), nullptr);

    tableView->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    tableView->setBackgroundColor(UIColor::whiteColor());
    tableView->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView->setAccessibilityIdentifier("groupList");

    // The search display hears the bar first, then the screen.
    std::weak_ptr<GroupListViewController> weak = self;
    // The callback is kept with the search display, which this screen owns, so it holds the screen
    // weakly to avoid a cycle.
    auto search = GroupSearchDisplay::make(self, view()->frame().size.width, kRowHeight,
                                           {"groupListSearchBar", "groupListSearch", "groupListResults"}, [weak](const Group& group) {
                                               if (auto s = weak.lock()) s->openChat(group);
                                           });
    searchBar_ = search.bar;
    searchController_ = search.display;
    tableView->setTableHeaderView(searchBar_);
    // The pull-down header stands in for the elastic refresh control.
    setShowRefreshHeader(true);

    setBackBarButton(self, "groupListBack", &GroupListViewController::back);
    reloadDataSource();
}

void GroupListViewController::back() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void GroupListViewController::reloadDataSource() {
    dataSource_.clear();
    for (const auto& g : session_->chatManager()->groupList())
        if (g) dataSource_.push_back(g);
    // The method is public and may be called before the view has loaded; the groups are then
    // stored and no table is touched.
    if (tableView) tableView->reloadData();
}

void GroupListViewController::tableViewDidTriggerHeaderRefresh() {
    std::weak_ptr<GroupListViewController> weak = selfAs<GroupListViewController>();
    session_->chatManager()->asyncFetchMyGroupsListWithCompletion(
        [weak](std::optional<kqchat::Groups> groups, std::shared_ptr<KQError> error) {
            auto self = weak.lock();
            // A failure keeps the rows and shows nothing.
            if (!self || error || !groups) return;
            // The reply replaces the list whole, with no merging: a group missing from it loses
            // its row.
            self->dataSource_.clear();
            for (const auto& g : *groups)
                if (g) self->dataSource_.push_back(g);
            self->tableView->reloadData();
        },
        nullptr);
    // The control ends at once, not when the fetch completes.
    tableViewDidFinishTriggerHeader(true, false);
}

bool GroupListViewController::respondsTo(std::string_view event) const {
    // Names the two chat events overridden below; a query for another event gets false.
    return event == kGroupDidUpdateInfo || event == kDidUpdateGroupList;
}

void GroupListViewController::groupDidUpdateInfo(kqchat::Group, kqchat::Error error) {
    // A failed update leaves the rows alone. On success the whole list is read again from the chat
    // manager, so the group passed in is not used.
    if (!error) reloadDataSource();
}

// Ignores both arguments, the error included, and rereads the chat manager's list.
void GroupListViewController::didUpdateGroupList(const kqchat::Groups&, kqchat::Error) { reloadDataSource(); }

void GroupListViewController::showPublicGroupList() {
    auto nav = navigationController();
    if (!nav) return;
    nav->pushViewController(PublicGroupListViewController::make(session_), true);
}

void GroupListViewController::createGroup() {
    auto nav = navigationController();
    if (!nav) return;
    nav->pushViewController(CreateGroupViewController::make(session_), true);
}

void GroupListViewController::openChat(const Group& group) {
    auto nav = navigationController();
    // Creation can yield null, in which case nothing is pushed. The title below is the subject
    // alone, without the fall-back to the id that titleOf gives the row.
    auto chat = ChatViewController::make(session_, group->groupId(), 1);
    if (!nav || !chat) return;
    chat->setTitle(group->groupSubject().value_or(""));
    nav->pushViewController(chat, true);
}

long GroupListViewController::tableViewNumberOfRowsInSection(const Table&, long section) {
    return section == kFixed ? 2 : long(dataSource_.size());
}

std::shared_ptr<UITableViewCell> GroupListViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                       const NSIndexPath& indexPath) {
    // Both sections share one reuse identifier, so a cell may arrive with the image, text and
    // accessibility name of a row of the other kind, and each branch has to set all three.
    auto cell = std::dynamic_pointer_cast<BaseTableViewCell>(table->dequeueReusableCellWithIdentifier("GroupCell"));
    if (!cell) cell = makeCell<BaseTableViewCell>(UITableViewCellStyleDefault, "GroupCell");
    if (indexPath.section == kFixed) {
        const bool create = indexPath.row == kCreate;
        cell->imageView()->setImage(UIImage::imageNamed(create ? "group_creategroup" : "group_joinpublicgroup"));
        cell->textLabel()->setText(appString(create ? "group.create.group" : "group.create.join"));
        cell->setAccessibilityIdentifier(create ? "groupListCreate" : "groupListJoinPublic");
        return cell;
    }
    cell->setAccessibilityIdentifier("");  // a reused fixed row's name goes
    // The table may ask for a row that dataSource_ no longer has; it still needs a cell, so the
    // dequeued one goes back without a group.
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= dataSource_.size()) return cell;
    cell->setAccessibilityIdentifier("groupListGroup." + dataSource_[std::size_t(indexPath.row)]->groupId());
    cell->imageView()->setImage(UIImage::imageNamed("group_header"));
    cell->textLabel()->setText(titleOf(*dataSource_[std::size_t(indexPath.row)]));
    return cell;
}

std::optional<double> GroupListViewController::tableViewHeightForHeaderInSection(const Table&, long section) {
    // The fixed rows get no header, while the groups get a plain grey strip 22 points high that
    // parts them from the rows above.
    return section == kFixed ? 0 : kGroupsHeaderHeight;
}

std::shared_ptr<UIView> GroupListViewController::tableViewViewForHeaderInSection(const Table& table, long section) {
    if (section == kFixed) return nullptr;
    auto header = UIView::initWithFrame(CGRectMake(0, 0, table->frame().size.width, kGroupsHeaderHeight));
    header->setBackgroundColor(UIColor::colorWithRed(0.88, 0.88, 0.88, 1));
    return header;
}

void GroupListViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) {
    // Deselecting first clears the highlight whichever branch follows, even if no screen can be
    // pushed.
    table->deselectRowAtIndexPath(indexPath, true);
    if (indexPath.section == kGroups) {
        if (indexPath.row >= 0 && std::size_t(indexPath.row) < dataSource_.size())
            openChat(dataSource_[std::size_t(indexPath.row)]);
    } else if (indexPath.row == kCreate) {
        createGroup();
    } else if (indexPath.row == kJoinPublic) {
        showPublicGroupList();
    }
}

void GroupListViewController::searchBarTextDidBeginEditing(const Bar& bar) {
    bar->setShowsCancelButton(true, true);
}

void GroupListViewController::searchBarTextDidChange(const Bar&, const std::string& searchText) {
    // Each change of the text takes the next number, and the callback captures it, so the results
    // can be placed in order when they arrive.
    const auto generation = ++searchGeneration_;
    std::weak_ptr<GroupListViewController> weak = selfAs<GroupListViewController>();
    // The search key is the subject alone. A group without one yields no key, and its id is not
    // offered as a substitute.
    RealtimeSearchUtil::currentUtil().realtimeSearchWithSource<Group>(
        dataSource_, searchText, [](const Group& g) { return g ? g->groupSubject() : std::nullopt; },
        [weak, generation](std::vector<Group> results) {
            // Moves to the main queue before touching the screen, whichever thread the utility
            // calls back on. The lambda is mutable so that the results can be moved on rather than
            // copied.
            platform::DispatchQueue::main()->async([weak, generation, results = std::move(results)]() mutable {
                if (auto self = weak.lock()) self->applyResults(generation, std::move(results));
            });
        });
}

void GroupListViewController::applyResults(std::uint64_t generation, std::vector<Group> results) {
    // An older search's results never replace a newer one's.
    if (generation < appliedGeneration_) return;
    // If searches 5 and 6 are running and 6 lands first, this becomes 6 and the results of 5 are
    // dropped; if 5 lands first, both are applied in turn. An equal number passes, so one search
    // may deliver more than once.
    appliedGeneration_ = generation;
    auto& source = searchController_->resultsSource();
    source.clear();
    // The entries are stored as std::any and read back in GroupSearchDisplay by a cast to
    // std::shared_ptr<KQGroup>, so exactly that type must go in.
    for (auto& g : results) source.emplace_back(std::move(g));
    searchController_->searchResultsTableView()->reloadData();
}

// The search has already run while the user typed, so this button has only the keyboard to put
// away.
void GroupListViewController::searchBarSearchButtonClicked(const Bar& bar) { bar->resignFirstResponder(); }

void GroupListViewController::searchBarCancelButtonClicked(const Bar& bar) {
    bar->setText("");
    // Stops the search utility as well as clearing the text, since a search begun by the last
    // keystroke may still be running.
    RealtimeSearchUtil::currentUtil().realtimeSearchStop();
    bar->resignFirstResponder();
    bar->setShowsCancelButton(false, true);
}

void GroupListViewController::searchDisplayControllerDidEndSearch(const Controller&) {
    // The bar goes back into the table's header.
    tableView->setTableHeaderView(nullptr);
    // With the header cleared first, this call is a real change of header even if the table still
    // held the same bar.
    tableView->setTableHeaderView(searchBar_);
}
