/*
 * Runs the part of a gesture that the recogniser kinds share: asking the delegate, setting the
 * state and calling the targets. A tap goes through fire in one call, while a gesture of a touch
 * sequence starts with beginGesture and goes on with sendState. Targets run while the state is
 * set, and after a final state the recogniser returns to possible, ready for the next gesture.
 */
#include "platform/ui/UIGestureRecognizer.h"

#include <algorithm>

#include "platform/ui/TouchSequence.h"
#include "platform/ui/UIResponder.h"
#include "platform/ui/UIView.h"

namespace ui {

void UIGestureRecognizer::removeTarget(const std::shared_ptr<void>& target) {
    std::erase_if(targets_, [&](const TargetAction& t) { return t.hasTarget(target); });
}

CGPoint UIGestureRecognizer::locationInView(const std::shared_ptr<UIView>& view) const {
    return lastTouch_ ? lastTouch_->locationInView(view) : CGPointZero;
}

bool UIGestureRecognizer::recognizeTap(const std::shared_ptr<UITouch>&) { return false; }

bool UIGestureRecognizer::fire(const std::shared_ptr<UITouch>& touch, UIGestureRecognizerState state) {
    if (!enabled_) return false;
    auto self = selfAs<UIGestureRecognizer>();
    if (auto d = delegate()) {
        // Compared with false because the answer is optional: nullopt is not equal to false, so a
        // delegate without this method lets the touch through.
        if (d->gestureRecognizerShouldReceiveTouch(self, touch) == false) return false;
        // Stored before the next question, so the delegate can call locationInView for this touch
        // while deciding.
        lastTouch_ = touch;
        if (d->gestureRecognizerShouldBegin(self) == false) {
            state_ = UIGestureRecognizerStatePossible;
            return false;
        }
    }
    lastTouch_ = touch;
    state_ = state;
    performTargets();
    state_ = UIGestureRecognizerStatePossible;
    return true;
}

void UIGestureRecognizer::performTargets() {
    auto self = selfAs<UIGestureRecognizer>();
    // A target may add or remove targets while it runs, so the loop goes over a copy.
    const auto targets = targets_;
    for (const auto& t : targets) t.perform(self);
    std::erase_if(targets_, [](const TargetAction& t) { return !t.isAlive(); });
}

bool UIGestureRecognizer::beginGesture(const std::shared_ptr<UITouch>& touch, UIGestureRecognizerState state) {
    if (!enabled_ || isActive() || !canBegin()) return false;
    auto self = selfAs<UIGestureRecognizer>();
    lastTouch_ = touch;
    if (auto d = delegate()) {
        if (d->gestureRecognizerShouldReceiveTouch(self, touch) == false) return false;
        if (d->gestureRecognizerShouldBegin(self) == false) return false;
    }
    // Claimed last, so a gesture that the delegate refuses never takes the sequence from the
    // others. Without a sequence there is nothing to claim and the gesture begins.
    if (auto sequence = sequence_.lock(); sequence && !sequence->claim(self)) return false;
    state_ = state;
    performTargets();
    if (state == UIGestureRecognizerStateEnded) state_ = UIGestureRecognizerStatePossible;
    return true;
}

void UIGestureRecognizer::sendState(const std::shared_ptr<UITouch>& touch, UIGestureRecognizerState state) {
    auto keep = selfAs<UIGestureRecognizer>();
    if (touch) lastTouch_ = touch;
    state_ = state;
    performTargets();
    // Began and changed stay set, which keeps isActive true for the next move; ended, cancelled
    // and failed fall back to possible.
    if (state != UIGestureRecognizerStateBegan && state != UIGestureRecognizerStateChanged)
        state_ = UIGestureRecognizerStatePossible;
}

void UIGestureRecognizer::reset() {
    // The null touch leaves lastTouch_ as it was, so targets of the cancelled state can still ask
    // for the last location.
    if (isActive()) sendState(nullptr, UIGestureRecognizerStateCancelled);
    state_ = UIGestureRecognizerStatePossible;
}

}  // namespace ui
