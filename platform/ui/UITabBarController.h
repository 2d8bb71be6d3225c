#pragma once
// Tabs: one screen per tab, the selected one's view above the others' (which are not in the
// view), and the tab bar at the bottom. Selecting another tab on screen is a transition: the
// old tab disappears and the new one loads and appears (will-calls now, did-calls on the next
// main-queue turn). A tap on the bar asks the delegate's should-select, selects, then tells
// didSelect. The bar is hidden while the selected tab is a navigation stack with a screen
// above its root that hides the bottom bar. Main thread.
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/UITabBar.h"
#include "platform/ui/UIViewController.h"

namespace ui {

class UITabBarController;

class UITabBarControllerDelegate {
public:
    virtual ~UITabBarControllerDelegate() = default;
    using Tabs = std::shared_ptr<UITabBarController>;
    using Screen = std::shared_ptr<UIViewController>;
    // nullopt: not implemented (selects).
    virtual std::optional<bool> tabBarControllerShouldSelectViewController(const Tabs&, const Screen&) {
        return std::nullopt;
    }
    virtual void tabBarControllerDidSelectViewController(const Tabs&, const Screen&) {}
};

class UITabBarController : public UIViewController {
public:
    static std::shared_ptr<UITabBarController> init() { return makeController<UITabBarController>(); }

    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return tabs_; }
    void setViewControllers(std::vector<std::shared_ptr<UIViewController>> tabs, bool animated = false);
    std::size_t selectedIndex() const { return selected_; }
    void setSelectedIndex(std::size_t index);
    std::shared_ptr<UIViewController> selectedViewController() const;
    void setSelectedViewController(const std::shared_ptr<UIViewController>& controller);

    std::shared_ptr<UITabBar> tabBar();
    std::shared_ptr<UITabBarControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UITabBarControllerDelegate>& delegate) { delegate_ = delegate; }

    // A user's tap on tab i: should-select, select, didSelect.
    void tapTab(std::size_t index);
    // Hides the bar while the selected stack shows a screen above its root that hides it.
    void updateTabBarHidden();

    void loadView() override;

protected:
    void didLoadView() override { install(selectedViewController()); }
    std::vector<std::shared_ptr<UIViewController>> appearanceChildren() const override;

private:
    // Shows the selected tab in place of `old` (a transition while on screen).
    void switchFrom(const std::shared_ptr<UIViewController>& old);
    void install(const std::shared_ptr<UIViewController>& controller);
    CGRect tabFrame();  // the selected screen's frame: above the bar unless it may go under

    std::vector<std::shared_ptr<UIViewController>> tabs_;
    std::size_t selected_ = 0;
    std::shared_ptr<UITabBar> tabBar_;
    std::weak_ptr<UITabBarControllerDelegate> delegate_;
};

}  // namespace ui
