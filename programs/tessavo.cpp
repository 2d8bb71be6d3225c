// The app: the application main loop with AppDelegate as the application delegate. The UI
// layer takes --ui-screen WxH, --ui-script FILE, --ui-repl, --ui-snap-dir DIR and --ui-window
// (the app in a desktop window). In a window, web views show their pages through WebKitGTK;
// the engine starts with the first page shown. Without a display they keep to the script-less
// page provider. TESSAVO_CAMERA names the video file the phone's camera films (none: no camera).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/media/CameraSource.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/WebEngine.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/display/DesktopWindow.h"
#include "platform/ui/testing/Script.h"
#include "platform/ui/web/WebKitEngine.h"
#include "shell/AppDelegate.h"
#include "shell/ShellScenes.h"

int main(int argc, char** argv) {
    app::registerAllScenes(ui::SceneRegistry::shared());
    ui::test::installScriptHost();
    ui::display::installDisplayHost();
    if (const char* film = std::getenv("TESSAVO_CAMERA"); film && *film) platform::CameraSource::setVideoFile(film);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ui-window") != 0) continue;
        ui::WebEngine::setStarter([] {  // when the first page opens
            std::string why;
            if (!ui::web::startWebKitEngine(&why))
                std::fprintf(stderr, "web pages without their engine: %s\n", why.c_str());
        });
        break;
    }
    return ui::UIApplicationMain(argc, argv, [] { return std::make_shared<AppDelegate>(); });
}
