// The application: state changes call the delegate, then post, in UIKit's order; the shared
// instance is also the platform's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"

using namespace ui;

namespace {

std::vector<std::string>* events = nullptr;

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
    static std::string state(const App& app) {
        const char* names[] = {"/active", "/inactive", "/background"};
        return names[app->applicationState()];
    }
};

}  // namespace

TEST(Application, StateChangesCallTheDelegateThenPostInUIKitOrder) {
    std::vector<std::string> log;
    events = &log;
    std::vector<platform::NotificationCenter::ObserverToken> tokens;
    for (const char* name : {UIApplicationDidFinishLaunchingNotification, UIApplicationWillResignActiveNotification,
                             UIApplicationDidEnterBackgroundNotification, UIApplicationWillEnterForegroundNotification,
                             UIApplicationDidBecomeActiveNotification, UIApplicationWillTerminateNotification})
        tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, nullptr, [&](const platform::Notification& n) { log.push_back(n.name); }));

    auto app = UIApplication::sharedApplication();
    auto delegate = std::make_shared<Delegate>();
    app->setDelegate(delegate);
    app->launchWithOptions(platform::Value::object());
    app->enterBackground();
    app->enterBackground();  // already there: nothing
    app->enterForeground();
    app->terminate();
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
    EXPECT_EQ(platform::UIApplication::sharedApplication().get(), static_cast<platform::UIApplication*>(app.get()));
    EXPECT_TRUE(app->openURL("tel://10086"));
    EXPECT_FALSE(app->openURL("no scheme"));
    EXPECT_EQ(app->openedURLs().back(), "tel://10086");

    for (auto t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
    app->setDelegate(nullptr);
    events = nullptr;
}

TEST(Device, ProximityPostsOnlyWhileMonitoring) {
    auto device = UIDevice::currentDevice();
    int posts = 0;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        UIDeviceProximityStateDidChangeNotification, nullptr, nullptr, [&](const platform::Notification&) { ++posts; });
    device->setProximityState(true);
    EXPECT_FALSE(device->proximityState());
    device->setProximityMonitoringEnabled(true);
    device->setProximityState(true);
    device->setProximityState(true);
    device->setProximityState(false);
    EXPECT_EQ(posts, 2);
    device->setProximityMonitoringEnabled(false);

    // Without the sensor monitoring cannot be turned on.
    device->setHasProximitySensor(false);
    device->setProximityMonitoringEnabled(true);
    EXPECT_FALSE(device->isProximityMonitoringEnabled());
    device->setProximityState(true);
    EXPECT_EQ(posts, 2);
    device->setHasProximitySensor(true);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}
