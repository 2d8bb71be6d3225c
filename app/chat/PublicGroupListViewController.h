#pragma once
// The service's public groups, 50 a page: the first page at set-up and on each pull-down (a
// success replaces the list, a failure keeps it), the next page when the last row is about to
// show and the last answer left a cursor, one page request at a time; the footer shows the
// paging state. A row opens the group's detail screen. The search bar filters the loaded groups
// by subject as the user types; the search button, with no results, looks the typed text up as
// an exact group id among the loaded groups, then on the service ("notFound" when it fails or
// the group is private). Pushed by the group list's join row. Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chatkit/base/VelkRefreshTableViewController.h"
#include "platform/ui/UISearchDisplayController.h"

class AppSession;
class GettingMoreFooterView;
class KQCursorResult;
class KQError;
class KQGroup;
class KQSearchBar;
class KQSearchDisplayController;

class PublicGroupListViewController : public VelkRefreshTableViewController,
                                      public ui::UISearchBarDelegate,
                                      public ui::UISearchDisplayDelegate {
public:
    using Group = std::shared_ptr<KQGroup>;
    static constexpr long kPageSize = 50;
    static constexpr double kRowHeight = 50, kFooterHeight = 50;

    // initWithStyle: plain.
    static std::shared_ptr<PublicGroupListViewController> make(std::shared_ptr<AppSession> session);
    explicit PublicGroupListViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}
    ~PublicGroupListViewController() override;

    void viewDidLoad() override;
    // Loads the first page again.
    void reloadDataSource();
    void back();
    void tableViewDidTriggerHeaderRefresh() override;

    const std::vector<Group>& dataSource() const { return dataSource_; }
    const std::optional<std::string>& cursor() const { return cursor_; }
    bool isGettingMore() const { return isGettingMore_; }
    const std::shared_ptr<GettingMoreFooterView>& footerView();
    const std::shared_ptr<KQSearchBar>& searchBar() const { return searchBar_; }
    const std::shared_ptr<KQSearchDisplayController>& searchController() const { return searchController_; }
    static std::string titleOf(const KQGroup& group);

    // Search bar (after the search display) and search display.
    void searchBarTextDidBeginEditing(const Bar& bar) override;
    void searchBarTextDidChange(const Bar& bar, const std::string& searchText) override;
    void searchBarSearchButtonClicked(const Bar& bar) override;
    void searchBarCancelButtonClicked(const Bar& bar) override;
    void searchDisplayControllerDidEndSearch(const Controller&) override;

    // Table.
    long tableViewNumberOfRowsInSection(const Table&, long) override { return long(dataSource_.size()); }
    Cell tableViewCellForRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override {
        return kRowHeight;
    }
    void tableViewWillDisplayCellForRowAtIndexPath(const Table& table, const Cell& cell,
                                                   const ui::NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;

private:
    static std::vector<Group> groupsOf(const KQCursorResult& result);
    static bool hasMore(const std::optional<std::string>& cursor) { return cursor && !cursor->empty(); }
    void firstPageAnswered(std::shared_ptr<KQCursorResult> result, std::shared_ptr<KQError> error);
    void nextPageAnswered(std::shared_ptr<KQCursorResult> result, std::shared_ptr<KQError> error);
    void openDetail(const Group& group);
    void showResults(std::vector<Group> results);
    void applyResults(std::uint64_t generation, std::vector<Group> results);

    std::shared_ptr<AppSession> session_;
    std::vector<Group> dataSource_;
    std::optional<std::string> cursor_;
    bool isGettingMore_ = false;
    std::shared_ptr<GettingMoreFooterView> footerView_;
    std::shared_ptr<KQSearchBar> searchBar_;
    std::shared_ptr<KQSearchDisplayController> searchController_;
    std::uint64_t searchGeneration_ = 0, appliedGeneration_ = 0;
};
