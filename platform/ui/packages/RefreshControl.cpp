/*
 * Shared machinery of the pull controls: it ties a control to the scroll view it sits in, turns
 * drags into state changes and runs the refresh action. Scroll callbacks move the state between
 * idle and pulling, a release while pulling calls beginRefreshing, and endRefreshing closes the
 * cycle. Subclasses supply the geometry and texts, while holding_ pairs an inset growth with a
 * single give-back, whichever path ends the refresh.
 */
#include "platform/ui/packages/RefreshControl.h"

#include <algorithm>

#include "platform/ui/UILabel.h"

namespace ui {

void RefreshControl::initialize() {
    UIView::initialize();
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    stateLabel_ = UILabel::initWithFrame(bounds());
    stateLabel_->setFont(UIFont::systemFontOfSize(14));
    stateLabel_->setTextColor(UIColor::colorWithWhite(0.4, 1));
    stateLabel_->setTextAlignment(NSTextAlignmentCenter);
    stateLabel_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    stateLabel_->setText(textFor(state_));
    addSubview(stateLabel_);
}

// Runs before a move or removal, while scroll_ still names the old view: the held inset must go
// back there first, since stopHolding finds the view through scroll_.
void RefreshControl::willMoveToSuperview(const std::shared_ptr<UIView>&) {
    auto scroll = scroll_.lock();
    if (!scroll) return;
    stopHolding();
    scroll->removeScrollObserver(selfAs<RefreshControl>());
    scroll_.reset();
}

void RefreshControl::didMoveToSuperview() {
    auto scroll = std::dynamic_pointer_cast<UIScrollView>(superview());
    if (!scroll) return;
    scroll_ = scroll;
    scroll->addScrollObserver(selfAs<RefreshControl>());
    place(*scroll);
}

void RefreshControl::setState(RefreshState state) {
    if (state == state_) return;
    state_ = state;
    stateLabel_->setText(textFor(state));
    stateChanged();
}

void RefreshControl::scrollViewDidScroll(const std::shared_ptr<UIScrollView>& scroll) {
    place(*scroll);
    if (state_ == RefreshState::Refreshing || state_ == RefreshState::NoMoreData || !scroll->isDragging()) return;
    setState(pulledDistance(*scroll) >= kHeight ? RefreshState::Pulling : RefreshState::Idle);
}

void RefreshControl::scrollViewDidEndDraggingWillDecelerate(const std::shared_ptr<UIScrollView>&, bool) {
    if (state_ == RefreshState::Pulling) beginRefreshing();
}

void RefreshControl::beginRefreshing() {
    if (state_ == RefreshState::Refreshing || state_ == RefreshState::NoMoreData) return;
    // Keeps the control alive through the callbacks below, which may drop the last outside
    // reference to it.
    auto keep = selfAs<RefreshControl>();
    // The state changes before the inset and offset do, so scrollViewDidScroll leaves it alone if
    // they cause scroll callbacks.
    setState(RefreshState::Refreshing);
    if (auto scroll = scrollView()) {
        if (!holding_) {
            holdPlace(*scroll, true);
            holding_ = true;
        }
        if (!scroll->isDragging()) scroll->setContentOffset(refreshingOffset(*scroll));
    }
    if (block_) block_();
    if (target_) target_->perform(keep);
}

void RefreshControl::endRefreshing() {
    if (state_ != RefreshState::Refreshing) return;
    setState(RefreshState::Idle);
    stopHolding();
}

void RefreshControl::stopHolding() {
    auto scroll = scrollView();
    if (!holding_ || !scroll) return;
    holding_ = false;
    holdPlace(*scroll, false);
    if (scroll->isDragging()) return;
    // With the inset gone the offset may lie outside the edges: a header held at y = -54 goes to 0
    // when the minimum is 0.
    const CGPoint lo = scroll->minimumContentOffset(), hi = scroll->maximumContentOffset(), at = scroll->contentOffset();
    scroll->setContentOffset({std::clamp(at.x, lo.x, hi.x), std::clamp(at.y, lo.y, hi.y)});
}

}  // namespace ui
