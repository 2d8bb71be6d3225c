#pragma once
// A swipe: fires once (ended) when the finger has moved 30 points in its direction, more than
// across it. Main thread.
#include "platform/ui/UIGestureRecognizer.h"

namespace ui {

enum UISwipeGestureRecognizerDirection : unsigned {
    UISwipeGestureRecognizerDirectionRight = 1 << 0,
    UISwipeGestureRecognizerDirectionLeft = 1 << 1,
    UISwipeGestureRecognizerDirectionUp = 1 << 2,
    UISwipeGestureRecognizerDirectionDown = 1 << 3,
};

class UISwipeGestureRecognizer : public UIGestureRecognizer {
public:
    template <class T, class A>
    static std::shared_ptr<UISwipeGestureRecognizer> initWithTarget(const std::shared_ptr<T>& target, A action) {
        return makeWithTarget<UISwipeGestureRecognizer>(target, action);
    }

    unsigned direction() const { return direction_; }
    void setDirection(unsigned direction) { direction_ = direction; }

    void touchDown(const std::shared_ptr<UITouch>& touch) override;
    void touchMoved(const std::shared_ptr<UITouch>& touch) override;

    static constexpr double kDistance = 30;

private:
    unsigned direction_ = UISwipeGestureRecognizerDirectionRight;
    CGPoint start_{};
    bool fired_ = false;
};

}  // namespace ui
