/*
 * Shows one chatroom in a four-row table: a grid of member tiles on top, then three text rows.
 * Loading the screen starts a fetch that runs both service calls on a background queue and hands
 * the outcome to applyFetch on the main queue. applyFetch updates the record and member list on
 * success, then has reloadDataSource rebuild the grid and the table on either outcome. The grid is
 * one scroll view that outlives the cells, and its frame decides the height of the first row, so
 * it has to be laid out before the table reloads.
 */
#include "chat/ChatroomDetailViewController.h"

#include "chat/BackBarButton.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "ChatService/KQChatManager/types/KQCursorResult.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/UIImageView+HeadImage.h"
#include "chat/UILabel+Prase.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScrollView.h"
#include "session/AppSession.h"

using namespace ui;

namespace {

constexpr double kTile = 60;
constexpr long kTilesPerRow = 5;

// A member's tile: the avatar above the display name, both from the profile cache.
// The selection screen's contact tile takes this place once it lands.
std::shared_ptr<UIView> memberTile(CGRect frame, long index, const std::string& username) {
    // The tile is laid out for a 60-point square: the 40-point avatar is centred by its 10-point
    // margin, and the name fills 42 to 58, just under it. Changing kTile alone would leave the
    // avatar off centre.
    auto tile = UIView::initWithFrame(frame);
    tile->setTag(index);
    tile->setAccessibilityIdentifier("chatroomMember." + username);
    auto image = UIImageView::initWithFrame(CGRectMake(10, 2, 40, 40));
    imageWithUsername(image, username, UIImage::imageNamed("chatListCellHead.png"));
    tile->addSubview(image);
    auto name = UILabel::initWithFrame(CGRectMake(0, 42, kTile, 16));
    name->setFont(UIFont::systemFontOfSize(11));
    name->setTextAlignment(NSTextAlignmentCenter);
    setTextWithUsername(*name, username);
    tile->addSubview(name);
    return tile;
}

}  // namespace

std::shared_ptr<ChatroomDetailViewController> ChatroomDetailViewController::make(std::shared_ptr<AppSession> session,
                                                                                const std::string& chatroomId) {
    return makeWithStyle<ChatroomDetailViewController>(UITableViewStylePlain, std::move(session), chatroomId);
}

// The record is first made from the id alone, so the rows have something to read before the fetch
// answers and after one that fails.
ChatroomDetailViewController::ChatroomDetailViewController(std::shared_ptr<AppSession> session,
                                                           const std::string& chatroomId)
    : session_(std::move(session)), chatroomId_(chatroomId), chatroom_(KQChatroom::chatroomWithId(chatroomId)) {}

void ChatroomDetailViewController::viewDidLoad() {
    VelkRefreshTableViewController::viewDidLoad();
    tableView->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView->setAccessibilityIdentifier("chatroomDetail");
    setBackBarButton(selfAs<ChatroomDetailViewController>(), "chatroomDetailBack", &ChatroomDetailViewController::back);
    fetchChatroomInfo();
}

void ChatroomDetailViewController::back() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

const std::shared_ptr<UIScrollView>& ChatroomDetailViewController::scrollView() {
    // The table may ask for the first row's height before any fetch has answered, so the grid is
    // made here with a provisional height of 60. refreshScrollView later replaces this frame.
    if (!scrollView_) scrollView_ = UIScrollView::initWithFrame(CGRectMake(10, 10, view()->frame().size.width - 20, 60));
    return scrollView_;
}

// Both service calls return their answers directly, so they run on the global queue and leave the
// main thread free. The block takes its own copies of the chat manager and the id, and reaches the
// screen only through a weak pointer once back on the main queue. A screen closed in the meantime
// is neither kept alive nor updated.
void ChatroomDetailViewController::fetchChatroomInfo() {
    showHudInView(*this, view(), appString("loadData"));
    std::weak_ptr<ChatroomDetailViewController> weak = selfAs<ChatroomDetailViewController>();
    auto chat = session_->chatManager();
    const std::string id = chatroomId_;
    platform::DispatchQueue::global()->async([weak, chat, id] {
        std::shared_ptr<KQError> error;
        auto room = chat->fetchChatroomInfo(id, &error);
        std::vector<std::string> names;
        if (!error && room) {
            // The members, then the owner.
            if (auto result = chat->fetchOccupantsForChatroom(room->chatroomId(), std::nullopt, -1, &error))
                for (const auto& item : result->list())
                    if (const auto* name = std::get_if<std::string>(&item)) names.push_back(*name);
        }
        // The same error variable serves both calls, so an error while fetching the members also
        // counts as a failure, even though the record itself arrived.
        const bool failed = error || !room;
        platform::DispatchQueue::main()->async([weak, room, names = std::move(names), failed]() mutable {
            if (auto self = weak.lock()) self->applyFetch(std::move(room), std::move(names), failed);
        });
    });
}

// After a failure the room and names passed in are ignored, and the title, record and members stay
// as they were. The reload still runs then, because it is also what takes down the loading HUD;
// the hint follows it.
void ChatroomDetailViewController::applyFetch(std::shared_ptr<KQChatroom> room, std::vector<std::string> occupants,
                                              bool failed) {
    fetched_ = true;
    if (!failed) {
        chatroom_ = std::move(room);
        setTitle(chatroom_->chatroomSubject().value_or(""));
        occupants_ = std::move(occupants);
    }
    reloadDataSource();
    if (failed) showHint(appString("chatroom.fetchInfoFail"));
}

void ChatroomDetailViewController::reloadDataSource() {
    // The grid is drawn from dataSource_ while the count row reads occupants_, so the two have to
    // be brought level here before the tiles are rebuilt.
    dataSource_ = occupants_;
    refreshScrollView();
    hideHud(*this);
}

void ChatroomDetailViewController::refreshScrollView() {
    auto grid = scrollView();
    // The loop walks a copy of the subview list, since removing a tile changes the grid's own list
    // during the iteration.
    for (const auto& tile : std::vector<std::shared_ptr<UIView>>(grid->subviews())) tile->removeFromSuperview();
    const long n = long(dataSource_.size());
    // Rounds up to whole rows: 11 members give (11 + 4) / 5 = 3 rows and a height of 180, while an
    // empty list gives no rows and a height of 0.
    const long rows = (n + kTilesPerRow - 1) / kTilesPerRow;
    const double width = tableView->frame().size.width - 20;
    grid->setFrame(CGRectMake(10, 20, width, kTile * double(rows)));
    grid->setContentSize(CGSizeMake(width, kTile * double(rows)));
    // The index runs left to right, then down: member 7 lands in column 2 of row 1, at x 120 and y
    // 60. It also becomes the tile's tag, so a tag is a position in dataSource_.
    for (long k = 0; k < n; ++k)
        grid->addSubview(memberTile(CGRectMake(kTile * double(k % kTilesPerRow), kTile * double(k / kTilesPerRow),
                                               kTile, kTile),
                                    k, dataSource_[std::size_t(k)]));
    // Comes last because the first row's height is read from the grid's frame, which has to be
    // final by then.
    tableView->reloadData();
}

std::optional<double> ChatroomDetailViewController::tableViewHeightForRowAtIndexPath(const Table&,
                                                                                     const NSIndexPath& indexPath) {
    // The 40 points leave 20 above the grid, matching its y of 20, and 20 below it. Three rows of
    // tiles make a table row of 220.
    if (indexPath.row == 0) return scrollView()->frame().size.height + 40;
    return 50;
}

std::shared_ptr<UITableViewCell> ChatroomDetailViewController::tableViewCellForRowAtIndexPath(
    const Table& table, const NSIndexPath& indexPath) {
    if (indexPath.row == 0) {
        // This cell is built anew rather than dequeued, and the shared grid moves into it, as a
        // view has one parent at a time. Its own identifier keeps the grid out of the cells reused
        // for the text rows.
        auto cell = makeCell<UITableViewCell>(UITableViewCellStyleDefault, "GridCell");
        cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
        cell->contentView()->addSubview(scrollView());
        return cell;
    }
    auto cell = table->dequeueReusableCellWithIdentifier("Cell");
    if (!cell) cell = makeCell<UITableViewCell>(UITableViewCellStyleValue1, "Cell");
    switch (indexPath.row) {
        case 1:
            cell->textLabel()->setText(appString("chatroom.id"));
            cell->detailTextLabel()->setText(chatroom_ ? chatroom_->chatroomId() : chatroomId_);
            break;
        case 2:
            cell->textLabel()->setText(appString("chatroom.description"));
            cell->detailTextLabel()->setText(chatroom_ ? chatroom_->chatroomDescription().value_or("") : "");
            break;
        // Row 3 ends up here, the last of the four rows. The text puts the fetched count before
        // the capacity, as in "12 / 200", with 0 as the capacity when there is no record.
        default:
            cell->textLabel()->setText(appString("chatroom.occupantCount"));
            cell->detailTextLabel()->setText(std::to_string(occupants_.size()) + " / " +
                                             std::to_string(chatroom_ ? chatroom_->chatroomMaxOccupantsCount() : 0));
            break;
    }
    return cell;
}

void ChatroomDetailViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) {
    table->deselectRowAtIndexPath(indexPath, true);
}
