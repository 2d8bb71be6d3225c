/*
 * Switches the swipe-back recognizer's delegate each time a screen has been shown, by comparing
 * that screen with the bottom of the stack. viewDidLoad prepares this by saving the delegate and
 * registering for the callback.
 */
#include "shell/SecondNavigationController.h"

#include "platform/ui/UIImage.h"
#include "platform/ui/UITabBarItem.h"

using namespace ui;

void SecondNavigationController::viewDidLoad() {
    UINavigationController::viewDidLoad();
    tabBarItem()->setSelectedImage(UIImage::imageNamed("ic_click_platform"));
    tabBarItem()->setTitle("Varomelt");
    // Saved before this object becomes the navigation delegate, because the callback may set the
    // recognizer's delegate to null and the original would be lost.
    popDelegate = interactivePopGestureRecognizer()->delegate();
    setDelegate(selfAs<SecondNavigationController>());
}

void SecondNavigationController::navigationControllerDidShowViewController(const Nav& navigationController,
                                                                           const Screen& viewController, bool) {
    const auto& stack = navigationController->viewControllers();
    const auto& recognizer = interactivePopGestureRecognizer();
    if (!stack.empty() && viewController == stack.front())
        recognizer->setDelegate(nullptr);
    else
        recognizer->setDelegate(popDelegate);
}
