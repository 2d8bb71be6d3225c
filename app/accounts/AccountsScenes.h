#pragma once
// The accounts subsystem's scenes: storyboard "Login" (scene "Login", the sign-in screen in its
// navigation controller; scene "LoginViewController", the screen alone) and the sign-in
// screen's nib. Main thread.
namespace ui {
class SceneRegistry;
}

void registerAccountsScenes(ui::SceneRegistry& registry);
