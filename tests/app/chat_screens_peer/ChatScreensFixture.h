/*
 * Sets the stage that the chat screen suites share. One app, one set of local services and one
 * member process live in static pointers for a whole suite, while the driver and the sign-in are
 * renewed for each test. SetUpTestSuite registers both accounts before bob logs in; SetUp then
 * signs ann in and clears what an earlier test left in the stores and singletons. Test bodies
 * bring in messages by two routes: store writes straight into ann's database, while bobSends goes
 * through the messaging service and arrives later, so its effect has to be awaited with until.
 */
#pragma once
// The app's conversation list, chat screen and robot screens against the local services: ann
// is this process's chat engine, signed in to the messaging service; bob is the chat engine of
// a member process. Every test starts with no stored conversations and no known robots.
// Header of the chat_screens_peer suite.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/MessagingSignIn.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "app/chatkit/KitFixtures.h"
#include "chat/RobotManager.h"
#include "peers/appserver/AppServer.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/testing/Driver.h"
#include "base/AppSettings.h"
#include "session/AppSession.h"
#include "session/DatabaseManager.h"
#include "support/AppPeers.h"
#include "support/AppSettingsFile.h"

namespace chatscreens {

using namespace std::chrono_literals;
using platform::Value;

inline constexpr const char* kAnn = "13800138001";  // this process, signed in
inline constexpr const char* kBob = "13900139002";  // the member process
inline constexpr const char* kPassword = "secret99";

// An account's messaging name is the phone number followed directly by the store id, with no
// separator. createMember takes the two parts separately, while logins and chatters use the joined
// form.
inline std::string messagingName(const std::string& phone) { return phone + kqtest::kTestStoreId; }
inline std::string annName() { return messagingName(kAnn); }
inline std::string bobName() { return messagingName(kBob); }

// Taken from __FILE__, so the references are found beside this header, whereas the snapshots go to
// a folder under the working directory.
inline std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }

// A derived fixture that declares its own SetUpTestSuite or SetUp hides or overrides these and
// must call them first, because the static pointers and the sign-in come from here.
class ChatScreensPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kit_ = new kit::KitApp(true);
        ASSERT_TRUE(platform::Bundle::mainBundle()->pathForResource("MyDatabase", "sqlite"));
        peers_ = new kqtest::AppPeers("chat-screens");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        // Both accounts must exist on the server before anyone signs in: bob does so at the end of
        // this function, ann in each SetUp.
        ASSERT_TRUE(server().createMember(kAnn, kPassword, kqtest::kTestStoreId, "Ann"));
        ASSERT_TRUE(server().createMember(kBob, kPassword, kqtest::kTestStoreId, "Bob"));
        bob_ = new peers::MemberProcess();
        ASSERT_TRUE(bob_->start(peers::MemberProcess::argumentsFor(peers_->messaging(), kqtest::kTestMessagingAppKey,
                                                                   (peers_->folder() / "bob").string())));
        ASSERT_EQ(bob_->call("login " + bobName() + " " + kPassword, "login"), "login ok");
    }
    // Reverse order of creation: bob's process is a client of the services, so it goes before
    // them, and the app goes last.
    static void TearDownTestSuite() {
        delete bob_;
        delete peers_;
        delete kit_;
    }

    void SetUp() override {
        AppSettings::setFilePath(peers_->settingsPath());
        kit_->app().clock().setSecondsSince1970(static_cast<double>(std::time(nullptr)));
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject("username", Value(kAnn));
        // Drops the user records kept for both members, so that a test doesn't start with names an
        // earlier one looked up.
        for (const char* member : {kAnn, kBob}) DatabaseManager::defaultManager()->deleteVelkUserInfoWithID(std::string(member));
        ASSERT_TRUE(signIn());
        chat()->removeAllConversationsWithDeleteMessages(true, false);
        // The robot manager is a process-wide singleton, so robots added by one test would still
        // be known in the next. It is also bound again to the chat manager of the current sign-in.
        RobotManager::sharedInstance().clear();
        RobotManager::sharedInstance().setChatManager(chat());
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    }
    void TearDown() override {
        // The screens are taken down and pending work is run before the sign-off, so that no
        // screen is left working with an engine that is signing off.
        drv.setRoot(nullptr);
        drv.settle();
        kqtest::signOffMessaging(drv);
        RobotManager::sharedInstance().clear();
        DXDBManager::closeTessavoDatabase();
        AppSettings::setFilePath("");
    }

    static bool signIn() { return kqtest::signInToMessaging(peers_->messaging(), annName(), kPassword); }

    static std::shared_ptr<KQChatManager> chat() { return TessaVo::sharedInstance()->chatManager(); }
    static peers::AppServer& server() { return peers_->server(); }
    static peers::MemberProcess& bob() { return *bob_; }
    // Polls through the driver for at most 30 seconds; callers assert the result, so a timeout
    // fails the test instead of hanging it.
    bool until(const std::function<bool()>& condition) { return drv.waitUntil(condition, 30s); }

    // A stored message of the conversation with `peer` (from the peer, or from ann).
    static std::shared_ptr<KQMessage> store(const std::string& peer, std::shared_ptr<IKQMessageBody> body,
                                            std::int64_t timestamp, const std::string& id, bool fromPeer = true,
                                            KQMessageType type = KQMessageType(0)) {
        // Only sender and receiver swap with fromPeer. The chatter below is the peer in both
        // cases, which keeps ann's own messages in the same conversation.
        auto m = fromPeer ? KQMessage::initMessageWithID(id, peer, annName(), {std::move(body)})
                          : KQMessage::initMessageWithID(id, annName(), peer, {std::move(body)});
        m->setConversationChatter(peer);
        m->setMessageType(type);
        m->setTimestamp(timestamp);
        m->setIsRead(true);
        m->setDeliveryState(KQMessageDeliveryStateDelivered);
        // An EXPECT, because an ASSERT can't be used in a function that returns a value; the
        // message is returned even when the insert failed.
        EXPECT_TRUE(chat()->insertMessageToDB(m, false));
        return m;
    }
    // Bob sends ann a text, with an ext when given; true once the service took it.
    static bool bobSends(const std::string& text, const std::string& extJSON = "") {
        // Remembers how much bob has printed so far, so that the wait below looks only at later
        // lines. Without it the "sent " of an earlier message would satisfy the wait at once.
        const auto n = bob().lines().size();
        const std::string line = extJSON.empty() ? "send " + annName() + " " + text
                                                 : "send-ext " + annName() + " " + extJSON + " " + text;
        if (!bob().command(line)) return false;
        return bob().expect("sent ", n).has_value();
    }
    // Sorted, so tests can compare with a fixed list whatever order the database gives. A failed
    // load yields an empty list, the same as no conversations.
    static std::vector<std::string> storedChatters() {
        std::vector<std::string> out;
        for (const auto& c : chat()->loadAllConversationsFromDatabaseWithAppend2Chat(false).value_or(
                 KQChatManager::ConversationList{}))
            out.push_back(c->chatter());
        std::sort(out.begin(), out.end());
        return out;
    }

    static kit::KitApp* kit_;
    static kqtest::AppPeers* peers_;
    static peers::MemberProcess* bob_;
    // Built with each test object, which gtest creates after SetUpTestSuite, so kit_ is already
    // set here.
    ui::test::Driver drv{kit_->app()};
};

// Inline definitions let several test sources include this header without defining the statics
// twice.
inline kit::KitApp* ChatScreensPeer::kit_ = nullptr;
inline kqtest::AppPeers* ChatScreensPeer::peers_ = nullptr;
inline peers::MemberProcess* ChatScreensPeer::bob_ = nullptr;

}  // namespace chatscreens
