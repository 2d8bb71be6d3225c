#pragma once
// A tap recogniser: fires (state Ended) for a tap on its view or inside it. Main thread.
#include "platform/ui/UIGestureRecognizer.h"

namespace ui {

class UITapGestureRecognizer : public UIGestureRecognizer {
public:
    template <class T, class A>
    static std::shared_ptr<UITapGestureRecognizer> initWithTarget(const std::shared_ptr<T>& target, A action) {
        return makeWithTarget<UITapGestureRecognizer>(target, action);
    }

    int numberOfTapsRequired() const { return taps_; }
    void setNumberOfTapsRequired(int n) { taps_ = n; }
    int numberOfTouchesRequired() const { return touches_; }
    void setNumberOfTouchesRequired(int n) { touches_ = n; }

    bool recognizeTap(const std::shared_ptr<UITouch>& touch) override;

private:
    int taps_ = 1;
    int touches_ = 1;
};

}  // namespace ui
