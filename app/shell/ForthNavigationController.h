#pragma once
// A tab's navigation stack in "Main"; its tab item shows the selected image "ic_click_person".
// Main thread.
#include "platform/ui/UINavigationController.h"

class ForthNavigationController : public ui::UINavigationController {
public:
    void viewDidLoad() override;
};
