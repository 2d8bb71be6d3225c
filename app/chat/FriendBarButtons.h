#pragma once
// The social tab's ways to the friend screens: "申请" opens the apply list and "添加" opens add
// friend, each pushed on the owner's stack with the tab bar hidden. The buttons' target is this
// view, kept by the bar item that shows it. Main thread.
#include <memory>

#include "platform/ui/UIView.h"

class AppSession;

namespace ui {
class UIViewController;
}

class FriendBarButtons : public ui::UIView {
public:
    FriendBarButtons(std::shared_ptr<AppSession> session, std::weak_ptr<ui::UIViewController> owner);
    void initialize() override;

    void openApplies();
    void openAddFriend();

private:
    std::shared_ptr<AppSession> session_;
    std::weak_ptr<ui::UIViewController> owner_;
};
