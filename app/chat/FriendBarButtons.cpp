/*
 * Draws two text buttons side by side and pushes a friend screen for each. Both actions reach the
 * navigation stack through the weakly held owner and do nothing when the owner is gone or has no
 * navigation controller. They differ in the screen's lifetime: the apply list is one shared
 * controller, while add friend is made anew for each tap.
 */
#include "chat/FriendBarButtons.h"

#include "chat/AddFriendViewController.h"
#include "chat/ApplyViewController.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"

using namespace ui;

// The owner is held weakly so that this view, shown in a bar, doesn't keep its screen alive.
FriendBarButtons::FriendBarButtons(std::shared_ptr<AppSession> session, std::weak_ptr<UIViewController> owner)
    : session_(std::move(session)), owner_(std::move(owner)) {}

void FriendBarButtons::initialize() {
    UIView::initialize();
    // Each button is 44 points wide, so the offsets 0 and 44 used below put them edge to edge, 88
    // points in all.
    auto button = [this](const char* title, double x, const char* id, void (FriendBarButtons::*action)()) {
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        b->setFrame(CGRectMake(x, 0, 44, 44));
        b->setTitle(title, UIControlStateNormal);
        b->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
        b->titleLabel()->setFont(UIFont::systemFontOfSize(15));
        b->setAccessibilityIdentifier(id);
        b->addTarget(selfAs<FriendBarButtons>(), action, UIControlEventTouchUpInside);
        addSubview(b);
    };
    button("申请", 0, "friendApplies", &FriendBarButtons::openApplies);
    button("添加", 44, "friendAdd", &FriendBarButtons::openAddFriend);
}

void FriendBarButtons::openApplies() {
    auto owner = owner_.lock();
    auto nav = owner ? owner->navigationController() : nullptr;
    if (!nav) return;
    auto applies = ApplyViewController::shareController();
    // The list lives for the process: it is on one stack at a time.
    if (applies->navigationController()) return;
    // The shared controller isn't built with a session, so it is given the current one before it
    // is shown.
    applies->setSession(session_);
    applies->setHidesBottomBarWhenPushed(true);
    nav->pushViewController(applies, true);
}

void FriendBarButtons::openAddFriend() {
    auto owner = owner_.lock();
    auto nav = owner ? owner->navigationController() : nullptr;
    if (!nav) return;
    auto screen = AddFriendViewController::initWithStyle(session_, UITableViewStylePlain);
    screen->setHidesBottomBarWhenPushed(true);
    nav->pushViewController(screen, true);
}
