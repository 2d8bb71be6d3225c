// The application: state changes call the delegate, then post, in UIKit's order; the shared
// instance is also the platform's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Settle.h"
#include "platform/NotificationCenter.h"
#include "platform/foundation/Home.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/testing/App.h"

using namespace ui;

namespace {

// Points at the running test's log, so that delegate calls and notification posts land in one
// sequence and their relative order can be compared. It is dereferenced without a null check, so a
// Delegate must get no callback before the test sets it or after the test clears it.
std::vector<std::string>* events = nullptr;

// Records each callback together with the state the application reports during the call, so the
// expected log pins when the state flips as well as the order. It is a UIResponder too, which lets
// the application return it as its next responder.
struct Delegate : UIApplicationDelegate, UIResponder {
    bool applicationDidFinishLaunchingWithOptions(const App& app, const platform::Value&) override {
        events->push_back("didFinishLaunching" + state(app));
        return true;
    }
    void applicationWillResignActive(const App& app) override { events->push_back("willResignActive" + state(app)); }
    void applicationDidEnterBackground(const App& app) override { events->push_back("didEnterBackground" + state(app)); }
    void applicationWillEnterForeground(const App& app) override { events->push_back("willEnterForeground" + state(app)); }
    void applicationDidBecomeActive(const App& app) override { events->push_back("didBecomeActive" + state(app)); }
    void applicationWillTerminate(const App& app) override { events->push_back("willTerminate" + state(app)); }
    // Uses the state's value as an index, so it relies on active, inactive and background being 0,
    // 1 and 2. Any other value would read outside the array.
    static std::string state(const App& app) {
        const char* names[] = {"/active", "/inactive", "/background"};
        return names[app->applicationState()];
    }
};

// Keeps the tokens in order of arrival, so a test can count the answers as well as compare their
// bytes.
struct TokenLog : UIApplicationDelegate {
    std::vector<platform::Data> tokens;
    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(const App&, const platform::Data& token) override {
        tokens.push_back(token);
    }
};

}  // namespace

TEST(Application, RegisteringForRemoteNotificationsHandsTheDelegateATokenOfTheInstallation) {
    test::App testApp;
    auto app = UIApplication::sharedApplication();
    auto delegate = std::make_shared<TokenLog>();
    app->setDelegate(delegate);
    app->registerForRemoteNotifications();
    // The registered flag is set inside the call, while the token has to wait until settle() runs
    // the main queue.
    EXPECT_TRUE(app->isRegisteredForRemoteNotifications());
    EXPECT_TRUE(delegate->tokens.empty()) << "answered on a later turn of the main queue";
    uitest::settle();
    // A fatal check, because the next line indexes the first token and would read out of range if
    // no answer had come.
    ASSERT_EQ(delegate->tokens.size(), 1u);
    EXPECT_EQ(delegate->tokens[0].size(), 32u);

    // The same installation registers again: the same token. Another one: another token.
    app->registerForRemoteNotifications();
    uitest::settle();
    ASSERT_EQ(delegate->tokens.size(), 2u);
    EXPECT_EQ(delegate->tokens[1], delegate->tokens[0]);
    const std::string home = platform::Home::root();
    // The token depends on the home root, so another root stands for another installation. The
    // root is shared by the whole process and is put back before the comparison, so a failing
    // check cannot leave it changed.
    platform::Home::setRoot(home + "/other");
    const platform::Data other = UIApplication::remoteNotificationDeviceToken();
    platform::Home::setRoot(home);
    EXPECT_NE(other, delegate->tokens[0]);

    // The delegate of the moment of the answer gets it: none, nothing.
    app->registerForRemoteNotifications();
    // Cleared between the request and the turn that answers it. The local pointer keeps the old
    // delegate alive, so its count can still be read and must stay at two.
    app->setDelegate(nullptr);
    uitest::settle();
    EXPECT_EQ(delegate->tokens.size(), 2u);
}

TEST(Application, StateChangesCallTheDelegateThenPostInUIKitOrder) {
    std::vector<std::string> log;
    events = &log;
    std::vector<platform::NotificationCenter::ObserverToken> tokens;
    // The observers append to the same log as the delegate. They capture it by reference, which is
    // why they must be removed before the test returns.
    for (const char* name : {UIApplicationDidFinishLaunchingNotification, UIApplicationWillResignActiveNotification,
                             UIApplicationDidEnterBackgroundNotification, UIApplicationWillEnterForegroundNotification,
                             UIApplicationDidBecomeActiveNotification, UIApplicationWillTerminateNotification})
        tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, nullptr, [&](const platform::Notification& n) { log.push_back(n.name); }));

    auto app = UIApplication::sharedApplication();
    auto delegate = std::make_shared<Delegate>();
    app->setDelegate(delegate);
    // One call produces two delegate calls and two posts: the launch is reported while the
    // application is still inactive, then it becomes active.
    app->launchWithOptions(platform::Value::object());
    app->enterBackground();
    app->enterBackground();  // already there: nothing
    app->enterForeground();
    app->terminate();
    // Seven pairs, each a delegate call followed by its post. Resigning still sees the active
    // state and entering the foreground still sees the background one, while the did-calls for
    // background and active see the new state. The second enterBackground adds no pair, and
    // terminating from the active state does not resign first.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "didFinishLaunching/inactive", UIApplicationDidFinishLaunchingNotification,
                       "didBecomeActive/active", UIApplicationDidBecomeActiveNotification,
                       "willResignActive/active", UIApplicationWillResignActiveNotification,
                       "didEnterBackground/background", UIApplicationDidEnterBackgroundNotification,
                       "willEnterForeground/background", UIApplicationWillEnterForegroundNotification,
                       "didBecomeActive/active", UIApplicationDidBecomeActiveNotification,
                       "willTerminate/active", UIApplicationWillTerminateNotification}));

    // The delegate ends the responder chain; the messaging client sees the same application.
    EXPECT_EQ(app->nextResponder(), delegate);
    // The cast turns the ui pointer into its platform base, so the two sides compare as the same
    // type and prove that there is one object.
    EXPECT_EQ(platform::UIApplication::sharedApplication().get(), static_cast<platform::UIApplication*>(app.get()));
    EXPECT_TRUE(app->openURL("tel://10086"));
    EXPECT_FALSE(app->openURL("no scheme"));
    // The refused string was not recorded after the accepted one.
    EXPECT_EQ(app->openedURLs().back(), "tel://10086");

    // The notification center outlives this test, and an observer left behind would write into a
    // destroyed log.
    for (auto t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
    app->setDelegate(nullptr);
    events = nullptr;
}

TEST(Device, ProximityPostsOnlyWhileMonitoring) {
    auto device = UIDevice::currentDevice();
    int posts = 0;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        UIDeviceProximityStateDidChangeNotification, nullptr, nullptr, [&](const platform::Notification&) { ++posts; });
    // Without monitoring the value is dropped: the state stays false and nothing is posted.
    device->setProximityState(true);
    EXPECT_FALSE(device->proximityState());
    device->setProximityMonitoringEnabled(true);
    device->setProximityState(true);
    // Repeating the current value is not a change, so these three calls make two posts, one for
    // true and one for false.
    device->setProximityState(true);
    device->setProximityState(false);
    EXPECT_EQ(posts, 2);
    device->setProximityMonitoringEnabled(false);

    // Without the sensor monitoring cannot be turned on.
    device->setHasProximitySensor(false);
    device->setProximityMonitoringEnabled(true);
    EXPECT_FALSE(device->isProximityMonitoringEnabled());
    // Monitoring stayed off, so this is dropped like the first call and the count remains two.
    device->setProximityState(true);
    EXPECT_EQ(posts, 2);
    // The current device is shared, so the sensor is given back for whatever test runs next.
    device->setHasProximitySensor(true);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}
