#pragma once
// The member's own screens against both local services: two members of the build's store,
// the first signed in (its member record in user defaults), a fresh app for each test with
// the main tab screen at the root. Header of the me_peer suite.
#include <gtest/gtest.h>

#include <filesystem>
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
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UITabBarController.h"
#include "platform/ui/testing/Driver.h"
#include "base/AppSettings.h"
#include "session/AppSession.h"
#include "shell/ShellScenes.h"
#include "support/AppPeers.h"
#include "support/AppSettingsFile.h"

namespace metest {

using namespace std::chrono_literals;
using platform::Value;

inline constexpr const char* kAnn = "13800138001";  // signed in
inline constexpr const char* kBob = "13900139002";
inline constexpr const char* kPassword = "secret99";

class MemberCornerPeer : public ::testing::Test {
protected:
    // The reviewed pictures of this suite's screens.
    static std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }
    static void SetUpTestSuite() {
        peers_ = new kqtest::AppPeers("member-corner");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        ASSERT_TRUE(peers_->server().createMember(kAnn, kPassword, kqtest::kTestStoreId, "Ann"));
        ASSERT_TRUE(peers_->server().createMember(kBob, kPassword, kqtest::kTestStoreId, "Bob"));
    }
    static void TearDownTestSuite() {
        delete peers_;
        peers_ = nullptr;
    }

    static peers::AppServer& server() { return peers_->server(); }
    static peers::MessagingService& messaging() { return peers_->messaging(); }
    static platform::UserDefaults& defaults() { return platform::UserDefaults::standardUserDefaults(); }
    static std::string memberId(const std::string& name) {
        return std::to_string(server().member(name)["member_id"].get<long long>());
    }
    // The messaging user name of a member of the build's store.
    static std::string messagingName(const std::string& phone) { return phone + kqtest::kTestStoreId; }

    void SetUp() override {
        ASSERT_TRUE(server().isRunning());
        AppSettings::setFilePath(peers_->settingsPath());
        server().clearRequests();
        server().clearFaults();
        // Time-stamps and certificates are checked against the clock: it starts at the real one.
        app.clock().setSecondsSince1970(platform::SystemClock().secondsSince1970());
        signInRecord(kAnn);
        // Pictures of the screens, kept beside the test program for people to look at.
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    }

    void TearDown() override {
        server().clearFaults();
        kqtest::signOffMessaging(drv);
        DXDBManager::closeTessavoDatabase();
        AppSettings::setFilePath("");
    }

    // The session the screens a test opens itself are made with.
    static std::shared_ptr<AppSession> session() { return AppSession::make(); }

    // The member record a sign-in leaves.
    void signInRecord(const std::string& phone) {
        defaults().setObject("username", phone);
        defaults().setObject("doublestoreid", kqtest::kTestStoreId);
        defaults().setObject("member_id", memberId(phone));
        defaults().setObject("is_store", false);
    }

    // Signs the member in to the messaging service as the sign-in screen does.
    bool signInMessaging(const std::string& phone) {
        auto facade = TessaVo::sharedInstance();
        Value params = messaging().clientServerParams();
        params[TessaVo::kAppkey] = kqtest::kTestMessagingAppKey;
        if (facade->registerPrivateServerWithParams(params)) return false;
        XMPPManager::sharedInstance()->setTrustedCAFile(messaging().caFile().string());
        KQConfigManager::shareManager()->setLoginInfo(Value::object());
        std::shared_ptr<KQError> error;
        const auto info = facade->chatManager()->loginWithUsername(messagingName(phone), kPassword, &error);
        if (error) ADD_FAILURE() << error->description();
        return info && !error;
    }

    // The main tab screen with the me tab selected.
    void showMeTab() {
        drv.setRoot(ui::UIStoryboard::storyboardWithName("Main")->instantiateViewControllerWithIdentifier("Main"));
        ASSERT_TRUE(drv.tapTab(3));
        drv.settle();
    }

    // Requests that reached the server as "act/op".
    static std::vector<std::string> routes() {
        std::vector<std::string> out;
        for (const auto& r : server().requests()) out.push_back(r["act"].get<std::string>() + "/" + r["op"].get<std::string>());
        return out;
    }
    static std::size_t count(const std::string& route) {
        std::size_t n = 0;
        for (const auto& r : routes()) n += r == route;
        return n;
    }
    // The last request of the route; null when none.
    static Value lastRequest(const std::string& route) {
        Value last;
        for (const auto& r : server().requests())
            if (r["act"].get<std::string>() + "/" + r["op"].get<std::string>() == route) last = r;
        return last;
    }

    std::vector<std::string> hintTexts() const {
        std::vector<std::string> out;
        for (const auto& h : drv.hints()) out.push_back(h.text);
        return out;
    }
    bool hintShows(const std::string& text) const {
        for (const auto& h : drv.hints())
            if (h.text == text) return true;
        return false;
    }

    // A picture file of one colour (w × h points, scale 1) in the app's tmp.
    std::string pictureFile(const std::string& name, double w, double h, const ui::UIColor& colour) {
        ui::UIGraphicsBeginImageContextWithOptions(ui::CGSize{w, h}, true, 1);
        ui::CGContextSetFillColorWithColor(ui::UIGraphicsGetCurrentContext(), colour);
        ui::CGContextFillRect(ui::UIGraphicsGetCurrentContext(), ui::CGRectMake(0, 0, w, h));
        auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
        ui::UIGraphicsEndImageContext();
        const std::string path = app.home() + "/" + name + ".png";
        EXPECT_TRUE(platform::writeFileAtomically(path, ui::UIImagePNGRepresentation(image)));
        return path;
    }

    ui::test::App app{{.screen = {320, 568}, .scenes = app::registerAllScenes}};
    ui::test::Driver drv{app};
    static kqtest::AppPeers* peers_;
};

inline kqtest::AppPeers* MemberCornerPeer::peers_ = nullptr;

}  // namespace metest
