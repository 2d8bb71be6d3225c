/*
 * Adds an on/off state to the control's tap handling.
 */
#include "platform/ui/UISwitch.h"

namespace ui {

std::shared_ptr<UISwitch> UISwitch::initWithFrame(CGRect frame) {
    return makeView<UISwitch>(CGRectMake(frame.origin.x, frame.origin.y, kWidth, kHeight));
}

void UISwitch::initialize() {
    UIControl::initialize();
    setOpaque(false);
}

void UISwitch::tapped(const std::shared_ptr<UITouch>& touch, const std::shared_ptr<UIEvent>& event) {
    // Keeps the switch alive if an action drops the last other reference to it.
    auto keep = selfAs<UISwitch>();
    // Flipped before the base class runs, so its actions already read the new value.
    on_ = !on_;
    UIControl::tapped(touch, event);
    sendActionsForControlEvents(UIControlEventValueChanged);
}

}  // namespace ui
