#pragma once
// The main tab screen of storyboard "Main", scene "Main": a tab controller with the app's four
// tab roots. Main thread.
#include "platform/ui/UITabBarController.h"

class MainViewController : public ui::UITabBarController {
public:
    void viewDidLoad() override;
};
