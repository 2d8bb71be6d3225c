/*
 * Runs three local servers and points the app's clients at them, so that a test drives the real
 * screens and reads the outcome from the screens, the toasts and the servers' own records. The
 * servers and the temporary settings file belong to the suite and are shared by its tests through
 * static pointers, while the UI app and its driver are new for each test. The servers start in
 * order of dependence, since the app server needs the addresses of the other two. Before each test
 * the request logs and faults are cleared and the clients are set up again. Afterwards the flow is
 * closed, messaging is signed off and the database is closed.
 */
#pragma once
// The accounts screens against their real peers, started once per suite program: the
// messaging service, the text-message service and the app server (which redeems the codes
// of password resets there and sets messaging passwords with the service's admin secret).
// Each test gets a fresh UI app whose clock starts at the real time (requests are signed with
// it), the SMS client registered with the service, and the messaging client pointed at the
// local service.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/MessagingSignIn.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "peers/appserver/AppServer.h"
#include "peers/messaging/MessagingService.h"
#include "peers/sms/SmsService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/SMSSDK.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITabBarController.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/SMSSDKUI.h"
#include "platform/ui/testing/Driver.h"
#include "base/AppSettings.h"
#include "shell/ShellScenes.h"
#include "support/AppSettingsFile.h"

namespace kqtest {

// The same pair goes to the text-message service, the settings file and the client's registration,
// so all three agree.
inline constexpr const char* kSmsAppKey = "sms-test-key";
inline constexpr const char* kSmsAppSecret = "sms-test-secret";

class AccountsPeer : public ::testing::Test {
protected:
    // The reviewed pictures of this suite's screens.
    static std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }
    // A failed check here returns early and leaves the later pointers null; SetUp then fails each
    // test instead of using them.
    static void SetUpTestSuite() {
        // The process id keeps programs that run at the same time out of each other's folder.
        folder_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                            ("accounts-peer-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*folder_);
        // The file is written twice: the app server is given its path before it starts, but the
        // server's own address is known only afterwards.
        ASSERT_TRUE(writeSettings(""));
        messaging_ = new peers::MessagingService();
        ASSERT_TRUE(messaging_->start()) << messaging_->lastError();
        sms_ = new peers::SmsService(peers::SmsServiceOptions{kSmsAppKey, kSmsAppSecret});
        ASSERT_TRUE(sms_->start()) << sms_->lastError();
        // These values are read from the two running services, so both must have started by now.
        peers::AppServerOptions options;
        options.settingsFile = settingsPath();
        options.messagingRestURL = "http://127.0.0.1:" + std::to_string(messaging_->httpPort());
        options.messagingAdminSecret = messaging_->adminSecret();
        options.smsServiceURL = sms_->serviceRoot();
        server_ = new peers::AppServer(options);
        ASSERT_TRUE(server_->start()) << server_->lastError();
        ASSERT_TRUE(writeSettings(server_->serverRoot()));
    }
    // The app server goes first because it was set up with the addresses of the other two.
    // Deleting a null pointer does nothing, so a start that stopped halfway is also cleaned up.
    static void TearDownTestSuite() {
        delete server_;
        delete sms_;
        delete messaging_;
        server_ = nullptr;
        sms_ = nullptr;
        messaging_ = nullptr;
        std::error_code ec;
        // With an error code passed in, a folder that cannot be removed does not throw and fail
        // the suite.
        std::filesystem::remove_all(*folder_, ec);
        delete folder_;
    }
    static std::string settingsPath() { return (*folder_ / "settings.plist").string(); }
    static bool writeSettings(const std::string& root) {
        platform::Value values = testAppSettings(root);
        values["smsAppKey"] = kSmsAppKey;
        values["smsAppSecret"] = kSmsAppSecret;
        return writeAppSettings(settingsPath(), values);
    }

    void SetUp() override {
        // server_ is created last, so when it is set the other two pointers are set as well. That
        // is why it alone is checked for null.
        ASSERT_TRUE(server_ && server_->isRunning() && sms_->isRunning() && messaging_->isRunning());
        AppSettings::setFilePath(settingsPath());
        // The servers outlive a test, so its log and faults would otherwise leak into the next
        // one. Members created on the app server are not removed here, which is why tests use
        // phone numbers of their own.
        server_->clearRequests();
        server_->clearFaults();
        sms_->clearRequests();
        sms_->clearFaults();
        app.clock().setSecondsSince1970(platform::SystemClock().secondsSince1970());
        platform::services::SMSSDK::registerApp(kSmsAppKey, kSmsAppSecret);
        platform::services::SMSSDK::setServiceRoot(sms_->serviceRoot());
        auto facade = TessaVo::sharedInstance();
        platform::Value params = messaging_->clientServerParams();
        params[TessaVo::kAppkey] = kTestMessagingAppKey;
        // A result here is an error; nothing returned means the client took the parameters.
        ASSERT_FALSE(facade->registerPrivateServerWithParams(params));
        XMPPManager::sharedInstance()->setTrustedCAFile(messaging_->caFile().string());
        KQConfigManager::shareManager()->setLoginInfo(platform::Value::object());
    }

    // The flow goes first, as its callback may refer to the test object. The sign-off needs the
    // driver and comes before the database is closed.
    void TearDown() override {
        ui::SMSSDKUI::discardFlow();
        EXPECT_TRUE(kqtest::signOffMessaging(drv));
        DXDBManager::closeTessavoDatabase();
        AppSettings::setFilePath("");
    }

    // The screen the member sees in the reset flow's window (null while it is closed).
    std::shared_ptr<ui::UIViewController> flowTop() const {
        auto window = ui::SMSSDKUI::flowWindow();
        auto c = window ? window->rootViewController() : nullptr;
        while (c) {
            // A presented controller covers the navigation stack below it, so it is followed
            // first. A navigation controller with nothing on its stack is returned itself.
            if (auto p = c->presentedViewController()) c = p;
            else if (auto nav = std::dynamic_pointer_cast<ui::UINavigationController>(c); nav && nav->topViewController())
                c = nav->topViewController();
            else break;
        }
        return c;
    }
    template <class T>
    std::shared_ptr<T> flowTopAs() const {
        // Null means either that the flow is closed or that another kind of screen is on top.
        return std::dynamic_pointer_cast<T>(flowTop());
    }

    // Comparing the whole list also catches a toast too many, which toastShown would let pass.
    std::vector<std::string> toastTexts() const {
        std::vector<std::string> texts;
        for (const auto& t : drv.toasts()) texts.push_back(t.text);
        return texts;
    }
    bool toastShown(const std::string& text) const {
        for (const auto& t : drv.toasts())
            if (t.text == text) return true;
        return false;
    }
    // Lets toasts go.
    void clearToasts() {
        // The form toasts start with 2 s left, so 2.5 s outlasts them. This moves the app's clock,
        // and any countdown with it.
        drv.advance(2.5);
        drv.settle();
    }

    static std::vector<std::string> routes() {
        std::vector<std::string> out;
        // Each request becomes "act/op", for example "login/register", in the order the server
        // logged them.
        for (const auto& r : server_->requests())
            out.push_back(r["act"].get<std::string>() + "/" + r["op"].get<std::string>());
        return out;
    }
    static long smsRequests(const std::string& route) {
        long n = 0;
        // Each comparison adds 1 or 0, and an entry without a route counts as an empty one.
        for (const auto& r : sms_->requests()) n += r.value("route", "") == route;
        return n;
    }

    bool showsMain() const {
        auto root = drv.root<ui::UITabBarController>();
        return root && root->storyboardIdentifier() == "Main";
    }

    static platform::UserDefaults& defaults() { return platform::UserDefaults::standardUserDefaults(); }

    // Snapshots are taken at this screen size, so the reference pictures depend on it. The app
    // must stay declared before the driver, which is built from it.
    ui::test::App app{{.screen = {320, 568}, .scenes = app::registerAllScenes}};
    ui::test::Driver drv{app};

    static std::filesystem::path* folder_;
    static peers::MessagingService* messaging_;
    static peers::SmsService* sms_;
    static peers::AppServer* server_;
};

// Being inline, these definitions can sit in a header that several test sources include.
inline std::filesystem::path* AccountsPeer::folder_ = nullptr;
inline peers::MessagingService* AccountsPeer::messaging_ = nullptr;
inline peers::SmsService* AccountsPeer::sms_ = nullptr;
inline peers::AppServer* AccountsPeer::server_ = nullptr;

}  // namespace kqtest
