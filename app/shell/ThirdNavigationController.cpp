/*
 * Gives its tab item the selected picture once the navigation stack's view loads.
 */
#include "shell/ThirdNavigationController.h"

#include "platform/ui/UIImage.h"
#include "platform/ui/UITabBarItem.h"

void ThirdNavigationController::viewDidLoad() {
    UINavigationController::viewDidLoad();
    tabBarItem()->setSelectedImage(ui::UIImage::imageNamed("ic_click_friends"));
}
