/*
 * Keeps a list of screens with one selected and puts that one's view under the tab bar. Taps,
 * setSelectedIndex and setSelectedViewController all meet in setSelectedIndex, which records the
 * new selection first and then calls switchFrom with the old screen. Replacing the list takes its
 * own path to switchFrom, as the old screen may have moved or gone. Both paths end in
 * updateTabBarHidden, because the new tab may want the bar hidden or shown. Before the view is
 * loaded only the selection is kept, and didLoadView installs the screen later.
 */
#include "platform/ui/UITabBarController.h"

#include <algorithm>

#include "platform/ui/Diagnostics.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITabBarItem.h"

namespace ui {

std::shared_ptr<UITabBar> UITabBarController::tabBar() {
    if (!tabBar_) {
        const CGRect screen = UIScreen::mainScreen()->bounds();
        tabBar_ = makeView<UITabBar>(
            CGRectMake(0, screen.size.height - UITabBar::kHeight, screen.size.width, UITabBar::kHeight));
        tabBar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
        // The controller owns the bar and the bar owns this action, so a strong reference would
        // keep both alive for good.
        std::weak_ptr<UITabBarController> weak = selfAs<UITabBarController>();
        tabBar_->setTapAction([weak](std::size_t i) {
            if (auto tabs = weak.lock()) tabs->tapTab(i);
        });
    }
    return tabBar_;
}

void UITabBarController::loadView() {
    auto root = UIView::initWithFrame(UIScreen::mainScreen()->bounds());
    root->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setView(root);
    auto bar = tabBar();
    // The bar may have been made earlier, by setViewControllers for example, so it is placed again
    // to fit this root view.
    bar->setFrame(CGRectMake(0, root->bounds().size.height - UITabBar::kHeight, root->bounds().size.width, UITabBar::kHeight));
    root->addSubview(bar);
}

void UITabBarController::install(const std::shared_ptr<UIViewController>& controller) {
    // Also stops a selection made early from loading the views; didLoadView calls again once there
    // is a view.
    if (!isViewLoaded() || !controller) return;
    auto shown = controller->view();
    shown->setFrame(tabFrame());
    shown->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    view()->insertSubviewBelowSubview(shown, tabBar());
}

// In a view 480 high, a visible bar that the screen may not go under leaves a height of 431; a
// hidden bar leaves all 480.
CGRect UITabBarController::tabFrame() {
    CGRect frame = view()->bounds();
    // Under a translucent bar only while the tab controller extends its bottom edge.
    const bool underBar = tabBar()->isTranslucent() && (edgesForExtendedLayout() & UIRectEdgeBottom);
    if (!underBar && !tabBar()->isHidden()) frame.size.height -= UITabBar::kHeight;
    return frame;
}

std::shared_ptr<UIViewController> UITabBarController::selectedViewController() const {
    // Null when there are no tabs, as selected_ is then 0 and out of range.
    return selected_ < tabs_.size() ? tabs_[selected_] : nullptr;
}

std::vector<std::shared_ptr<UIViewController>> UITabBarController::appearanceChildren() const {
    if (auto selected = selectedViewController()) return {selected};
    return {};
}

void UITabBarController::setViewControllers(std::vector<std::shared_ptr<UIViewController>> tabs, bool) {
    // The rest of the class uses the entries of tabs_ without checking for null.
    std::erase(tabs, nullptr);
    // Read before tabs_ is replaced, while selected_ still refers to the old list.
    const auto old = selectedViewController();
    for (const auto& c : tabs_)
        if (std::find(tabs.begin(), tabs.end(), c) == tabs.end()) {
            if (c->isViewLoaded()) c->view()->removeFromSuperview();
            c->removeFromParentViewController();
        }
    tabs_ = std::move(tabs);
    std::vector<std::shared_ptr<UITabBarItem>> items;
    for (const auto& c : tabs_) {
        addChildViewController(c);
        items.push_back(c->tabBarItem());
    }
    tabBar()->setItems(std::move(items));
    // The selection follows the screen, not the index. With A, B, C and B selected, a new list B,
    // D gives index 0 and no switch, as B is still the one shown. If the old screen is gone, the
    // first tab is selected.
    const auto it = std::find(tabs_.begin(), tabs_.end(), old);
    selected_ = it == tabs_.end() ? 0 : static_cast<std::size_t>(it - tabs_.begin());
    const auto now = selectedViewController();
    tabBar()->setSelectedItem(now ? now->tabBarItem() : nullptr);
    if (now != old) switchFrom(old);
    updateTabBarHidden();
}

void UITabBarController::switchFrom(const std::shared_ptr<UIViewController>& old) {
    const auto now = selectedViewController();
    // The new view goes in before the old one is taken out, so the place is not left empty between
    // them.
    install(now);
    auto finish = [old, self = selfAs<UITabBarController>()] {
        // Checks the selection again, since this can run after a transition and the old tab may
        // have been selected once more by then; its view must then stay.
        if (old && old != self->selectedViewController() && old->isViewLoaded()) old->view()->removeFromSuperview();
    };
    const auto state = appearanceState();
    // Off screen there are no appearance calls to make, so the old view is removed at once.
    if (state == Appearance::Appeared || state == Appearance::Appearing)
        transition(old, now, false, finish);
    else
        finish();
}

void UITabBarController::setSelectedIndex(std::size_t index) {
    if (index >= tabs_.size()) {
        diagnose("tab out of range", std::to_string(index) + " of " + std::to_string(tabs_.size()));
        return;
    }
    if (index == selected_) return;
    const auto old = selectedViewController();
    selected_ = index;
    const auto now = selectedViewController();
    // Not null here: the index was checked and the list holds no nulls.
    tabBar()->setSelectedItem(now->tabBarItem());
    switchFrom(old);
    updateTabBarHidden();
}

void UITabBarController::setSelectedViewController(const std::shared_ptr<UIViewController>& controller) {
    const auto it = std::find(tabs_.begin(), tabs_.end(), controller);
    if (it == tabs_.end()) {
        diagnose("selecting a screen not in the tabs", controller ? controller->className() : "nil");
        return;
    }
    setSelectedIndex(static_cast<std::size_t>(it - tabs_.begin()));
}

void UITabBarController::tapTab(std::size_t index) {
    if (index >= tabs_.size()) return;
    auto self = selfAs<UITabBarController>();
    const auto target = tabs_[index];
    // Only a definite false stops the tap, since an empty optional does not compare equal to
    // false.
    if (auto d = delegate(); d && d->tabBarControllerShouldSelectViewController(self, target) == false) return;
    setSelectedIndex(index);
    // Sent even when the tapped tab was already selected, though setSelectedIndex then returns
    // early; a delegate can use this to notice a second tap.
    if (auto d = delegate()) d->tabBarControllerDidSelectViewController(self, target);
}

void UITabBarController::updateTabBarHidden() {
    bool hides = false;
    if (auto nav = std::dynamic_pointer_cast<UINavigationController>(selectedViewController())) {
        const auto& stack = nav->viewControllers();
        // Skips the root, whose own wish to hide the bar does not count. An empty stack starts at
        // its end, so nothing is read past it.
        hides = std::any_of(stack.begin() + (stack.empty() ? 0 : 1), stack.end(),
                            [](const auto& c) { return c->hidesBottomBarWhenPushed(); });
    }
    if (tabBar()->isHidden() == hides) return;
    // Must come before tabFrame below, which reads the hidden flag to decide the height.
    tabBar()->setHidden(hides);
    // A screen that hides the bar takes the room the bar leaves.
    if (auto selected = selectedViewController(); selected && isViewLoaded() && selected->isViewLoaded())
        selected->view()->setFrame(tabFrame());
}

}  // namespace ui
