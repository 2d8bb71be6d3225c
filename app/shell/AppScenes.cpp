/*
 * Fills a scene registry with the accounts scenes, then adds "Main", whose maker builds a new
 * MainViewController whenever it runs.
 */
#include "shell/AppScenes.h"

#include "accounts/AccountsScenes.h"
#include "platform/ui/SceneRegistry.h"
#include "shell/MainViewController.h"

namespace app {

void registerAllScenes(ui::SceneRegistry& registry) {
    registerAccountsScenes(registry);
    registry.scene("Main", "Main", [] { return ui::makeController<MainViewController>(); });
}

}  // namespace app
