/*
 * Routes one finger's touch to gesture recognisers, a tracked control or the window's tap
 * delivery. At touch-down the candidate recognisers are gathered once; after that moves and the
 * lift go to the taker alone, or, while there is none, to each candidate in turn until one claims.
 * Claiming happens from inside those touch calls, so the loops look at taker_ again after each
 * call. Once ended_ is set, moves, lifts, cancels and claims are ignored.
 */
#include "platform/ui/TouchSequence.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Diagnostics.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIScreenEdgePanGestureRecognizer.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIWindow.h"

namespace ui {

namespace {

constexpr double kTapSlop = 10;
// How far outside its bounds a tracked finger still counts as inside the control.
constexpr double kControlSlop = 70;

// The control the window's tap delivery would reach from the touched view: the first enabled
// one upwards, unless a view below it has a tap recogniser.
std::shared_ptr<UIControl> trackingControl(const std::shared_ptr<UIView>& hit) {
    // At each level the control test comes before the recogniser test, so an enabled control with
    // its own tap recogniser still tracks. A disabled control is passed over, but its tap
    // recognisers still stop the search.
    for (auto v = hit; v; v = v->superview()) {
        if (auto control = std::dynamic_pointer_cast<UIControl>(v); control && control->isEnabled()) return control;
        for (const auto& r : v->gestureRecognizers())
            if (r->isEnabled() && std::dynamic_pointer_cast<UITapGestureRecognizer>(r)) return nullptr;
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<TouchSequence> TouchSequence::begin(const std::shared_ptr<UIWindow>& window, CGPoint point) {
    assertMainThread("TouchSequence");
    if (!window) return nullptr;
    auto hit = window->hitTest(point, nullptr);
    if (!hit) return nullptr;
    auto sequence = std::make_shared<TouchSequence>();
    sequence->window_ = window;
    sequence->view_ = hit;
    sequence->start_ = sequence->point_ = point;
    std::vector<std::shared_ptr<UIGestureRecognizer>> edges, others;
    // Both groups keep the order from the touched view upwards, so among equals the innermost
    // recogniser is asked first.
    for (auto v = hit; v; v = v->superview())
        for (const auto& r : v->gestureRecognizers()) {
            if (!r->isEnabled()) continue;
            (std::dynamic_pointer_cast<UIScreenEdgePanGestureRecognizer>(r) ? edges : others).push_back(r);
        }
    sequence->candidates_ = std::move(edges);
    sequence->candidates_.insert(sequence->candidates_.end(), others.begin(), others.end());
    auto touch = std::make_shared<UITouch>(hit, window, point);
    auto control = trackingControl(hit);
    for (const auto& r : std::vector(sequence->candidates_)) {
        // The sequence is set before the touch-down, so a recogniser that begins at once already
        // has something to claim.
        r->setSequence(sequence);
        r->touchDown(touch);
    }
    // The control is stored only when no recogniser claimed during touch-down; otherwise it would
    // get a touch-down for a finger already taken.
    if (control && !sequence->taker_.lock()) {
        sequence->control_ = control;
        control->trackTouchDown();
    }
    return sequence;
}

// control_ stays set after its tracking ends, which lets end() tell a cancelled control from no
// control at all.
std::shared_ptr<UIControl> TouchSequence::control() const {
    return control_ && control_->isTracking() ? control_ : nullptr;
}

bool TouchSequence::insideControl(CGPoint point) const {
    // Needs control_ to be set; callers check control() first. The negative inset grows the
    // bounds: a control 100 wide accepts x from -70 to 170 in its own coordinates.
    const CGPoint p = control_->convertPointFromView(point, window_);
    return CGRectContainsPoint(CGRectInset(control_->bounds(), -kControlSlop, -kControlSlop), p);
}

void TouchSequence::cancelControl() {
    if (auto control = this->control()) control->cancelTracking();
}

bool TouchSequence::claim(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    if (ended_) return false;
    if (auto taker = taker_.lock()) return taker == recognizer;
    // Set before the others are reset, so a claim made from within a reset is refused.
    taker_ = recognizer;
    for (const auto& r : std::vector(candidates_))
        if (r != recognizer) r->reset();
    // A taker that leaves touches in view lets the control go on tracking beside it.
    if (recognizer->cancelsTouchesInView()) cancelControl();
    return true;
}

void TouchSequence::moveTo(CGPoint point) {
    if (ended_) return;
    // Holds the sequence until the method returns, even if a callback drops the last outside
    // reference.
    auto keep = shared_from_this();
    point_ = point;
    // Keeps the greatest distance, not the current one: a finger that strays 30 points and comes
    // back is no tap, while an offset of (6, 8) is exactly 10 and still counts.
    farthest_ = std::max(farthest_, std::hypot(point.x - start_.x, point.y - start_.y));
    auto touch = std::make_shared<UITouch>(view_, window_, point);
    if (auto taker = taker_.lock()) {
        taker->touchMoved(touch);
    } else {
        for (const auto& r : std::vector(candidates_)) {
            r->touchMoved(touch);
            // The claim has just reset the remaining candidates, so they must not see this move.
            if (taker_.lock()) break;
        }
    }
    if (auto control = this->control()) control->trackTouchMove(insideControl(point));
}

void TouchSequence::end() {
    if (ended_) return;
    auto keep = shared_from_this();
    auto touch = std::make_shared<UITouch>(view_, window_, point_);
    auto taker = taker_.lock();
    if (taker) {
        taker->touchUp(touch);
    } else {
        for (const auto& r : std::vector(candidates_)) {
            r->touchUp(touch);
            if ((taker = taker_.lock())) break;
        }
    }
    // Set only after the touch-up round, because claim() refuses once it is set and a recogniser
    // may begin at the lift.
    ended_ = true;
    for (const auto& r : std::vector(candidates_)) {
        r->setSequence(nullptr);
        if (r != taker) r->reset();
    }
    // Tests control_ rather than control(): a control whose tracking was cancelled still keeps the
    // lift from turning into a window tap.
    if (control_) {
        // The control had the finger: its lift, unless a taker cancelled it.
        if (auto control = this->control()) {
            if (insideControl(point_))
                control->tapped(touch, std::make_shared<UIEvent>(UITouchSet{touch}));
            else
                control->trackTouchUp(false);
        }
    } else if (!taker) {
        // The tap goes to where the finger landed, not to where it lifted.
        if (farthest_ <= kTapSlop) window_->sendTap(start_);
    } else if (!taker->cancelsTouchesInView()) {
        auto event = std::make_shared<UIEvent>(UITouchSet{touch});
        view_->touchesBegan({touch}, event);
        view_->touchesEnded({touch}, event);
    }
}

void TouchSequence::cancel() {
    if (ended_) return;
    auto keep = shared_from_this();
    // Set first here, unlike in end(), so no recogniser can claim while being reset. The taker is
    // reset along with the rest.
    ended_ = true;
    for (const auto& r : std::vector(candidates_)) {
        r->setSequence(nullptr);
        r->reset();
    }
    cancelControl();
}

}  // namespace ui
