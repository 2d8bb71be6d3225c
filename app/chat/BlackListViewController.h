#pragma once
// The user names the member blocked, in the collation's letter sections with an index of the
// non-empty ones; a swipe unblocks one. The list is fetched each time the screen opens and at
// each pull-down; both the fetch and an unblock run off the main thread: the pull-down control
// starts on the next turn, the load runs, the control ends once the answer is shown. A failed
// fetch keeps the names shown before and says so in a hint; a refused unblock shows its error
// and the row stays until then. Blocks made elsewhere show at the next load. Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chatkit/base/VelkRefreshTableViewController.h"

class AppSession;

class BlackListViewController : public VelkRefreshTableViewController {
public:
    static constexpr double kRowHeight = 50;
    static constexpr double kHeaderHeight = 22;

    static std::shared_ptr<BlackListViewController> make(std::shared_ptr<AppSession> session);
    explicit BlackListViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}

    void viewDidLoad() override;
    // Fetches the blocked list; the table shows it once the answer is back.
    void reloadDataSource();
    void tableViewDidTriggerHeaderRefresh() override;

    // One section per title of the current collation (empty ones included), each name under
    // the section of the upper-cased first letter of its pinyin, ordered inside by that letter
    // (equal letters keep the given order). Replaces sectionTitles().
    std::vector<std::vector<std::string>> sortDataArray(const std::vector<std::string>& names);

    const std::vector<std::vector<std::string>>& dataSource() const { return dataSource_; }
    const std::vector<std::string>& sectionTitles() const { return sectionTitles_; }
    // Whether a fetch is under way.
    bool isLoading() const { return loading_; }

    std::optional<long> numberOfSectionsInTableView(const Table&) override { return long(dataSource_.size()); }
    long tableViewNumberOfRowsInSection(const Table&, long section) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table& table,
                                                                     const ui::NSIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override {
        return kRowHeight;
    }
    std::optional<double> tableViewHeightForHeaderInSection(const Table&, long section) override;
    std::shared_ptr<ui::UIView> tableViewViewForHeaderInSection(const Table& table, long section) override;
    std::optional<std::vector<std::string>> sectionIndexTitlesForTableView(const Table&) override;
    std::optional<bool> tableViewCanEditRowAtIndexPath(const Table&, const ui::NSIndexPath&) override { return true; }
    std::optional<ui::UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(
        const Table&, const ui::NSIndexPath&) override {
        return ui::UITableViewCellEditingStyleDelete;
    }
    void tableViewCommitEditingStyleForRowAtIndexPath(const Table&, ui::UITableViewCellEditingStyle style,
                                                      const ui::NSIndexPath& indexPath) override;

private:
    std::shared_ptr<AppSession> session_;
    std::vector<std::vector<std::string>> dataSource_;
    std::vector<std::string> sectionTitles_;
    bool loading_ = false;
};
