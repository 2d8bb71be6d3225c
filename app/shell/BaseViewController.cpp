/*
 * Lays a screen's view out between the bars, not under them.
 */
#include "shell/BaseViewController.h"

void BaseViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setEdgesForExtendedLayout(ui::UIRectEdgeNone);
}
