/*
 * Looks scenes up by storyboard name and identifier in the shared registry and builds screens from
 * the factories found there; the storyboard itself holds nothing but its name.
 */
#include "platform/ui/UIStoryboard.h"

#include "platform/ui/Diagnostics.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/UIViewController.h"

namespace ui {

std::shared_ptr<UIStoryboard> UIStoryboard::storyboardWithName(std::string name, const std::shared_ptr<void>&) {
    return std::make_shared<UIStoryboard>(std::move(name));
}

std::shared_ptr<UIViewController> UIStoryboard::instantiateViewControllerWithIdentifier(const std::string& identifier) {
    const auto* factory = SceneRegistry::shared().findScene(name_, identifier);
    if (!factory) {
        diagnose("unknown scene", name_ + "/" + identifier);
        return nullptr;
    }
    auto controller = (*factory)();
    // A factory may give null, which is passed on to the caller without a diagnosis.
    if (controller) controller->setStoryboard(selfAs<UIStoryboard>(), identifier);
    return controller;
}

std::shared_ptr<UIViewController> UIStoryboard::instantiateInitialViewController() {
    const auto initial = SceneRegistry::shared().initialScene(name_);
    if (!initial) {
        diagnose("unknown scene", name_ + " has no scenes");
        return nullptr;
    }
    // Goes through the lookup by identifier, so the first screen is also told its storyboard and
    // identifier.
    return instantiateViewControllerWithIdentifier(*initial);
}

}  // namespace ui
