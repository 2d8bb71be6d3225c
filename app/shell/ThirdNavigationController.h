#pragma once
// A tab's navigation stack in "Main"; its tab item shows the selected image "ic_click_friends".
// Main thread.
#include "platform/ui/UINavigationController.h"

class ThirdNavigationController : public ui::UINavigationController {
public:
    void viewDidLoad() override;
};
