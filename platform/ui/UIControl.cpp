/*
 * Keeps a control's state flags and sends its events to the targets whose mask matches. Touches
 * arrive either as a whole tap or as a tracked down, moves and lift; both paths set the highlight
 * first and then send the event, so an action sees the new state. The move, lift and cancel calls
 * do nothing until a touch-down has started the tracking.
 */
#include "platform/ui/UIControl.h"

#include <algorithm>

namespace ui {

void UIControl::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    stateChanged();
}

void UIControl::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    stateChanged();
}

void UIControl::setHighlighted(bool highlighted) {
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    stateChanged();
}

unsigned UIControl::state() const {
    return (highlighted_ ? UIControlStateHighlighted : 0) | (enabled_ ? 0 : UIControlStateDisabled) |
           (selected_ ? UIControlStateSelected : 0);
}

void UIControl::removeTarget(const std::shared_ptr<void>& target, unsigned events) {
    // Only the given bits are cleared: an entry for TouchDown and ValueChanged that loses
    // TouchDown still gets ValueChanged. An entry goes when no bits are left.
    for (auto& e : targets_)
        if (e.action.hasTarget(target)) e.events &= ~events;
    std::erase_if(targets_, [](const Entry& e) { return e.events == 0; });
}

unsigned UIControl::allControlEvents() const {
    unsigned all = 0;
    for (const auto& e : targets_)
        if (e.action.isAlive()) all |= e.events;
    return all;
}

std::size_t UIControl::targetCount(unsigned events) const {
    return static_cast<std::size_t>(
        std::count_if(targets_.begin(), targets_.end(), [&](const Entry& e) { return (e.events & events) && e.action.isAlive(); }));
}

void UIControl::sendActionsForControlEvents(unsigned events) {
    auto self = selfAs<NSObject>();
    // Sends from a copy, since an action may add or remove targets and so change targets_ during
    // the loop.
    const auto targets = targets_;
    for (const auto& e : targets)
        if (e.events & events) e.action.perform(self);
    std::erase_if(targets_, [](const Entry& e) { return !e.action.isAlive(); });
}

void UIControl::tapped(const std::shared_ptr<UITouch>&, const std::shared_ptr<UIEvent>&) {
    // Holds the control until the end, as an action may drop the last other reference to it.
    auto keep = selfAs<UIControl>();
    // A tracked finger has already sent its TouchDown, so only an untracked tap sends it here.
    if (!tracking_) {
        setHighlighted(true);
        sendActionsForControlEvents(UIControlEventTouchDown);
    }
    tracking_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(UIControlEventTouchUpInside);
}

void UIControl::trackTouchDown() {
    if (!enabled_) return;
    auto keep = selfAs<UIControl>();
    tracking_ = trackingInside_ = true;
    setHighlighted(true);
    sendActionsForControlEvents(UIControlEventTouchDown);
}

void UIControl::trackTouchMove(bool inside) {
    if (!tracking_) return;
    auto keep = selfAs<UIControl>();
    const bool changed = inside != trackingInside_;
    trackingInside_ = inside;
    setHighlighted(inside);
    if (changed)
        sendActionsForControlEvents(inside ? UIControlEventTouchDragEnter : UIControlEventTouchDragExit);
    else
        sendActionsForControlEvents(inside ? UIControlEventTouchDragInside : UIControlEventTouchDragOutside);
}

void UIControl::trackTouchUp(bool inside) {
    if (!tracking_) return;
    auto keep = selfAs<UIControl>();
    // Cleared before the action runs, so a cancelTracking called from it returns at once and sends
    // no TouchCancel after the lift.
    tracking_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(inside ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside);
}

void UIControl::cancelTracking() {
    if (!tracking_) return;
    auto keep = selfAs<UIControl>();
    tracking_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(UIControlEventTouchCancel);
}

}  // namespace ui
