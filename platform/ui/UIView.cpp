/*
 * Keeps a tree of views with their geometry and runs layout lazily. A change marks the view dirty,
 * flags its superviews and queues the root, and the run loop's before-waiting hook later walks
 * down from each queued root through the flagged branches. Geometry is stored as bounds, centre
 * and transform, with the frame computed from them, and points are converted by walking superview
 * links to the root and back down. Superviews own their subviews while the link upwards is weak.
 * Animations are only recorded: their blocks run at once and the completions go to the main queue.
 * The queue of roots, the hook flag and the animation records are shared by all views.
 */
#include "platform/ui/UIView.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/NSLayoutConstraint.h"
#include "platform/ui/UIAppearance.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIWindow.h"

namespace ui {

namespace {

// The layout pass: roots of trees with pending layout, run by the run loop's one
// before-waiting hook. (Table cell realisation joins this pass when tables come.)
std::vector<std::weak_ptr<UIView>> pendingRoots;
// Shared by scheduleLayout and setScreenObserver, so whichever runs first installs the hook and
// the other leaves it alone.
bool hookInstalled = false;
// Grows by one for each view actually laid out. runLayout compares it before and after to tell
// real work from a queued root that turned out to be up to date.
long layoutCount = 0;

std::function<void()>& screenObserver() {
    static std::function<void()> observer;
    return observer;
}

bool runLayout() {
    if (pendingRoots.empty()) return false;
    const long before = layoutCount;
    // The list is taken out before the loop because layout can call scheduleLayout, which pushes
    // to pendingRoots. Roots queued meanwhile wait for the next pass instead of disturbing this
    // iteration.
    auto roots = std::move(pendingRoots);
    pendingRoots.clear();
    // A root that died is skipped, and so is one that has since gained a superview: insert marked
    // it again from its new place, which queued the root above it.
    for (const auto& weak : roots)
        if (auto root = weak.lock(); root && !root->superview()) root->layoutIfNeeded();
    return layoutCount != before;
}

// The hook itself. The observer is held back while a pass still laid something out, so it sees the
// tree only once a pass finds nothing left to do.
bool runLayoutPass() {
    const bool laidOut = runLayout();
    if (!laidOut && screenObserver()) {
        // Called through a copy, so an observer that replaces or removes itself with
        // setScreenObserver does not destroy the function while it is running.
        auto observer = screenObserver();
        observer();
    }
    return laidOut;
}

// Queues a root once however many views below it are marked. An expired entry locks to null and so
// never matches.
void scheduleLayout(const std::shared_ptr<UIView>& root) {
    if (!hookInstalled) {
        platform::RunLoop::main().setBeforeWaitingHook(runLayoutPass);
        hookInstalled = true;
    }
    for (const auto& weak : pendingRoots)
        if (weak.lock() == root) return;
    pendingRoots.push_back(root);
}

// The animation being described: keyframe blocks inside it count.
ViewAnimationRecord* openKeyframes = nullptr;
std::vector<ViewAnimationRecord>& records() {
    static std::vector<ViewAnimationRecord> list;
    return list;
}
// Holds the settings between beginAnimations and commitAnimations. Empty means no such pair is
// open, and the setters then do nothing.
std::optional<ViewAnimationRecord> pendingCommit;

// A repeating animation has no end, so its completion is dropped. A negative time counts as zero,
// and the completion still goes through the main queue with finished set to true.
void completeLater(double after, UIView::Completion completion, unsigned options) {
    if (!completion || (options & UIViewAnimationOptionRepeat)) return;
    platform::DispatchQueue::main()->after(platform::seconds(std::max(0.0, after)),
                                           [completion = std::move(completion)] { completion(true); });
}

// One axis of UIKit's autoresizing rule.
void resizeAxis(double& pos, double& size, double superOld, double superNew, bool flexLead, bool flexSize,
                bool flexTrail) {
    // Worked example: the superview grows from 100 to 200, the view has pos 10 and size 30, and
    // lead and size are flexible. The sum is 40, so pos gains 100 * 10 / 40 = 25 and size gains
    // 75. The result is pos 35, size 105, with the trailing margin still 60.
    const double delta = superNew - superOld;
    const int n = int(flexLead) + int(flexSize) + int(flexTrail);
    if (delta == 0 || n == 0) return;
    // Copied before pos and size are written, since both are references and the second share must
    // still use the old lengths. The trailing share is never stored: it is whatever space remains.
    const double lead = pos, length = size, trail = superOld - pos - size;
    const double sum = (flexLead ? lead : 0) + (flexSize ? length : 0) + (flexTrail ? trail : 0);
    auto share = [&](double part) { return sum > 0 ? delta * part / sum : delta / n; };
    if (flexLead) pos += share(lead);
    if (flexSize) size = std::max(0.0, size + share(length));
}

}  // namespace

// Installs the hook as well, so the observer is called even if no view has asked for layout yet. A
// null observer leaves the hook in place for layout.
void setScreenObserver(std::function<void()> observer) {
    screenObserver() = std::move(observer);
    if (!hookInstalled) {
        platform::RunLoop::main().setBeforeWaitingHook(runLayoutPass);
        hookInstalled = true;
    }
}

std::shared_ptr<UIView> UIView::initWithFrame(CGRect frame) { return makeView<UIView>(frame); }

UIView::UIView() : layer_(CALayer::layer()) { assertMainThread("UIView"); }

UIView::~UIView() = default;

// ---- geometry ----

CGRect UIView::frame() const {
    // The rectangle is centred on zero so that the transform acts around the view's centre. With
    // bounds 100 by 50, centre (60, 40) and a quarter turn, the box is 50 by 100 and the frame
    // starts at (35, -10).
    const CGRect local = CGRectMake(-bounds_.size.width / 2, -bounds_.size.height / 2, bounds_.size.width,
                                    bounds_.size.height);
    const CGRect box = CGAffineTransformIsIdentity(transform_) ? local : CGRectApplyAffineTransform(local, transform_);
    return CGRectOffset(box, center_.x, center_.y);
}

void UIView::setFrame(CGRect frame) {
    frame = CGRectStandardize(frame);
    // Set before the transform check, so assigning a frame to a transformed view still moves it.
    center_ = {CGRectGetMidX(frame), CGRectGetMidY(frame)};
    if (!CGAffineTransformIsIdentity(transform_)) return;  // the size stays under a transform
    const CGSize old = bounds_.size;
    bounds_.size = frame.size;
    if (old != frame.size) sizeChanged(old);
}

// The centre stays put, so a new size grows the frame both ways: with centre (50, 50), going from
// 100 to 200 square moves the frame's origin from (0, 0) to (-50, -50). A change of origin alone
// asks for no layout.
void UIView::setBounds(CGRect bounds) {
    const CGSize old = bounds_.size;
    bounds_ = CGRectStandardize(bounds);
    if (old != bounds_.size) sizeChanged(old);
}

// Expects bounds_ to hold the new size already. Each subview resized here goes through setFrame
// and so comes back to this method for its own subviews; the recursion ends where a size does not
// change.
void UIView::sizeChanged(CGSize old) {
    if (autoresizesSubviews_) {
        const auto subviews = subviews_;
        for (const auto& sub : subviews) sub->resizeWithOldSuperviewSize(old, bounds_.size);
    }
    setNeedsLayout();
}

void UIView::resizeWithOldSuperviewSize(CGSize oldSize, CGSize newSize) {
    const unsigned m = autoresizingMask_;
    if (m == UIViewAutoresizingNone) return;
    CGRect f = frame();
    resizeAxis(f.origin.x, f.size.width, oldSize.width, newSize.width, m & UIViewAutoresizingFlexibleLeftMargin,
               m & UIViewAutoresizingFlexibleWidth, m & UIViewAutoresizingFlexibleRightMargin);
    resizeAxis(f.origin.y, f.size.height, oldSize.height, newSize.height, m & UIViewAutoresizingFlexibleTopMargin,
               m & UIViewAutoresizingFlexibleHeight, m & UIViewAutoresizingFlexibleBottomMargin);
    setFrame(f);
}

// The bounds origin acts as a scroll offset. With bounds (0, 20, 100, 100), centre (50, 50) and no
// transform, the point (10, 30) lies (-40, -40) from the middle and maps to (10, 10) in the
// superview.
CGPoint UIView::toSuperview(CGPoint p) const {
    const CGPoint d{p.x - CGRectGetMidX(bounds_), p.y - CGRectGetMidY(bounds_)};
    const CGPoint t = CGPointApplyAffineTransform(d, transform_);
    return {center_.x + t.x, center_.y + t.y};
}

CGPoint UIView::fromSuperview(CGPoint p) const {
    const CGPoint d = CGPointApplyAffineTransform({p.x - center_.x, p.y - center_.y}, CGAffineTransformInvert(transform_));
    return {d.x + CGRectGetMidX(bounds_), d.y + CGRectGetMidY(bounds_)};
}

// The result is in the root's own coordinates: the root's centre and transform are not applied,
// because the loop ends at the view without a superview.
CGPoint UIView::toRoot(CGPoint p) const {
    const UIView* v = this;
    while (auto parent = v->superview()) {
        p = v->toSuperview(p);
        v = parent.get();
    }
    return p;
}

CGPoint UIView::fromRoot(CGPoint p) const {
    // Collected from this view upwards and applied in reverse, because each step down needs a
    // point already expressed in that view's superview. The root is left out, matching toRoot.
    std::vector<const UIView*> chain;
    for (const UIView* v = this; v->superview(); v = v->superview().get()) chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->fromSuperview(p);
    return p;
}

// Goes through the root, so the two views need a common root for the result to mean anything. A
// null view stands for the root's coordinates.
CGPoint UIView::convertPointToView(CGPoint point, const std::shared_ptr<UIView>& view) const {
    const CGPoint root = toRoot(point);
    return view ? view->fromRoot(root) : root;
}

CGPoint UIView::convertPointFromView(CGPoint point, const std::shared_ptr<UIView>& view) const {
    return fromRoot(view ? view->toRoot(point) : point);
}

CGRect UIView::convertRectToView(CGRect rect, const std::shared_ptr<UIView>& view) const {
    const CGPoint a = convertPointToView(rect.origin, view);
    const CGPoint b = convertPointToView({CGRectGetMaxX(rect), CGRectGetMaxY(rect)}, view);
    // A mirroring transform can swap the corners and give a negative width or height, which
    // standardizing turns positive again.
    return CGRectStandardize(CGRectMake(a.x, a.y, b.x - a.x, b.y - a.y));
}

CGRect UIView::convertRectFromView(CGRect rect, const std::shared_ptr<UIView>& view) const {
    const CGPoint a = convertPointFromView(rect.origin, view);
    const CGPoint b = convertPointFromView({CGRectGetMaxX(rect), CGRectGetMaxY(rect)}, view);
    return CGRectStandardize(CGRectMake(a.x, a.y, b.x - a.x, b.y - a.y));
}

// ---- tree ----

std::shared_ptr<UIWindow> UIView::window() const {
    // Starts at the view itself, so a window is its own window.
    for (auto v = std::const_pointer_cast<UIView>(selfAs<UIView>()); v; v = v->superview())
        if (auto w = std::dynamic_pointer_cast<UIWindow>(v)) return w;
    return nullptr;
}

void UIView::applyAppearanceOnce() {
    if (appearanceApplied_) return;
    appearanceApplied_ = true;
    appearance::replay(*this);
}

// Appearance is replayed before the callbacks, and only when entering a window. Superviews hear
// willMoveToWindow before their subviews and didMoveToWindow after them. The subviews are copied
// because a callback may change the list.
void UIView::moveToWindow(const std::shared_ptr<UIWindow>& from, const std::shared_ptr<UIWindow>& to) {
    if (from == to) return;
    if (to) applyAppearanceOnce();
    willMoveToWindow(to);
    for (const auto& sub : std::vector(subviews_)) sub->moveToWindow(from, to);
    didMoveToWindow();
}

void UIView::insert(const std::shared_ptr<UIView>& view, std::size_t index) {
    assertMainThread("addSubview");
    if (!view) return;
    // Refuses a view that is this one or contains it: the tree would become a loop, and the walks
    // up the superview links would never end.
    if (view.get() == this || isDescendantOfView(view)) {
        diagnose("view cycle", "a view cannot be added inside itself");
        return;
    }
    // Already a subview here, so this is only a reorder: no callbacks and no layout request.
    if (view->superview().get() == this) {
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        const std::size_t at = static_cast<std::size_t>(it - subviews_.begin());
        subviews_.erase(it);
        // Erasing shifts the later views down by one. In [A, B, C], moving A to index 3 leaves [B,
        // C], the index becomes 2, and the result is [B, C, A].
        if (index > at) --index;
        subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), view);
        return;
    }
    if (view->superview()) view->removeFromSuperview();
    const auto self = selfAs<UIView>();
    view->willMoveToSuperview(self);
    // The index is clamped here, after the callback and any removal from another superview, since
    // either may have changed how many subviews there are. Too large an index means on top.
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), view);
    view->superview_ = self;
    // Must follow the superview link, so that callbacks can already see the new place. The old
    // window is null because the view was detached first.
    if (auto newWindow = window()) view->moveToWindow(nullptr, newWindow);
    view->didMoveToSuperview();
    didAddSubview(view);
    view->setNeedsLayout();
    setNeedsLayout();
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) { insert(view, subviews_.size()); }

void UIView::insertSubviewAtIndex(const std::shared_ptr<UIView>& view, std::size_t index) { insert(view, index); }

// A sibling that is not found puts the view on top; insertSubviewBelowSubview puts it at the back
// in that case.
void UIView::insertSubviewAboveSubview(const std::shared_ptr<UIView>& view, const std::shared_ptr<UIView>& sibling) {
    const auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    insert(view, it == subviews_.end() ? subviews_.size() : static_cast<std::size_t>(it - subviews_.begin()) + 1);
}

void UIView::insertSubviewBelowSubview(const std::shared_ptr<UIView>& view, const std::shared_ptr<UIView>& sibling) {
    const auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    insert(view, it == subviews_.end() ? 0 : static_cast<std::size_t>(it - subviews_.begin()));
}

void UIView::removeFromSuperview() {
    auto parent = superview();
    if (!parent) return;
    // Keeps the view alive to the end of the method, as the superview's list may hold the last
    // other reference.
    auto self = selfAs<UIView>();
    // Done while the superview links are intact, since isDescendantOfView climbs them to see
    // whether the first responder is leaving with this view.
    if (auto responder = std::dynamic_pointer_cast<UIView>(currentFirstResponder());
        responder && (responder == self || responder->isDescendantOfView(self)))
        responder->resignFirstResponder();
    // Read before the link is cut, because afterwards the walk up could no longer reach the
    // window. The will callbacks and the window callbacks all run with the view still in its
    // superview.
    const auto oldWindow = window();
    parent->willRemoveSubview(self);
    willMoveToSuperview(nullptr);
    if (oldWindow) moveToWindow(oldWindow, nullptr);
    auto& list = parent->subviews_;
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    superview_.reset();
    didMoveToSuperview();
    parent->setNeedsLayout();
}

void UIView::replaceSubview(std::shared_ptr<UIView>& slot, std::shared_ptr<UIView> view, std::optional<std::size_t> index) {
    // Removed first, so the given index counts the subviews without the old one. A null view
    // simply empties the slot.
    if (slot) slot->removeFromSuperview();
    slot = std::move(view);
    if (slot) insert(slot, index.value_or(subviews_.size()));
    setNeedsLayout();
}

void UIView::bringSubviewToFront(const std::shared_ptr<UIView>& view) {
    if (view && view->superview().get() == this) insert(view, subviews_.size());
}

void UIView::sendSubviewToBack(const std::shared_ptr<UIView>& view) {
    if (view && view->superview().get() == this) insert(view, 0);
}

bool UIView::isDescendantOfView(const std::shared_ptr<UIView>& view) const {
    if (!view) return false;
    for (const UIView* v = this; v; v = v->superview().get())
        if (v == view.get()) return true;
    return false;
}

std::shared_ptr<UIView> UIView::viewWithTag(long tag) {
    // Tags start at 0, so searching for 0 returns this view itself if it was never tagged.
    if (tag_ == tag) return selfAs<UIView>();
    for (const auto& sub : subviews_)
        if (auto found = sub->viewWithTag(tag)) return found;
    return nullptr;
}

// ---- look, interaction ----

UIColor UIView::tintColor() const {
    if (tintColor_) return *tintColor_;
    if (auto parent = superview()) return parent->tintColor();
    return UIColor::colorWithRed(0, 122.0 / 255, 1, 1);
}

void UIView::setTintColor(std::optional<UIColor> color) {
    tintColor_ = std::move(color);
    tellTintChanged();
}

// A subview with its own tint is skipped together with everything below it, since those views
// resolve their tint from it or from something nearer.
void UIView::tellTintChanged() {
    tintColorDidChange();
    for (const auto& sub : std::vector(subviews_))
        if (!sub->tintColor_) sub->tellTintChanged();
}

bool UIView::pointInside(CGPoint point, const std::shared_ptr<UIEvent>&) const {
    return CGRectContainsPoint(bounds_, point);
}

// The last subview is drawn on top and so is asked first. The point is checked against this view
// before its subviews, so the parts of a subview outside its superview's bounds are not hit unless
// pointInside is overridden.
std::shared_ptr<UIView> UIView::hitTest(CGPoint point, const std::shared_ptr<UIEvent>& event) {
    if (hidden_ || alpha_ < 0.01 || !userInteractionEnabled_ || !pointInside(point, event)) return nullptr;
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        const auto sub = *it;  // the list may change under a subclass's hitTest
        if (auto hit = sub->hitTest(sub->fromSuperview(point), event)) return hit;
    }
    return selfAs<UIView>();
}

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    if (!recognizer) return;
    // A recognizer belongs to one view at a time. Adding it again to the same view removes it
    // first, so it is listed once, at the end.
    if (auto old = recognizer->view()) old->removeGestureRecognizer(recognizer);
    recognizers_.push_back(recognizer);
    recognizer->setView(selfAs<UIView>());
}

void UIView::removeGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    const auto it = std::find(recognizers_.begin(), recognizers_.end(), recognizer);
    if (it == recognizers_.end()) return;
    recognizers_.erase(it);
    recognizer->setView(nullptr);
}

// True also when there is nothing to resign; otherwise the answer is the responder's own, which
// may refuse.
bool UIView::endEditing(bool) {
    auto responder = std::dynamic_pointer_cast<UIView>(currentFirstResponder());
    if (!responder || !responder->isDescendantOfView(selfAs<UIView>())) return true;
    return responder->resignFirstResponder();
}

std::shared_ptr<UIResponder> UIView::nextResponder() const {
    if (auto controller = controller_.lock()) return controller;
    return superview();
}

// ---- layout ----

void UIView::markSubtreeDirtyUp() {
    std::shared_ptr<UIView> root = selfAs<UIView>();
    for (auto p = superview(); p; p = p->superview()) {
        p->subtreeNeedsLayout_ = true;
        root = p;
    }
    scheduleLayout(root);
}

void UIView::setNeedsLayout() {
    needsLayout_ = true;
    markSubtreeDirtyUp();
}

void UIView::invalidateIntrinsicContentSize() {
    for (auto v = selfAs<UIView>(); v; v = v->superview())
        if (!v->constraints_.empty()) v->setNeedsLayout();
}

// Climbs through the unbroken run of superviews that need layout and starts at the highest,
// because their layout may still change this view's frame.
void UIView::layoutIfNeeded() {
    assertMainThread("layoutIfNeeded");
    std::shared_ptr<UIView> top = selfAs<UIView>();
    while (auto p = top->superview()) {
        if (!p->needsLayout_) break;
        top = p;
    }
    top->layoutSubtree();
}

void UIView::layoutSubtree() {
    // Holds the view through layoutSubviews, which may remove it from its superview.
    auto keep = selfAs<UIView>();
    if (needsLayout_) {
        // Cleared before the call, so a setNeedsLayout made inside layoutSubviews survives and is
        // served by a later pass.
        needsLayout_ = false;
        ++layoutCount;
        layoutSubviews();
        // Runs second so that the resolver has the last word over frames set in layoutSubviews.
        if (!constraints_.empty()) layout::resolveConstraints(*this);
    }
    // Read only after this view's own layout: resizing a subview there marks the subview and sets
    // this flag, so the subview is laid out in the same pass.
    if (!subtreeNeedsLayout_) return;
    subtreeNeedsLayout_ = false;
    for (const auto& sub : std::vector(subviews_))
        if (sub->needsLayout_ || sub->subtreeNeedsLayout_) sub->layoutSubtree();
}

CGSize UIView::sizeThatFits(CGSize) const { return bounds_.size; }

void UIView::addConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint) {
    if (!constraint) return;
    constraints_.push_back(constraint);
    constraint->setInstalledOn(selfAs<UIView>());
    setNeedsLayout();
}

void UIView::addConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
    for (const auto& c : constraints) addConstraint(c);
}

void UIView::removeConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint) {
    const auto it = std::find(constraints_.begin(), constraints_.end(), constraint);
    if (it == constraints_.end()) return;
    (*it)->setInstalledOn(nullptr);
    constraints_.erase(it);
    setNeedsLayout();
}

void UIView::removeConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
    // Iterates over a copy because the caller may pass this view's own constraints(), which
    // removeConstraint shrinks.
    for (const auto& c : std::vector(constraints)) removeConstraint(c);
}

void UIView::sizeToFit() {
    const CGSize size = sizeThatFits(bounds_.size);
    const CGRect f = frame();
    setFrame({f.origin, size});
}

// ---- animations ----

void UIView::animateWithDuration(double duration, const Block& animations) {
    animateWithDuration(duration, 0, 0, animations, nullptr);
}

void UIView::animateWithDuration(double duration, const Block& animations, Completion completion) {
    animateWithDuration(duration, 0, 0, animations, std::move(completion));
}

void UIView::animateWithDuration(double duration, double delay, unsigned options, const Block& animations,
                                 Completion completion) {
    // Recorded before the block runs, so animations started inside it are listed after this one.
    records().push_back({"animate", duration, delay, options, 0});
    if (animations) animations();
    completeLater(delay + duration, std::move(completion), options);
}

void UIView::animateWithDuration(double duration, double delay, double dampingRatio, double velocity,
                                 unsigned options, const Block& animations, Completion completion) {
    records().push_back({"spring", duration, delay, options, 0, dampingRatio, velocity});
    if (animations) animations();
    completeLater(delay + duration, std::move(completion), options);
}

void UIView::animateKeyframesWithDuration(double duration, double delay, unsigned options, const Block& animations,
                                          Completion completion) {
    records().push_back({"keyframes", duration, delay, options, 0});
    // An index rather than a reference, as animations nested in the block push to the same vector
    // and may move its elements.
    const std::size_t index = records().size() - 1;
    ViewAnimationRecord counting{};
    ViewAnimationRecord* outer = openKeyframes;
    // The count gathers in a local record while the block runs. The previous pointer is put back
    // afterwards, so a nested keyframes animation counts its own and the outer one resumes. Three
    // addKeyframe calls directly in the block give keyframes 3.
    openKeyframes = &counting;
    if (animations) animations();
    openKeyframes = outer;
    records()[index].keyframes = counting.keyframes;
    completeLater(delay + duration, std::move(completion), options);
}

void UIView::addKeyframeWithRelativeStartTime(double, double, const Block& animations) {
    if (openKeyframes) ++openKeyframes->keyframes;
    if (animations) animations();
}

void UIView::transitionWithView(const std::shared_ptr<UIView>&, double duration, unsigned options,
                                const Block& animations, Completion completion) {
    records().push_back({"transition", duration, 0, options, 0});
    if (animations) animations();
    completeLater(duration, std::move(completion), options);
}

// There is one pending record, so a second begin before the commit replaces the first. The
// duration is 0.2 seconds unless set.
void UIView::beginAnimations(const std::string&) { pendingCommit = ViewAnimationRecord{"commit", 0.2, 0, 0, 0}; }
void UIView::setAnimationDuration(double duration) {
    if (pendingCommit) pendingCommit->duration = duration;
}
void UIView::setAnimationDelay(double delay) {
    if (pendingCommit) pendingCommit->delay = delay;
}
void UIView::setAnimationCurve(unsigned curve) {
    // Shifted to where the curve options sit: curve 2 becomes 2 << 16, the same as
    // UIViewAnimationOptionCurveEaseOut. It replaces the whole options value.
    if (pendingCommit) pendingCommit->options = curve << 16;
}
void UIView::commitAnimations() {
    if (!pendingCommit) return;
    records().push_back(*pendingCommit);
    pendingCommit.reset();
}

// A reference to the live list, which keeps growing until clearRecordedAnimations empties it.
const std::vector<ViewAnimationRecord>& UIView::recordedAnimations() { return records(); }
void UIView::clearRecordedAnimations() { records().clear(); }

}  // namespace ui
