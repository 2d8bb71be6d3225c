// The app: the application main loop with AppDelegate as the application delegate. The UI
// layer takes --ui-screen WxH, --ui-script FILE, --ui-repl, --ui-snap-dir DIR and --ui-window
// (the app in a desktop window).
#include "platform/ui/UIApplication.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/display/DesktopWindow.h"
#include "platform/ui/testing/Script.h"
#include "shell/AppDelegate.h"
#include "shell/ShellScenes.h"

int main(int argc, char** argv) {
    app::registerAllScenes(ui::SceneRegistry::shared());
    ui::test::installScriptHost();
    ui::display::installDisplayHost();
    return ui::UIApplicationMain(argc, argv, [] { return std::make_shared<AppDelegate>(); });
}
