/*
 * Tracks whether the on-screen keyboard is wanted and how tall it is, and announces the changes.
 * setWanted, and setHeight while the keyboard is up, update the fields, then the window through
 * showWindow, then post the Will notifications at once and queue the Did ones on the main queue.
 * Posted frames and the keys' place both come from frameWhen, so they agree.
 */
#include "platform/ui/Keyboard.h"

#include "platform/NeverDestroyed.h"
#include "platform/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/NSValue.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"

namespace ui {

namespace {

// A screen-sized window holding the keys at the bottom: touches beside the keys pass through.
class KeyboardWindow : public UIWindow {
public:
    std::shared_ptr<UIView> hitTest(CGPoint point, const std::shared_ptr<UIEvent>& event) override {
        auto hit = UIWindow::hitTest(point, event);
        // A hit on the window itself means that the point missed the keys.
        return hit.get() == this ? nullptr : hit;
    }
};

}  // namespace

Keyboard& Keyboard::shared() {
    // Its window outlives the application's statics at exit.
    static platform::NeverDestroyed<Keyboard> keyboard;
    return *keyboard;
}

CGRect Keyboard::frameWhen(bool visible) const {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    // On a screen 800 high with height_ 216, y is 584 when up and 800 when down; the size is the
    // same in both.
    return CGRectMake(0, screen.size.height - (visible ? height_ : 0), screen.size.width, height_);
}

void Keyboard::showWindow(bool visible) {
    // Height 0 hides the window even when the keyboard is wanted; visible_ stays true, so the
    // notifications still go out.
    if (!visible || height_ <= 0) {
        if (window_) window_->setHidden(true);
        return;
    }
    const CGRect screen = UIScreen::mainScreen()->bounds();
    // Made at the first showing with a height above 0, then kept and only hidden.
    if (!window_) {
        window_ = makeView<KeyboardWindow>(screen);
        window_->setWindowLevel(kWindowLevel);
        keys_ = makeView<KeyboardView>(CGRectZero);
        window_->addSubview(keys_);
    }
    window_->setFrame(screen);
    keys_->setFrame(frameWhen(true));
    window_->setHidden(false);
}

void Keyboard::setHeight(double height) {
    height = height < 0 ? 0 : height;
    if (height == height_) return;
    // Taken before height_ changes, since frameWhen reads it.
    const CGRect before = frameWhen(visible_);
    height_ = height;
    if (!visible_) return;
    showWindow(true);
    const platform::Value info{{UIKeyboardFrameBeginUserInfoKey, valueWithCGRect(before)},
                               {UIKeyboardFrameEndUserInfoKey, valueWithCGRect(frameWhen(true))},
                               {UIKeyboardAnimationDurationUserInfoKey, kAnimationDuration},
                               {UIKeyboardAnimationCurveUserInfoKey, 7}};
    platform::NotificationCenter::defaultCenter().post(UIKeyboardWillChangeFrameNotification, nullptr, info);
    // info is captured by value, so the Did post carries the same frames as its Will even if the
    // height changes in between.
    platform::DispatchQueue::main()->after(platform::seconds(kAnimationDuration), [info] {
        platform::NotificationCenter::defaultCenter().post(UIKeyboardDidChangeFrameNotification, nullptr, info);
    });
}

CGRect Keyboard::frame() const { return frameWhen(visible_); }

void Keyboard::setWanted(bool wanted) {
    if (wanted == visible_) return;
    visible_ = wanted;
    showWindow(wanted);
    // visible_ has already changed here, so the old frame is asked for with !wanted.
    const platform::Value info{{UIKeyboardFrameBeginUserInfoKey, valueWithCGRect(frameWhen(!wanted))},
                               {UIKeyboardFrameEndUserInfoKey, valueWithCGRect(frameWhen(wanted))},
                               {UIKeyboardAnimationDurationUserInfoKey, kAnimationDuration},
                               {UIKeyboardAnimationCurveUserInfoKey, 7}};
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(UIKeyboardWillChangeFrameNotification, nullptr, info);
    center.post(wanted ? UIKeyboardWillShowNotification : UIKeyboardWillHideNotification, nullptr, info);
    // wanted is captured instead of reading visible_ later, so each Will is matched by its own Did
    // after a quick toggle.
    platform::DispatchQueue::main()->after(platform::seconds(kAnimationDuration), [wanted, info] {
        auto& c = platform::NotificationCenter::defaultCenter();
        c.post(UIKeyboardDidChangeFrameNotification, nullptr, info);
        c.post(wanted ? UIKeyboardDidShowNotification : UIKeyboardDidHideNotification, nullptr, info);
    });
}

}  // namespace ui
