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

#include "platform/Error.h"
#include "platform/UIApplication.h"
#include "platform/Value.h"
#include "platform/ui/UIResponder.h"

namespace ui {

class UIApplication;
class UIWindow;
struct UILocalNotification;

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
    // A remote notification handed to the app (background delivery, and every state before
    // system 10); the completion takes the fetch result (0 new data, 1 no data, 2 failed).
    virtual void applicationDidReceiveRemoteNotificationFetchCompletionHandler(const App&, const platform::Value& /*userInfo*/,
                                                                               std::function<void(int)> /*completion*/) {}
    // A local notification that fires while the app runs.
    virtual void applicationDidReceiveLocalNotification(const App&, const UILocalNotification&) {}
    // The answer to registerForRemoteNotifications: the device's push token, or why there is
    // none.
    virtual void applicationDidRegisterForRemoteNotificationsWithDeviceToken(const App&, const platform::Data& /*token*/) {}
    virtual void applicationDidFailToRegisterForRemoteNotificationsWithError(const App&, const platform::Error&) {}
};

// A notification the app schedules with the system.
struct UILocalNotification {
    double fireDate = 0;  // seconds since 1970
    std::string alertBody;
    std::string alertAction;
    std::string timeZone;
    std::optional<std::string> soundName;  // none: silent
    platform::Value userInfo;
};
inline constexpr const char* UILocalNotificationDefaultSoundName = "UILocalNotificationDefaultSoundName";

// What the system showed for a notification that arrived while the app was active.
struct UIPresentedNotification {
    platform::Value userInfo;
    bool pushTrigger = false;
    int options = 0;  // alert 4, badge 1, sound 2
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

    // The phone's notification system. A remote notification arriving: active on system 10
    // and later, the push client's registered delegate decides how it is presented (recorded);
    // otherwise the delegate's fetch handler gets it. Opening one from the notification centre
    // (system 10 and later) reaches the push client's delegate's response callback.
    void deliverRemoteNotification(const platform::Value& payload);
    void openRemoteNotification(const platform::Value& payload);
    const std::vector<UIPresentedNotification>& presentedNotifications() const { return presented_; }
    void scheduleLocalNotification(const UILocalNotification& notification);
    const std::vector<UILocalNotification>& scheduledLocalNotifications() const { return scheduled_; }
    void cancelAllLocalNotifications() { scheduled_.clear(); }
    // Every local notification ever scheduled, cancelled or not (what the member saw).
    const std::vector<UILocalNotification>& localNotificationLog() const { return localLog_; }
    void clearNotificationRecords();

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
    // Remote notifications (the notification types: badge 1, sound 2, alert 4). There is no
    // push network here: registering hands the delegate of that moment a stand-in token on a
    // later turn of the main queue, as the phone does once its push network answers.
    void registerUserNotificationSettings(long types) { userNotificationTypes_ = types; }
    long userNotificationTypes() const { return userNotificationTypes_; }
    void registerForRemoteNotifications();
    bool isRegisteredForRemoteNotifications() const { return registeredForRemoteNotifications_; }
    // The stand-in token: 32 bytes made from the app's home folder, so one installation keeps
    // its token across launches and two installations have different ones.
    static platform::Data remoteNotificationDeviceToken();

    // The delegate, when it is a responder.
    std::shared_ptr<UIResponder> nextResponder() const override;

private:
    void post(const char* name);
    std::shared_ptr<UIApplicationDelegate> delegate_;
    UIApplicationState state_ = UIApplicationStateInactive;
    std::vector<std::weak_ptr<UIWindow>> windows_;
    std::weak_ptr<UIWindow> keyWindow_;
    std::vector<std::string> openedURLs_;
    std::vector<UIPresentedNotification> presented_;
    std::vector<UILocalNotification> scheduled_, localLog_;
    long badge_ = 0;
    bool networkActivity_ = false, statusBarHidden_ = false, idleTimerDisabled_ = false;
    int statusBarStyle_ = 0;
    long userNotificationTypes_ = 0;
    bool registeredForRemoteNotifications_ = false;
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
