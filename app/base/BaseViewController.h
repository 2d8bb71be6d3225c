#pragma once
// The app's plain screen: its content starts below the navigation bar (its view does not
// extend under the bars). Main thread.
#include "platform/ui/UIViewController.h"

class BaseViewController : public ui::UIViewController {
public:
    void viewDidLoad() override;
};
