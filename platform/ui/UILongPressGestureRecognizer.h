#pragma once
// A long press: once the finger has stayed down for minimumPressDuration on the clock
// (0.5 s by default) without moving more than allowableMovement, the gesture begins (targets
// see began); moves then report changed and the lift ended. Lifting or moving away earlier
// fails it, and the touch goes on as a tap. Main thread.
#include "platform/ui/UIGestureRecognizer.h"

namespace ui {

class UILongPressGestureRecognizer : public UIGestureRecognizer {
public:
    template <class T, class A>
    static std::shared_ptr<UILongPressGestureRecognizer> initWithTarget(const std::shared_ptr<T>& target, A action) {
        return makeWithTarget<UILongPressGestureRecognizer>(target, action);
    }

    double minimumPressDuration() const { return minimumPressDuration_; }
    void setMinimumPressDuration(double secs) { minimumPressDuration_ = secs; }
    double allowableMovement() const { return allowableMovement_; }
    void setAllowableMovement(double points) { allowableMovement_ = points; }

    void touchDown(const std::shared_ptr<UITouch>& touch) override;
    void touchMoved(const std::shared_ptr<UITouch>& touch) override;
    void touchUp(const std::shared_ptr<UITouch>& touch) override;
    void reset() override;

private:
    double minimumPressDuration_ = 0.5;
    double allowableMovement_ = 10;
    CGPoint start_{};
    bool pressing_ = false;
    unsigned long generation_ = 0;
};

}  // namespace ui
