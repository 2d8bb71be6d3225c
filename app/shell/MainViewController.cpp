#include "shell/MainViewController.h"

#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITabBarItem.h"

void MainViewController::viewDidLoad() {
    UITabBarController::viewDidLoad();
    // The tab roots; each root screen comes with its own subsystem (conversations, the
    // platform page, friends, the member's own page) and the messaging event hub with them.
    std::vector<std::shared_ptr<ui::UIViewController>> tabs;
    for (const char* title : {"消息", "平台", "好友", "我"}) {
        auto root = ui::UIViewController::init();
        root->setTitle(title);
        tabs.push_back(ui::UINavigationController::initWithRootViewController(root));
    }
    setViewControllers(tabs);
}
