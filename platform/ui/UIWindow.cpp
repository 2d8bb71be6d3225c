/*
 * Registers a window with the application, shows it and makes it key, swaps its root controller
 * and delivers taps. The application holds the key window, so being key is asked of it and not
 * kept as a flag here. Controller transitions name a controller only while the window is visible:
 * the root swap runs them then, and makeKeyAndVisible runs them for a root set earlier.
 */
#include "platform/ui/UIWindow.h"

#include "platform/NotificationCenter.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/Diagnostics.h"

namespace ui {

std::shared_ptr<UIWindow> UIWindow::initWithFrame(CGRect frame) { return makeView<UIWindow>(frame); }

void UIWindow::initialize() {
    UIView::initialize();
    setHidden(true);
    UIApplication::sharedApplication()->addWindow(selfAs<UIWindow>());
}

void UIWindow::makeKeyAndVisible() {
    const bool wasHidden = isHidden();
    setHidden(false);
    makeKeyWindow();
    // Only on the change from hidden to visible; otherwise the root swap has already run this
    // transition.
    if (wasHidden && root_) UIViewController::transition(nullptr, root_, false, nullptr);
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
    assertMainThread("setRootViewController");
    if (controller == root_) return;
    auto old = std::move(root_);
    root_ = std::move(controller);
    // The old root's presentations end with it.
    std::shared_ptr<UIViewController> oldShown = old;
    std::vector<std::shared_ptr<UIViewController>> gone;
    // With A presenting B presenting C, oldShown ends as C and gone holds B, C, A. The local next
    // keeps each controller alive while both links are cut.
    while (oldShown && oldShown->presented_) {
        auto next = oldShown->presented_;
        oldShown->presented_ = nullptr;
        next->presenting_.reset();
        gone.push_back(next);
        oldShown = next;
    }
    if (old) gone.push_back(old);
    if (root_) {
        auto shown = root_->view();
        shown->setFrame(bounds());
        insertSubviewAtIndex(shown, 0);
    }
    const bool visible = !isHidden();
    UIViewController::transition(visible ? oldShown : nullptr, visible ? root_ : nullptr, false, nullptr);
    // Old views leave only after the transition has been given their controllers, and a view since
    // moved to another parent stays there.
    for (const auto& c : gone)
        if (c->isViewLoaded() && c->view()->superview().get() == this) c->view()->removeFromSuperview();
}

void UIWindow::makeKeyWindow() {
    auto app = UIApplication::sharedApplication();
    auto old = app->keyWindow();
    auto self = selfAs<UIWindow>();
    if (old == self) return;
    auto& center = platform::NotificationCenter::defaultCenter();
    if (old) {
        // The old window resigns while it is still the application's key window; becomeKeyWindow
        // runs once isKeyWindow is true.
        old->resignKeyWindow();
        center.post(UIWindowDidResignKeyNotification, old);
    }
    app->setKeyWindow(self);
    becomeKeyWindow();
    center.post(UIWindowDidBecomeKeyNotification, self);
}

bool UIWindow::isKeyWindow() const { return UIApplication::sharedApplication()->keyWindow().get() == this; }

std::shared_ptr<UIResponder> UIWindow::nextResponder() const { return UIApplication::sharedApplication(); }

std::shared_ptr<UIView> UIWindow::sendTap(CGPoint point) {
    auto self = selfAs<UIWindow>();
    auto hit = hitTest(point, nullptr);
    if (!hit) return nullptr;
    auto touch = std::make_shared<UITouch>(hit, self, point);
    auto event = std::make_shared<UIEvent>(UITouchSet{touch});
    for (auto v = hit; v; v = v->superview()) {
        if (auto control = std::dynamic_pointer_cast<UIControl>(v); control && control->isEnabled()) {
            control->tapped(touch, event);
            return hit;
        }
        // A copy, since a recogniser's action may change the view's list during the loop.
        for (const auto& recognizer : std::vector(v->gestureRecognizers())) {
            if (!recognizer->recognizeTap(touch)) continue;
            if (!recognizer->cancelsTouchesInView()) {
                hit->touchesBegan({touch}, event);
                hit->touchesEnded({touch}, event);
            }
            return hit;
        }
    }
    hit->touchesBegan({touch}, event);
    hit->touchesEnded({touch}, event);
    return hit;
}

}  // namespace ui
