#pragma once
// A pan: begins once the finger has moved 10 points from where it touched down (and the
// subclass's rule allows), then reports changed on every move and ended at the lift. The
// translation is the finger's offset from the touch-down point, in window points.
// Main thread.
#include "platform/ui/UIGestureRecognizer.h"

namespace ui {

class UIPanGestureRecognizer : public UIGestureRecognizer {
public:
    template <class T, class A>
    static std::shared_ptr<UIPanGestureRecognizer> initWithTarget(const std::shared_ptr<T>& target, A action) {
        return makeWithTarget<UIPanGestureRecognizer>(target, action);
    }

    // The view is ignored: views here are not rotated, so offsets read the same in any of them.
    CGPoint translationInView(const std::shared_ptr<UIView>& view) const;
    void setTranslation(CGPoint translation, const std::shared_ptr<UIView>& view);

    void touchDown(const std::shared_ptr<UITouch>& touch) override;
    void touchMoved(const std::shared_ptr<UITouch>& touch) override;
    void touchUp(const std::shared_ptr<UITouch>& touch) override;

    static constexpr double kHysteresis = 10;

protected:
    // The finger's offset so far, for subclasses' rules.
    CGPoint startPoint() const { return start_; }
    CGPoint currentPoint() const { return current_; }

private:
    CGPoint start_{}, current_{};
};

}  // namespace ui
