#include "platform/ui/TouchSequence.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Diagnostics.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIScreenEdgePanGestureRecognizer.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIWindow.h"

namespace ui {

namespace {

constexpr double kTapSlop = 10;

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
    for (auto v = hit; v; v = v->superview())
        for (const auto& r : v->gestureRecognizers()) {
            if (!r->isEnabled()) continue;
            (std::dynamic_pointer_cast<UIScreenEdgePanGestureRecognizer>(r) ? edges : others).push_back(r);
        }
    sequence->candidates_ = std::move(edges);
    sequence->candidates_.insert(sequence->candidates_.end(), others.begin(), others.end());
    auto touch = std::make_shared<UITouch>(hit, window, point);
    for (const auto& r : std::vector(sequence->candidates_)) {
        r->setSequence(sequence);
        r->touchDown(touch);
    }
    return sequence;
}

bool TouchSequence::claim(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    if (ended_) return false;
    if (auto taker = taker_.lock()) return taker == recognizer;
    taker_ = recognizer;
    for (const auto& r : std::vector(candidates_))
        if (r != recognizer) r->reset();
    return true;
}

void TouchSequence::moveTo(CGPoint point) {
    if (ended_) return;
    point_ = point;
    farthest_ = std::max(farthest_, std::hypot(point.x - start_.x, point.y - start_.y));
    auto touch = std::make_shared<UITouch>(view_, window_, point);
    if (auto taker = taker_.lock()) {
        taker->touchMoved(touch);
        return;
    }
    for (const auto& r : std::vector(candidates_)) {
        r->touchMoved(touch);
        if (taker_.lock()) break;
    }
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
    ended_ = true;
    for (const auto& r : std::vector(candidates_)) {
        r->setSequence(nullptr);
        if (r != taker) r->reset();
    }
    if (!taker) {
        if (farthest_ <= kTapSlop) window_->sendTap(start_);
    } else if (!taker->cancelsTouchesInView()) {
        auto event = std::make_shared<UIEvent>(UITouchSet{touch});
        view_->touchesBegan({touch}, event);
        view_->touchesEnded({touch}, event);
    }
}

}  // namespace ui
