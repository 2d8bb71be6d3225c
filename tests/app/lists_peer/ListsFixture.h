#pragma once
// The kit's list screens against both local services: ann is this process's chat engine,
// signed in to the messaging service; bob is the chat engine of a member process; both are
// members of the app server, which answers the look-ups. Every test starts with no cached chat
// users and no stored conversations. Header of the lists_peer suite.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/MessagingSignIn.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "app/chatkit/KitFixtures.h"
#include "peers/appserver/AppServer.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/testing/Driver.h"
#include "base/AppSettings.h"
#include "session/DatabaseManager.h"
#include "support/AppPeers.h"
#include "support/AppSettingsFile.h"

namespace liststest {

using namespace std::chrono_literals;
using platform::Value;

inline constexpr const char* kAnn = "13800138001";  // this process, signed in
inline constexpr const char* kBob = "13900139002";  // the member process
inline constexpr const char* kCid = "13700137003";  // known to the app server only
inline constexpr const char* kNoNick = "13600136004";  // a member without a nickname
inline constexpr const char* kDee = "13500135005";
inline constexpr const char* kPassword = "secret99";

// The messaging user name of a member of the build's store.
inline std::string messagingName(const std::string& phone) { return phone + kqtest::kTestStoreId; }

// The reviewed pictures of this suite's screens.
inline std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }

class ListsPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The application's own resources: its string tables, pictures and database template.
        kit_ = new kit::KitApp(true);
        ASSERT_TRUE(platform::Bundle::mainBundle()->pathForResource("MyDatabase", "sqlite"));
        peers_ = new kqtest::AppPeers("kit-lists");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        ASSERT_TRUE(server().createMember(kAnn, kPassword, kqtest::kTestStoreId, "Ann"));
        ASSERT_TRUE(server().createMember(kBob, kPassword, kqtest::kTestStoreId, "Bob"));
        ASSERT_TRUE(server().setAvatar(kBob, "bob.png"));
        ASSERT_TRUE(server().createMember(kCid, kPassword, kqtest::kTestStoreId, "Cid"));
        ASSERT_TRUE(server().createMember(kNoNick, kPassword, kqtest::kTestStoreId));
        ASSERT_TRUE(server().createMember(kDee, kPassword, kqtest::kTestStoreId, "Dee"));
        bob_ = new peers::MemberProcess();
        ASSERT_TRUE(bob_->start(peers::MemberProcess::argumentsFor(peers_->messaging(), kqtest::kTestMessagingAppKey,
                                                                   (peers_->folder() / "bob").string())));
        ASSERT_EQ(bob_->call("login " + messagingName(kBob) + " " + kPassword, "login"), "login ok");
    }
    static void TearDownTestSuite() {
        delete bob_;
        delete peers_;
        delete kit_;
    }

    void SetUp() override {
        AppSettings::setFilePath(peers_->settingsPath());
        // Signed requests carry the clock's second, which the server checks against its own.
        kit_->app().clock().setSecondsSince1970(static_cast<double>(std::time(nullptr)));
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject("username", Value(kAnn));
        defaults.setObject("doublestoreid", Value("77"));
        defaults.setObject("is_store", Value(false));
        for (const char* member : {kAnn, kBob, kCid, kNoNick, kDee}) DatabaseManager::defaultManager()->deleteVelkUserInfoWithID(std::string(member));
        ASSERT_TRUE(signIn());
        chat()->removeAllConversationsWithDeleteMessages(true, false);
        server().clearRequests();
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    }
    void TearDown() override {
        // Signing off waits on the clock, which only moves when the test moves it.
        kqtest::signOffMessaging(drv);
        DXDBManager::closeTessavoDatabase();
        AppSettings::setFilePath("");
    }

    static bool signIn() { return kqtest::signInToMessaging(peers_->messaging(), messagingName(kAnn), kPassword); }

    static std::shared_ptr<KQChatManager> chat() { return TessaVo::sharedInstance()->chatManager(); }
    static peers::AppServer& server() { return peers_->server(); }
    static peers::MemberProcess& bob() { return *bob_; }

    // Bob sends ann a text; true once the service has taken it.
    static bool bobSends(const std::string& text) {
        const auto n = bob().lines().size();
        if (!bob().command("send " + messagingName(kAnn) + " " + text)) return false;
        return bob().expect("sent ", n).has_value();
    }
    static std::size_t lookupsOf(const std::string& member) {
        std::size_t n = 0;
        for (const auto& r : server().requests())
            n += r["op"] == "get_member_infopro" && r["query"]["member_name_by"] == member;
        return n;
    }
    static std::vector<QQCallHistoryModel> cached(const std::string& member) {
        return DatabaseManager::defaultManager()->selectVelkUserInfoWithID(member);
    }
    static std::string avatarOf(const std::string& file) {
        return AppSettings::current()->serverRoot() + "data/upload/mobile/useravatar/" + file;
    }
    // Runs the main loop until the condition holds (30 s of real time at most).
    bool until(const std::function<bool()>& condition) { return drv.waitUntil(condition, 30s); }

    static kit::KitApp* kit_;
    static kqtest::AppPeers* peers_;
    static peers::MemberProcess* bob_;
    ui::test::Driver drv{kit_->app()};
};

inline kit::KitApp* ListsPeer::kit_ = nullptr;
inline kqtest::AppPeers* ListsPeer::peers_ = nullptr;
inline peers::MemberProcess* ListsPeer::bob_ = nullptr;

}  // namespace liststest
