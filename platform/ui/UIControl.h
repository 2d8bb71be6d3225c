#pragma once
// A control: enabled, selected and highlighted states; targets (weak) per event mask, sent in
// the order added. A tap makes touch-down then touch-up-inside (highlighted in between); a
// finger the window's touch sequence tracks on the control gets touch-down when it lands and
// the rest of the tap (tapped) when it lifts inside. Main thread.
#include <memory>
#include <vector>

#include "platform/ui/TargetAction.h"
#include "platform/ui/UIView.h"

namespace ui {

enum UIControlState : unsigned {
    UIControlStateNormal = 0,
    UIControlStateHighlighted = 1 << 0,
    UIControlStateDisabled = 1 << 1,
    UIControlStateSelected = 1 << 2,
};

enum UIControlEvents : unsigned {
    UIControlEventTouchDown = 1 << 0,
    UIControlEventTouchDownRepeat = 1 << 1,
    UIControlEventTouchDragInside = 1 << 2,
    UIControlEventTouchDragOutside = 1 << 3,
    UIControlEventTouchDragEnter = 1 << 4,
    UIControlEventTouchDragExit = 1 << 5,
    UIControlEventTouchUpInside = 1 << 6,
    UIControlEventTouchUpOutside = 1 << 7,
    UIControlEventTouchCancel = 1 << 8,
    UIControlEventValueChanged = 1 << 12,
    UIControlEventEditingDidBegin = 1 << 16,
    UIControlEventEditingChanged = 1 << 17,
    UIControlEventEditingDidEnd = 1 << 18,
    UIControlEventEditingDidEndOnExit = 1 << 19,
    UIControlEventAllTouchEvents = 0x00000FFF,
    UIControlEventAllEditingEvents = 0x000F0000,
    UIControlEventAllEvents = 0xFFFFFFFF,
};

enum UIControlContentHorizontalAlignment {
    UIControlContentHorizontalAlignmentCenter,
    UIControlContentHorizontalAlignmentLeft,
    UIControlContentHorizontalAlignmentRight,
    UIControlContentHorizontalAlignmentFill,
};

class UIControl : public UIView {
public:
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    unsigned state() const;

    UIControlContentHorizontalAlignment contentHorizontalAlignment() const { return horizontalAlignment_; }
    void setContentHorizontalAlignment(UIControlContentHorizontalAlignment a) { horizontalAlignment_ = a; }

    template <class T, class A>
    void addTarget(const std::shared_ptr<T>& target, A action, unsigned events) {
        targets_.push_back({TargetAction(target, action), events});
    }
    // A null target removes all targets of those events.
    void removeTarget(const std::shared_ptr<void>& target, unsigned events);
    unsigned allControlEvents() const;
    // Live targets for any of the events.
    std::size_t targetCount(unsigned events) const;
    void sendActionsForControlEvents(unsigned events);

    // The window's delivery of a tap, or of the lift inside of a tracked finger (which already
    // had its touch-down): subclasses act here (toggle, start editing) and call the base, which
    // ends the tracking with TouchUpInside.
    virtual void tapped(const std::shared_ptr<UITouch>& touch, const std::shared_ptr<UIEvent>& event);

    // A finger held on the control: down (highlighted, TouchDown), moves that report whether
    // the finger is inside (DragEnter / DragExit when that changes, else DragInside /
    // DragOutside), and the lift (TouchUpInside or TouchUpOutside), or TouchCancel when the
    // system takes the finger (a gesture recogniser began). Disabled controls ignore it.
    void trackTouchDown();
    void trackTouchMove(bool inside);
    void trackTouchUp(bool inside);
    void cancelTracking();
    bool isTracking() const { return tracking_; }

protected:
    // Runs after enabled/selected/highlighted change.
    virtual void stateChanged() {}

private:
    struct Entry {
        TargetAction action;
        unsigned events;
    };
    std::vector<Entry> targets_;
    bool enabled_ = true, selected_ = false, highlighted_ = false;
    bool tracking_ = false, trackingInside_ = false;
    UIControlContentHorizontalAlignment horizontalAlignment_ = UIControlContentHorizontalAlignmentCenter;
};

}  // namespace ui
