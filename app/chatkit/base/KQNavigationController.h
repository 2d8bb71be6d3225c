/*
 * Builds the platform's navigation controller around a given root screen.
 */
#pragma once
// The kit's navigation controller: the platform's, unchanged. Main thread.
#include <memory>

#include "platform/ui/UINavigationController.h"

class KQNavigationController : public ui::UINavigationController {
public:
    static std::shared_ptr<KQNavigationController> initWithRootViewController(
        std::shared_ptr<ui::UIViewController> root) {
        auto nav = ui::makeController<KQNavigationController>();
        // A null root is skipped, so the stack is never given a null screen.
        if (root) nav->setViewControllers({std::move(root)});
        return nav;
    }
};
