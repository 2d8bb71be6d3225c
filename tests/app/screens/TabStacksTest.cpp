// The "Main" storyboard's tab stacks, the plain base screen and the About page, driven through
// the test driver: tabs tapped, screens pushed and swiped back, texts read off the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/SceneRegistry.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UITabBarController.h"
#include "platform/ui/UITabBarItem.h"
#include "platform/ui/packages/NavigationBarHelper.h"
#include "platform/ui/testing/Driver.h"
#include "accounts/AboutUsViewController.h"
#include "base/BaseViewController.h"
#include "shell/ForthNavigationController.h"
#include "shell/SecondNavigationController.h"
#include "shell/ShellScenes.h"
#include "shell/ThirdNavigationController.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

std::shared_ptr<UITabBarController> openMain(Driver& drv) {
    drv.setRoot(UIStoryboard::storyboardWithName("Main")->instantiateViewControllerWithIdentifier("Main"));
    return drv.root<UITabBarController>();
}

// Refuses every swipe.
class Refuse : public UIGestureRecognizerDelegate {
public:
    std::optional<bool> gestureRecognizerShouldBegin(const std::shared_ptr<UIGestureRecognizer>&) override {
        return false;
    }
};

}  // namespace

TEST(TabStacks, MainHoldsTheFourTabRootsWithTheirItems) {
    App app({.scenes = app::registerAllScenes});
    Driver drv(app);
    auto tabs = openMain(drv);
    ASSERT_TRUE(tabs);
    const auto& roots = tabs->viewControllers();
    ASSERT_EQ(roots.size(), 4u);
    EXPECT_TRUE(std::dynamic_pointer_cast<SecondNavigationController>(roots[1]));
    EXPECT_TRUE(std::dynamic_pointer_cast<ThirdNavigationController>(roots[2]));
    EXPECT_TRUE(std::dynamic_pointer_cast<ForthNavigationController>(roots[3]));

    // Each stack sets its selected image when it first loads; the platform tab also its title.
    struct Tab {
        std::size_t index;
        std::string title, image, selectedImage;
    };
    for (const Tab& t : std::vector<Tab>{{1, "Varomelt", "ic_platform", "ic_click_platform"},
                                         {2, "朋友", "ic_friends", "ic_click_friends"},
                                         {3, "我的", "ic_person", "ic_click_person"}}) {
        SCOPED_TRACE(t.index);
        const auto item = roots[t.index]->tabBarItem();
        // The platform tab shows first, so it has loaded already.
        EXPECT_EQ(item->selectedImage() != nullptr, t.index == 1);
        ASSERT_TRUE(drv.tapTab(t.index));
        EXPECT_EQ(tabs->selectedIndex(), t.index);
        EXPECT_EQ(drv.topViewController(), std::dynamic_pointer_cast<UINavigationController>(roots[t.index])
                                               ->viewControllers()
                                               .front());
        EXPECT_EQ(item->title(), t.title);
        EXPECT_EQ(item->image()->name(), t.image);
        ASSERT_TRUE(item->selectedImage());
        EXPECT_EQ(item->selectedImage()->name(), t.selectedImage);
    }
    EXPECT_TRUE(drv.diagnostics().empty()) << drv.diagnostics().front().text;  // every image is shipped
}

TEST(TabStacks, SwipeBackNeverPopsThePlatformRootAndRestoresTheSavedDelegate) {
    App app({.scenes = app::registerAllScenes});
    Driver drv(app);
    auto tabs = openMain(drv);
    ASSERT_TRUE(drv.tapTab(1));
    auto nav = std::dynamic_pointer_cast<SecondNavigationController>(tabs->viewControllers()[1]);
    ASSERT_TRUE(nav);
    const auto& swipe = nav->interactivePopGestureRecognizer();
    EXPECT_EQ(nav->delegate(), nav);  // its own delegate

    // On the root the gesture has no delegate and nothing to pop.
    EXPECT_FALSE(swipe->delegate());
    EXPECT_FALSE(drv.swipeFromLeftEdge());
    EXPECT_EQ(nav->viewControllers().size(), 1u);

    // A pushed screen gets popDelegate back; someone else's delegate lasts until the next show.
    nav->pushViewController(makeController<BaseViewController>(), true);
    drv.settle();
    EXPECT_EQ(swipe->delegate(), nav->popDelegate);
    auto refuse = std::make_shared<Refuse>();
    swipe->setDelegate(refuse);
    EXPECT_FALSE(drv.swipeFromLeftEdge());
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    ASSERT_TRUE(drv.tapBack());
    EXPECT_FALSE(swipe->delegate());  // cleared on the root again
    nav->pushViewController(makeController<BaseViewController>(), true);
    drv.settle();
    EXPECT_NE(swipe->delegate(), refuse);
    EXPECT_TRUE(drv.swipeFromLeftEdge());
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_FALSE(swipe->delegate());
}

TEST(TabStacks, BaseScreenStartsBelowTheNavigationBar) {
    App app;
    Driver drv(app);
    struct Case {
        std::shared_ptr<UIViewController> screen;
        bool translucent;
        double top;
    };
    for (const Case& c : std::vector<Case>{{makeController<BaseViewController>(), true, 64},
                                           {makeController<BaseViewController>(), false, 64},
                                           {makeController<UIViewController>(), true, 0},
                                           {makeController<UIViewController>(), false, 64}}) {
        SCOPED_TRACE(c.screen->className() + (c.translucent ? " translucent" : " opaque"));
        auto nav = UINavigationController::initWithRootViewController(makeController<UIViewController>());
        nav->navigationBar()->setTranslucent(c.translucent);
        drv.setRoot(nav);
        nav->pushViewController(c.screen, false);
        drv.settle();
        const CGRect frame = c.screen->view()->frame();
        EXPECT_EQ(frame.origin.y, c.top);
        EXPECT_EQ(CGRectGetMaxY(frame), 568);
    }
}

TEST(TabStacks, AboutPageShowsTheVersionAndBrandTextsAndResetsTheBar) {
    App app({.scenes = app::registerAllScenes});
    Driver drv(app);
    auto tabs = openMain(drv);
    ASSERT_TRUE(drv.tapTab(3));
    auto nav = std::dynamic_pointer_cast<UINavigationController>(tabs->viewControllers()[3]);
    NavigationBarHelper::setBackgroundColor(nav->navigationBar(), UIColor::redColor());
    ASSERT_TRUE(NavigationBarHelper::overlay(nav->navigationBar()));

    auto about = AboutUsViewController::init();
    nav->pushViewController(about, true);
    drv.settle();
    ASSERT_EQ(drv.top<AboutUsViewController>(), about);
    EXPECT_FALSE(NavigationBarHelper::overlay(nav->navigationBar()));
    EXPECT_EQ(about->title(), "关于");

    auto text = [&](const char* outlet) {
        auto label = std::dynamic_pointer_cast<UILabel>(drv.find(outlet));
        return label ? label->text() : std::string("<not shown>");
    };
    EXPECT_EQ(text("AppName"), "Varomelt");
    EXPECT_EQ(text("editionLabel"), "1.0.0");  // the bundle's CFBundleShortVersionString
    EXPECT_EQ(text("editionForNowLabel"), "当前版本:");  // the nib's own text
    EXPECT_EQ(text("slogan"), "连接身边的每一个人");
    EXPECT_EQ(text("copyrightCompany"), "Varomelt 版权所有");
    EXPECT_EQ(text("copyrightData"), "Copyright © 2015-2026 Varomelt. All Rights Reserved.");
    EXPECT_EQ(text("copyrightRegion"), "Varomelt Technology Co., Ltd.");
    EXPECT_FALSE(drv.find("checkLevel"));  // hidden
    EXPECT_TRUE(about->checkLevel.lock()->isHidden());
    ASSERT_TRUE(drv.snapshot("about"));  // for people to look at

    // The bar is reset on every appearance, not just the first.
    ASSERT_TRUE(drv.tapTab(0));
    NavigationBarHelper::setBackgroundColor(nav->navigationBar(), UIColor::redColor());
    ASSERT_TRUE(drv.tapTab(3));
    EXPECT_FALSE(NavigationBarHelper::overlay(nav->navigationBar()));
}
