#pragma once
// The wallet's scenes in the storyboard "Main": "payOnline" (PayOnlineViewController) and
// "PayOpen" (PayOpenViewController), made with the member's session. Main thread.
#include "session/AppSession.h"

namespace ui {
class SceneRegistry;
}

void registerWalletScenes(ui::SceneRegistry& registry, const SessionSource& session);
