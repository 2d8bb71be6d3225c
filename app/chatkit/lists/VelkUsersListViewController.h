#pragma once
// The kit's buddy list: section 0 holds an owner's own rows (the data source counts them, a
// subclass makes their cells); section 1 one row per buddy, the fetched list in reverse order
// without the blocked ones. It reloads when its header refresh is triggered; a failed fetch
// keeps the rows it had. Main thread.
#include <memory>
#include <optional>
#include <vector>

#include "ChatService/KQChatManager/KQChatManagerDelegate.h"
#include "chatkit/lists/IUserModel.h"
#include "platform/ui/UISearchBar.h"
#include "platform/ui/UITableViewController.h"

class VelkUsersListViewController;

class KQUserListViewControllerDelegate {
public:
    virtual ~KQUserListViewControllerDelegate() = default;
    using Screen = std::shared_ptr<VelkUsersListViewController>;
    virtual void userListViewControllerDidSelectUserModel(const Screen&, const std::shared_ptr<IUserModel>&) {}
    // Declared for owners; the kit never sends it.
    virtual void userListViewControllerDidDeleteUserModel(const Screen&, const std::shared_ptr<IUserModel>&) {}
};

class KQUserListViewControllerDataSource {
public:
    virtual ~KQUserListViewControllerDataSource() = default;
    using Screen = std::shared_ptr<VelkUsersListViewController>;
    using Model = std::shared_ptr<IUserModel>;
    // nullopt: not implemented (no rows in section 0).
    virtual std::optional<long> numberOfRowInUserListViewController(const Screen&) { return std::nullopt; }
    // nullopt: not implemented (the kit's model); a null model leaves the buddy out.
    virtual std::optional<Model> userListViewControllerModelForBuddy(const Screen&, const std::shared_ptr<KQBuddy>&) {
        return std::nullopt;
    }
    // nullopt: not implemented (the row model at the row's number).
    virtual std::optional<Model> userListViewControllerUserModelForIndexPath(const Screen&, const ui::NSIndexPath&) {
        return std::nullopt;
    }
};

// Built on the platform's table screen; the pull-down header and the row array move to the
// kit's refreshing table screen once it exists (tableViewDidFinishTriggerHeader and dataArray
// are its names).
class AppSession;
class KQChatManager;

class VelkUsersListViewController : public ui::UITableViewController, public IChatManagerDelegate {
public:
    using Model = std::shared_ptr<IUserModel>;

    // initWithNibName:bundle: (both may be empty): registered as delegate of the session's chat
    // manager.
    static std::shared_ptr<VelkUsersListViewController> initWithNibName(std::shared_ptr<AppSession> session,
                                                                        const std::string& nibName = {},
                                                                        const std::string& bundle = {});
    explicit VelkUsersListViewController(std::shared_ptr<AppSession> session);
    void initialize() override;
    ~VelkUsersListViewController() override;

    std::shared_ptr<KQUserListViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<KQUserListViewControllerDelegate>& d) { delegate_ = d; }
    std::shared_ptr<KQUserListViewControllerDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<KQUserListViewControllerDataSource>& d) { dataSource_ = d; }
    bool showSearchBar() const { return showSearchBar_; }
    void setShowSearchBar(bool v) { showSearchBar_ = v; }
    const std::shared_ptr<ui::UISearchBar>& searchBar() const { return searchBar_; }
    void setSearchBar(std::shared_ptr<ui::UISearchBar> bar) { searchBar_ = std::move(bar); }
    // The row models of section 1 in display order.
    const std::vector<Model>& dataArray() const { return dataArray_; }

    // Fetches the buddies and rebuilds the rows (the completion runs on the main queue).
    void tableViewDidTriggerHeaderRefresh();
    void tableViewDidFinishTriggerHeader(bool isHeader, bool reload);

    // Table.
    std::optional<long> numberOfSectionsInTableView(const Table&) override { return 2; }
    long tableViewNumberOfRowsInSection(const Table&, long section) override;
    Cell tableViewCellForRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;

private:
    std::shared_ptr<KQChatManager> chatManager() const;

    std::shared_ptr<AppSession> session_;
    Model modelAt(const ui::NSIndexPath& indexPath);

    std::weak_ptr<KQUserListViewControllerDelegate> delegate_;
    std::weak_ptr<KQUserListViewControllerDataSource> dataSource_;
    bool showSearchBar_ = false;
    std::shared_ptr<ui::UISearchBar> searchBar_;
    std::vector<Model> dataArray_;
};
