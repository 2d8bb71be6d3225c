#pragma once
// One finger's press, moves and lift through a window, for the continuous gestures (long
// press, pan, edge pan, swipe, a scroll view's drag). At touch-down the touched view is
// hit-tested and every enabled recogniser from it upwards gets the touch, screen-edge pans
// first; the first recogniser to begin takes the sequence and the others go back to
// possible. The views get their touches at the lift: a sequence no recogniser took that
// stayed within 10 points of where it started is delivered as a tap (controls, tap
// recognisers, the responder chain); the touched view gets began and ended when the taker
// does not cancel touches in view (cancelsTouchesInView off). Main thread.
#include <memory>
#include <vector>

#include "platform/ui/CGGeometry.h"

namespace ui {

class UIGestureRecognizer;
class UIView;
class UIWindow;

class TouchSequence : public std::enable_shared_from_this<TouchSequence> {
public:
    // Touches down at a point of the window; null when nothing there takes touches.
    static std::shared_ptr<TouchSequence> begin(const std::shared_ptr<UIWindow>& window, CGPoint point);

    void moveTo(CGPoint point);
    void end();

    std::shared_ptr<UIView> view() const { return view_; }
    // The recogniser that took the sequence, if one has.
    std::shared_ptr<UIGestureRecognizer> taker() const { return taker_.lock(); }
    // A recogniser asks to begin: true when no other has taken the sequence.
    bool claim(const std::shared_ptr<UIGestureRecognizer>& recognizer);

private:
    std::shared_ptr<UIWindow> window_;
    std::shared_ptr<UIView> view_;
    std::vector<std::shared_ptr<UIGestureRecognizer>> candidates_;
    std::weak_ptr<UIGestureRecognizer> taker_;
    CGPoint start_{}, point_{};
    double farthest_ = 0;
    bool ended_ = false;
};

}  // namespace ui
