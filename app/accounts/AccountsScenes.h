#pragma once
// The accounts subsystem's scenes: storyboard "Login" (scene "Login", the sign-in screen in its
// navigation controller; scene "LoginViewController", the screen alone; scene
// "RegistViewController", the registration screen, reached by the segue "ToRegister"), and the
// nibs of the sign-in, registration and new-password screens. Main thread.
#include "session/AppSession.h"

namespace ui {
class SceneRegistry;
}

// Screens the factories make take the session from `session`.
void registerAccountsScenes(ui::SceneRegistry& registry, const SessionSource& session);
