// The launched app against the local services: the platform hands the app its push token at
// launch, the messaging service registers it, and a sign-in through the sign-in screen binds
// it to the member under the configured notifier, with no notice; a binding the service
// refuses shows the notice.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/ClockSteps.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQPushManager/KQPushManager.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/database/DXDBManager.h"
#include "base/AppSettings.h"
#include "peers/appserver/AppServer.h"
#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UITabBarController.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/Driver.h"
#include "shell/AppDelegate.h"
#include "shell/ShellScenes.h"
#include "support/AppPeers.h"
#include "support/AppSettingsFile.h"

namespace push_binding_peer {

using namespace std::chrono_literals;
using platform::Value;

constexpr const char* kPhone = "13800138021";
constexpr const char* kPassword = "secret99";
constexpr const char* kNotifier = "tessavo-test-push";

// The binding results the push manager reports, in order.
class BindRecorder : public KQPushManagerDelegate {
public:
    void didBindDeviceWithError(std::shared_ptr<KQError> error) override { results.push_back(error); }
    bool respondsTo(std::string_view event) const override {
        return event == KQPushManagerDelegateDevice::kDidBindDeviceWithError;
    }
    std::vector<std::shared_ptr<KQError>> results;
};

class PushBindingPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peers_ = new kqtest::AppPeers("push-binding");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        ASSERT_TRUE(peers_->server().createMember(kPhone, kPassword, kqtest::kTestStoreId, "Ann"));
    }
    static void TearDownTestSuite() {
        delete peers_;
        peers_ = nullptr;
    }

    void SetUp() override {
        // One installation for the suite, as a phone keeps its home between launches: the
        // messaging client registers a device once per process and reads the token back from
        // the user defaults.
        platform::Home::setRoot((peers_->folder() / "phone").string());
        platform::UserDefaults::resetStandardUserDefaults();
        auto& messaging = peers_->messaging();
        Value values = kqtest::testAppSettings(peers_->server().serverRoot());
        values["messagingServer"] = messaging.clientServerParams();
        values["messagingCAFile"] = messaging.caFile().string();
        values["apnsCertName"] = kNotifier;
        const std::string settings = app.home() + "/settings.plist";
        ASSERT_TRUE(kqtest::writeAppSettings(settings, values));
        AppSettings::setFilePath(settings);
        app.clock().setSecondsSince1970(platform::SystemClock().secondsSince1970());
        chat->saveAutoLoginEnabledToDB(false);
        KQConfigManager::shareManager()->setLoginInfo(Value::object());
        KQPushManager::sharedInstance()->addDelegate(recorder, nullptr);

        delegate = std::make_shared<AppDelegate>();
        ui::UIApplication::sharedApplication()->setDelegate(delegate);
        ui::UIApplication::sharedApplication()->launchWithOptions(Value::object());
    }

    void TearDown() override {
        EXPECT_TRUE(peers_->messaging().orderBindingRefusal(false));
        KQPushManager::sharedInstance()->removeDelegate(recorder.get());
        chat->removeDelegate(delegate.get());
        KQPushManager::sharedInstance()->removeDelegate(delegate.get());
        if (chat->loginState() != 0) {
            // Unbound at the sign-off, so the next test's member record starts without a device.
            bool done = false;
            chat->asyncLogoffWithUnbindDeviceToken(
                true, [&](const std::optional<Value>&, std::shared_ptr<KQError>) { done = true; },
                platform::DispatchQueue::main());
            EXPECT_TRUE(waitFor([&] { return done; }));
        }
        ui::UIApplication::sharedApplication()->setDelegate(nullptr);
        delegate->window()->setRootViewController(nullptr);
        DXDBManager::closeTessavoDatabase();
        AppSettings::setFilePath("");
    }

    // Runs the main loop, the manual clock stepping, until the condition holds (30 s at most).
    bool waitFor(const std::function<bool()>& condition) { return kqtest::stepClockUntil(drv, condition); }

    // The platform's token reached the messaging client, which registered it with the service
    // (once per process: a later launch here keeps the first registration's token); then the
    // member signs in through the sign-in screen and the binding is reported.
    void signInThroughTheScreen() {
        auto push = KQPushManager::sharedInstance();
        ASSERT_TRUE(waitFor([&] { return push->hasRegisteredDevice() && push->deviceToken().size() == 64; }))
            << "token '" << push->deviceToken() << "'";
        token = push->deviceToken();
        // The screen offers the phone of the last sign-in of this installation.
        for (const char* id : {"userName", "passWord"}) {
            auto field = std::dynamic_pointer_cast<ui::UITextField>(drv.find(id));
            ASSERT_TRUE(field) << id;
            field->setText("");
        }
        ASSERT_TRUE(drv.type("userName", kPhone));
        ASSERT_TRUE(drv.type("passWord", kPassword));
        ASSERT_TRUE(drv.tap("loginBtn"));
        ASSERT_TRUE(waitFor([&] {
            auto root = std::dynamic_pointer_cast<ui::UITabBarController>(delegate->window()->rootViewController());
            return root && root->storyboardIdentifier() == "Main";
        })) << "root " << (delegate->window()->rootViewController() ? delegate->window()->rootViewController()->storyboardIdentifier() : "none")
            << "; alert " << (drv.visibleAlert() ? drv.visibleAlert()->message : "none") << "; login state " << chat->loginState();
        ASSERT_TRUE(waitFor([&] { return !recorder->results.empty(); }));
        drv.settle();
    }

    static std::string messagingName() { return std::string(kPhone) + kqtest::kTestStoreId; }

    static kqtest::AppPeers* peers_;
    ui::test::App app{{.screen = {320, 568}, .scenes = app::registerAllScenes}};
    ui::test::Driver drv{app};
    std::shared_ptr<KQChatManager> chat = TessaVo::sharedInstance()->chatManager();
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<BindRecorder> recorder = std::make_shared<BindRecorder>();
    std::string token;  // the registered one
};

kqtest::AppPeers* PushBindingPeer::peers_ = nullptr;

TEST_F(PushBindingPeer, ASignInBindsTheDeviceUnderTheNotifierWithNoNotice) {
    signInThroughTheScreen();
    ASSERT_EQ(recorder->results.size(), 1u);
    EXPECT_FALSE(recorder->results[0]) << recorder->results[0]->description();
    const Value record = peers_->messaging().userRecord(kqtest::kTestMessagingAppKey, messagingName());
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record.value("device_token", ""), token);
    EXPECT_EQ(record.value("notifier_name", ""), kNotifier);
    EXPECT_FALSE(drv.visibleAlert().has_value()) << drv.visibleAlert()->message;
}

TEST_F(PushBindingPeer, ABindingTheServiceRefusesShowsTheNotice) {
    ASSERT_TRUE(peers_->messaging().orderBindingRefusal(true));
    signInThroughTheScreen();
    ASSERT_FALSE(recorder->results.empty());
    EXPECT_TRUE(recorder->results[0]);
    EXPECT_EQ(peers_->messaging().userRecord(kqtest::kTestMessagingAppKey, messagingName()).value("device_token", ""), "");
    ASSERT_TRUE(drv.visibleAlert().has_value());
    EXPECT_EQ(drv.visibleAlert()->message, "绑定推送设备失败");
}

}  // namespace push_binding_peer
