/*
 * Draws the bans held by the group object, not a list handed over by the fetch: once a request
 * succeeds, refreshScrollView throws the tiles away and rebuilds them from group_->bans(). Each
 * tile carries its index in that list, and its delete callback passes the index to
 * removeBanAtIndex, which asks the chat manager to lift the ban. The editing mode lives in the
 * controller, so it survives a rebuild. Replies arrive on the main queue and hold the screen
 * weakly, so one that comes after the screen is gone does nothing.
 */
#include "chat/GroupBansViewController.h"

#include "chat/BackBarButton.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/ContactView.h"
#include "chat/GroupOwnership.h"
#include "platform/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILongPressGestureRecognizer.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "session/AppSession.h"

using namespace ui;

namespace {
// Five tiles of 60 points need 300 points, which is just what a view 320 wide leaves after the
// 10-point margin on either side.
constexpr double kTile = 60;
constexpr long kColumns = 5;
}  // namespace

GroupBansViewController::GroupBansViewController(std::shared_ptr<AppSession> session, std::shared_ptr<KQGroup> group)
    : session_(std::move(session)), group_(std::move(group)) {}

std::shared_ptr<GroupBansViewController> GroupBansViewController::initWithGroup(std::shared_ptr<AppSession> session,
                                                                                std::shared_ptr<KQGroup> group) {
    return makeController<GroupBansViewController>(std::move(session), std::move(group));
}

void GroupBansViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::whiteColor());
    setTitle(appString("title.groupBlackList"));
    const auto self = selfAs<GroupBansViewController>();
    setBackBarButton(self, "groupBansBack", &GroupBansViewController::back);

    auto tap = UITapGestureRecognizer::initWithTarget(self, &GroupBansViewController::tapView);
    // The recognizer covers the whole view, so a recognised tap must not cancel the touches
    // beneath it, or controls inside the tiles would lose theirs.
    tap->setCancelsTouchesInView(false);
    view()->addGestureRecognizer(tap);

    scrollView_ = makeView<UIScrollView>(CGRectMake(10, 10, view()->frame().size.width - 20, kTile));
    // The tag holds the number of grid rows: zero until the first refresh, which stores the real
    // count.
    scrollView_->setTag(0);
    scrollView_->setBackgroundColor(UIColor::clearColor());
    scrollView_->setAccessibilityIdentifier("groupBansGrid");
    auto press = UILongPressGestureRecognizer::initWithTarget(self, &GroupBansViewController::longPressAction);
    press->setMinimumPressDuration(0.5);
    scrollView_->addGestureRecognizer(press);
    view()->addSubview(scrollView_);
    fetchGroupBans();
}

std::string GroupBansViewController::ownName() const { return signedInName(*session_->chatManager()); }

void GroupBansViewController::fetchGroupBans() {
    showHudInView(*this, view(), appString("group.ban.fetching"));
    std::weak_ptr<GroupBansViewController> weak = selfAs<GroupBansViewController>();
    session_->chatManager()->asyncFetchGroupBansList(
        group_->groupId(),
        [weak](const auto&, std::shared_ptr<KQError> error) {
            auto self = weak.lock();
            if (!self) return;
            hideHud(*self);
            if (error) {
                showHint(appFormat("group.ban.fetchFail", {error->description()}));
                return;
            }
            self->refreshScrollView();
        },
        platform::DispatchQueue::main());
}

std::vector<std::shared_ptr<ContactView>> GroupBansViewController::tiles() const {
    std::vector<std::shared_ptr<ContactView>> out;
    // Picks the tiles out by type, so other subviews of the scroll view are neither removed by a
    // refresh nor put into editing.
    for (const auto& v : scrollView_->subviews())
        if (auto tile = std::dynamic_pointer_cast<ContactView>(v)) out.push_back(tile);
    return out;
}

void GroupBansViewController::refreshScrollView() {
    // tiles() returns its own vector, so taking views out of the scroll view does not disturb this
    // loop. An absent ban list is then read as an empty one.
    for (const auto& tile : tiles()) tile->removeFromSuperview();
    const auto bans = group_->bans().value_or(std::vector<std::string>{});
    const long n = long(bans.size());
    // Rounds up (n + 1) / 5, counting one slot more than there are bans: 0 or 4 bans give 1 row, 5
    // bans give 2, and 10 give 3. The grid therefore has a height even when it is empty.
    const long rows = (n + 1 + kColumns - 1) / kColumns;
    const double width = view()->frame().size.width - 20;
    scrollView_->setTag(rows);
    scrollView_->setFrame(CGRectMake(10, 20, width, kTile * double(rows)));
    scrollView_->setContentSize(CGSizeMake(width, kTile * double(rows)));
    if (n == 0) return;
    const auto me = ownName();
    std::weak_ptr<GroupBansViewController> weak = selfAs<GroupBansViewController>();
    for (long k = 0; k < n; ++k) {
        // Tiles fill left to right, then down: index 7 is column 2, row 1, so its origin is (120,
        // 60).
        auto tile = ContactView::initWithFrame(
            CGRectMake(kTile * double(k % kColumns), kTile * double(k / kColumns), kTile, kTile));
        tile->setIndex(k);
        tile->setImage(UIImage::imageNamed("chatListCellHead.png"));
        tile->setRemark(bans[std::size_t(k)]);
        // A tile with the signed-in member's own name is left out of editing, here and in
        // setTilesEditing. The others take the current mode, so lifting one ban does not end
        // editing for the rest.
        if (bans[std::size_t(k)] != me) tile->setEditing(editing_);
        // The controller owns the scroll view, which owns the tile, which owns this callback; a
        // strong capture would close that ring and keep the screen alive.
        tile->deleteContact = [weak](long index) {
            if (auto self = weak.lock()) self->removeBanAtIndex(index);
        };
        scrollView_->addSubview(tile);
    }
}

void GroupBansViewController::setTilesEditing(bool editing) {
    // The tiles are recognised by their remark, which refreshScrollView set to the banned member's
    // name.
    const auto me = ownName();
    for (const auto& tile : tiles())
        if (tile->remark() != me) tile->setEditing(editing);
    editing_ = editing;
}

void GroupBansViewController::longPressAction(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    // A long press goes on reporting states while the finger moves and lifts; acting on the first
    // alone switches the mode once per press.
    if (recognizer && recognizer->state() == UIGestureRecognizerStateBegan && !editing_) setTilesEditing(true);
}

void GroupBansViewController::tapView(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    if (recognizer && recognizer->state() == UIGestureRecognizerStateEnded && editing_) setTilesEditing(false);
}

void GroupBansViewController::removeBanAtIndex(long index) {
    const auto bans = group_->bans().value_or(std::vector<std::string>{});
    // The list is read afresh and may have become shorter since the tiles were built, so an index
    // past its end is ignored.
    if (index < 0 || std::size_t(index) >= bans.size()) return;
    // Set before the request goes out and not cleared on failure, so back() posts the notification
    // even if the unblock failed.
    isUpdate_ = true;
    showHudInView(*this, view(), appString("group.ban.removing"));
    std::weak_ptr<GroupBansViewController> weak = selfAs<GroupBansViewController>();
    session_->chatManager()->asyncUnblockOccupants(
        {bans[std::size_t(index)]}, group_->groupId(),
        [weak](std::shared_ptr<KQGroup> group, std::shared_ptr<KQError> error) {
            auto self = weak.lock();
            if (!self) return;
            hideHud(*self);
            if (error) {
                showHint(error->description());
                return;
            }
            // The reply may bring a new group object, which must replace the old one before the
            // refresh reads its bans; without one, the current object is read again.
            if (group) self->group_ = group;
            self->refreshScrollView();
        },
        platform::DispatchQueue::main());
}

void GroupBansViewController::back() {
    // Posted before the pop, so observers hear of the change while this screen is still on the
    // stack.
    if (isUpdate_) platform::NotificationCenter::defaultCenter().post(kBansChanged);
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}
