/*
 * Keeps a stack of screens and makes the view on show match it. Pushes, pops and the swipe back
 * build a new stack and hand it to setViewControllers, which updates child controllers and bar
 * items and then calls showTop to swap the views. Only the top screen's view is installed, below
 * the bar. The stack may be set before the view loads; didLoadView then installs the top screen.
 */
#include "platform/ui/UINavigationController.h"

#include <algorithm>

#include "platform/ui/Diagnostics.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIScreenEdgePanGestureRecognizer.h"
#include "platform/ui/UITabBarController.h"

namespace ui {

namespace {

// Both the bar's y and the content offset in contentFrame come from this, so the two stay in step.
constexpr double kStatusBarHeight = 20;

// The swipe back: a left-edge pan that begins only while there is a screen to go back to.
class InteractivePopRecognizer : public UIScreenEdgePanGestureRecognizer {
public:
    // The reference is weak because the controller owns this recognizer; a strong one would form a
    // cycle and keep both alive.
    explicit InteractivePopRecognizer(std::weak_ptr<UINavigationController> nav) : nav_(std::move(nav)) {
        setEdges(UIRectEdgeLeft);
    }

protected:
    bool canBegin() const override {
        auto nav = nav_.lock();
        return nav && nav->viewControllers().size() > 1 && UIScreenEdgePanGestureRecognizer::canBegin();
    }

private:
    std::weak_ptr<UINavigationController> nav_;
};

bool contains(const std::vector<std::shared_ptr<UIViewController>>& list, const std::shared_ptr<UIViewController>& c) {
    return std::find(list.begin(), list.end(), c) != list.end();
}

}  // namespace

// A null root gives a controller with an empty stack.
std::shared_ptr<UINavigationController> UINavigationController::initWithRootViewController(
    std::shared_ptr<UIViewController> root) {
    auto nav = makeController<UINavigationController>();
    if (root) nav->setViewControllers({std::move(root)});
    return nav;
}

// Creates the bar on first use and fills it from the current stack and hidden flag, so changes
// made before it existed are not lost.
std::shared_ptr<UINavigationBar> UINavigationController::navigationBar() {
    if (!bar_) {
        const double width = UIScreen::mainScreen()->bounds().size.width;
        bar_ = makeView<UINavigationBar>(CGRectMake(0, kStatusBarHeight, width, UINavigationBar::kHeight));
        std::weak_ptr<UINavigationController> weak = selfAs<UINavigationController>();
        // The action is kept by a bar that the controller owns, so it captures the controller
        // weakly.
        bar_->setBackAction([weak] {
            if (auto nav = weak.lock()) nav->popViewControllerAnimated(true);
        });
        std::vector<std::shared_ptr<UINavigationItem>> items;
        for (const auto& c : stack_) items.push_back(c->navigationItem());
        bar_->setItems(std::move(items));
        bar_->setHidden(barHidden_);
    }
    return bar_;
}

// The view is set before the bar and the recognizer are attached, because attaching the recognizer
// goes through view().
void UINavigationController::loadView() {
    auto root = UIView::initWithFrame(UIScreen::mainScreen()->bounds());
    root->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    root->setBackgroundColor(UIColor::whiteColor());
    setView(root);
    root->addSubview(navigationBar());
    interactivePopGestureRecognizer();
}

// With an opaque bar 44 high, bounds 320 by 568 give y = 20 + 44 = 64 and height 504. A
// translucent bar over a screen that extends under its top edge leaves the full bounds, as does a
// hidden bar. A null controller counts as not extending.
CGRect UINavigationController::contentFrame(const std::shared_ptr<UIViewController>& controller) const {
    CGRect frame = isViewLoaded() ? const_cast<UINavigationController*>(this)->view()->bounds() : CGRectZero;
    const bool underBar = controller && (controller->edgesForExtendedLayout() & UIRectEdgeTop);
    if (!barHidden_ && bar_ && (!bar_->isTranslucent() || !underBar)) {
        const double top = kStatusBarHeight + UINavigationBar::kHeight;
        frame.origin.y += top;
        frame.size.height = std::max(0.0, frame.size.height - top);
    }
    return frame;
}

// Does nothing until the view is loaded. The screen's view goes in beneath the bar, so a
// full-height screen cannot cover it.
void UINavigationController::install(const std::shared_ptr<UIViewController>& controller) {
    if (!isViewLoaded() || !controller) return;
    auto shown = controller->view();
    shown->setFrame(contentFrame(controller));
    shown->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    view()->insertSubviewBelowSubview(shown, navigationBar());
}

std::shared_ptr<UIViewController> UINavigationController::visibleViewController() const {
    if (auto presented = presentedViewController()) return presented;
    return topViewController();
}

// Appearance goes to the top screen alone; those under it stay in the stack without being reported
// here.
std::vector<std::shared_ptr<UIViewController>> UINavigationController::appearanceChildren() const {
    if (auto top = topViewController()) return {top};
    return {};
}

// Every stack change ends here. Going from A, B, C to A removes B and C: B is detached at once,
// while C, the old top, is passed to showTop to leave with the transition. Nulls are dropped
// first, so the rest can dereference each entry.
void UINavigationController::setViewControllers(std::vector<std::shared_ptr<UIViewController>> stack, bool animated) {
    assertMainThread("setViewControllers");
    std::erase(stack, nullptr);
    // Read before stack_ is replaced, since topViewController looks at the stack.
    const auto oldTop = topViewController();
    std::vector<std::shared_ptr<UIViewController>> removed;
    for (const auto& c : stack_)
        if (!contains(stack, c)) removed.push_back(c);
    stack_ = std::move(stack);
    for (const auto& c : stack_) addChildViewController(c);
    // Called to make sure bar_ exists before it is used directly below.
    navigationBar();
    std::vector<std::shared_ptr<UINavigationItem>> items;
    for (const auto& c : stack_) items.push_back(c->navigationItem());
    bar_->setItems(std::move(items));
    // Screens that leave from below the top go at once; the old top leaves with the transition.
    for (const auto& c : removed)
        if (c != oldTop) {
            if (c->isViewLoaded() && isViewLoaded() && c->view()->superview() == view()) c->view()->removeFromSuperview();
            c->removeFromParentViewController();
        }
    showTop(oldTop, animated, std::move(removed));
    // Runs last, so the tab bar controller sees the new stack.
    if (auto tab = tabBarController()) tab->updateTabBarHidden();
}

void UINavigationController::showTop(const std::shared_ptr<UIViewController>& oldTop, bool animated,
                                     std::vector<std::shared_ptr<UIViewController>> removed) {
    auto self = selfAs<UINavigationController>();
    const auto newTop = topViewController();
    // Changing only screens below the top needs no view swap and no delegate calls.
    if (newTop == oldTop) return;
    install(newTop);
    // False on a push: the covered screen loses its view from the hierarchy but stays a child.
    const bool oldTopLeaves = oldTop && contains(removed, oldTop);
    // May run later than this call, so it holds the controller strongly and checks the current
    // state again. If A was covered by B and B is popped before this runs, A is the top once more
    // and its view must stay.
    auto finish = [self, oldTop, oldTopLeaves] {
        if (oldTop && oldTop != self->topViewController() && oldTop->isViewLoaded() && self->isViewLoaded() &&
            oldTop->view()->superview() == self->view())
            oldTop->view()->removeFromSuperview();
        if (oldTopLeaves && oldTop->parentViewController() == self) oldTop->removeFromParentViewController();
    };
    const auto state = appearanceState();
    // Off screen there is nothing to animate or report, so the old view goes at once and the
    // delegate is not called.
    if (state != Appearance::Appeared && state != Appearance::Appearing) {
        finish();
        return;
    }
    transition(oldTop, newTop, animated, [self, newTop, animated, finish] {
        finish();
        if (auto d = self->delegate()) d->navigationControllerDidShowViewController(self, newTop, animated);
    });
    if (auto d = delegate()) d->navigationControllerWillShowViewController(self, newTop, animated);
}

void UINavigationController::pushViewController(const std::shared_ptr<UIViewController>& controller, bool animated) {
    if (!controller) return;
    // A controller can have one place at a time: one already stacked, parented or presented is
    // reported and the stack stays as it was.
    if (contains(stack_, controller) || controller->parentViewController() || controller->presentingViewController()) {
        diagnose("pushing a shown screen", controller->className());
        return;
    }
    // Works on a copy because setViewControllers compares the new list with stack_ to find what
    // was removed.
    auto stack = stack_;
    stack.push_back(controller);
    setViewControllers(std::move(stack), animated);
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool animated) {
    // Covers the empty stack as well as the lone root.
    if (stack_.size() < 2) return nullptr;
    auto popped = stack_.back();
    setViewControllers({stack_.begin(), stack_.end() - 1}, animated);
    return popped;
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToViewController(
    const std::shared_ptr<UIViewController>& controller, bool animated) {
    const auto it = std::find(stack_.begin(), stack_.end(), controller);
    if (it == stack_.end()) {
        diagnose("popping to a screen not in the stack", controller ? controller->className() : "nil");
        return {};
    }
    // Copied before the stack is replaced, which would invalidate the iterator. Popping to the
    // current top gives an empty list.
    std::vector<std::shared_ptr<UIViewController>> popped(it + 1, stack_.end());
    setViewControllers({stack_.begin(), it + 1}, animated);
    return popped;
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToRootViewControllerAnimated(bool animated) {
    if (stack_.empty()) return {};
    return popToViewController(stack_.front(), animated);
}

void UINavigationController::setNavigationBarHidden(bool hidden, bool) {
    // Set first, because contentFrame reads it below. Only the top screen is resized; others get
    // their frame when installed.
    barHidden_ = hidden;
    navigationBar()->setHidden(hidden);
    if (auto top = topViewController(); top && top->isViewLoaded() && isViewLoaded()) top->view()->setFrame(contentFrame(top));
}

const std::shared_ptr<UIGestureRecognizer>& UINavigationController::interactivePopGestureRecognizer() {
    if (!popRecognizer_) {
        auto self = selfAs<UINavigationController>();
        auto recognizer = std::make_shared<InteractivePopRecognizer>(self);
        recognizer->addTarget(self, &UINavigationController::interactivePopChanged);
        // Stored before view() is called: if that call has to run loadView, which comes back here,
        // the recognizer is found and not made twice.
        popRecognizer_ = recognizer;
        view()->addGestureRecognizer(popRecognizer_);
    }
    return popRecognizer_;
}

void UINavigationController::interactivePopChanged(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    // The stack is checked again at the lift, as it may have shrunk since the swipe began.
    if (recognizer->state() == UIGestureRecognizerStateEnded && stack_.size() > 1) popViewControllerAnimated(true);
}

bool UINavigationController::performInteractivePop() {
    const auto& recognizer = interactivePopGestureRecognizer();
    if (!recognizer->isEnabled() || stack_.size() < 2) return false;
    // Only an answer of false from the delegate refuses; with no delegate the pop goes ahead.
    if (auto d = recognizer->delegate(); d && d->gestureRecognizerShouldBegin(recognizer) == false) return false;
    popViewControllerAnimated(true);
    return true;
}

}  // namespace ui
