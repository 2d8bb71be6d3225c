/*
 * Keeps a sorted copy of the stored rooms and shows it as the second section of a table, below a
 * fixed row that leads to the full chatroom list. The copy is rebuilt from MyChatroom's store by
 * reloadDataSource, when the view loads and each time it is about to appear. A swipe or a kick
 * removes a room from the copy and from the store together, so the next rebuild does not bring it
 * back. Kicks arrive through the chat manager, with which the screen is registered from
 * viewDidLoad until its destructor.
 */
#include "chat/MyChatroomListViewController.h"

#include "chat/BackBarButton.h"
#include <algorithm>
#include <cctype>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "base/AppStrings.h"
#include "chat/BaseTableViewCell.h"
#include "chat/ChatViewController.h"
#include "chat/ChatroomListViewController.h"
#include "chat/MyChatroom.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "session/AppSession.h"

using namespace ui;

namespace {

// Compares byte by byte in lower case, so "apple" sorts before "Zoo" although 'Z' (90) is less
// than 'a' (97). Digits are plain characters: "room10" comes before "room2". The unsigned char
// parameters matter, since std::tolower is undefined for negative values other than EOF.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
    });
}

}  // namespace

std::shared_ptr<MyChatroomListViewController> MyChatroomListViewController::make(std::shared_ptr<AppSession> session) {
    return makeWithStyle<MyChatroomListViewController>(UITableViewStylePlain, std::move(session));
}

// Passes the raw pointer because no shared pointer to the object can be obtained during
// destruction.
MyChatroomListViewController::~MyChatroomListViewController() { session_->chatManager()->removeDelegate(this); }

// A room stored without a name is shown by its id, so no row is blank.
std::string MyChatroomListViewController::titleOf(const MyChatroom& chatroom) {
    return chatroom.chatroomName.empty() ? chatroom.chatroomId : chatroom.chatroomName;
}

void MyChatroomListViewController::viewDidLoad() {
    VelkRefreshTableViewController::viewDidLoad();
    setTitle(appString("title.mychatroom"));
    // Never registered twice.
    session_->chatManager()->removeDelegate(this);
    // Registration is what makes beKickedOutFromChatroom reach this screen.
    session_->chatManager()->addDelegate(selfAs<MyChatroomListViewController>(), nullptr);
    tableView->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    tableView->setBackgroundColor(UIColor::whiteColor());
    tableView->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView->setAccessibilityIdentifier("myChatroomList");
    setShowRefreshHeader(true);
    setBackBarButton(selfAs<MyChatroomListViewController>(), "myChatroomListBack", &MyChatroomListViewController::back);
    reloadDataSource();
}

// The store may have gained rooms while another screen, such as a chat, was on top.
void MyChatroomListViewController::viewWillAppear(bool animated) {
    VelkRefreshTableViewController::viewWillAppear(animated);
    reloadDataSource();
}

void MyChatroomListViewController::back() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void MyChatroomListViewController::showChatroomList() {
    if (auto nav = navigationController()) nav->pushViewController(ChatroomListViewController::make(session_), true);
}

void MyChatroomListViewController::tableViewDidTriggerHeaderRefresh() {
    // The list is the store's: nothing to fetch.
    tableViewDidFinishTriggerHeader(true, false);
}

void MyChatroomListViewController::reloadDataSource() {
    dataSource_ = MyChatroom::load(*session_->chatManager());
    // The sort looks at the stored name, not at titleOf, so rooms without a name come first
    // whatever their id. Being stable, it keeps the store's order for names that differ only in
    // case.
    std::stable_sort(dataSource_.begin(), dataSource_.end(),
                     [](const auto& a, const auto& b) { return lessIgnoringCase(a->chatroomName, b->chatroomName); });
    // The table may not exist yet when this is called before the view has loaded.
    if (tableView) tableView->reloadData();
}

// Ids are keys of the stored dictionary and so unique, which is why the first match ends the
// search. A room that is not in the list changes nothing.
void MyChatroomListViewController::beKickedOutFromChatroom(std::shared_ptr<KQChatroom> chatroom, std::int64_t) {
    if (!chatroom) return;
    for (auto it = dataSource_.begin(); it != dataSource_.end(); ++it)
        if ((*it)->chatroomId == chatroom->chatroomId()) {
            // Forgetting comes before the erase because the id is passed by reference from the
            // element that the erase removes. The erase also invalidates the iterator, so the loop
            // is left at once.
            MyChatroom::forget(*session_->chatManager(), (*it)->chatroomId);
            dataSource_.erase(it);
            tableView->reloadData();
            return;
        }
}

long MyChatroomListViewController::tableViewNumberOfRowsInSection(const Table&, long section) {
    // Section 0 holds only the row that opens the full list; section 1 has one row for each stored
    // room.
    return section == 0 ? 1 : long(dataSource_.size());
}

std::shared_ptr<UITableViewCell> MyChatroomListViewController::tableViewCellForRowAtIndexPath(
    const Table& table, const NSIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<BaseTableViewCell>(table->dequeueReusableCellWithIdentifier("GroupCell"));
    // Both sections share one reuse identifier, so a recycled cell may come from the other
    // section; that is why the accessibility identifier, image and text are set again on each
    // normal pass.
    if (!cell) cell = makeCell<BaseTableViewCell>(UITableViewCellStyleDefault, "GroupCell");
    cell->setAccessibilityIdentifier(indexPath.section == 0 ? "chatroomListRow" : "myChatroomRow");
    if (indexPath.section == 0) {
        cell->imageView()->setImage(UIImage::imageNamed("group_joinpublicgroup"));
        cell->textLabel()->setText(appString("title.chatroomlist"));
        return cell;
    }
    // A row outside the list still returns a cell, as the table must be given one.
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= dataSource_.size()) return cell;
    cell->imageView()->setImage(UIImage::imageNamed("groupPublicHeader"));
    cell->textLabel()->setText(titleOf(*dataSource_[std::size_t(indexPath.row)]));
    return cell;
}

std::optional<double> MyChatroomListViewController::tableViewHeightForHeaderInSection(const Table&, long section) {
    // Must match the view below: section 0 has no header and no height, section 1 a plain grey
    // band 22 points high.
    return section == 0 ? 0.0 : 22.0;
}

std::shared_ptr<UIView> MyChatroomListViewController::tableViewViewForHeaderInSection(const Table& table,
                                                                                    long section) {
    if (section == 0) return nullptr;
    auto header = UIView::initWithFrame(CGRectMake(0, 0, table->frame().size.width, 22));
    header->setBackgroundColor(UIColor::colorWithRed(0.88, 0.88, 0.88, 1));
    return header;
}

void MyChatroomListViewController::tableViewCommitEditingStyleForRowAtIndexPath(const Table&,
                                                                                UITableViewCellEditingStyle style,
                                                                                const NSIndexPath& indexPath) {
    if (style != UITableViewCellEditingStyleDelete || indexPath.section != 1 || indexPath.row < 0 ||
        std::size_t(indexPath.row) >= dataSource_.size())
        return;
    // Copying the shared pointer keeps the room alive past the erase, since its id is still needed
    // for the store.
    const auto room = dataSource_[std::size_t(indexPath.row)];
    dataSource_.erase(dataSource_.begin() + indexPath.row);
    tableView->reloadData();
    // Only the entry is forgotten; the service is not told.
    MyChatroom::forget(*session_->chatManager(), room->chatroomId);
}

void MyChatroomListViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) {
    table->deselectRowAtIndexPath(indexPath, true);
    // The fixed row is handled first, so below this point the row is an index into the rooms.
    if (indexPath.section == 0) {
        if (indexPath.row == 0) showChatroomList();
        return;
    }
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= dataSource_.size()) return;
    const auto room = dataSource_[std::size_t(indexPath.row)];
    auto chat = ChatViewController::make(session_, room->chatroomId, 2);
    auto nav = navigationController();
    // Without a chat screen or a navigation controller the tap has no effect beyond the
    // deselection.
    if (!chat || !nav) return;
    chat->setTitle(room->chatroomName);
    nav->pushViewController(chat, true);
}
