#pragma once
// Every scene of the app, registered once at launch (and by tests into their fresh registry).
namespace ui {
class SceneRegistry;
}

namespace app {
void registerAllScenes(ui::SceneRegistry& registry);
}
