/*
 * Drives the application from launch to exit. UIApplicationMain reads the options, sets the
 * delegate on the shared application, launches it and runs the main loop until a script ends or
 * SIGTERM arrives. Each lifecycle step calls the delegate first and then posts the matching
 * notification, and state_ decides which steps apply. The same object routes remote notifications
 * and incoming URLs to the delegates, and keeps records of local notifications and opened URLs.
 */
#include "platform/ui/UIApplication.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Home.h"
#include "platform/services/JPUSHService.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"

namespace ui {

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
    static const std::shared_ptr<UIApplication> app = [] {
        auto made = std::make_shared<UIApplication>();
        made->setActive(made->applicationState() == UIApplicationStateActive);
        installSharedApplication(made);
        return made;
    }();
    return app;
}

void UIApplication::post(const char* name) {
    platform::NotificationCenter::defaultCenter().post(name, selfAs<UIApplication>());
}

void UIApplication::launchWithOptions(const platform::Value& options) {
    assertMainThread("launch");
    auto self = selfAs<UIApplication>();
    // Inactive first, because becomeActive() returns at once when the state is already active; the
    // delegate thus hears didFinishLaunching before didBecomeActive.
    state_ = UIApplicationStateInactive;
    setActive(false);
    if (delegate_) delegate_->applicationDidFinishLaunchingWithOptions(self, options);
    post(UIApplicationDidFinishLaunchingNotification);
    becomeActive();
}

// The delegate and observers are told while the state is still active; it changes afterwards.
// becomeActive() does the reverse and changes the state before telling them.
void UIApplication::resignActive() {
    if (state_ != UIApplicationStateActive) return;
    if (delegate_) delegate_->applicationWillResignActive(selfAs<UIApplication>());
    post(UIApplicationWillResignActiveNotification);
    state_ = UIApplicationStateInactive;
    setActive(false);
}

void UIApplication::enterBackground() {
    if (state_ == UIApplicationStateBackground) return;
    // An active application passes through inactive, so willResignActive comes before
    // didEnterBackground. If it is already inactive, this call does nothing.
    resignActive();
    state_ = UIApplicationStateBackground;
    if (delegate_) delegate_->applicationDidEnterBackground(selfAs<UIApplication>());
    post(UIApplicationDidEnterBackgroundNotification);
}

// Works from the background state alone. Code called for willEnterForeground still sees that
// state; inactive and then active follow.
void UIApplication::enterForeground() {
    if (state_ != UIApplicationStateBackground) return;
    if (delegate_) delegate_->applicationWillEnterForeground(selfAs<UIApplication>());
    post(UIApplicationWillEnterForegroundNotification);
    state_ = UIApplicationStateInactive;
    becomeActive();
}

void UIApplication::becomeActive() {
    if (state_ == UIApplicationStateActive) return;
    state_ = UIApplicationStateActive;
    setActive(true);
    if (delegate_) delegate_->applicationDidBecomeActive(selfAs<UIApplication>());
    post(UIApplicationDidBecomeActiveNotification);
}

namespace {

bool notificationCentreCallbacks() {
    // atof stops at the second dot: "10.3.1" reads as 10.3 and passes, "9.3.5" as 9.3 and does
    // not.
    return std::atof(UIDevice::currentDevice()->systemVersion().c_str()) >= 10;
}

}  // namespace

// While active on system version 10 or later, the payload goes to the registered JPUSH delegate
// and is recorded with the options it answers; with no such delegate it is dropped. In other cases
// the application delegate gets it, and its fetch result is ignored.
void UIApplication::deliverRemoteNotification(const platform::Value& payload) {
    assertMainThread("deliverRemoteNotification");
    auto self = selfAs<UIApplication>();
    if (state_ == UIApplicationStateActive && notificationCentreCallbacks()) {
        auto client = platform::services::JPUSHService::registeredDelegate();
        if (!client) return;
        // The completion may run late, when the vector has grown and moved its elements, so it
        // keeps an index and not a reference. The entry is added before the call so that an
        // immediate completion finds it.
        const std::size_t slot = presented_.size();
        presented_.push_back(UIPresentedNotification{payload, true, 0});
        std::weak_ptr<UIApplication> weak = self;
        client->jpushNotificationCenterWillPresentNotification(payload, true, [weak, slot](int options) {
            // The application may be gone or the records cleared by the time the answer comes.
            if (auto app = weak.lock(); app && slot < app->presented_.size()) app->presented_[slot].options = options;
        });
        return;
    }
    if (delegate_) delegate_->applicationDidReceiveRemoteNotificationFetchCompletionHandler(self, payload, [](int) {});
}

void UIApplication::openRemoteNotification(const platform::Value& payload) {
    assertMainThread("openRemoteNotification");
    if (!notificationCentreCallbacks()) return;
    if (auto client = platform::services::JPUSHService::registeredDelegate())
        client->jpushNotificationCenterDidReceiveNotificationResponse(payload, true, [] {});
}

// The flag is set at once, but the token arrives on a later main-queue turn, for whichever
// delegate is set by then.
void UIApplication::registerForRemoteNotifications() {
    registeredForRemoteNotifications_ = true;
    std::weak_ptr<UIApplication> weak = selfAs<UIApplication>();
    platform::DispatchQueue::main()->async([weak] {
        auto app = weak.lock();
        if (!app || !app->delegate_) return;
        app->delegate_->applicationDidRegisterForRemoteNotificationsWithDeviceToken(app, remoteNotificationDeviceToken());
    });
}

// Builds a 32-byte token from four 8-byte blocks. It depends on nothing but the home's path, so
// the same path gives the same token on each run.
platform::Data UIApplication::remoteNotificationDeviceToken() {
    // FNV-1a (64 bits) of the home's path, once per 8-byte block with the block's number mixed
    // in first.
    const std::string home = platform::Home::root();
    platform::Data token;
    token.reserve(32);
    for (std::uint64_t block = 0; block < 4; ++block) {
        std::uint64_t hash = 14695981039346656037ull;
        auto mix = [&hash](std::uint8_t byte) {
            hash ^= byte;
            hash *= 1099511628211ull;
        };
        // Without the block number all four blocks would be equal, as they hash the same path.
        mix(static_cast<std::uint8_t>(block));
        for (unsigned char c : home) mix(c);
        // Lowest byte first: a hash of 0x0102030405060708 is stored as 08 07 06 05 04 03 02 01.
        for (int i = 0; i < 8; ++i) token.push_back(static_cast<std::uint8_t>(hash >> (8 * i)));
    }
    return token;
}

// Records the notification in both lists; no timer is started here.
void UIApplication::scheduleLocalNotification(const UILocalNotification& notification) {
    assertMainThread("scheduleLocalNotification");
    scheduled_.push_back(notification);
    localLog_.push_back(notification);
}

void UIApplication::clearNotificationRecords() {
    presented_.clear();
    scheduled_.clear();
    localLog_.clear();
}

void UIApplication::terminate() {
    if (delegate_) delegate_->applicationWillTerminate(selfAs<UIApplication>());
    post(UIApplicationWillTerminateNotification);
}

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
    std::vector<std::shared_ptr<UIWindow>> out;
    for (const auto& weak : windows_)
        if (auto w = weak.lock()) out.push_back(std::move(w));
    // Lowest level first. The stable sort keeps windows of equal level in the order they were
    // added.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->windowLevel() < b->windowLevel(); });
    return out;
}

void UIApplication::addWindow(const std::shared_ptr<UIWindow>& window) {
    // The list holds weak references, so entries of destroyed windows are dropped here to keep it
    // from growing.
    std::erase_if(windows_, [](const auto& w) { return w.expired(); });
    windows_.push_back(window);
}

// Offers the URL to up to three delegate methods, from the newest form to the oldest. An empty
// optional passes it on to the next; true or false is an answer and ends the search. If none
// answers, the result is false.
bool UIApplication::openURLIntoApp(const std::string& url, const std::string& sourceApplication,
                                   const platform::Value& annotation) {
    assertMainThread("openURLIntoApp");
    if (!delegate_) return false;
    auto self = selfAs<UIApplication>();
    const std::string& version = UIDevice::currentDevice()->systemVersion();
    // The options form is tried from major version 9 on; atoi reads "9.3" as 9.
    const bool nine = std::atoi(version.c_str()) >= 9;
    if (nine) {
        platform::Value options = platform::Value::object();
        options[UIApplicationOpenURLOptionsSourceApplicationKey] = sourceApplication;
        if (!annotation.is_null()) options[UIApplicationOpenURLOptionsAnnotationKey] = annotation;
        if (auto handled = delegate_->applicationOpenURLOptions(self, url, options)) return *handled;
    }
    if (auto handled = delegate_->applicationOpenURLSourceApplicationAnnotation(self, url, sourceApplication, annotation))
        return *handled;
    return delegate_->applicationHandleOpenURL(self, url).value_or(false);
}

bool UIApplication::canOpenURL(const std::string& url) const {
    // Asks for at least one character before the first colon: "tel:1" passes, ":1" and "tel" do
    // not. Whether anything handles the scheme is not looked at.
    const auto colon = url.find(':');
    return colon != std::string::npos && colon > 0;
}

// Records the URL and reports success; nothing is launched.
bool UIApplication::openURL(const std::string& url) {
    if (!canOpenURL(url)) return false;
    openedURLs_.push_back(url);
    return true;
}

// Null when the delegate is unset or isn't a responder, which ends the chain here.
std::shared_ptr<UIResponder> UIApplication::nextResponder() const {
    return std::dynamic_pointer_cast<UIResponder>(delegate_);
}

namespace {

UIScriptHost& scriptHost() {
    static UIScriptHost host;
    return host;
}

}  // namespace

void setScriptHost(UIScriptHost host) { scriptHost() = std::move(host); }

namespace {

UIDisplayHost& displayHost() {
    static UIDisplayHost host;
    return host;
}

}  // namespace

void setDisplayHost(UIDisplayHost host) { displayHost() = std::move(host); }

namespace {

// SIGTERM while the main loop runs: the handler writes a byte to a pipe (all it may do there);
// a watcher thread turns it into applicationWillTerminate on the main queue and stops the loop.
int terminatePipe[2] = {-1, -1};

extern "C" void onTerminateSignal(int) {
    // The signal can land between a failed call and the reading of its errno in the interrupted
    // code, so the value is put back.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(terminatePipe[1], &byte, 1);
    errno = saved;
}

// Handles SIGTERM for as long as the object lives. The constructor sets up the pipe, the handler
// and the watcher thread; the destructor undoes them in an order that matters.
class TerminateWatch {
public:
    TerminateWatch() {
        // Without a pipe, SIGTERM keeps its earlier handling and installed_ stays false, so the
        // destructor has nothing to undo.
        if (::pipe2(terminatePipe, O_CLOEXEC) != 0) return;
        struct sigaction action {};
        action.sa_handler = onTerminateSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, &previous_);
        installed_ = true;
        watcher_ = std::thread([readEnd = terminatePipe[0]] {
            char byte;
            ssize_t n;
            // Retries a read that a signal interrupted.
            while ((n = ::read(readEnd, &byte, 1)) < 0 && errno == EINTR) {
            }
            if (n != 1) return;  // the write end closed: the loop ended otherwise
            // The delegate and observers must be called on the main thread. The loop stops after
            // they return, and the watcher ends after this one byte.
            platform::DispatchQueue::main()->async([] {
                UIApplication::sharedApplication()->terminate();
                platform::RunLoop::main().stop();
            });
        });
    }
    ~TerminateWatch() {
        // The old handler comes back first, so that no signal writes to a closed pipe. Closing the
        // write end then makes a blocked read return 0, which lets the watcher finish; the read
        // end is closed after the join because the thread uses it until then.
        if (!installed_) return;
        ::sigaction(SIGTERM, &previous_, nullptr);
        ::close(terminatePipe[1]);
        watcher_.join();
        ::close(terminatePipe[0]);
        terminatePipe[0] = terminatePipe[1] = -1;
    }
    TerminateWatch(const TerminateWatch&) = delete;
    TerminateWatch& operator=(const TerminateWatch&) = delete;

private:
    struct sigaction previous_ {};
    bool installed_ = false;
    std::thread watcher_;
};

}  // namespace

// Returns 2 when an option needs a host that isn't set, 3 when the display fails to open, and
// otherwise the script's status, or 0 without a script.
int UIApplicationMain(int argc, char** argv, const std::function<std::shared_ptr<UIApplicationDelegate>()>& makeDelegate) {
    UIScriptOptions script;
    bool scripted = false;
    UIDisplayOptions display;
    bool windowed = false;
    for (int i = 1; i < argc; ++i) {
        // An option that needs a value but comes last is ignored, as is any unknown argument.
        const bool hasValue = i + 1 < argc;
        double w = 0, h = 0;
        if (std::strcmp(argv[i], "--ui-screen") == 0 && hasValue) {
            // "375x667" sets 375 by 667; text that doesn't give two positive numbers leaves the
            // size as it was.
            if (std::sscanf(argv[++i], "%lfx%lf", &w, &h) == 2 && w > 0 && h > 0) UIScreen::mainScreen()->setSize({w, h});
        } else if (std::strcmp(argv[i], "--ui-script") == 0 && hasValue) {
            script.scriptPath = argv[++i];
            scripted = true;
        } else if (std::strcmp(argv[i], "--ui-repl") == 0) {
            script.repl = true;
            scripted = true;
        } else if (std::strcmp(argv[i], "--ui-snap-dir") == 0 && hasValue) {
            script.snapDir = argv[++i];
        } else if (std::strcmp(argv[i], "--ui-window") == 0) {
            windowed = true;
        } else if (std::strcmp(argv[i], "--ui-window-scale") == 0 && hasValue) {
            const double scale = std::atof(argv[++i]);
            // A scale of 0 or less, or above 4, keeps the default.
            if (scale > 0 && scale <= 4) display.scale = scale;
        } else if (std::strcmp(argv[i], "--ui-window-frames") == 0 && hasValue) {
            display.framesDir = argv[++i];
        }
    }
    // Both host checks come before the launch, so a refused start makes no delegate.
    if (scripted && !scriptHost()) {
        std::fprintf(stderr, "--ui-script and --ui-repl need a script host in this program\n");
        return 2;
    }
    if (windowed && !displayHost()) {
        std::fprintf(stderr, "--ui-window needs a display host in this program\n");
        return 2;
    }
    TerminateWatch terminateWatch;
    auto app = UIApplication::sharedApplication();
    app->setDelegate(makeDelegate ? makeDelegate() : nullptr);
    app->launchWithOptions(platform::Value::object());
    // Covers a delegate that has a window but didn't make it key during the launch.
    if (auto delegate = app->delegate(); delegate && !app->keyWindow())
        if (auto window = delegate->window()) window->makeKeyAndVisible();
    // Owns the display for as long as the loop runs; a null result from the host means it failed.
    std::shared_ptr<void> screen;
    if (windowed && !(screen = displayHost()(display))) return 3;
    int status = 0;
    if (scripted)
        platform::DispatchQueue::main()->async([&] {
            status = scriptHost()(script);
            platform::RunLoop::main().stop();
        });
    platform::RunLoop::main().run();
    screen.reset();
    return status;
}

}  // namespace ui
