/*
 * Fills a paged table of public groups from the chat manager and runs two kinds of search beside
 * it. Successful page answers update dataSource_, the table, cursor_ and the footer together, and
 * cursor_ then decides whether displaying the last row asks for more. Typed text goes through the
 * realtime search to applyResults, while the search button goes to showResults directly; both fill
 * the search display's own source and leave dataSource_ alone. Taps in either list end in
 * openDetail. viewDidLoad has to run before the rest, since it sets up the search display and
 * footer that these paths use.
 */
#include "chat/PublicGroupListViewController.h"

#include "chat/BackBarButton.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQCursorResult.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/BaseTableViewCell.h"
#include "chat/GroupSearchDisplay.h"
#include "chat/GettingMoreFooterView.h"
#include "chat/PublicGroupDetailViewController.h"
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
// Old groups are let go off the main thread.
void releaseOffMain(std::vector<std::shared_ptr<KQGroup>>& groups) {
    if (groups.empty()) return;
    // Moving the vector into the task makes the task drop these references, so the destructors of
    // a long list don't hold up the main thread. A group that is still held elsewhere, for
    // instance by the search results, lives on.
    platform::DispatchQueue::global()->async([old = std::move(groups)]() mutable { old.clear(); });
    // A moved-from vector is only promised to be valid, so this makes it certain that the caller
    // gets an empty one back.
    groups.clear();
}
}  // namespace

std::shared_ptr<PublicGroupListViewController> PublicGroupListViewController::make(std::shared_ptr<AppSession> session) {
    return makeWithStyle<PublicGroupListViewController>(UITableViewStylePlain, std::move(session));
}

PublicGroupListViewController::~PublicGroupListViewController() { releaseOffMain(dataSource_); }

// Falls back to the group id when the subject is missing or empty, so that such a row still has a
// text to tell it by.
std::string PublicGroupListViewController::titleOf(const KQGroup& group) {
    const auto subject = group.groupSubject().value_or("");
    return subject.empty() ? group.groupId() : subject;
}

// Keeps the entries that hold a non-null group and skips the others, so the result can be shorter
// than the page. The cell, tap and id lookup code dereferences dataSource_ entries without a null
// check and relies on this filter.
std::vector<PublicGroupListViewController::Group> PublicGroupListViewController::groupsOf(const KQCursorResult& result) {
    std::vector<Group> out;
    for (const auto& item : result.list())
        if (const auto* g = std::get_if<Group>(&item); g && *g) out.push_back(*g);
    return out;
}

// Built on first use because its width comes from the view. Later calls return the same object, so
// a state set by a page answer shows in the footer the table already has.
const std::shared_ptr<GettingMoreFooterView>& PublicGroupListViewController::footerView() {
    if (!footerView_) footerView_ = GettingMoreFooterView::initWithFrame(CGRectMake(0, 0, view()->frame().size.width, kFooterHeight));
    return footerView_;
}

void PublicGroupListViewController::viewDidLoad() {
    VelkRefreshTableViewController::viewDidLoad();
    auto self = selfAs<PublicGroupListViewController>();
    setTitle(appString("title.publicGroup"));
    tableView->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    tableView->setBackgroundColor(UIColor::whiteColor());
    tableView->setTableFooterView(footerView());
    tableView->setAccessibilityIdentifier("publicGroupList");

    // The search display hears the bar first, then the screen (the search button too).
    std::weak_ptr<PublicGroupListViewController> weak = self;
    // The tap callback holds the screen weakly because the screen itself owns the search display;
    // a strong pointer here could keep both alive.
    auto search = GroupSearchDisplay::make(self, view()->frame().size.width, kRowHeight,
                                           {"publicGroupSearchBar", "publicGroupSearch", "publicGroupResults"}, [weak](const Group& group) {
                                               if (auto s = weak.lock()) s->openDetail(group);
                                           });
    searchBar_ = search.bar;
    searchController_ = search.display;
    tableView->setTableHeaderView(searchBar_);
    // The pull-down header stands in for the elastic refresh control.
    setShowRefreshHeader(true);

    setBackBarButton(self, "publicGroupBack", &PublicGroupListViewController::back);
    // Comes last because it puts a HUD in the view, and its answer writes to the table and the
    // footer set up above.
    reloadDataSource();
}

void PublicGroupListViewController::back() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void PublicGroupListViewController::tableViewDidTriggerHeaderRefresh() {
    reloadDataSource();
    // The control ends at once, not when the page arrives.
    tableViewDidFinishTriggerHeader(true, false);
}

// Asks for the first page without touching dataSource_, so the old rows stay visible while the
// request runs.
void PublicGroupListViewController::reloadDataSource() {
    // A pull-down can come while an earlier load still has its HUD up, so that one is taken down
    // first.
    hideHud(*this);
    showHudInView(*this, view(), appString("loadData"));
    // Without a cursor hasMore is false, so displaying the last old row doesn't ask for a further
    // page while the first one is pending.
    cursor_.reset();
    // The request keeps the screen until it answers.
    auto self = selfAs<PublicGroupListViewController>();
    session_->chatManager()->asyncFetchPublicGroupsFromServerWithCursor(
        std::nullopt, kPageSize, [self](std::shared_ptr<KQCursorResult> result, std::shared_ptr<KQError> error) {
            self->firstPageAnswered(std::move(result), std::move(error));
        });
}

void PublicGroupListViewController::firstPageAnswered(std::shared_ptr<KQCursorResult> result,
                                                      std::shared_ptr<KQError> error) {
    // Done before the error check so that the HUD goes away on failure too.
    hideHud(*this);
    if (error || !result) {
        // The rows shown before stay; with no cursor nothing pages until a refresh.
        footerView()->setState(GettingMoreFooterView::kFailed);
        return;
    }
    // Has to come before the assignment, which would otherwise destroy the old groups right here
    // on the main thread.
    releaseOffMain(dataSource_);
    dataSource_ = groupsOf(*result);
    tableView->reloadData();
    cursor_ = result->cursor();
    footerView()->setState(hasMore(cursor_) ? GettingMoreFooterView::kMore : GettingMoreFooterView::kNoMore);
}

void PublicGroupListViewController::tableViewWillDisplayCellForRowAtIndexPath(const Table&, const Cell&,
                                                                             const NSIndexPath& indexPath) {
    // With 50 groups loaded, row 49 gives 49 + 1 == 50 and goes on, while row 48 returns. An empty
    // list never matches, as row + 1 is at least 1.
    if (isGettingMore_ || std::size_t(indexPath.row) + 1 != dataSource_.size() || !hasMore(cursor_)) return;
    footerView()->setState(GettingMoreFooterView::kLoading);
    // Set before the request goes out, so that the answer is what clears it, however soon it
    // comes.
    isGettingMore_ = true;
    auto self = selfAs<PublicGroupListViewController>();
    session_->chatManager()->asyncFetchPublicGroupsFromServerWithCursor(
        cursor_, kPageSize, [self](std::shared_ptr<KQCursorResult> result, std::shared_ptr<KQError> error) {
            self->nextPageAnswered(std::move(result), std::move(error));
        });
}

void PublicGroupListViewController::nextPageAnswered(std::shared_ptr<KQCursorResult> result,
                                                     std::shared_ptr<KQError> error) {
    // Cleared for success and failure alike; if it stayed set after an error, the check in the
    // display callback would block all further paging.
    isGettingMore_ = false;
    if (error || !result) {
        // The cursor stays: the next showing of the last row asks again.
        footerView()->setState(GettingMoreFooterView::kFailed);
        return;
    }
    for (auto& g : groupsOf(*result)) dataSource_.push_back(std::move(g));
    tableView->reloadData();
    cursor_ = result->cursor();
    footerView()->setState(hasMore(cursor_) ? GettingMoreFooterView::kMore : GettingMoreFooterView::kNoMore);
}

std::shared_ptr<UITableViewCell> PublicGroupListViewController::tableViewCellForRowAtIndexPath(
    const Table& table, const NSIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<BaseTableViewCell>(table->dequeueReusableCellWithIdentifier("GroupCell"));
    if (!cell) cell = makeCell<BaseTableViewCell>(UITableViewCellStyleDefault, "GroupCell");
    // A recycled cell still carries the identifier of its former row, so it is cleared before the
    // range check can return early.
    cell->setAccessibilityIdentifier("");
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= dataSource_.size()) return cell;
    cell->setAccessibilityIdentifier("publicGroup." + dataSource_[std::size_t(indexPath.row)]->groupId());
    cell->imageView()->setImage(UIImage::imageNamed("groupPublicHeader"));
    cell->textLabel()->setText(titleOf(*dataSource_[std::size_t(indexPath.row)]));
    return cell;
}

void PublicGroupListViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) {
    // Runs before the range check so that the highlight is removed even when no detail screen
    // opens.
    table->deselectRowAtIndexPath(indexPath, true);
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= dataSource_.size()) return;
    openDetail(dataSource_[std::size_t(indexPath.row)]);
}

void PublicGroupListViewController::openDetail(const Group& group) {
    auto nav = navigationController();
    if (!nav) return;
    auto detail = PublicGroupDetailViewController::initWithGroupId(session_, group->groupId());
    // Unlike titleOf, this doesn't fall back to the id: a group without a subject opens with an
    // empty title.
    detail->setTitle(group->groupSubject().value_or(""));
    nav->pushViewController(detail, true);
}

void PublicGroupListViewController::searchBarTextDidBeginEditing(const Bar& bar) {
    bar->setShowsCancelButton(true, true);
}

void PublicGroupListViewController::searchBarTextDidChange(const Bar&, const std::string& searchText) {
    // Numbers each text change, so that its results can be told from those of earlier or later
    // ones when they arrive.
    const auto generation = ++searchGeneration_;
    std::weak_ptr<PublicGroupListViewController> weak = selfAs<PublicGroupListViewController>();
    RealtimeSearchUtil::currentUtil().realtimeSearchWithSource<Group>(
        dataSource_, searchText, [](const Group& g) { return g ? g->groupSubject() : std::nullopt; },
        [weak, generation](std::vector<Group> results) {
            // Hops to the main queue because the results end up in a table. The screen is held
            // weakly on the way, so results that arrive after it is gone are dropped.
            platform::DispatchQueue::main()->async([weak, generation, results = std::move(results)]() mutable {
                if (auto self = weak.lock()) self->applyResults(generation, std::move(results));
            });
        });
}

void PublicGroupListViewController::applyResults(std::uint64_t generation, std::vector<Group> results) {
    // An older search's results never replace a newer one's.
    if (generation < appliedGeneration_) return;
    // If search 5 has been applied, late results of search 4 are dropped by the check above.
    // Results of 4 that arrive while 5 is still running are shown until 5 replaces them.
    appliedGeneration_ = generation;
    showResults(std::move(results));
}

void PublicGroupListViewController::showResults(std::vector<Group> results) {
    auto& source = searchController_->resultsSource();
    source.clear();
    for (auto& g : results) source.emplace_back(std::move(g));
    searchController_->searchResultsTableView()->reloadData();
}

void PublicGroupListViewController::searchBarSearchButtonClicked(const Bar& bar) {
    bar->resignFirstResponder();
    // Results that are already listed are kept; the id lookup is only for a search that has shown
    // nothing.
    if (!searchController_->resultsSource().empty()) return;
    const std::string text = bar->text();
    // A loaded group whose id equals the text exactly answers at once, without a request or a HUD.
    for (const auto& g : dataSource_)
        if (g->groupId() == text) {
            showResults({g});
            return;
        }
    showHudInView(*this, view(), appString("searching"));
    // A typed search started later must not be overwritten by this answer's generation.
    const auto generation = searchGeneration_;
    std::weak_ptr<PublicGroupListViewController> weak = selfAs<PublicGroupListViewController>();
    session_->chatManager()->asyncSearchPublicGroupWithGroupId(
        text,
        [weak, generation](std::shared_ptr<KQGroup> group, std::shared_ptr<KQError> error) {
            auto self = weak.lock();
            if (!self) return;
            // Comes before the outcome is looked at, so the HUD also goes away for a failed lookup
            // or one whose group is no longer wanted.
            hideHud(*self);
            if (error || !group) {
                showHint(appString("notFound"));
                return;
            }
            // Pressed at generation 4, the lookup is shown only if the count is still 4; one more
            // text change makes it 5 and the group is ignored.
            if (generation == self->searchGeneration_) self->showResults({group});
        },
        nullptr);
}

void PublicGroupListViewController::searchBarCancelButtonClicked(const Bar& bar) {
    bar->setText("");
    RealtimeSearchUtil::currentUtil().realtimeSearchStop();
    bar->resignFirstResponder();
    bar->setShowsCancelButton(false, true);
}

void PublicGroupListViewController::searchDisplayControllerDidEndSearch(const Controller&) {
    // The header is emptied first so that the table takes the bar as a new header view instead of
    // being handed the one it already has.
    tableView->setTableHeaderView(nullptr);
    tableView->setTableHeaderView(searchBar_);
}
