// The launch sequence on a test app: the first root by the stored automatic sign-in setting,
// the order of the steps as the app's scenes and the outside services' stand-ins see them,
// and the registrations. The messaging client is pointed at a closed loopback port.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "TessaVo.h"
#include "peers/messaging/LoopbackSocket.h"
#include "phone/LaunchScreenController.h"
#include "platform/services/ServiceCallLog.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UITabBarController.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/Driver.h"
#include "shell/AppDelegate.h"
#include "base/AppSettings.h"
#include "shell/ShellScenes.h"
#include "support/AppSettingsFile.h"

namespace {

using platform::Value;
using platform::services::ServiceCallLog;

// Tests use positions in this list, not just its contents: the older-system test replaces entry 3,
// and the argument checks read calls 0, 1, 2 and 4. A step added in the middle shifts those
// indexes, so they have to change with it.
const std::vector<std::string> kServiceOrder = {
    "WXApi.registerApp",
    "SMSSDK.registerApp",
    "ShareSDK.registerApp",
    "JPUSHService.registerForRemoteNotificationConfig",
    "JPUSHService.setupWithOption",
    "JPUSHService.registrationIDCompletionHandler",
};

class Launch : public ::testing::Test {
protected:
    // A failed assertion in here skips the test body but still runs TearDown, which therefore has
    // to cope with a delegate that was never made.
    void SetUp() override {
        // Both servers sit on a closed loopback port: no name is looked up, so no resolver
        // thread outlives the test.
        const int closed = peers::freeLoopbackPorts(1).at(0);
        Value values = kqtest::testAppSettings("http://127.0.0.1:" + std::to_string(closed) + "/");
        values["messagingServer"] = Value{{TessaVo::kApiAddress, "127.0.0.1:" + std::to_string(closed)},
                                          {TessaVo::kImAddress, "127.0.0.1"},
                                          {TessaVo::kImPort, std::to_string(closed)},
                                          {TessaVo::kChatDomain, "tessavo.test"},
                                          {TessaVo::kConfigUseHttps, false}};
        values["wechatAppId"] = "wx1234";
        values["wechatAppSecret"] = "wechat-secret";
        values["smsAppKey"] = "sms-key";
        values["smsAppSecret"] = "sms-secret";
        values["weiboAppSecret"] = "weibo-secret";
        values["pushAppKey"] = "push-key";
        settings = app.home() + "/settings.plist";
        ASSERT_TRUE(kqtest::writeAppSettings(settings, values));
        // The path is switched only once the file has been written, so settings read from here on
        // come from a complete file.
        AppSettings::setFilePath(settings);
        // The log is static and outlives a test. Without clearing it, the comparisons of all
        // recorded names would also see the calls of an earlier launch.
        ServiceCallLog::clear();
        chat->saveAutoLoginEnabledToDB(false);
        // The current device is shared too. TearDown does not restore the version, so this line is
        // what undoes the "9.3" of the older-system test.
        ui::UIDevice::currentDevice()->setSystemVersion("12.0");
    }
    void TearDown() override {
        // The observers capture locals of the test body by reference. Those are gone by now, so
        // the observer goes first, before any other step of the clean-up.
        ServiceCallLog::setObserver(nullptr);
        // The chat manager comes from a shared instance and registers the delegate during launch.
        // It is taken out here, while the fixture still holds the object, so the count the next
        // test starts from does not grow.
        chat->removeDelegate(delegate.get());
        chat->saveAutoLoginEnabledToDB(false);
        // The delegate is null when SetUp failed before a launch.
        if (delegate) delegate->window()->setRootViewController(nullptr);
        AppSettings::setFilePath("");
    }

    // Runs the whole launch synchronously, up to and including the step of becoming active, so
    // callers can check the results as soon as it returns. The delegate is stored in the fixture
    // before the launch starts because observers read it while the launch is still running.
    void launch(const Value& options = Value::object()) {
        delegate = std::make_shared<AppDelegate>();
        auto application = ui::UIApplication::sharedApplication();
        application->setDelegate(delegate);
        application->launchWithOptions(options);
        application->setDelegate(nullptr);
    }

    // Valid only after launch(), as the delegate is null until then.
    std::shared_ptr<ui::UIViewController> root() const { return delegate->window()->rootViewController(); }

    // The scene is built here from now on, noting the moment in `order` first.
    void noteScene(const std::string& storyboard, const std::string& identifier) {
        // The builder is copied before the same storyboard and identifier are registered again.
        // The wrapper then calls the earlier builder and not itself. The scene must already be
        // registered, since the result is dereferenced unchecked. The wrapper also captures the
        // fixture, so it must not run after the fixture is gone.
        const auto original = *ui::SceneRegistry::shared().findScene(storyboard, identifier);
        ui::SceneRegistry::shared().scene(storyboard, identifier, [this, original, identifier] {
            order.push_back(identifier + " made; delegates " + std::to_string(chat->delegates()->count()) +
                            "; bar look " + (barLookSet() ? "set" : "unset"));
            return original();
        });
    }

    // The appearance values are looked up by the address of the setter that recorded them. A value
    // for the bar tint colour is taken as the sign that the launch has styled the bars.
    static bool barLookSet() {
        return ui::UINavigationBar::appearance().value(&ui::UINavigationBar::setBarTintColor).has_value();
    }

    // Declared first, so it is built before the driver that takes it and before the chat manager
    // is fetched, and is destroyed after them.
    ui::test::App app{{.scenes = app::registerAllScenes}};
    ui::test::Driver drv{app};
    std::shared_ptr<KQChatManager> chat = TessaVo::sharedInstance()->chatManager();
    std::shared_ptr<AppDelegate> delegate;
    std::string settings;
    std::vector<std::string> order;
};

TEST_F(Launch, WithoutAutomaticSignInTheSignInScreenComesFirstThenTheRegistrations) {
    noteScene("Login", "Login");
    // The shared chat manager may already have delegates, so the test counts relative to this
    // number.
    const auto before = chat->delegates()->count();
    ServiceCallLog::setObserver([&](const platform::services::ServiceCall& call) {
        // A size of one means that only the sign-in scene has been noted, so this state line goes
        // in once, just before the first service name. If a service were called before the scene
        // was built, the entries would land in another order and the comparison would fail.
        if (order.size() == 1)
            order.push_back("first service; delegates " + std::to_string(chat->delegates()->count()) + "; bar look " +
                            (barLookSet() ? "set" : "unset") + "; key window " +
                            (ui::UIApplication::sharedApplication()->keyWindow() == delegate->window() ? "ours" : "other"));
        order.push_back(call.name);
    });
    launch();
    const std::string n = std::to_string(before), n1 = std::to_string(before + 1);
    // With no delegates beforehand, the entries read "delegates 0" for the scene and "delegates 1"
    // for the first service: the delegate is registered between the two. The six service names
    // follow, eight entries in all.
    std::vector<std::string> expected = {"Login made; delegates " + n + "; bar look unset",
                                         "first service; delegates " + n1 + "; bar look set; key window ours"};
    expected.insert(expected.end(), kServiceOrder.begin(), kServiceOrder.end());
    EXPECT_EQ(order, expected);
    EXPECT_EQ(root()->storyboardIdentifier(), "Login");
    EXPECT_TRUE(delegate->enterAction());
    EXPECT_FALSE(delegate->isLaunchedByNotification());
    EXPECT_EQ(delegate->connectionState(), 0u);
    EXPECT_TRUE(delegate->getCount());
    EXPECT_TRUE(delegate->DManager());
    EXPECT_TRUE(chat->isAutoFetchBuddyList());

    // The look of navigation bars made from now on.
    auto bar = ui::makeView<ui::UINavigationBar>(ui::CGRectMake(0, 0, 320, 44));
    EXPECT_EQ(bar->barTintColor(), ui::UIColor::whiteColor());
    EXPECT_EQ(bar->tintColor(), ui::UIColor::blackColor());
    EXPECT_EQ(bar->titleTextAttributes().font, ui::UIFont::systemFontOfSize(21));
    EXPECT_EQ(bar->titleTextAttributes().foregroundColor, ui::UIColor::blackColor());
    EXPECT_TRUE(bar->shadowImage());

    // Registering again keeps a single registration of the delegate.
    delegate->addTessaVoSDK(nullptr, Value::object());
    EXPECT_EQ(chat->delegates()->count(), before + 1);
}

TEST_F(Launch, StoredAutomaticSignInShowsTheLaunchAdvertisementThenMain) {
    // SetUp has stored false, so this has to come after it and before the launch that reads the
    // setting.
    chat->saveAutoLoginEnabledToDB(true);
    noteScene("Login", "Login");
    launch();
    EXPECT_TRUE(std::dynamic_pointer_cast<LaunchScreenController>(root()));
    EXPECT_TRUE(order.empty());  // no sign-in screen was made
    EXPECT_EQ(ServiceCallLog::names(), kServiceOrder);  // the rest of the launch is the same
    // The advertisement's picture request fails (closed port): it shows until its time is up.
    drv.advance(LaunchScreenController::kShowSeconds);
    ASSERT_TRUE(std::dynamic_pointer_cast<ui::UITabBarController>(root()));
    EXPECT_EQ(root()->storyboardIdentifier(), "Main");
}

TEST_F(Launch, LaunchByNotificationOnAnOlderSystem) {
    ui::UIDevice::currentDevice()->setSystemVersion("9.3");
    const Value options{{AppDelegate::kRemoteNotificationLaunchKey, Value{{"aps", Value{{"alert", "hi"}}}}}};
    // The flag holds while launching; becoming active right after clears it again.
    std::optional<bool> flagDuringLaunch;
    // The flag is sampled inside the launch because it is already false again when launch()
    // returns. The optional stays empty if the push set-up is never reached, which tells that case
    // apart from a flag that was false.
    ServiceCallLog::setObserver([&](const platform::services::ServiceCall& call) {
        if (call.name == "JPUSHService.setupWithOption") flagDuringLaunch = delegate->isLaunchedByNotification();
    });
    launch(options);
    EXPECT_EQ(flagDuringLaunch, std::optional<bool>(true));
    EXPECT_FALSE(delegate->isLaunchedByNotification());
    EXPECT_EQ(root()->storyboardIdentifier(), "Login");
    auto expected = kServiceOrder;
    // Only the registration call differs on the older system; the other five names and their order
    // stay.
    expected[3] = "JPUSHService.registerForRemoteNotificationTypes";
    EXPECT_EQ(ServiceCallLog::names(), expected);
    // Entry 4 is the push set-up, which receives the launch options whole, with the nested
    // notification.
    EXPECT_EQ(ServiceCallLog::calls()[4].arguments["launchOptions"], options);
}

TEST_F(Launch, OutsideServicesGetTheirConfiguredCredentialsAndNoSecretIsRecorded) {
    launch();
    const auto calls = ServiceCallLog::calls();
    // Fatal on purpose, as the lines below index into the calls without checking.
    ASSERT_EQ(calls.size(), kServiceOrder.size());
    EXPECT_EQ(calls[0].arguments, (Value{{"appId", "wx1234"}}));
    // The log shows "(set)" where a secret was given, so a configured secret can be checked
    // without being recorded.
    EXPECT_EQ(calls[1].arguments, (Value{{"appKey", "sms-key"}, {"appSecret", "(set)"}}));
    const Value& share = calls[2].arguments;
    EXPECT_EQ(share["activePlatforms"], (Value{1, 22, 23, 21, 18, 24, 6}));
    // Keyed by the platform number as text. Active platforms with no connector are still listed,
    // with an empty name.
    EXPECT_EQ(share["connectors"], (Value{{"1", "WeiboSDK"}, {"22", ""}, {"23", "WXApi"}, {"21", ""}, {"18", ""},
                                          {"24", ""}, {"6", "QQApiInterface+TencentOAuth"}}));
    EXPECT_EQ(share["configurations"]["1"]["appSecret"], "(set)");
    EXPECT_EQ(share["configurations"]["1"]["authType"], "both");
    EXPECT_TRUE(share["configurations"]["6"].is_null());
    const Value& push = calls[4].arguments;
    EXPECT_EQ(push["appKey"], "(set)");
    EXPECT_EQ(push["channel"], "Publish channel");
    EXPECT_EQ(push["apsForProduction"], false);
    // 36 characters is the length of a UUID in text form: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(push["advertisingIdentifier"].get<std::string>().size(), 36u);
    // The arguments are searched as dumped text, so a secret is found at whatever depth it is
    // nested.
    for (const auto& call : calls)
        for (const char* secret : {"wechat-secret", "sms-secret", "weibo-secret", "push-key"})
            EXPECT_EQ(call.arguments.dump().find(secret), std::string::npos) << call.name;

    // These cases ask the delegate directly, past the log, so the real WeChat secret appears in
    // the answer for 997. They also separate two kinds of empty answer: 50 has no connector but
    // still a configuration, while 2 has neither and gives null.
    struct Case {
        int platform;
        const char* connector;
        Value configuration;
    } cases[] = {
        {998, "QQApiInterface+TencentOAuth", Value{{"appId", ""}, {"appKey", ""}, {"authType", "both"}}},
        {997, "WXApi", Value{{"appId", "wx1234"}, {"appSecret", "wechat-secret"}}},
        {50, "", Value{{"appId", ""}}},
        {2, "", Value()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppDelegate::shareConnector(c.platform), c.connector) << c.platform;
        EXPECT_EQ(AppDelegate::shareConfiguration(c.platform), c.configuration) << c.platform;
    }
}

}  // namespace
