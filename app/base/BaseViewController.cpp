/*
 * Clears the extended-layout edges after the superclass has done its own loading.
 */
#include "base/BaseViewController.h"

void BaseViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setEdgesForExtendedLayout(ui::UIRectEdgeNone);
}
