/*
 * Turns the states of a pan into content offsets and tells observers and delegate about them.
 * ScrollPanRecognizer asks canScrollAlong whether a drag may start, dragChanged measures each
 * offset from the one stored at the beginning, and restingOffset picks where the view settles
 * after the lift. Dragging, settling and zooming all move the content through the one-argument
 * setContentOffset. Callbacks run synchronously in the middle of these methods, so they see the
 * state flags as they stand at that moment.
 */
#include "platform/ui/UIScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/UIPanGestureRecognizer.h"

namespace ui {

namespace {

// The scroll view's drag: begins only along an axis the view can scroll.
class ScrollPanRecognizer : public UIPanGestureRecognizer {
public:
    explicit ScrollPanRecognizer(std::weak_ptr<UIScrollView> scroll) : scroll_(std::move(scroll)) {}

protected:
    bool canBegin() const override {
        auto scroll = scroll_.lock();
        const CGPoint s = startPoint(), c = currentPoint();
        return scroll && scroll->isScrollEnabled() && scroll->canScrollAlong(c.x - s.x, c.y - s.y);
    }

private:
    // Weak because the scroll view holds this recognizer in pan_; a strong pointer back would keep
    // both alive for good.
    std::weak_ptr<UIScrollView> scroll_;
};

// The lower bound wins when lo is greater than hi.
double clamp(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

std::shared_ptr<UIScrollView> UIScrollView::initWithFrame(CGRect frame) { return makeView<UIScrollView>(frame); }

void UIScrollView::initialize() {
    UIView::initialize();
    setClipsToBounds(true);
    auto self = selfAs<UIScrollView>();
    pan_ = std::make_shared<ScrollPanRecognizer>(self);
    pan_->addTarget(self, &UIScrollView::dragChanged);
    addGestureRecognizer(pan_);
}

template <class F>
void UIScrollView::tell(F call) {
    // Holds the view for the whole round, since a callback may release the last outside reference
    // to it.
    auto keep = selfAs<UIScrollView>();
    std::erase_if(observers_, [](const auto& w) { return w.expired(); });
    // Iterates over a copy, so a callback can add or remove observers without invalidating the
    // loop. One added during the round first hears the next event.
    for (const auto& weak : std::vector(observers_))
        if (auto o = weak.lock()) call(*o);
    if (auto d = delegate()) call(*d);
}

void UIScrollView::addScrollObserver(const std::shared_ptr<UIScrollViewDelegate>& observer) {
    if (!observer) return;
    for (const auto& w : observers_)
        if (w.lock() == observer) return;
    observers_.push_back(observer);
}

void UIScrollView::removeScrollObserver(const std::shared_ptr<UIScrollViewDelegate>& observer) {
    std::erase_if(observers_, [&](const auto& w) { return w.expired() || w.lock() == observer; });
}

void UIScrollView::setContentOffset(CGPoint offset) {
    CGRect b = bounds();
    // An unchanged offset notifies nobody, which also ends the recursion when a didScroll callback
    // sets the same offset again.
    if (b.origin == offset) return;
    b.origin = offset;
    setBounds(b);
    setNeedsLayout();
    auto self = selfAs<UIScrollView>();
    tell([&](UIScrollViewDelegate& d) { d.scrollViewDidScroll(self); });
}

void UIScrollView::setContentOffset(CGPoint offset, bool) { setContentOffset(offset); }

CGPoint UIScrollView::minimumContentOffset() const { return {-contentInset_.left, -contentInset_.top}; }

// Content 600 high in bounds 480 high with a bottom inset of 50 gives a maximum y of 170. Content
// shorter than the bounds would give a value below the minimum, so the minimum is used and the
// range shrinks to one point.
CGPoint UIScrollView::maximumContentOffset() const {
    const CGSize size = bounds().size;
    const CGPoint min = minimumContentOffset();
    return {std::max(min.x, contentSize_.width + contentInset_.right - size.width),
            std::max(min.y, contentSize_.height + contentInset_.bottom - size.height)};
}

void UIScrollView::setScrollEnabled(bool enabled) {
    scrollEnabled_ = enabled;
    if (pan_) pan_->setEnabled(enabled);
}

bool UIScrollView::canScrollAlong(double dx, double dy) const {
    const CGSize size = bounds().size;
    // Only the dominant axis is tested, and a tie counts as vertical.
    if (std::fabs(dx) > std::fabs(dy))
        return alwaysBounceHorizontal_ || contentSize_.width + contentInset_.left + contentInset_.right > size.width;
    return alwaysBounceVertical_ || contentSize_.height + contentInset_.top + contentInset_.bottom > size.height;
}

CGPoint UIScrollView::restingOffset(CGPoint from) const {
    const CGPoint lo = minimumContentOffset(), hi = maximumContentOffset();
    const CGSize page = bounds().size;
    CGPoint p = from;
    // Snaps to the nearest page first and clamps afterwards: with pages 320 wide, x 170 goes to
    // 320 and x 150 to 0. A page position beyond the content's far edge is pulled back to that
    // edge. The size checks avoid dividing by zero.
    if (pagingEnabled_) {
        if (page.width > 0) p.x = std::round(p.x / page.width) * page.width;
        if (page.height > 0) p.y = std::round(p.y / page.height) * page.height;
    }
    return {clamp(p.x, lo.x, hi.x), clamp(p.y, lo.y, hi.y)};
}

void UIScrollView::dragChanged(const std::shared_ptr<UIPanGestureRecognizer>& pan) {
    auto self = selfAs<UIScrollView>();
    switch (pan->state()) {
        case UIGestureRecognizerStateBegan:
            dragging_ = true;
            // Offsets are computed from this start and the total translation, so they do not
            // accumulate from one change to the next.
            dragStart_ = contentOffset();
            tell([&](UIScrollViewDelegate& d) { d.scrollViewWillBeginDragging(self); });
            // Movement made before the pan was recognized is applied at once instead of waiting
            // for the next change.
            [[fallthrough]];
        case UIGestureRecognizerStateChanged: {
            const CGPoint t = pan->translationInView(self);
            CGPoint target{dragStart_.x - t.x, dragStart_.y - t.y};
            // An axis the content does not fill stays put (unless it always bounces).
            if (!canScrollAlong(1, 0)) target.x = dragStart_.x;
            if (!canScrollAlong(0, 1)) target.y = dragStart_.y;
            if (!bounces_) {
                const CGPoint lo = minimumContentOffset(), hi = maximumContentOffset();
                target = {clamp(target.x, lo.x, hi.x), clamp(target.y, lo.y, hi.y)};
            }
            setContentOffset(target);
            break;
        }
        case UIGestureRecognizerStateEnded:
        case UIGestureRecognizerStateCancelled: {
            // An end or cancel without a drag in progress reports nothing.
            if (!dragging_) break;
            dragging_ = false;
            // Worked out before the callback because it is the callback's argument; the position
            // actually used is computed again afterwards.
            const bool decelerate = restingOffset(contentOffset()) != contentOffset();
            tell([&](UIScrollViewDelegate& d) { d.scrollViewDidEndDraggingWillDecelerate(self, decelerate); });
            // Observers may have changed the insets (a refresh control holding its place).
            const CGPoint rest = restingOffset(contentOffset());
            if (rest == contentOffset()) break;
            // The settling is a single jump, so this flag is true only during
            // willBeginDecelerating and the didScroll that the jump causes.
            decelerating_ = true;
            tell([&](UIScrollViewDelegate& d) { d.scrollViewWillBeginDecelerating(self); });
            setContentOffset(rest);
            decelerating_ = false;
            tell([&](UIScrollViewDelegate& d) { d.scrollViewDidEndDecelerating(self); });
            break;
        }
        default:
            break;
    }
}

void UIScrollView::setZoomScale(double scale, bool) {
    auto self = selfAs<UIScrollView>();
    auto d = delegate();
    auto view = d ? d->viewForZoomingInScrollView(self) : nullptr;
    if (!view) return;
    // If the maximum is set below the minimum, the minimum is used for both limits.
    scale = clamp(scale, minimumZoomScale_, std::max(minimumZoomScale_, maximumZoomScale_));
    zoomScale_ = scale;
    const CGSize base = view->bounds().size;
    view->setTransform(CGAffineTransformMakeScale(scale, scale));
    // Centring at half the scaled size puts the view's top-left corner at the content origin. A
    // 100×200 view at scale 2 gets centre (100, 200) and content size 200×400.
    view->setCenter({base.width * scale / 2, base.height * scale / 2});
    contentSize_ = {base.width * scale, base.height * scale};
    const CGPoint lo = minimumContentOffset(), hi = maximumContentOffset(), at = contentOffset();
    // The content size has just changed, so the old offset may lie outside the new range. When
    // clamping moves it, didScroll is sent before didZoom.
    setContentOffset({clamp(at.x, lo.x, hi.x), clamp(at.y, lo.y, hi.y)});
    tell([&](UIScrollViewDelegate& dd) { dd.scrollViewDidZoom(self); });
}

// The factor is relative to the current scale: at 1.5, a factor of 2 asks for 3, which
// setZoomScale then limits. The zoom view is looked up here first because setZoomScale returns
// silently without one, and the caller needs the answer.
bool UIScrollView::pinch(double factor) {
    auto d = delegate();
    if (!d || !d->viewForZoomingInScrollView(selfAs<UIScrollView>())) return false;
    zooming_ = true;
    setZoomScale(zoomScale_ * factor);
    zooming_ = false;
    return true;
}

}  // namespace ui
