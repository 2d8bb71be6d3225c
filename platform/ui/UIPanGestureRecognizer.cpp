/*
 * Tracks one finger from touch-down to lift by two window points, start and current, whose
 * difference is the translation.
 */
#include "platform/ui/UIPanGestureRecognizer.h"

#include <cmath>

#include "platform/ui/UIResponder.h"

namespace ui {

CGPoint UIPanGestureRecognizer::translationInView(const std::shared_ptr<UIView>&) const {
    return {current_.x - start_.x, current_.y - start_.y};
}

void UIPanGestureRecognizer::setTranslation(CGPoint translation, const std::shared_ptr<UIView>&) {
    // Moves the start point instead of storing an offset: with the finger at x 130, a translation
    // of 0 puts the start at 130, and a move to 135 then reads 5.
    start_ = {current_.x - translation.x, current_.y - translation.y};
}

void UIPanGestureRecognizer::touchDown(const std::shared_ptr<UITouch>& touch) {
    start_ = current_ = touch->locationInView(nullptr);
}

void UIPanGestureRecognizer::touchMoved(const std::shared_ptr<UITouch>& touch) {
    current_ = touch->locationInView(nullptr);
    if (isActive()) {
        sendState(touch, UIGestureRecognizerStateChanged);
        return;
    }
    // The distance is straight-line: 6 across and 8 down make exactly 10 and begin the pan.
    if (std::hypot(current_.x - start_.x, current_.y - start_.y) >= kHysteresis)
        beginGesture(touch, UIGestureRecognizerStateBegan);
}

void UIPanGestureRecognizer::touchUp(const std::shared_ptr<UITouch>& touch) {
    current_ = touch->locationInView(nullptr);
    if (isActive()) sendState(touch, UIGestureRecognizerStateEnded);
}

}  // namespace ui
