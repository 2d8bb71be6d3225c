/*
 * Lists chatrooms fetched from the service and opens a chat for the one tapped. The first load and
 * the pull-down both go through reloadDataSource, whose answer replaces dataSource_ and reloads
 * the table. The screen is also a delegate of the chat manager, so that a destroyed room can be
 * taken out between fetches. Whatever changes dataSource_ has to reload the table afterwards,
 * because the row count and the cells are read straight from it.
 */
#include "chat/ChatroomListViewController.h"

#include "chat/BackBarButton.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "ChatService/KQChatManager/types/KQCursorResult.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/BaseTableViewCell.h"
#include "chat/ChatViewController.h"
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

std::shared_ptr<ChatroomListViewController> ChatroomListViewController::make(std::shared_ptr<AppSession> session) {
    return makeWithStyle<ChatroomListViewController>(UITableViewStylePlain, std::move(session));
}

// The delegate is removed by raw pointer, since a shared pointer to this object can no longer be
// obtained during destruction. The session is used without a check, so it must not be null.
ChatroomListViewController::~ChatroomListViewController() {
    session_->chatManager()->removeDelegate(this);
    // A long list is let go off the main thread.
    if (!dataSource_.empty())
        platform::DispatchQueue::global()->async([rooms = std::move(dataSource_)]() mutable { rooms.clear(); });
}

// A missing subject and an empty one are treated alike: a room with id "1001" and the subject ""
// is shown as "1001".
std::string ChatroomListViewController::titleOf(const KQChatroom& chatroom) {
    const auto subject = chatroom.chatroomSubject().value_or("");
    return subject.empty() ? chatroom.chatroomId() : subject;
}

void ChatroomListViewController::viewDidLoad() {
    VelkRefreshTableViewController::viewDidLoad();
    setTitle(appString("title.chatroomlist"));
    // Registration needs a shared pointer to this screen, so it happens here and not in the
    // constructor, where none exists yet.
    session_->chatManager()->addDelegate(selfAs<ChatroomListViewController>(), nullptr);
    tableView->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    tableView->setBackgroundColor(UIColor::whiteColor());
    tableView->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView->setAccessibilityIdentifier("chatroomList");
    // The pull-down header stands in for the elastic refresh control.
    setShowRefreshHeader(true);
    setBackBarButton(selfAs<ChatroomListViewController>(), "chatroomListBack", &ChatroomListViewController::back);
    reloadDataSource();
}

void ChatroomListViewController::back() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void ChatroomListViewController::tableViewDidTriggerHeaderRefresh() {
    reloadDataSource();
    // The control ends at once, not when the fetch completes.
    tableViewDidFinishTriggerHeader(true, false);
}

void ChatroomListViewController::reloadDataSource() {
    // Takes down a HUD left by a reload still under way, so that pulling again does not stack a
    // second one.
    hideHud(*this);
    showHudInView(*this, view(), appString("loadData"));
    std::weak_ptr<ChatroomListViewController> weak = selfAs<ChatroomListViewController>();
    // The callback holds the screen weakly, so an answer that arrives after the list was closed is
    // dropped without touching the HUD or the table.
    session_->chatManager()->asyncFetchChatroomsFromServerWithCursor(
        std::nullopt, -1, [weak](std::shared_ptr<KQCursorResult> result, std::shared_ptr<KQError> error) {
            auto self = weak.lock();
            if (!self) return;
            hideHud(*self);
            if (error || !result) {
                // The rows shown before stay.
                showHint(appString("chatroom.loadFail"));
                return;
            }
            // The old rows are cleared only once a good answer is in hand. Entries that are not
            // chatrooms, or are null, are skipped, and the row methods and the kick handler rely
            // on this when they dereference items without a check.
            self->dataSource_.clear();
            for (const auto& item : result->list())
                if (const auto* room = std::get_if<std::shared_ptr<KQChatroom>>(&item); room && *room)
                    self->dataSource_.push_back(*room);
            self->tableView->reloadData();
        });
}

void ChatroomListViewController::beKickedOutFromChatroom(std::shared_ptr<KQChatroom> chatroom, std::int64_t reason) {
    // With other reasons the room itself still exists and stays in the list, even though this user
    // has left it.
    if (!chatroom || reason != 2) return;
    for (auto it = dataSource_.begin(); it != dataSource_.end(); ++it)
        if ((*it)->chatroomId() == chatroom->chatroomId()) {
            // Erasing invalidates the iterator, so the method returns at once instead of going on
            // with the loop. Rooms are matched by id, because the object delivered with the event
            // need not be the one stored here.
            dataSource_.erase(it);
            tableView->reloadData();
            return;
        }
}

std::shared_ptr<UITableViewCell> ChatroomListViewController::tableViewCellForRowAtIndexPath(
    const Table& table, const NSIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<BaseTableViewCell>(table->dequeueReusableCellWithIdentifier("GroupCell"));
    if (!cell) cell = makeCell<BaseTableViewCell>(UITableViewCellStyleDefault, "GroupCell");
    // A reused cell still carries the identifier of the room it showed before, so it is cleared
    // ahead of the range check that may return early.
    cell->setAccessibilityIdentifier("");
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= dataSource_.size()) return cell;
    cell->setAccessibilityIdentifier("chatroom." + dataSource_[std::size_t(indexPath.row)]->chatroomId());
    cell->imageView()->setImage(UIImage::imageNamed("groupPublicHeader"));
    cell->textLabel()->setText(titleOf(*dataSource_[std::size_t(indexPath.row)]));
    return cell;
}

void ChatroomListViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) {
    table->deselectRowAtIndexPath(indexPath, true);
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= dataSource_.size()) return;
    const auto& room = dataSource_[std::size_t(indexPath.row)];
    // Type 2 opens the conversation as a chatroom. No chat is made for an empty id, and nothing is
    // pushed then or when the list is outside a navigation controller.
    auto chat = ChatViewController::make(session_, room->chatroomId(), 2);
    auto nav = navigationController();
    if (!chat || !nav) return;
    chat->setTitle(room->chatroomSubject().value_or(""));
    nav->pushViewController(chat, true);
}
