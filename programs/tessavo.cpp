// The app: the application main loop with AppDelegate as the application delegate. The UI
// layer takes --ui-screen WxH, --ui-script FILE, --ui-repl and --ui-snap-dir DIR.
#include "platform/ui/UIApplication.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/testing/Script.h"
#include "shell/AppDelegate.h"
#include "shell/ShellScenes.h"

int main(int argc, char** argv) {
    app::registerAllScenes(ui::SceneRegistry::shared());
    ui::test::installScriptHost();
    return ui::UIApplicationMain(argc, argv, [] { return std::make_shared<AppDelegate>(); });
}
