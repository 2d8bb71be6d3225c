#pragma once
// The details of one chat group: its members as a grid of tiles (five a row), its id and member
// count, the message settings, the name and (for the owner) the ban list. The owner, or any
// member of a group whose members may invite, adds members through the buddy picker; the owner
// removes or bans one by a long press on its tile. The footer clears the group's messages
// ("RemoveAllMessages") and destroys (owner) or leaves the group ("ExitGroup"). Main thread;
// the addition's waiting call runs on the global queue.
#include <memory>
#include <string>
#include <vector>

#include "chatkit/lists/KQChooseViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UITableViewController.h"

class AppSession;
class ContactView;
class KQGroup;
namespace ui {
class UIGestureRecognizer;
class UILongPressGestureRecognizer;
}  // namespace ui

class ChatGroupDetailViewController : public ui::UITableViewController,
                                      public KQChooseViewDelegate,
                                      public ui::UIActionSheetDelegate {
public:
    static constexpr const char* kRemoveAllMessages = "RemoveAllMessages";
    static constexpr const char* kExitGroup = "ExitGroup";

    ChatGroupDetailViewController(std::shared_ptr<AppSession> session, std::shared_ptr<KQGroup> group);
    ~ChatGroupDetailViewController() override;
    // The joined group of that id, else a group made for the id.
    static std::shared_ptr<ChatGroupDetailViewController> initWithGroupId(std::shared_ptr<AppSession> session,
                                                                          const std::string& groupId);
    static std::shared_ptr<ChatGroupDetailViewController> initWithGroup(std::shared_ptr<AppSession> session,
                                                                        std::shared_ptr<KQGroup> group);

    // 0: the signed-in member owns the group; 1: anyone else.
    int occupantType() const { return occupantType_; }
    const std::shared_ptr<KQGroup>& chatGroup() const { return chatGroup_; }
    const std::vector<std::string>& dataSource() const { return dataSource_; }
    const std::shared_ptr<ui::UIScrollView>& scrollView() const { return scrollView_; }
    const std::shared_ptr<ui::UIButton>& addButton() const { return addButton_; }
    const std::shared_ptr<ui::UIButton>& clearButton() const { return clearButton_; }
    const std::shared_ptr<ui::UIButton>& dissolveButton() const { return dissolveButton_; }
    const std::shared_ptr<ui::UIButton>& exitButton() const { return exitButton_; }
    std::vector<std::shared_ptr<ContactView>> tiles() const;
    bool hasLongPress() const;

    void viewDidLoad() override;
    void fetchGroupInfo();
    void reloadDataSource();
    void refreshScrollView();
    void refreshFooterView();
    void addContact();
    void clearAction();
    void dissolveAction();
    void exitAction();
    void back();
    void handleLongPress(const std::shared_ptr<ui::UIGestureRecognizer>& recognizer);
    void removeOccupantAtIndex(long index);
    void blockOccupantAtIndex(long index);

    std::optional<bool> viewControllerDidFinishSelectedSources(const Screen&, const Records& records) override;
    void actionSheetClickedButtonAtIndex(const Sheet&, long index) override;
    void actionSheetCancel(const Sheet&) override;

    long tableViewNumberOfRowsInSection(const Table&, long) override { return occupantType_ == 0 ? 6 : 5; }
    Cell tableViewCellForRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;

private:
    std::string ownName() const;
    void takeGroup(const std::shared_ptr<KQGroup>& group);
    void memberOperation(long index, bool ban);

    std::shared_ptr<AppSession> session_;
    std::shared_ptr<KQGroup> chatGroup_;
    int occupantType_ = 1;
    std::vector<std::string> dataSource_;
    std::shared_ptr<ui::UIScrollView> scrollView_;
    std::shared_ptr<ui::UIButton> addButton_;
    std::shared_ptr<ui::UIView> footerView_;
    std::shared_ptr<ui::UIButton> clearButton_, dissolveButton_, exitButton_;
    std::shared_ptr<ui::UILongPressGestureRecognizer> longPress_;
    std::shared_ptr<ContactView> selectedContact_;
    platform::NotificationCenter::ObserverToken bansObserver_ = 0;
};
