#pragma once
// The member's own chatrooms: a first row that opens every chatroom of the application, then
// the chatrooms joined before (MyChatroom's store), sorted by name without case, each row its
// name or its id without one; a tap opens the chat, a swipe forgets the entry (the service is
// not told). A kick from a room (any reason) forgets it too. Reloaded from the store each time
// it appears; pulling down only ends the control. Reached from tab 2's bar until the social
// tab's play segment holds the entry. Main thread.
#include <memory>
#include <vector>

#include "ChatService/KQChatManager/KQChatManagerDelegate.h"
#include "chatkit/base/VelkRefreshTableViewController.h"

class AppSession;
class MyChatroom;

class MyChatroomListViewController : public VelkRefreshTableViewController, public KQChatManagerDelegate {
public:
    static std::shared_ptr<MyChatroomListViewController> make(std::shared_ptr<AppSession> session);
    explicit MyChatroomListViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}
    ~MyChatroomListViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void reloadDataSource();
    void tableViewDidTriggerHeaderRefresh() override;
    void showChatroomList();
    void back();

    bool respondsTo(std::string_view event) const override { return event == kBeKickedOutFromChatroom; }
    void beKickedOutFromChatroom(std::shared_ptr<KQChatroom> chatroom, std::int64_t reason) override;

    const std::vector<std::shared_ptr<MyChatroom>>& chatrooms() const { return dataSource_; }
    static std::string titleOf(const MyChatroom& chatroom);

    std::optional<long> numberOfSectionsInTableView(const Table&) override { return 2; }
    long tableViewNumberOfRowsInSection(const Table&, long section) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table& table,
                                                                     const ui::NSIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForHeaderInSection(const Table&, long section) override;
    std::shared_ptr<ui::UIView> tableViewViewForHeaderInSection(const Table&, long section) override;
    std::optional<bool> tableViewCanEditRowAtIndexPath(const Table&, const ui::NSIndexPath& indexPath) override {
        return indexPath.section == 1;
    }
    std::optional<ui::UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(
        const Table&, const ui::NSIndexPath&) override {
        return ui::UITableViewCellEditingStyleDelete;
    }
    void tableViewCommitEditingStyleForRowAtIndexPath(const Table&, ui::UITableViewCellEditingStyle style,
                                                      const ui::NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;

private:
    std::shared_ptr<AppSession> session_;
    std::vector<std::shared_ptr<MyChatroom>> dataSource_;
};
