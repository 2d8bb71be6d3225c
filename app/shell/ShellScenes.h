#pragma once
// The app's storyboards and nibs, registered explicitly (nothing registers itself):
// registerShellScenes adds the shell's — the storyboard "Main" with its tab roots, the nib of
// the About page and the nib "ListCell" of the me tab's menu row — and registerAllScenes every
// subsystem's. Main thread.
#include "session/AppSession.h"

namespace ui {
class SceneRegistry;
}

namespace app {

// The tab screen, the me tab and the invitation screen (opened from the contacts page) take the
// member's session from `session` when they are made.
void registerShellScenes(ui::SceneRegistry& registry, const SessionSource& session);
// The screens take the app delegate's session (see AppDelegate::session).
void registerAllScenes(ui::SceneRegistry& registry);

}  // namespace app
