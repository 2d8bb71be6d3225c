/*
 * Fires the recogniser when a tap has at least the required tap count, so a third tap still
 * satisfies a requirement of 2.
 */
#include "platform/ui/UITapGestureRecognizer.h"

#include "platform/ui/UIResponder.h"

namespace ui {

bool UITapGestureRecognizer::recognizeTap(const std::shared_ptr<UITouch>& touch) {
    if (touches_ != 1 || touch->tapCount() < taps_) return false;
    return fire(touch, UIGestureRecognizerStateEnded);
}

}  // namespace ui
