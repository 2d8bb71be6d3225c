#pragma once
// One finger's press, moves and lift through a window (the desktop window's mouse, the test
// Driver's taps and presses). At touch-down the touched view is hit-tested and every enabled
// recogniser from it upwards gets the touch, screen-edge pans first; the first recogniser to
// begin takes the sequence and the others go back to possible.
// A control found from the touched view upwards (before any view with a tap recogniser, as
// the window's tap delivery looks) tracks the finger: touch-down and highlight when it lands,
// drag enter/exit/inside/outside as it moves (inside is within 70 points of the control's
// bounds), and at the lift the control's tap (tapped, touch-up-inside) or touch-up-outside;
// a recogniser that takes the sequence and cancels touches in view, or cancel(), sends it
// touch-cancel instead. Other views get their touches at the lift: a sequence no recogniser
// took that stayed within 10 points of where it started is delivered as a tap (tap
// recognisers, the responder chain); the touched view gets began and ended when the taker
// does not cancel touches in view (cancelsTouchesInView off). Main thread.
#include <memory>
#include <vector>

#include "platform/ui/CGGeometry.h"

namespace ui {

class UIControl;
class UIGestureRecognizer;
class UIView;
class UIWindow;

class TouchSequence : public std::enable_shared_from_this<TouchSequence> {
public:
    // Touches down at a point of the window; null when nothing there takes touches.
    static std::shared_ptr<TouchSequence> begin(const std::shared_ptr<UIWindow>& window, CGPoint point);

    // Window points.
    void moveTo(CGPoint point);
    void end();
    // The system took the finger: the taker and the tracked control are cancelled, no tap.
    void cancel();

    std::shared_ptr<UIWindow> window() const { return window_; }
    std::shared_ptr<UIView> view() const { return view_; }
    // The control tracking the finger: null when none was touched or its tracking ended.
    std::shared_ptr<UIControl> control() const;
    // The recogniser that took the sequence, if one has.
    std::shared_ptr<UIGestureRecognizer> taker() const { return taker_.lock(); }
    // A recogniser asks to begin: true when no other has taken the sequence.
    bool claim(const std::shared_ptr<UIGestureRecognizer>& recognizer);

private:
    bool insideControl(CGPoint point) const;
    // Ends the control's tracking with touch-cancel.
    void cancelControl();

    std::shared_ptr<UIWindow> window_;
    std::shared_ptr<UIControl> control_;
    std::shared_ptr<UIView> view_;
    std::vector<std::shared_ptr<UIGestureRecognizer>> candidates_;
    std::weak_ptr<UIGestureRecognizer> taker_;
    CGPoint start_{}, point_{};
    double farthest_ = 0;
    bool ended_ = false;
};

}  // namespace ui
