#pragma once
// A scroll view: the content offset is the bounds' origin, so subviews scroll and hit-testing
// follows it. Every change of the offset, programmatic or by a drag, tells the observers and
// then the delegate scrollViewDidScroll, and marks the view for layout. A drag is the view's
// pan recogniser (panGestureRecognizer): it begins only along an axis the view can scroll
// (content beyond the bounds, or alwaysBounce on that axis) and while scrolling is enabled;
// the offset follows the finger point for point (past the edges only when bounces is on).
// At the lift: didEndDragging, then the view settles at once — on the nearest page when
// paging, else within the edges — with willBeginDecelerating, didScroll and
// didEndDecelerating when it had to move. Zooming scales the delegate's view for zooming
// within the minimum and maximum scale: its transform, its frame from the origin and the
// content size follow the scale, then scrollViewDidZoom. Observers (weak, e.g. pull-to-refresh
// controls) hear the scroll events before the delegate. Main thread.
#include <memory>
#include <vector>

#include "platform/ui/UIView.h"

namespace ui {

class UIPanGestureRecognizer;
class UIScrollView;

class UIScrollViewDelegate {
public:
    virtual ~UIScrollViewDelegate() = default;
    using Scroll = std::shared_ptr<UIScrollView>;
    virtual void scrollViewDidScroll(const Scroll&) {}
    virtual void scrollViewWillBeginDragging(const Scroll&) {}
    virtual void scrollViewDidEndDraggingWillDecelerate(const Scroll&, bool /*decelerate*/) {}
    virtual void scrollViewWillBeginDecelerating(const Scroll&) {}
    virtual void scrollViewDidEndDecelerating(const Scroll&) {}
    // Null: the view does not zoom.
    virtual std::shared_ptr<UIView> viewForZoomingInScrollView(const Scroll&) { return nullptr; }
    virtual void scrollViewDidZoom(const Scroll&) {}
};

class UIScrollView : public UIView {
public:
    static std::shared_ptr<UIScrollView> initWithFrame(CGRect frame);
    void initialize() override;

    CGPoint contentOffset() const { return bounds().origin; }
    void setContentOffset(CGPoint offset);
    // Animated or not, the offset is set at once (animations end at once here).
    void setContentOffset(CGPoint offset, bool animated);
    CGSize contentSize() const { return contentSize_; }
    void setContentSize(CGSize size) { contentSize_ = size; }
    UIEdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(UIEdgeInsets insets) { contentInset_ = insets; }
    UIEdgeInsets scrollIndicatorInsets() const { return indicatorInsets_; }
    void setScrollIndicatorInsets(UIEdgeInsets insets) { indicatorInsets_ = insets; }
    // The offsets the view rests within: from (-left, -top) to the content's far edge.
    CGPoint minimumContentOffset() const;
    CGPoint maximumContentOffset() const;

    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled);
    bool isPagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(bool paging) { pagingEnabled_ = paging; }
    bool bounces() const { return bounces_; }
    void setBounces(bool bounces) { bounces_ = bounces; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool v) { alwaysBounceVertical_ = v; }
    bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
    void setAlwaysBounceHorizontal(bool v) { alwaysBounceHorizontal_ = v; }
    bool isDirectionalLockEnabled() const { return directionalLock_; }
    void setDirectionalLockEnabled(bool v) { directionalLock_ = v; }
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool v) { showsVertical_ = v; }
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool v) { showsHorizontal_ = v; }
    bool scrollsToTop() const { return scrollsToTop_; }
    void setScrollsToTop(bool v) { scrollsToTop_ = v; }

    // Zoom.
    double zoomScale() const { return zoomScale_; }
    void setZoomScale(double scale, bool animated = false);
    double minimumZoomScale() const { return minimumZoomScale_; }
    void setMinimumZoomScale(double scale) { minimumZoomScale_ = scale; }
    double maximumZoomScale() const { return maximumZoomScale_; }
    void setMaximumZoomScale(double scale) { maximumZoomScale_ = scale; }
    bool bouncesZoom() const { return bouncesZoom_; }
    void setBouncesZoom(bool v) { bouncesZoom_ = v; }
    bool isZooming() const { return zooming_; }
    // A pinch: the scale times `factor`, kept within the limits; false when nothing zooms.
    bool pinch(double factor);

    bool isTracking() const { return dragging_; }
    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }
    const std::shared_ptr<UIPanGestureRecognizer>& panGestureRecognizer() const { return pan_; }

    std::shared_ptr<UIScrollViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UIScrollViewDelegate>& delegate) { delegate_ = delegate; }
    void addScrollObserver(const std::shared_ptr<UIScrollViewDelegate>& observer);
    void removeScrollObserver(const std::shared_ptr<UIScrollViewDelegate>& observer);

    // Whether a drag along (dx, dy) can move the content (the pan's rule).
    bool canScrollAlong(double dx, double dy) const;

private:
    void dragChanged(const std::shared_ptr<UIPanGestureRecognizer>& pan);
    // Tells the observers, then the delegate.
    template <class F>
    void tell(F call);
    CGPoint restingOffset(CGPoint from) const;

    CGSize contentSize_ = CGSizeZero;
    UIEdgeInsets contentInset_ = UIEdgeInsetsZero;
    UIEdgeInsets indicatorInsets_ = UIEdgeInsetsZero;
    std::weak_ptr<UIScrollViewDelegate> delegate_;
    std::vector<std::weak_ptr<UIScrollViewDelegate>> observers_;
    std::shared_ptr<UIPanGestureRecognizer> pan_;
    CGPoint dragStart_{};
    double zoomScale_ = 1, minimumZoomScale_ = 1, maximumZoomScale_ = 1;
    bool scrollEnabled_ = true, pagingEnabled_ = false, bounces_ = true, bouncesZoom_ = true;
    bool alwaysBounceVertical_ = false, alwaysBounceHorizontal_ = false, directionalLock_ = false;
    bool showsVertical_ = true, showsHorizontal_ = true, scrollsToTop_ = true;
    bool dragging_ = false, decelerating_ = false, zooming_ = false;
};

}  // namespace ui
