/*
 * Turns a touch held in place into a gesture by means of a delayed block on the main queue. The
 * block cannot be cancelled, so it checks on firing whether its press still counts.
 */
#include "platform/ui/UILongPressGestureRecognizer.h"

#include <cmath>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIResponder.h"

namespace ui {

void UILongPressGestureRecognizer::touchDown(const std::shared_ptr<UITouch>& touch) {
    start_ = touch->locationInView(nullptr);
    pressing_ = true;
    // Numbers this press. After a quick lift and a new touch, pressing_ is true again, but the
    // first press's block holds an older number and does nothing.
    const auto generation = ++generation_;
    std::weak_ptr<UILongPressGestureRecognizer> weak = selfAs<UILongPressGestureRecognizer>();
    platform::DispatchQueue::main()->after(platform::seconds(minimumPressDuration_), [weak, generation, touch] {
        auto self = weak.lock();
        if (!self || !self->pressing_ || self->generation_ != generation) return;
        self->beginGesture(touch, UIGestureRecognizerStateBegan);
    });
}

void UILongPressGestureRecognizer::touchMoved(const std::shared_ptr<UITouch>& touch) {
    if (isActive()) {
        sendState(touch, UIGestureRecognizerStateChanged);
        return;
    }
    const CGPoint p = touch->locationInView(nullptr);
    // Measured from the starting point, not along the path: an offset of (6, 8) is exactly 10 and
    // still passes by default. Once cleared, moving back does not revive the press.
    if (std::hypot(p.x - start_.x, p.y - start_.y) > allowableMovement_) pressing_ = false;
}

void UILongPressGestureRecognizer::touchUp(const std::shared_ptr<UITouch>& touch) {
    pressing_ = false;
    ++generation_;
    if (isActive()) sendState(touch, UIGestureRecognizerStateEnded);
}

void UILongPressGestureRecognizer::reset() {
    pressing_ = false;
    ++generation_;
    UIGestureRecognizer::reset();
}

}  // namespace ui
