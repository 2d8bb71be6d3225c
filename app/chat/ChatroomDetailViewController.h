#pragma once
// One chatroom's details: its members as a grid of avatar tiles (five a row, 60 points each),
// its id, description and member count against its capacity ("%i / %i"; the fetched list
// ends with the owner, so the count includes him). The record and its members are fetched off
// the main thread; a failed fetch shows "chatroom.fetchInfoFail" and keeps the chatroom as
// known here. Opened from the chat screen's details button of a chatroom. Main thread.
#include <memory>
#include <string>
#include <vector>

#include "chatkit/base/VelkRefreshTableViewController.h"

class AppSession;
class KQChatroom;
namespace ui {
class UIScrollView;
}

class ChatroomDetailViewController : public VelkRefreshTableViewController {
public:
    static std::shared_ptr<ChatroomDetailViewController> make(std::shared_ptr<AppSession> session,
                                                              const std::string& chatroomId);
    ChatroomDetailViewController(std::shared_ptr<AppSession> session, const std::string& chatroomId);

    void viewDidLoad() override;
    void fetchChatroomInfo();
    void reloadDataSource();
    void refreshScrollView();
    void back();

    const std::shared_ptr<KQChatroom>& chatroom() const { return chatroom_; }
    const std::vector<std::string>& occupants() const { return occupants_; }
    const std::string& chatroomId() const { return chatroomId_; }
    // The member grid, made on first use.
    const std::shared_ptr<ui::UIScrollView>& scrollView();
    // True once the first fetch has answered.
    bool fetched() const { return fetched_; }

    long tableViewNumberOfRowsInSection(const Table&, long) override { return 4; }
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table& table,
                                                                     const ui::NSIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;

private:
    void applyFetch(std::shared_ptr<KQChatroom> room, std::vector<std::string> occupants, bool failed);

    std::shared_ptr<AppSession> session_;
    std::string chatroomId_;
    std::shared_ptr<KQChatroom> chatroom_;
    std::vector<std::string> dataSource_, occupants_;
    std::shared_ptr<ui::UIScrollView> scrollView_;
    bool fetched_ = false;
};
