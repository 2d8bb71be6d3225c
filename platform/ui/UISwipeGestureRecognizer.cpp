/*
 * Compares each move with the point where the finger went down, not with the previous move, so a
 * slow drag counts like a quick one.
 */
#include "platform/ui/UISwipeGestureRecognizer.h"

#include <cmath>

#include "platform/ui/UIResponder.h"

namespace ui {

void UISwipeGestureRecognizer::touchDown(const std::shared_ptr<UITouch>& touch) {
    start_ = touch->locationInView(nullptr);
    fired_ = false;
}

void UISwipeGestureRecognizer::touchMoved(const std::shared_ptr<UITouch>& touch) {
    if (fired_) return;
    const CGPoint p = touch->locationInView(nullptr);
    const double dx = p.x - start_.x, dy = p.y - start_.y;
    // The larger movement picks the axis, and a tie counts as vertical. With dx 35 and dy 20 a
    // right swipe fires; with dx 35 and dy -40 only an up swipe can.
    const bool across = std::fabs(dx) > std::fabs(dy);
    const bool swiped = (across && (((direction_ & UISwipeGestureRecognizerDirectionRight) && dx >= kDistance) ||
                                    ((direction_ & UISwipeGestureRecognizerDirectionLeft) && -dx >= kDistance))) ||
                        (!across && (((direction_ & UISwipeGestureRecognizerDirectionDown) && dy >= kDistance) ||
                                     ((direction_ & UISwipeGestureRecognizerDirectionUp) && -dy >= kDistance)));
    if (swiped) fired_ = beginGesture(touch, UIGestureRecognizerStateEnded);
}

}  // namespace ui
