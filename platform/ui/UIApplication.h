#pragma once
// The application: the platform's background-task application plus state (active, inactive,
// background) changed in UIKit's order — the delegate's method, then the notification — its
// windows by level with the key window, opened URLs and the status-bar properties. The
// layer's one shared instance is also the platform's (the messaging client sees it).
// Main thread.
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/UIApplication.h"
#include "platform/Value.h"
#include "platform/ui/UIResponder.h"

namespace ui {

class UIApplication;
class UIWindow;

enum UIApplicationState { UIApplicationStateActive, UIApplicationStateInactive, UIApplicationStateBackground };

inline constexpr const char* UIApplicationDidFinishLaunchingNotification = "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* UIApplicationOpenURLOptionsSourceApplicationKey = "UIApplicationOpenURLOptionsSourceApplicationKey";
inline constexpr const char* UIApplicationOpenURLOptionsAnnotationKey = "UIApplicationOpenURLOptionsAnnotationKey";

class UIApplicationDelegate {
public:
    virtual ~UIApplicationDelegate() = default;
    using App = std::shared_ptr<UIApplication>;
    virtual bool applicationDidFinishLaunchingWithOptions(const App&, const platform::Value&) { return true; }
    virtual void applicationWillResignActive(const App&) {}
    virtual void applicationDidEnterBackground(const App&) {}
    virtual void applicationWillEnterForeground(const App&) {}
    virtual void applicationDidBecomeActive(const App&) {}
    virtual void applicationWillTerminate(const App&) {}
    // Opening the app with a URL; nullopt: not implemented. The system picks the newest one
    // the delegate implements (openURL:options: from system 9 on).
    virtual std::optional<bool> applicationOpenURLOptions(const App&, const std::string& /*url*/,
                                                          const platform::Value& /*options*/) {
        return std::nullopt;
    }
    virtual std::optional<bool> applicationOpenURLSourceApplicationAnnotation(const App&, const std::string& /*url*/,
                                                                              const std::string& /*sourceApplication*/,
                                                                              const platform::Value& /*annotation*/) {
        return std::nullopt;
    }
    virtual std::optional<bool> applicationHandleOpenURL(const App&, const std::string& /*url*/) { return std::nullopt; }
    virtual std::shared_ptr<UIWindow> window() const { return nullptr; }
};

class UIApplication : public platform::UIApplication, public UIResponder {
public:
    static std::shared_ptr<UIApplication> sharedApplication();

    // The application keeps its delegate, as UIApplicationMain does.
    std::shared_ptr<UIApplicationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<UIApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
    UIApplicationState applicationState() const { return state_; }

    // State changes (UIApplicationMain, the test driver): each calls the delegate, then posts.
    void launchWithOptions(const platform::Value& options);  // finished launching, then active
    void resignActive();
    void enterBackground();                                   // resigns active first
    void enterForeground();                                   // then becomes active
    void becomeActive();
    void terminate();

    // Live windows by level (ties in order of making), visible or not.
    std::vector<std::shared_ptr<UIWindow>> windows() const;
    std::shared_ptr<UIWindow> keyWindow() const { return keyWindow_.lock(); }
    // Used by UIWindow.
    void addWindow(const std::shared_ptr<UIWindow>& window);
    void setKeyWindow(const std::shared_ptr<UIWindow>& window) { keyWindow_ = window; }

    // Another app opens this one with a URL: the delegate's newest open-URL method it
    // implements (options from system 9 on, then source application, then handleOpenURL);
    // false when it implements none.
    bool openURLIntoApp(const std::string& url, const std::string& sourceApplication = {},
                        const platform::Value& annotation = nullptr);

    // Recorded; true for any URL with a scheme.
    bool openURL(const std::string& url);
    bool canOpenURL(const std::string& url) const;
    const std::vector<std::string>& openedURLs() const { return openedURLs_; }

    long applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(long n) { badge_ = n; }
    bool isNetworkActivityIndicatorVisible() const { return networkActivity_; }
    void setNetworkActivityIndicatorVisible(bool v) { networkActivity_ = v; }
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool v) { statusBarHidden_ = v; }
    int statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(int style) { statusBarStyle_ = style; }
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool v) { idleTimerDisabled_ = v; }

    // The delegate, when it is a responder.
    std::shared_ptr<UIResponder> nextResponder() const override;

private:
    void post(const char* name);
    std::shared_ptr<UIApplicationDelegate> delegate_;
    UIApplicationState state_ = UIApplicationStateInactive;
    std::vector<std::weak_ptr<UIWindow>> windows_;
    std::weak_ptr<UIWindow> keyWindow_;
    std::vector<std::string> openedURLs_;
    long badge_ = 0;
    bool networkActivity_ = false, statusBarHidden_ = false, idleTimerDisabled_ = false;
    int statusBarStyle_ = 0;
};

// Runs a UI script (Driver verbs per line) or a read-eval loop on the launched app, on the
// main thread; returns the exit status. Installed explicitly by a program that offers the
// --ui-script and --ui-repl flags (ui::test::installScriptHost in ui_testing).
struct UIScriptOptions {
    std::string scriptPath;  // empty with repl
    bool repl = false;
    std::string snapDir;     // where "snap NAME" leaves pictures
};
using UIScriptHost = std::function<int(const UIScriptOptions&)>;
void setScriptHost(UIScriptHost host);

// The app on a desktop screen: a window of the screen's size that shows the UI and turns the
// mouse and keyboard into touches and typing. Installed explicitly by a program that offers
// --ui-window (ui::display::installDisplayHost in ui_display).
struct UIDisplayOptions {
    double scale = 0;       // window pixels per point; 0: 2 when the desktop has room, else 1
    std::string framesDir;  // when set, each frame shown is also left there as frame.png
};
// Opens the window; the handle keeps it open. Null (the reason printed) when none can open.
using UIDisplayHost = std::function<std::shared_ptr<void>(const UIDisplayOptions&)>;
void setDisplayHost(UIDisplayHost host);

// Makes the delegate, launches (showing the delegate's window if it did not) and runs the main
// run loop until stopped; SIGTERM calls applicationWillTerminate (then the notification) on
// the main queue and stops the loop (status 0). Takes "--ui-screen WxH" (the screen's size); "--ui-script FILE" or
// "--ui-repl" run the installed script host after launch and exit with its status;
// "--ui-snap-dir DIR" goes to the host. "--ui-window" shows the app in a desktop window
// (with "--ui-window-scale S" and "--ui-window-frames DIR"); closing it ends the app as
// SIGTERM does; status 3 when no window can open.
int UIApplicationMain(int argc, char** argv, const std::function<std::shared_ptr<UIApplicationDelegate>()>& makeDelegate);

}  // namespace ui
