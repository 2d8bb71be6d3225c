#pragma once
// The chat screens' storyboard "Chat": scene "SettingsViewController" (the chat settings list)
// scene "BackupViewController" (the chat backup page) and scene "GroupListViewController" (the
// member's groups). Main thread.
#include "session/AppSession.h"

namespace ui {
class SceneRegistry;
}

// Screens the factories make take the session from `session`.
void registerChatScenes(ui::SceneRegistry& registry, const SessionSource& session);
