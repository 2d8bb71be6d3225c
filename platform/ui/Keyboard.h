#pragma once
// The on-screen keyboard: up while a responder that types text is first responder. Showing
// posts UIKeyboardWillChangeFrameNotification and UIKeyboardWillShowNotification at once and
// the Did ones kAnimationDuration later on the clock; hiding does the same with Hide. Moving
// from one field to another posts nothing. userInfo holds the begin and end frames (boxed with
// valueWithCGRect), the duration and the curve. Main thread.
#include "platform/ui/CGGeometry.h"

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

class Keyboard {
public:
    static constexpr double kHeight = 216;
    static constexpr double kAnimationDuration = 0.25;

    static Keyboard& shared();

    bool isVisible() const { return visible_; }
    // In screen coordinates: at the bottom when up, just below the screen when down.
    CGRect frame() const;

    // Called by UIResponder when the first responder changes.
    void setWanted(bool wanted);

private:
    CGRect frameWhen(bool visible) const;
    bool visible_ = false;
};

}  // namespace ui
