#pragma once
// A navigation stack: push, pop, pop to a screen or the root, set the stack. The stack and
// the bar's items change inside the call; while the controller is on screen the old top
// disappears and the new one appears (will-calls now; did-calls, then the delegate's didShow,
// on the next main-queue turn), and a popped screen is released after that turn when nothing
// else holds it. The bar (44 points under the 20-point status bar) shows the top screen's
// item; its back button pops. The top screen's view fills the controller's view (below the bar
// when the bar is opaque or the screen's edges for extended layout leave out the top).
// interactivePopGestureRecognizer pops only when enabled, its delegate allows it and the stack
// has more than one screen. Main thread.
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UIViewController.h"

namespace ui {

class UINavigationController;

class UINavigationControllerDelegate {
public:
    virtual ~UINavigationControllerDelegate() = default;
    using Nav = std::shared_ptr<UINavigationController>;
    using Screen = std::shared_ptr<UIViewController>;
    virtual void navigationControllerWillShowViewController(const Nav&, const Screen&, bool /*animated*/) {}
    virtual void navigationControllerDidShowViewController(const Nav&, const Screen&, bool /*animated*/) {}
};

class UINavigationController : public UIViewController {
public:
    static std::shared_ptr<UINavigationController> initWithRootViewController(std::shared_ptr<UIViewController> root);

    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<std::shared_ptr<UIViewController>> stack, bool animated = false);
    std::shared_ptr<UIViewController> topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
    // The top screen, or what it presents.
    std::shared_ptr<UIViewController> visibleViewController() const;
    void pushViewController(const std::shared_ptr<UIViewController>& controller, bool animated);
    // The popped screen (null when only the root is left).
    std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);
    std::vector<std::shared_ptr<UIViewController>> popToViewController(const std::shared_ptr<UIViewController>& controller,
                                                                       bool animated);
    std::vector<std::shared_ptr<UIViewController>> popToRootViewControllerAnimated(bool animated);

    std::shared_ptr<UINavigationBar> navigationBar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false);

    std::shared_ptr<UINavigationControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UINavigationControllerDelegate>& delegate) { delegate_ = delegate; }

    // The swipe from the left edge: a left-edge pan on the view, whose delegate may refuse to
    // begin; a swipe that began pops (animated) at the lift.
    const std::shared_ptr<UIGestureRecognizer>& interactivePopGestureRecognizer();
    // The swipe's rule without touches: pops (animated) when it allows; true when it popped.
    bool performInteractivePop();

    void loadView() override;

protected:
    void didLoadView() override { install(topViewController()); }
    std::vector<std::shared_ptr<UIViewController>> appearanceChildren() const override;

private:
    void showTop(const std::shared_ptr<UIViewController>& oldTop, bool animated,
                 std::vector<std::shared_ptr<UIViewController>> removed);
    void install(const std::shared_ptr<UIViewController>& controller);
    // Where the screen's view goes: below the bar when the bar is opaque or the screen does
    // not extend under its top edge.
    CGRect contentFrame(const std::shared_ptr<UIViewController>& controller) const;
    void interactivePopChanged(const std::shared_ptr<UIGestureRecognizer>& recognizer);

    std::vector<std::shared_ptr<UIViewController>> stack_;
    std::shared_ptr<UINavigationBar> bar_;
    std::shared_ptr<UIGestureRecognizer> popRecognizer_;
    std::weak_ptr<UINavigationControllerDelegate> delegate_;
    bool barHidden_ = false;
};

}  // namespace ui
