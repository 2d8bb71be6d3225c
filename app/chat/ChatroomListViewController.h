#pragma once
// Every chatroom of the application as the service lists it (one answer, page size -1), each
// row its subject or its id without one; a tap opens the chatroom's chat; pull down to reload.
// A chatroom destroyed by its owner (kick reason 2) leaves the list. A failed fetch keeps the
// rows shown before and shows the "chatroom.loadFail" hint. Opened from the first row of the
// member's own chatroom list. Main thread.
#include <memory>
#include <vector>

#include "ChatService/KQChatManager/KQChatManagerDelegate.h"
#include "chatkit/base/VelkRefreshTableViewController.h"

class AppSession;
class KQChatroom;

class ChatroomListViewController : public VelkRefreshTableViewController, public KQChatManagerDelegate {
public:
    static std::shared_ptr<ChatroomListViewController> make(std::shared_ptr<AppSession> session);
    explicit ChatroomListViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}
    ~ChatroomListViewController() override;

    void viewDidLoad() override;
    void reloadDataSource();
    void tableViewDidTriggerHeaderRefresh() override;
    void back();

    bool respondsTo(std::string_view event) const override { return event == kBeKickedOutFromChatroom; }
    void beKickedOutFromChatroom(std::shared_ptr<KQChatroom> chatroom, std::int64_t reason) override;

    const std::vector<std::shared_ptr<KQChatroom>>& chatrooms() const { return dataSource_; }
    // A row's text: the subject, else the id.
    static std::string titleOf(const KQChatroom& chatroom);

    long tableViewNumberOfRowsInSection(const Table&, long) override { return long(dataSource_.size()); }
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table& table,
                                                                     const ui::NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;

private:
    std::shared_ptr<AppSession> session_;
    std::vector<std::shared_ptr<KQChatroom>> dataSource_;
};
