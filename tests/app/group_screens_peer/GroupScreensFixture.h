#pragma once
// The app's group screens against the local services: ann is this process's chat engine,
// signed in to the messaging service; bob and carol are member processes and ann's buddies.
// Header of the group_screens_peer suite.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "app/MessagingSignIn.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "app/chatkit/KitFixtures.h"
#include "base/AppSettings.h"
#include "chat/RealtimeSearchUtil.h"
#include "peers/appserver/AppServer.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"
#include "support/AppPeers.h"
#include "support/AppSettingsFile.h"

namespace groupscreens {

using namespace std::chrono_literals;
using platform::Value;

inline constexpr const char* kAnn = "13800138001";    // this process, signed in
inline constexpr const char* kBob = "13900139002";    // a member process
inline constexpr const char* kCarol = "13700137003";  // a member process
inline constexpr const char* kPassword = "secret99";

inline std::string messagingName(const std::string& phone) { return phone + kqtest::kTestStoreId; }
inline std::string annName() { return messagingName(kAnn); }
inline std::string bobName() { return messagingName(kBob); }
inline std::string carolName() { return messagingName(kCarol); }
inline std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }
inline std::string text(const char* key) { return platform::Bundle::mainBundle()->localizedStringForKey(key, "", ""); }

class GroupScreensPeer : public ::testing::Test {
protected:
    // The services and members start once for the whole program, shared by every fixture.
    static void SetUpTestSuite() {
        if (kit_) return;
        ::testing::AddGlobalTestEnvironment(new Cleanup);
        kit_ = new kit::KitApp(true);
        peers_ = new kqtest::AppPeers("group-screens");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        ASSERT_TRUE(server().createMember(kAnn, kPassword, kqtest::kTestStoreId, "Ann"));
        ASSERT_TRUE(server().createMember(kBob, kPassword, kqtest::kTestStoreId, "Bob"));
        ASSERT_TRUE(server().createMember(kCarol, kPassword, kqtest::kTestStoreId, "Carol"));
        bob_ = startMember("bob", bobName());
        carol_ = startMember("carol", carolName());
    }
    static peers::MemberProcess* startMember(const std::string& folder, const std::string& name) {
        auto* member = new peers::MemberProcess();
        EXPECT_TRUE(member->start(peers::MemberProcess::argumentsFor(peers_->messaging(), kqtest::kTestMessagingAppKey,
                                                                     (peers_->folder() / folder).string())));
        EXPECT_EQ(member->call("login " + name + " " + kPassword, "login"), "login ok");
        return member;
    }
    struct Cleanup : ::testing::Environment {
        void TearDown() override {
            delete carol_;
            delete bob_;
            delete peers_;
            delete kit_;
        }
    };

    void SetUp() override {
        AppSettings::setFilePath(peers_->settingsPath());
        kit_->app().clock().setSecondsSince1970(static_cast<double>(std::time(nullptr)));
        platform::UserDefaults::standardUserDefaults().setObject("username", Value(kAnn));
        ASSERT_TRUE(signIn());
        session = AppSession::make();
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    }
    void TearDown() override {
        // A pop-up a test left up would take the next test's touches.
        ui::UIAlertView::discardAll();
        ui::UIActionSheet::discardAll();
        // Hints go by themselves after 2 seconds: none is left over the next test's pictures.
        drv.advance(3);
        drv.setRoot(nullptr);
        drv.settle();
        kqtest::signOffMessaging(drv);
        DXDBManager::closeTessavoDatabase();
        AppSettings::setFilePath("");
    }

    static bool signIn() { return kqtest::signInToMessaging(peers_->messaging(), annName(), kPassword); }

    static bool isBuddy(const std::string& name) {
        for (const auto& b : chat()->buddyList())
            if (b->username() == name && b->followState() != KQBuddyFollowStateNone) return true;
        return false;
    }
    // Ann asks each member to be her buddy and the member accepts; true once ann holds them all.
    bool befriend() {
        // Once accepted, the buddies come back with ann's roster at each sign-in.
        if (befriended_) return drv.waitUntil([&] { return isBuddy(bobName()) && isBuddy(carolName()); }, 30s);
        befriended_ = true;
        for (auto [member, name] : {std::pair{bob_, bobName()}, std::pair{carol_, carolName()}}) {
            if (isBuddy(name)) continue;
            const std::size_t from = member->lines().size();
            std::shared_ptr<KQError> error;
            if (!chat()->addBuddy(name, "hi", &error) || error) return false;
            if (!member->expect("buddy-request " + annName() + " hi", from, 30s)) return false;
            if (member->call("buddy-accept " + annName(), "buddy-accept ") != "buddy-accept ok") return false;
        }
        return drv.waitUntil([&] { return isBuddy(bobName()) && isBuddy(carolName()); }, 30s);
    }

    // Every search typed so far has run and its results have reached the screen.
    void searchesDone() {
        RealtimeSearchUtil::currentUtil().searchQueue()->sync([] {});
        drv.settle();
    }

    static std::shared_ptr<KQChatManager> chat() { return TessaVo::sharedInstance()->chatManager(); }
    static peers::AppServer& server() { return peers_->server(); }

    static kit::KitApp* kit_;
    static kqtest::AppPeers* peers_;
    static peers::MemberProcess* bob_;
    static peers::MemberProcess* carol_;
    static inline bool befriended_ = false;
    std::shared_ptr<AppSession> session;
    ui::test::Driver drv{kit_->app()};
};

inline kit::KitApp* GroupScreensPeer::kit_ = nullptr;
inline kqtest::AppPeers* GroupScreensPeer::peers_ = nullptr;
inline peers::MemberProcess* GroupScreensPeer::bob_ = nullptr;
inline peers::MemberProcess* GroupScreensPeer::carol_ = nullptr;

}  // namespace groupscreens
