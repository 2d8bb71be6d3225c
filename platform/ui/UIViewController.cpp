/*
 * Runs a screen's life: its lazily built view, its place in a parent chain, its appearance state
 * and its presentations. Presenting and dismissing first update the links between screens, then
 * hand the pair to transition(), which makes the will-calls at once and queues the did-calls and
 * completion. Presentation links live on the root of a parent chain, so a child reaches them by
 * walking up. Parents own children and presenters own what they present, while the links back are
 * weak. The lifecycle log is shared by every controller.
 */
#include "platform/ui/UIViewController.h"

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UINib.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UITabBar.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UIStoryboardSegue.h"
#include "platform/ui/UITabBarController.h"
#include "platform/ui/UITabBarItem.h"
#include "platform/ui/UIWindow.h"

namespace ui {

namespace {

std::vector<LifecycleEvent>& events() {
    static std::vector<LifecycleEvent> list;
    return list;
}

// With these styles the presenter stays visible, so present() gives it no disappear calls and
// leaves its view in the window.
bool isOverStyle(UIModalPresentationStyle style) {
    return style == UIModalPresentationOverFullScreen || style == UIModalPresentationOverCurrentContext;
}

// Queued even when the caller is already on the main thread, so the caller's own state changes are
// complete before the block runs.
void nextTurn(std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); }

}  // namespace

// This is the live list, not a copy: a lifecycle call or a clear during a loop over it can
// invalidate the iterators.
const std::vector<LifecycleEvent>& lifecycleLog() { return events(); }
void clearLifecycleLog() { events().clear(); }

std::shared_ptr<UIViewController> UIViewController::init() { return makeController<UIViewController>(); }

std::shared_ptr<UIViewController> UIViewController::initWithNibName(std::string nibName) {
    auto controller = makeController<UIViewController>();
    // initialize() has already run inside makeController, so during it nibName() still gives the
    // class name.
    controller->nibName_ = std::move(nibName);
    return controller;
}

UIViewController::UIViewController() { assertMainThread("UIViewController"); }

UIViewController::~UIViewController() = default;

void UIViewController::logEvent(const char* event, bool animated) {
    // The entry refers to the screen weakly, so the log keeps no screen alive, and the copied
    // class name stays readable after the screen is gone.
    events().push_back({selfAs<UIViewController>(), className(), event, animated});
}

// ---- view ----

std::shared_ptr<UIView> UIViewController::view() {
    // view_ is set before viewDidLoad runs, so a call to view() from there returns at once. A
    // loadView override must call setView before it asks for view(), or it enters loadView again.
    if (!view_) {
        // Holds the screen while overridable hooks run, in case one of them drops the last outside
        // reference.
        auto keep = selfAs<UIViewController>();
        loadView();
        if (!view_) {
            diagnose("no view", className() + "'s loadView set no view");
            setView(UIView::initWithFrame(UIScreen::mainScreen()->bounds()));
        }
        logEvent("viewDidLoad", false);
        viewDidLoad();
        didLoadView();
    }
    return view_;
}

void UIViewController::setView(std::shared_ptr<UIView> view) {
    // The old view is unlinked first, so it stops passing events to a screen that no longer owns
    // it. Setting the same view again works, as the link is cleared and then restored.
    if (view_) view_->setViewControllerResponder({});
    view_ = std::move(view);
    if (view_) view_->setViewControllerResponder(selfAs<UIResponder>());
}

void UIViewController::loadView() {
    const std::string name = nibName();
    // A nib under the default class name is optional, so its absence goes unrecorded. Only a name
    // given at init is reported as missing.
    if (SceneRegistry::shared().findNib(name)) {
        UINib::loadNibNamed(name, selfAs<NSObject>());
        // The screen is the nib's owner, and loading counts as successful only if it left view_
        // set. Otherwise the plain view below takes over.
        if (view_) return;
        diagnose("no view", "nib " + name + " set no view");
    } else if (!nibName_.empty()) {
        diagnose("missing nib", name);
    }
    auto plain = UIView::initWithFrame(UIScreen::mainScreen()->bounds());
    plain->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setView(plain);
}

// ---- bars ----

void UIViewController::setTitle(std::string title) {
    title_ = std::move(title);
    // navigationItem() creates the item if needed, while the tab item is only touched if it exists
    // and has no title. With an untitled tab item, setting "A" and then "B" leaves the navigation
    // item at "B" and the tab at "A".
    navigationItem()->setTitle(title_);
    if (tabBarItem_ && tabBarItem_->title().empty()) tabBarItem_->setTitle(title_);
}

std::shared_ptr<UINavigationItem> UIViewController::navigationItem() {
    if (!navigationItem_) navigationItem_ = UINavigationItem::initWithTitle(title_);
    return navigationItem_;
}

std::shared_ptr<UITabBarItem> UIViewController::tabBarItem() {
    if (!tabBarItem_) tabBarItem_ = UITabBarItem::initWithTitle(title_, nullptr, 0);
    return tabBarItem_;
}

// ---- containment ----

void UIViewController::addChildViewController(const std::shared_ptr<UIViewController>& child) {
    if (!child || child.get() == this) return;
    auto self = selfAs<UIViewController>();
    if (child->parentViewController() == self) return;
    // Leaving the old parent first keeps a child in one children_ list at a time. Adding it again
    // to the same parent has already returned above, so the list gets no duplicate.
    if (child->parentViewController()) child->removeFromParentViewController();
    // The will-call runs while the child still has no parent. The matching did-call is not made
    // here: it is left to the code that adds the child, once the view is in place.
    child->willMoveToParentViewController(self);
    children_.push_back(child);
    child->parent_ = self;
}

void UIViewController::removeFromParentViewController() {
    auto parent = parentViewController();
    if (!parent) return;
    // The parent's list may hold the last strong reference, so this one keeps the screen alive
    // through the erase and the did-call. The view stays in its superview; taking it out is up to
    // the caller.
    auto self = selfAs<UIViewController>();
    auto& list = parent->children_;
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    parent_.reset();
    didMoveToParentViewController(nullptr);
}

std::shared_ptr<UINavigationController> UIViewController::navigationController() const {
    // The walk starts at the parent, so a navigation controller asked for its own gets an outer
    // one or null, not itself.
    for (auto p = parentViewController(); p; p = p->parentViewController())
        if (auto nav = std::dynamic_pointer_cast<UINavigationController>(p)) return nav;
    return nullptr;
}

std::shared_ptr<UITabBarController> UIViewController::tabBarController() const {
    for (auto p = parentViewController(); p; p = p->parentViewController())
        if (auto tab = std::dynamic_pointer_cast<UITabBarController>(p)) return tab;
    return nullptr;
}

std::shared_ptr<UIViewController> UIViewController::chainRoot() {
    auto top = selfAs<UIViewController>();
    while (auto p = top->parentViewController()) top = p;
    return top;
}

// Reads view_ directly, so asking which children are on screen loads no view. A child whose view
// is unloaded or outside this view gets no appearance calls from here.
std::vector<std::shared_ptr<UIViewController>> UIViewController::appearanceChildren() const {
    std::vector<std::shared_ptr<UIViewController>> out;
    if (!view_) return out;
    for (const auto& child : children_)
        if (child->view_ && child->view_->isDescendantOfView(view_)) out.push_back(child);
    return out;
}

// ---- appearance ----

void UIViewController::adjustScrollViewInsets() {
    if (!automaticallyAdjustsInsets_ || !isViewLoaded()) return;
    // Containers leave it to the screens they hold (their first subview is a child's view).
    if (!childViewControllers().empty() || dynamic_cast<UINavigationController*>(this) ||
        dynamic_cast<UITabBarController*>(this))
        return;
    auto root = view();
    auto scroll = std::dynamic_pointer_cast<UIScrollView>(root);
    if (!scroll && !root->subviews().empty()) scroll = std::dynamic_pointer_cast<UIScrollView>(root->subviews().front());
    if (!scroll) return;
    constexpr double kStatusBarHeight = 20;
    // Starts at zero, so a bar that is hidden, opaque or absent asks for no inset and an earlier
    // adjustment for it is taken back.
    UIEdgeInsets want{};
    if (auto nav = navigationController(); nav && nav.get() != this && !nav->isNavigationBarHidden() &&
                                           nav->navigationBar()->isTranslucent() &&
                                           (edgesForExtendedLayout_ & UIRectEdgeTop))
        want.top = kStatusBarHeight + UINavigationBar::kHeight;
    if (auto tabs = tabBarController(); tabs && tabs.get() != this && tabs->tabBar()->isTranslucent() &&
                                        !tabs->tabBar()->isHidden() && (edgesForExtendedLayout_ & UIRectEdgeBottom))
        want.bottom = UITabBar::kHeight;
    if (want.top == adjustedInsets_.top && want.bottom == adjustedInsets_.bottom) return;
    UIEdgeInsets inset = scroll->contentInset();
    // Must be read before the inset changes. A scroll view rests at its top when its offset is
    // minus its top inset: with inset 0 and offset 0, a new inset of 64 moves the offset to -64.
    const bool atTop = scroll->contentOffset().y == -inset.top;
    // Only the difference from the last adjustment is applied, so insets set by the app survive.
    // An app inset of 10 becomes 74 under the bars; once the navigation bar is hidden, want.top is
    // 0 and 74 + (0 - 64) gives 10 again.
    inset.top += want.top - adjustedInsets_.top;
    inset.bottom += want.bottom - adjustedInsets_.bottom;
    UIEdgeInsets indicators = scroll->scrollIndicatorInsets();
    indicators.top += want.top - adjustedInsets_.top;
    indicators.bottom += want.bottom - adjustedInsets_.bottom;
    adjustedInsets_ = want;
    scroll->setContentInset(inset);
    scroll->setScrollIndicatorInsets(indicators);
    if (atTop) scroll->setContentOffset({scroll->contentOffset().x, -inset.top});
}

void UIViewController::beginAppearanceTransition(bool appearing, bool animated) {
    auto keep = selfAs<UIViewController>();
    if (appearing) {
        // A repeated call in the same direction does nothing, but the opposite direction is
        // accepted in the middle of a transition and replaces it.
        if (appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing) return;
        // Loading comes first so that viewDidLoad precedes viewWillAppear and the insets are in
        // place when that hook runs.
        view();
        adjustScrollViewInsets();
        appearance_ = Appearance::Appearing;
    } else {
        if (appearance_ == Appearance::Disappeared || appearance_ == Appearance::Disappearing) return;
        appearance_ = Appearance::Disappearing;
    }
    inTransition_ = true;
    logEvent(appearing ? "viewWillAppear" : "viewWillDisappear", animated);
    if (appearing)
        viewWillAppear(animated);
    else
        viewWillDisappear(animated);
    // The children are collected after the will-hook, so ones added there are included. The
    // did-calls use this same list, so a child whose view leaves in between still gets its second
    // half.
    transitionChildren_.clear();
    for (const auto& child : appearanceChildren()) {
        transitionChildren_.push_back(child);
        child->beginAppearanceTransition(appearing, animated);
    }
    transitionAnimated_ = animated;
}

void UIViewController::endAppearanceTransition() {
    // When two transitions overlap, the first queued end settles the screen in the latest
    // direction and the second one stops here. Appear followed by disappear in one turn thus gives
    // two will-calls and a single viewDidDisappear.
    if (!inTransition_) return;
    auto keep = selfAs<UIViewController>();
    inTransition_ = false;
    const bool appeared = appearance_ == Appearance::Appearing;
    appearance_ = appeared ? Appearance::Appeared : Appearance::Disappeared;
    logEvent(appeared ? "viewDidAppear" : "viewDidDisappear", transitionAnimated_);
    if (appeared)
        viewDidAppear(transitionAnimated_);
    else
        viewDidDisappear(transitionAnimated_);
    // Moved to a local so that a child's hook may start another transition on this screen without
    // changing the list being walked. Children released since the will-calls are skipped.
    const auto children = std::move(transitionChildren_);
    transitionChildren_.clear();
    for (const auto& weak : children)
        if (auto child = weak.lock()) child->endAppearanceTransition();
}

void UIViewController::transition(const std::shared_ptr<UIViewController>& from,
                                  const std::shared_ptr<UIViewController>& to, bool animated, Completion after) {
    // Loads the incoming view before any will-call, so its viewDidLoad comes ahead of the outgoing
    // screen's viewWillDisappear.
    if (to) to->view();
    if (from) from->beginAppearanceTransition(false, animated);
    if (to) to->beginAppearanceTransition(true, animated);
    // The block holds both screens strongly, so they live until their did-calls even if a
    // container has already dropped them.
    nextTurn([from, to, after = std::move(after)] {
        if (from) from->endAppearanceTransition();
        if (to) to->endAppearanceTransition();
        if (after) after();
    });
}

// ---- presentation ----

std::shared_ptr<UIViewController> UIViewController::presentingViewController() const {
    // Begins at this screen and climbs, since the link is kept on the root of the presented chain.
    // A screen inside a presented navigation stack finds its presenter this way.
    for (auto c = std::const_pointer_cast<UIViewController>(selfAs<UIViewController>()); c; c = c->parentViewController())
        if (auto p = c->presenting_.lock()) return p;
    return nullptr;
}

std::shared_ptr<UIViewController> UIViewController::presentedViewController() const {
    for (auto c = std::const_pointer_cast<UIViewController>(selfAs<UIViewController>()); c; c = c->parentViewController())
        if (c->presented_) return c->presented_;
    return nullptr;
}

void UIViewController::presentViewController(const std::shared_ptr<UIViewController>& controller, bool animated,
                                             Completion completion) {
    assertMainThread("presentViewController");
    if (!controller) return;
    // A screen in a navigation stack inside a tab controller has the tab controller present, so
    // the new view covers the bars too.
    chainRoot()->present(controller, animated, std::move(completion));
}

void UIViewController::present(const std::shared_ptr<UIViewController>& controller, bool animated, Completion completion) {
    auto self = selfAs<UIViewController>();
    // The refusals here and below return before any state changes, and the completion is not
    // called.
    if (presented_) {
        diagnose("presenting while presenting", controller->className() + " on " + className() + ", which presents " +
                                                    presented_->className());
        return;
    }
    if (controller->presenting_.lock() || controller->parentViewController() || controller == self) {
        diagnose("presenting a shown screen", controller->className());
        return;
    }
    // Reads view_ directly, as a view not yet loaded cannot be in a window. The window is needed
    // because the presented view is added straight to it.
    auto window = view_ ? view_->window() : nullptr;
    if (!window) {
        diagnose("presenting off screen", controller->className() + " on " + className() + ", whose view is in no window");
        return;
    }
    // Both links are set before the view loads, so viewDidLoad and the will-hooks of the new
    // screen can already find the presenter.
    presented_ = controller;
    controller->presenting_ = self;
    const bool over = isOverStyle(controller->modalPresentationStyle());
    auto shown = controller->view();
    shown->setFrame(window->bounds());
    window->addSubview(shown);
    transition(over ? nullptr : self, controller, animated, [self, controller, over, completion = std::move(completion)] {
        // Checked again because a turn has passed. If the screen was dismissed in the same turn it
        // was presented, presented_ is already null and the presenter is appearing, so its view
        // must stay.
        if (!over && self->presented_ == controller && self->view_ && self->view_->superview() &&
            self->appearance_ == Appearance::Disappeared) {
            self->coveredSuperview_ = self->view_->superview();
            self->view_->removeFromSuperview();
        }
        if (completion) completion();
    });
}

void UIViewController::dismissViewControllerAnimated(bool animated, Completion completion) {
    assertMainThread("dismissViewControllerAnimated");
    auto root = chainRoot();
    // What this chain presents goes first, then the chain itself. If A presents B and B presents
    // C, a call on B removes C, a call on C also removes C, and a call on A removes both.
    if (root->presented_) return root->dismissPresented(animated, std::move(completion));
    if (auto presenter = root->presenting_.lock()) return presenter->dismissPresented(animated, std::move(completion));
    diagnose("dismissing with nothing presented", className());
}

void UIViewController::dismissPresented(bool animated, Completion completion) {
    auto self = selfAs<UIViewController>();
    std::vector<std::shared_ptr<UIViewController>> chain;
    // Needs presented_ to be set, as chain.back() requires at least one entry. The list runs from
    // the nearest screen to the topmost and holds them all strongly while their links are cut.
    for (auto c = presented_; c; c = c->presented_) chain.push_back(c);
    auto top = chain.back();
    // The presentation ends at once; the views leave on the next turn.
    for (auto& c : chain) {
        c->presenting_.reset();
        c->coveredSuperview_.reset();
    }
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) chain[i]->presented_ = nullptr;
    presented_ = nullptr;
    // The covered view returns before the transition, so it is in place when viewWillAppear runs,
    // underneath the views that are still leaving.
    if (auto under = coveredSuperview_.lock(); under && view_) {
        std::shared_ptr<UIView> above;
        for (const auto& c : chain)
            if (c->view_ && c->view_->superview() == under) {
                above = c->view_;
                break;
            }
        if (above)
            under->insertSubviewBelowSubview(view_, above);
        else
            under->addSubview(view_);
    }
    coveredSuperview_.reset();
    // A presenter left visible by an over style never disappeared, so it gets no appear calls now.
    const bool uncovers = appearance_ == Appearance::Disappeared || appearance_ == Appearance::Disappearing;
    transition(top, uncovers ? self : nullptr, animated, [chain, completion = std::move(completion)] {
        for (const auto& c : chain)
            if (c->view_ && !c->presenting_.lock()) c->view_->removeFromSuperview();
        if (completion) completion();
    });
}

// ---- storyboards ----

void UIViewController::setStoryboard(std::shared_ptr<UIStoryboard> storyboard, std::string identifier) {
    storyboard_ = std::move(storyboard);
    storyboardIdentifier_ = std::move(identifier);
}

void UIViewController::performSegueWithIdentifier(const std::string& identifier, const std::shared_ptr<NSObject>& sender) {
    // Segues are looked up by storyboard name, this screen's identifier and the segue's own. A
    // screen made without a storyboard ends in the same diagnosis as an unknown segue.
    const auto segue = storyboard_ ? SceneRegistry::shared().findSegue(storyboard_->name(), storyboardIdentifier_, identifier)
                                   : std::nullopt;
    if (!segue) {
        diagnose("unknown segue", identifier + " from " + className());
        return;
    }
    auto destination = storyboard_->instantiateViewControllerWithIdentifier(segue->destination);
    if (!destination) return;
    auto self = selfAs<UIViewController>();
    // Runs before the push or presentation, so whatever the hook sets on the destination is there
    // when it appears.
    prepareForSegue(std::make_shared<UIStoryboardSegue>(identifier, self, destination), sender);
    // navigationController() looks only at ancestors, so a navigation controller performing the
    // segue is tested first and pushes onto itself. A Show segue with no stack around presents
    // instead.
    auto nav = std::dynamic_pointer_cast<UINavigationController>(self);
    if (!nav) nav = navigationController();
    if (segue->kind == SegueKind::Show && nav)
        nav->pushViewController(destination, true);
    else
        presentViewController(destination, true);
}

std::shared_ptr<UIResponder> UIViewController::nextResponder() const {
    // Uses view_ directly so that walking the responder chain does not load a view.
    if (view_)
        if (auto super = view_->superview()) return super;
    if (auto parent = parentViewController()) return parent;
    return presenting_.lock();
}

}  // namespace ui
