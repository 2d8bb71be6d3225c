/*
 * Gives the tab item its selected image once the controller's view has loaded.
 */
#include "shell/ForthNavigationController.h"

#include "platform/ui/UIImage.h"
#include "platform/ui/UITabBarItem.h"

void ForthNavigationController::viewDidLoad() {
    UINavigationController::viewDidLoad();
    tabBarItem()->setSelectedImage(ui::UIImage::imageNamed("ic_click_person"));
}
