#pragma once
// The on-screen keyboard: up while a responder that types text is first responder. Showing
// posts UIKeyboardWillChangeFrameNotification and UIKeyboardWillShowNotification at once and
// the Did ones kAnimationDuration later on the clock; hiding does the same with Hide. Moving
// from one field to another posts nothing. userInfo holds the begin and end frames (boxed with
// valueWithCGRect), the duration and the curve. Main thread.
//
// While up, the keyboard is on screen as a view of its own (KeyboardView) in a window above the
// app's windows and below alerts, so it takes the touches on it: what lies under it cannot be
// tapped. Its height is settable; 0 is a hardware keyboard (the desktop window): the posts
// still come, with an empty frame at the bottom, and nothing covers the screen.
#include <memory>

#include "platform/ui/CGGeometry.h"
#include "platform/ui/UIView.h"

namespace ui {

inline constexpr const char* UIKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* UIKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* UIKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* UIKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char* UIKeyboardWillChangeFrameNotification = "UIKeyboardWillChangeFrameNotification";
inline constexpr const char* UIKeyboardDidChangeFrameNotification = "UIKeyboardDidChangeFrameNotification";
inline constexpr const char* UIKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr const char* UIKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* UIKeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";
inline constexpr const char* UIKeyboardAnimationCurveUserInfoKey = "UIKeyboardAnimationCurveUserInfoKey";

class UIWindow;

// The keys, as drawn: a grey panel with rows of keys. It takes the touches that land on it.
class KeyboardView : public UIView {};

class Keyboard {
public:
    static constexpr double kHeight = 216;
    static constexpr double kAnimationDuration = 0.25;
    // Above the app's windows, below alerts.
    static constexpr double kWindowLevel = 10;

    static Keyboard& shared();

    bool isVisible() const { return visible_; }
    // In screen coordinates: at the bottom when up, just below the screen when down.
    CGRect frame() const;
    double height() const { return height_; }
    // While up, the keyboard changes size at once (another input mode): WillChangeFrame from
    // the old frame to the new one, DidChangeFrame kAnimationDuration later; else it takes
    // effect the next time the keyboard comes up.
    void setHeight(double height);
    // The keyboard's window while it has been up (hidden while down); null before.
    const std::shared_ptr<UIWindow>& window() const { return window_; }

    // Called by UIResponder when the first responder changes.
    void setWanted(bool wanted);

private:
    CGRect frameWhen(bool visible) const;
    void showWindow(bool visible);
    bool visible_ = false;
    double height_ = kHeight;
    std::shared_ptr<UIWindow> window_;
    std::shared_ptr<KeyboardView> keys_;
};

}  // namespace ui
