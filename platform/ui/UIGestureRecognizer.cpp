#include "platform/ui/UIGestureRecognizer.h"

#include <algorithm>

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
        if (d->gestureRecognizerShouldReceiveTouch(self, touch) == false) return false;
        lastTouch_ = touch;
        if (d->gestureRecognizerShouldBegin(self) == false) {
            state_ = UIGestureRecognizerStatePossible;
            return false;
        }
    }
    lastTouch_ = touch;
    state_ = state;
    const auto targets = targets_;
    for (const auto& t : targets) t.perform(self);
    std::erase_if(targets_, [](const TargetAction& t) { return !t.isAlive(); });
    state_ = UIGestureRecognizerStatePossible;
    return true;
}

}  // namespace ui
