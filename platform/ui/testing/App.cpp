/*
 * Gives one test a known starting state by resetting the process-wide objects the UI layer keeps,
 * and puts them back afterwards. The constructor moves to a temporary home, empties the shared
 * registries and logs, then builds the window; the destructor takes the window down first and
 * restores the old screen size and home last. Both use the same reset helpers and drain the main
 * run loop, so that queued work does not cross into the next test.
 */
#include "platform/ui/UIMenuController.h"
#include "platform/ui/UIPasteboard.h"
#include "platform/ui/testing/App.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/ALAssetsLibrary.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIImagePickerController.h"
#include "platform/ui/WebContent.h"
#include "platform/ui/packages/ImageLoader.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIAppearance.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"

namespace ui::test {

namespace {

void drainMainQueue() {
    while (platform::RunLoop::main().runOnce()) {
    }
}

// What the widgets keep across a test: sheets up, the album, picker sources, cached pictures,
// an installed web content table.
void resetWidgets() {
    UIActionSheet::discardAll();
    ALAssetsLibrary::resetAlbum();
    UIImagePickerController::resetAvailability();
    ImageCache::shared().clearMemory();
    UIPasteboard::generalPasteboard().setString(std::nullopt);
    UIMenuController::sharedMenuController().setMenuVisible(false);
    UIMenuController::sharedMenuController().setMenuItems({});
    WebContent::install(nullptr);
}

void resignFirstResponder() {
    if (auto responder = UIResponder::currentFirstResponder()) responder->resignFirstResponder();
}

}  // namespace

App::App(AppOptions options) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessavo-ui-XXXXXX").string();
    // mkdtemp() fills in the X's in place, so pattern then holds the real path. A throw here comes
    // before the body has changed shared state, which matters because ~App() would not run.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary home in " + pattern);
    home_ = pattern;
    previousHome_ = platform::Home::root();
    platform::Home::setRoot(home_);
    platform::UserDefaults::resetStandardUserDefaults();

    previousScreen_ = UIScreen::mainScreen()->bounds().size;
    UIScreen::mainScreen()->setSize(options.screen);
    appearance::reset();
    UIAlertView::discardAll();
    resetWidgets();
    resignFirstResponder();
    SceneRegistry::shared().clear();
    if (options.scenes) options.scenes(SceneRegistry::shared());
    // Leftover work runs before the two logs are cleared, so what it records goes too.
    drainMainQueue();
    clearDiagnostics();
    clearLifecycleLog();
    urlsBefore_ = UIApplication::sharedApplication()->openedURLs().size();
    UIApplication::sharedApplication()->clearNotificationRecords();
    UIApplication::sharedApplication()->setApplicationIconBadgeNumber(0);

    window_ = UIWindow::initWithFrame(UIScreen::mainScreen()->bounds());
    window_->makeKeyAndVisible();
}

// The root goes while the window still exists; the second drain runs what releasing the window
// queued, before the home is removed.
App::~App() {
    window_->setRootViewController(nullptr);
    UIAlertView::discardAll();
    resetWidgets();
    resignFirstResponder();
    drainMainQueue();
    window_.reset();
    drainMainQueue();
    SceneRegistry::shared().clear();
    appearance::reset();
    UIScreen::mainScreen()->setSize(previousScreen_);
    platform::UserDefaults::resetStandardUserDefaults();
    platform::Home::setRoot(previousHome_);
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
}

}  // namespace ui::test
