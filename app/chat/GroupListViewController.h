#pragma once
// The member's chat groups under two fixed rows (create a group, join a public group), each
// group its subject or, without one, its id; a tap opens the group chat. The list is the chat
// manager's joined groups, refilled on its group events; pulling down asks the server for the
// member's groups (a failure keeps the rows and shows nothing). The search bar filters the
// groups by subject as the user types. Reached from the social tab's play page (scene
// "GroupListViewController" of the storyboard "Chat"). Main thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "ChatService/KQChatManager/KQChatManagerDelegate.h"
#include "chatkit/base/VelkRefreshTableViewController.h"
#include "platform/ui/UISearchDisplayController.h"

class AppSession;
class KQGroup;
class KQSearchBar;
class KQSearchDisplayController;

class GroupListViewController : public VelkRefreshTableViewController,
                                public IChatManagerDelegate,
                                public ui::UISearchBarDelegate,
                                public ui::UISearchDisplayDelegate {
public:
    using Group = std::shared_ptr<KQGroup>;
    static constexpr double kRowHeight = 50, kGroupsHeaderHeight = 22;

    // initWithStyle:.
    static std::shared_ptr<GroupListViewController> make(std::shared_ptr<AppSession> session,
                                                         ui::UITableViewStyle style = ui::UITableViewStylePlain);
    explicit GroupListViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}
    ~GroupListViewController() override;

    void viewDidLoad() override;
    void reloadDataSource();
    void showPublicGroupList();
    void createGroup();
    void back();
    void tableViewDidTriggerHeaderRefresh() override;

    const std::vector<Group>& dataSource() const { return dataSource_; }
    const std::shared_ptr<KQSearchBar>& searchBar() const { return searchBar_; }
    const std::shared_ptr<KQSearchDisplayController>& searchController() const { return searchController_; }
    // A row's text: the subject, else the id.
    static std::string titleOf(const KQGroup& group);

    // Chat-manager events.
    bool respondsTo(std::string_view event) const override;
    void groupDidUpdateInfo(kqchat::Group group, kqchat::Error error) override;
    void didUpdateGroupList(const kqchat::Groups& groups, kqchat::Error error) override;

    // Search bar (after the search display) and search display.
    void searchBarTextDidBeginEditing(const Bar& bar) override;
    void searchBarTextDidChange(const Bar& bar, const std::string& searchText) override;
    void searchBarSearchButtonClicked(const Bar& bar) override;
    void searchBarCancelButtonClicked(const Bar& bar) override;
    void searchDisplayControllerDidEndSearch(const Controller&) override;

    // Table.
    std::optional<long> numberOfSectionsInTableView(const Table&) override { return 2; }
    long tableViewNumberOfRowsInSection(const Table&, long section) override;
    Cell tableViewCellForRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override {
        return kRowHeight;
    }
    std::optional<double> tableViewHeightForHeaderInSection(const Table&, long section) override;
    std::shared_ptr<ui::UIView> tableViewViewForHeaderInSection(const Table&, long section) override;
    void tableViewDidSelectRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;

private:
    void openChat(const Group& group);
    void applyResults(std::uint64_t generation, std::vector<Group> results);

    std::shared_ptr<AppSession> session_;
    std::vector<Group> dataSource_;
    std::shared_ptr<KQSearchBar> searchBar_;
    std::shared_ptr<KQSearchDisplayController> searchController_;
    std::uint64_t searchGeneration_ = 0, appliedGeneration_ = 0;
};
