#pragma once
// A view: tree, geometry (frame as the bounding box of bounds under the transform around the
// centre), look, tag, interaction, autoresizing (UIKit's rule: a superview's size change is
// shared among the flexible margins and size in proportion to their current lengths, equally
// when those are all zero), layout (setNeedsLayout marks; the run loop's before-waiting hook
// runs the pending layoutSubviews, parents first; layoutIfNeeded forces it), hit-testing
// (hidden views, alpha < 0.01 and interaction off are skipped), gesture recognisers and the
// clocked animations: the animation block sets the final values at once and the completion
// runs after delay + duration on the clock. Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/CALayer.h"
#include "platform/ui/CGGeometry.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIResponder.h"

namespace ui {

class NSLayoutConstraint;
class UIGestureRecognizer;
class UIWindow;

enum UIViewAutoresizing : unsigned {
    UIViewAutoresizingNone = 0,
    UIViewAutoresizingFlexibleLeftMargin = 1 << 0,
    UIViewAutoresizingFlexibleWidth = 1 << 1,
    UIViewAutoresizingFlexibleRightMargin = 1 << 2,
    UIViewAutoresizingFlexibleTopMargin = 1 << 3,
    UIViewAutoresizingFlexibleHeight = 1 << 4,
    UIViewAutoresizingFlexibleBottomMargin = 1 << 5,
};

enum UIViewContentMode {
    UIViewContentModeScaleToFill,
    UIViewContentModeScaleAspectFit,
    UIViewContentModeScaleAspectFill,
    UIViewContentModeRedraw,
    UIViewContentModeCenter,
    UIViewContentModeTop,
    UIViewContentModeBottom,
    UIViewContentModeLeft,
    UIViewContentModeRight,
    UIViewContentModeTopLeft,
    UIViewContentModeTopRight,
    UIViewContentModeBottomLeft,
    UIViewContentModeBottomRight,
};

enum UIViewAnimationOptions : unsigned {
    UIViewAnimationOptionLayoutSubviews = 1 << 0,
    UIViewAnimationOptionAllowUserInteraction = 1 << 1,
    UIViewAnimationOptionBeginFromCurrentState = 1 << 2,
    UIViewAnimationOptionRepeat = 1 << 3,
    UIViewAnimationOptionAutoreverse = 1 << 4,
    UIViewAnimationOptionCurveEaseInOut = 0 << 16,
    UIViewAnimationOptionCurveEaseIn = 1 << 16,
    UIViewAnimationOptionCurveEaseOut = 2 << 16,
    UIViewAnimationOptionCurveLinear = 3 << 16,
    UIViewAnimationOptionTransitionNone = 0 << 20,
    UIViewAnimationOptionTransitionFlipFromLeft = 1 << 20,
    UIViewAnimationOptionTransitionFlipFromRight = 2 << 20,
    UIViewAnimationOptionTransitionCurlUp = 3 << 20,
    UIViewAnimationOptionTransitionCurlDown = 4 << 20,
    UIViewAnimationOptionTransitionCrossDissolve = 5 << 20,
};

// One recorded view animation (the Inspector lists them).
struct ViewAnimationRecord {
    std::string kind;  // "animate", "spring", "keyframes", "transition", "commit"
    double duration = 0;
    double delay = 0;
    unsigned options = 0;
    int keyframes = 0;
    double springDamping = 0;   // of a spring
    double springVelocity = 0;  // of a spring
};

// Called on the main thread each time the run loop is about to wait with the layout done (the
// desktop window redraws from here); one observer, null removes it.
void setScreenObserver(std::function<void()> observer);

class UIView : public UIResponder {
public:
    // initWithFrame:. Subclasses made with makeView<T>().
    static std::shared_ptr<UIView> initWithFrame(CGRect frame);
    UIView();
    ~UIView() override;
    // Runs once right after construction (makeView), with shared_from_this available: the
    // place to build subviews. Overrides call the base first.
    virtual void initialize() {}
    // Replays the appearance proxies' recorded calls on this view, the first time only
    // (UIAppearance.h).
    void applyAppearanceOnce();

    // Geometry.
    CGRect frame() const;
    void setFrame(CGRect frame);
    CGRect bounds() const { return bounds_; }
    void setBounds(CGRect bounds);
    CGPoint center() const { return center_; }
    void setCenter(CGPoint center) { center_ = center; }
    CGAffineTransform transform() const { return transform_; }
    void setTransform(CGAffineTransform transform) { transform_ = transform; }
    CGPoint convertPointToView(CGPoint point, const std::shared_ptr<UIView>& view) const;
    CGPoint convertPointFromView(CGPoint point, const std::shared_ptr<UIView>& view) const;
    CGRect convertRectToView(CGRect rect, const std::shared_ptr<UIView>& view) const;
    CGRect convertRectFromView(CGRect rect, const std::shared_ptr<UIView>& view) const;

    // Tree.
    std::shared_ptr<UIView> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
    std::shared_ptr<UIWindow> window() const;
    void addSubview(const std::shared_ptr<UIView>& view);
    void insertSubviewAtIndex(const std::shared_ptr<UIView>& view, std::size_t index);
    void insertSubviewAboveSubview(const std::shared_ptr<UIView>& view, const std::shared_ptr<UIView>& sibling);
    void insertSubviewBelowSubview(const std::shared_ptr<UIView>& view, const std::shared_ptr<UIView>& sibling);
    void removeFromSuperview();
    void bringSubviewToFront(const std::shared_ptr<UIView>& view);
    void sendSubviewToBack(const std::shared_ptr<UIView>& view);
    bool isDescendantOfView(const std::shared_ptr<UIView>& view) const;
    // Depth first, this view first.
    std::shared_ptr<UIView> viewWithTag(long tag);

    virtual void willMoveToSuperview(const std::shared_ptr<UIView>&) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(const std::shared_ptr<UIWindow>&) {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(const std::shared_ptr<UIView>&) {}
    virtual void willRemoveSubview(const std::shared_ptr<UIView>&) {}

    // Look.
    const std::optional<UIColor>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<UIColor> color) { backgroundColor_ = std::move(color); }
    double alpha() const { return alpha_; }
    void setAlpha(double alpha) { alpha_ = alpha; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    bool clipsToBounds() const { return layer_->masksToBounds; }
    void setClipsToBounds(bool clips) { layer_->masksToBounds = clips; }
    UIViewContentMode contentMode() const { return contentMode_; }
    void setContentMode(UIViewContentMode mode) { contentMode_ = mode; }
    // The view's own, else the superview's (blue at the top).
    UIColor tintColor() const;
    // Tells this view and the views below it that take its tint (tintColorDidChange).
    void setTintColor(std::optional<UIColor> color);
    virtual void tintColorDidChange() {}
    const std::shared_ptr<CALayer>& layer() const { return layer_; }

    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string id) { accessibilityIdentifier_ = std::move(id); }

    // Interaction.
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    bool isExclusiveTouch() const { return exclusiveTouch_; }
    void setExclusiveTouch(bool exclusive) { exclusiveTouch_ = exclusive; }
    virtual std::shared_ptr<UIView> hitTest(CGPoint point, const std::shared_ptr<UIEvent>& event);
    virtual bool pointInside(CGPoint point, const std::shared_ptr<UIEvent>& event) const;
    const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return recognizers_; }
    void addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer);
    void removeGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer);
    // Resigns the first responder when it is this view or inside it.
    bool endEditing(bool force);

    // Layout.
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool value) { autoresizesSubviews_ = value; }
    void setNeedsLayout();
    void layoutIfNeeded();
    // The size this view fits changed (a label's text, an image view's picture): the views
    // whose constraints place or size it (this one and every superview installing constraints)
    // lay out again.
    void invalidateIntrinsicContentSize();
    bool needsLayout() const { return needsLayout_; }
    virtual void layoutSubviews() {}
    virtual CGSize sizeThatFits(CGSize size) const;
    void sizeToFit();

    // Constraints installed on this view (NSLayoutConstraint.h): resolved in this view's layout
    // pass, after layoutSubviews. Installing or removing one asks for a layout.
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints() const { return constraints_; }
    void addConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint);
    void addConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);
    void removeConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint);
    void removeConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);
    // Stored only: frames of constrained views come from the resolver either way.
    bool translatesAutoresizingMaskIntoConstraints() const { return translatesAutoresizing_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool value) { translatesAutoresizing_ = value; }

    // Display: drawRect: runs when a renderer draws the view (CGContext.h).
    void setNeedsDisplay() { needsDisplay_ = true; }
    bool needsDisplay() const { return needsDisplay_; }
    virtual void drawRect(CGRect) {}

    // Responder chain: the controller whose root view this is, else the superview.
    std::shared_ptr<UIResponder> nextResponder() const override;
    // Set by the controller that owns this view as its root view.
    void setViewControllerResponder(std::weak_ptr<UIResponder> controller) { controller_ = std::move(controller); }

    // Animations.
    using Block = std::function<void()>;
    using Completion = std::function<void(bool finished)>;
    static void animateWithDuration(double duration, const Block& animations);
    static void animateWithDuration(double duration, const Block& animations, Completion completion);
    static void animateWithDuration(double duration, double delay, unsigned options, const Block& animations,
                                    Completion completion);
    // With a spring: recorded with its damping ratio and initial velocity.
    static void animateWithDuration(double duration, double delay, double dampingRatio, double velocity,
                                    unsigned options, const Block& animations, Completion completion);
    static void animateKeyframesWithDuration(double duration, double delay, unsigned options, const Block& animations,
                                             Completion completion);
    // Inside a keyframes block: runs at once.
    static void addKeyframeWithRelativeStartTime(double start, double relativeDuration, const Block& animations);
    static void transitionWithView(const std::shared_ptr<UIView>& view, double duration, unsigned options,
                                   const Block& animations, Completion completion);
    static void beginAnimations(const std::string& name);
    static void setAnimationDuration(double duration);
    static void setAnimationDelay(double delay);
    static void setAnimationCurve(unsigned curve);
    static void commitAnimations();
    static void performWithoutAnimation(const Block& actions) { if (actions) actions(); }
    static const std::vector<ViewAnimationRecord>& recordedAnimations();
    static void clearRecordedAnimations();

protected:
    // Puts `view` in the place of the subview held in `slot` (removing that one), at `index`
    // among the subviews, else on top.
    void replaceSubview(std::shared_ptr<UIView>& slot, std::shared_ptr<UIView> view,
                        std::optional<std::size_t> index = std::nullopt);

private:
    void sizeChanged(CGSize old);
    void resizeWithOldSuperviewSize(CGSize oldSize, CGSize newSize);
    void layoutSubtree();
    void markSubtreeDirtyUp();
    void moveToWindow(const std::shared_ptr<UIWindow>& from, const std::shared_ptr<UIWindow>& to);
    CGPoint toSuperview(CGPoint p) const;
    CGPoint fromSuperview(CGPoint p) const;
    CGPoint toRoot(CGPoint p) const;
    CGPoint fromRoot(CGPoint p) const;
    void insert(const std::shared_ptr<UIView>& view, std::size_t index);

    CGRect bounds_ = CGRectZero;
    CGPoint center_ = CGPointZero;
    CGAffineTransform transform_ = CGAffineTransformIdentity;
    std::weak_ptr<UIView> superview_;
    std::vector<std::shared_ptr<UIView>> subviews_;
    std::weak_ptr<UIResponder> controller_;
    std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers_;
    std::vector<std::shared_ptr<NSLayoutConstraint>> constraints_;
    std::shared_ptr<CALayer> layer_;
    std::optional<UIColor> backgroundColor_;
    std::optional<UIColor> tintColor_;
    void tellTintChanged();
    double alpha_ = 1;
    bool hidden_ = false;
    bool opaque_ = true;
    bool userInteractionEnabled_ = true;
    bool exclusiveTouch_ = false;
    bool autoresizesSubviews_ = true;
    bool needsLayout_ = true;
    bool subtreeNeedsLayout_ = false;
    bool needsDisplay_ = true;
    bool appearanceApplied_ = false;
    bool translatesAutoresizing_ = true;
    UIViewContentMode contentMode_ = UIViewContentModeScaleToFill;
    unsigned autoresizingMask_ = UIViewAutoresizingNone;
    long tag_ = 0;
    std::string accessibilityIdentifier_;
};

// Makes a view of class T with the frame and runs its initialize().
template <class T, class... Args>
std::shared_ptr<T> makeView(CGRect frame, Args&&... args) {
    auto view = std::make_shared<T>(std::forward<Args>(args)...);
    view->setFrame(frame);
    view->initialize();
    view->applyAppearanceOnce();
    return view;
}

}  // namespace ui
