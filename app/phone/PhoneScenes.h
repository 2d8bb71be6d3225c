#pragma once
// The phone tab's scenes in the storyboard "Main": "DialView" (QQDialViewController), made
// with the member's session. Main thread.
#include "session/AppSession.h"

namespace ui {
class SceneRegistry;
}

void registerPhoneScenes(ui::SceneRegistry& registry, const SessionSource& session);
