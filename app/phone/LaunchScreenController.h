#pragma once
// The launch advertisement: the first root when automatic sign-in is stored. Its picture
// (the app server's launch-screen operation) and its countdown come with the phone
// subsystem's pages; until then the advertisement ends as soon as it appears and the main tab
// screen becomes the root. Main thread.
#include "platform/ui/UIViewController.h"

namespace ui {
class SceneRegistry;
}

class LaunchScreenController : public ui::UIViewController {
public:
    void viewDidAppear(bool animated) override;
    // Makes the scene "Main" of storyboard "Main" the window's root.
    void exchangeRootVCToMainVC();
};

// The nib "LaunchScreenController": its first object is the screen.
void registerLaunchScreenNib(ui::SceneRegistry& registry);
