#include "platform/ui/Keyboard.h"

#include "platform/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/NSValue.h"
#include "platform/ui/UIScreen.h"

namespace ui {

Keyboard& Keyboard::shared() {
    static Keyboard keyboard;
    return keyboard;
}

CGRect Keyboard::frameWhen(bool visible) const {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    return CGRectMake(0, screen.size.height - (visible ? kHeight : 0), screen.size.width, kHeight);
}

CGRect Keyboard::frame() const { return frameWhen(visible_); }

void Keyboard::setWanted(bool wanted) {
    if (wanted == visible_) return;
    visible_ = wanted;
    const platform::Value info{{UIKeyboardFrameBeginUserInfoKey, valueWithCGRect(frameWhen(!wanted))},
                               {UIKeyboardFrameEndUserInfoKey, valueWithCGRect(frameWhen(wanted))},
                               {UIKeyboardAnimationDurationUserInfoKey, kAnimationDuration},
                               {UIKeyboardAnimationCurveUserInfoKey, 7}};
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(UIKeyboardWillChangeFrameNotification, nullptr, info);
    center.post(wanted ? UIKeyboardWillShowNotification : UIKeyboardWillHideNotification, nullptr, info);
    platform::DispatchQueue::main()->after(platform::seconds(kAnimationDuration), [wanted, info] {
        auto& c = platform::NotificationCenter::defaultCenter();
        c.post(UIKeyboardDidChangeFrameNotification, nullptr, info);
        c.post(wanted ? UIKeyboardDidShowNotification : UIKeyboardDidHideNotification, nullptr, info);
    });
}

}  // namespace ui
