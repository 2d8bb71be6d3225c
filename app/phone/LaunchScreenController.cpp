#include "phone/LaunchScreenController.h"

#include "platform/ui/SceneRegistry.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UIWindow.h"

void LaunchScreenController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    exchangeRootVCToMainVC();
}

void LaunchScreenController::exchangeRootVCToMainVC() {
    auto window = view()->window();
    auto main = ui::UIStoryboard::storyboardWithName("Main")->instantiateViewControllerWithIdentifier("Main");
    if (window && main) window->setRootViewController(main);
}

void registerLaunchScreenNib(ui::SceneRegistry& registry) {
    registry.nib("LaunchScreenController", [](const std::shared_ptr<ui::NSObject>&) {
        return std::vector<std::shared_ptr<ui::NSObject>>{ui::makeController<LaunchScreenController>()};
    });
}
