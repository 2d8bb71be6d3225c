#pragma once
// The social tab's friends: a fixed section (new friends with the pending count, people nearby,
// the store's service account) over the friends in pinyin letter sections with an index. A
// friend opens its profile, goes with a swipe and is blocked from a long press; the member's
// own entry can do neither. The search bar filters the buddies by their shown name; a result
// opens the chat. The service account is read from the app database, else asked once from the
// app server (only an "ok" reply is stored). Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/BaseTableViewCell.h"
#include "chatkit/lists/VelkUserCell.h"
#include "chatkit/lists/VelkUsersListViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/UIActionSheet.h"

class KQBuddy;
class KQSearchDisplayController;
class VelkUserModel;

class ContactListViewController : public VelkUsersListViewController,
                                  public VelkUserCellDelegate,
                                  public BaseTableCellDelegate,
                                  public ui::UIActionSheetDelegate,
                                  public ui::UISearchBarDelegate {
public:
    // The service account's row as stored or served.
    struct StoreAccountRow {
        std::string userName, nickname, avatarURLPath, storeName;
    };

    explicit ContactListViewController(std::shared_ptr<AppSession> session);
    ~ContactListViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // Fetches the buddies and rebuilds the sections.
    void tableViewDidTriggerHeaderRefresh();
    void refreshFriendList();
    void reloadDataSource();
    void reloadApplyView();
    void requeststoreData();

    const std::vector<std::string>& sectionTitles() const { return sectionTitles_; }
    const std::vector<std::vector<std::shared_ptr<VelkUserModel>>>& sections() const { return sections_; }
    const std::vector<std::shared_ptr<KQBuddy>>& contactsSource() const { return contactsSource_; }
    const std::vector<StoreAccountRow>& storeArr() const { return storeArr_; }
    long unapplyCount() const { return unapplyCount_; }
    const std::shared_ptr<ui::UISearchBar>& contactSearchBar() const { return searchBar_; }
    const std::shared_ptr<KQSearchDisplayController>& searchController() const { return searchController_; }
    // The attributed title of the service row: the name, then " (店:<store>)" (" (店:店铺)" without one).
    static std::pair<std::string, std::string> storeRowTitle(const StoreAccountRow& row);

    void addFriendAction();

    // Chat-manager events.
    bool respondsTo(std::string_view event) const override;
    void didAcceptedByBuddy(const std::string& username) override;
    void didUpdateBlockedList(const std::optional<kqchat::Strings>& list) override;

    // Long presses and the block sheet.
    void cellLongPressAtIndexPath(const ui::NSIndexPath& indexPath) override;
    void cellImageViewLongPressAtIndexPath(const ui::NSIndexPath& indexPath) override;
    void actionSheetClickedButtonAtIndex(const Sheet& sheet, long index) override;

    // Search bar.
    void searchBarTextDidBeginEditing(const Bar& bar) override;
    void searchBarTextDidChange(const Bar& bar, const std::string& searchText) override;
    void searchBarSearchButtonClicked(const Bar& bar) override;
    void searchBarCancelButtonClicked(const Bar& bar) override;

    // Table.
    std::optional<long> numberOfSectionsInTableView(const Table&) override { return long(sections_.size()) + 1; }
    long tableViewNumberOfRowsInSection(const Table&, long section) override;
    Cell tableViewCellForRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override { return 50; }
    std::optional<double> tableViewHeightForHeaderInSection(const Table&, long section) override;
    std::shared_ptr<ui::UIView> tableViewViewForHeaderInSection(const Table&, long section) override;
    std::optional<std::vector<std::string>> sectionIndexTitlesForTableView(const Table&) override { return sectionTitles_; }
    void tableViewDidSelectRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;
    std::optional<bool> tableViewCanEditRowAtIndexPath(const Table&, const ui::NSIndexPath& indexPath) override {
        return indexPath.section > 0;
    }
    std::optional<ui::UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(const Table&,
                                                                                         const ui::NSIndexPath&) override {
        return ui::UITableViewCellEditingStyleDelete;
    }
    void tableViewCommitEditingStyleForRowAtIndexPath(const Table& table, ui::UITableViewCellEditingStyle style,
                                                      const ui::NSIndexPath& indexPath) override;

private:
    std::shared_ptr<KQChatManager> chat() const;
    std::string loginUsername() const;
    std::shared_ptr<VelkUserModel> friendAt(const ui::NSIndexPath& indexPath) const;
    void sortDataArray(const std::vector<std::shared_ptr<KQBuddy>>& buddies);
    void saveStoreAccount(const StoreAccountRow& row);
    void openServiceChat();
    void removeFriend(const std::shared_ptr<VelkUserModel>& model);

    std::shared_ptr<AppSession> session_;
    std::vector<std::string> sectionTitles_;
    std::vector<std::vector<std::shared_ptr<VelkUserModel>>> sections_;
    std::vector<std::shared_ptr<KQBuddy>> contactsSource_;
    std::vector<StoreAccountRow> storeArr_;
    bool storeAsked_ = false;  // an is_store request is out
    long unapplyCount_ = 0;
    std::shared_ptr<ui::UISearchBar> searchBar_;
    std::shared_ptr<KQSearchDisplayController> searchController_;
    std::optional<ui::NSIndexPath> currentLongPressIndex_;
    std::shared_ptr<VelkUserCell> scratchCell_;
    platform::NotificationCenter::ObserverToken newFriendObserver_ = 0;
};
