// The call screen between two members in two processes through the local messaging service and
// its STUN server: ann is this process (the app's screen under the driver, the messaging
// client's call manager behind it), bob a member process that answers every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>

#include "app/ClockSteps.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "TessaVo.h"
#include "Utility/database/DXDBManager.h"
#include "app/MessagingSignIn.h"
#include "base/AppSettings.h"
#include "base/AppStrings.h"
#include "peers/appserver/AppServer.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/StunServer.h"
#include "platform/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"
#include "shell/CallViewController.h"
#include "shell/KQCallCenter.h"
#include "support/AppPeers.h"
#include "voice/pj/eice/eice.h"

using namespace std::chrono_literals;
using ui::test::App;
using ui::test::Driver;

namespace {

constexpr const char* kAnn = "13800138031";  // this process
constexpr const char* kBob = "13900139032";  // the member process
constexpr const char* kPassword = "secret99";

std::string messagingName(const std::string& phone) { return phone + kqtest::kTestStoreId; }

class CallScreenPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::signal(SIGPIPE, SIG_IGN);
        stun_ = new peers::StunServer();
        ASSERT_TRUE(stun_->start()) << "coturn did not answer:\n" << stun_->output();
        peers::MessagingServiceOptions options;
        options.stunServers = {stun_->address()};
        peers_ = new kqtest::AppPeers("call-screen", "1.0.0", options);
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        for (const char* member : {kAnn, kBob})
            ASSERT_TRUE(peers_->server().createMember(member, kPassword, kqtest::kTestStoreId, member));
        bob_ = new peers::MemberProcess();
        ASSERT_TRUE(bob_->start(peers::MemberProcess::argumentsFor(peers_->messaging(), kqtest::kTestMessagingAppKey,
                                                                   (peers_->folder() / "bob").string())));
        ASSERT_EQ(bob_->call("call-ready", "call-ready"), "call-ready");
        ASSERT_EQ(bob_->call("login " + messagingName(kBob) + " " + kPassword, "login"), "login ok");
        ASSERT_EQ(bob_->call("call-auto-answer on", "call-auto-answer"), "call-auto-answer on");
    }
    static void TearDownTestSuite() {
        delete bob_;
        delete peers_;
        delete stun_;
    }

    void SetUp() override {
        ASSERT_TRUE(peers_);
        AppSettings::setFilePath(peers_->settingsPath());
        app.clock().setSecondsSince1970(static_cast<double>(std::time(nullptr)));
        eice_set_local_addresses("127.0.0.1");  // candidates on this machine's loopback only
        ASSERT_TRUE(kqtest::signInToMessaging(peers_->messaging(), messagingName(kAnn), kPassword));
        chat()->removeAllConversationsWithDeleteMessages(true, false);
        CallCenter::install(nullptr);
        KQCallCenter::installIfNone();
        drv.setRoot(ui::UIViewController::init());
    }
    void TearDown() override {
        drv.setRoot(nullptr);
        drv.settle();
        kqtest::signOffMessaging(drv);
        CallCenter::install(nullptr);
        DXDBManager::closeTessavoDatabase();
        AppSettings::setFilePath("");
    }

    static std::shared_ptr<KQChatManager> chat() { return TessaVo::sharedInstance()->chatManager(); }
    // The call manager waits on the clock between its polls: the manual clock moves 0.1 s for
    // every 0.1 s of real time while the main loop runs (30 s at most).
    bool waitFor(const std::function<bool()>& condition) { return kqtest::stepClockUntil(drv, condition); }
    // The texts stored in the conversation with `chatter`.
    static std::vector<std::string> storedTexts(const std::string& chatter) {
        std::vector<std::string> out;
        auto conversations = chat()->loadAllConversationsFromDatabaseWithAppend2Chat(false);
        for (const auto& c : conversations.value_or(KQChatManager::ConversationList{})) {
            if (c->chatter() != chatter) continue;
            for (const auto& m : c->loadAllMessages().value_or(KQConversation::MessageList{}))
                for (const auto& body : m->messageBodies())
                    if (auto text = std::dynamic_pointer_cast<KQTextMessageBody>(body)) out.push_back(text->text().value_or(""));
        }
        return out;
    }
    static std::vector<std::string> storedChatters() {
        std::vector<std::string> out;
        for (const auto& c : chat()->loadAllConversationsFromDatabaseWithAppend2Chat(false).value_or(
                 KQChatManager::ConversationList{}))
            out.push_back(c->chatter());
        return out;
    }

    static inline peers::StunServer* stun_ = nullptr;
    static inline kqtest::AppPeers* peers_ = nullptr;
    static inline peers::MemberProcess* bob_ = nullptr;
    App app;
    Driver drv{app};
};

TEST_F(CallScreenPeer, AVoiceCallAnsweredByBobTalksAndItsHangUpLeavesTheRecordInTheChatWithBob) {
    const std::string bob = messagingName(kBob);
    auto center = CallCenter::shared();
    ASSERT_TRUE(center);
    std::string error;
    auto session = center->makeCall(bob, CallSession::kTypeVoice, 50, &error);
    ASSERT_TRUE(session) << error;
    const auto sid = session->sessionId;
    const auto from = bob_->lines().size();
    auto screen = CallViewController::initWithSession(AppSession::make(), *session, false);
    drv.rootViewController()->presentViewController(screen, false, nullptr);
    drv.settle();
    EXPECT_EQ(screen->statusLabel->text(), appString("call.connecting"));
    EXPECT_TRUE(drv.find("hangupCall"));

    // Bob answers once his side is ready: the screen talks, on the direct path or the relay.
    ASSERT_TRUE(waitFor([&] { return screen->clockRunning(); })) << screen->statusLabel->text();
    const auto talking = screen->statusLabel->text();
    EXPECT_TRUE(talking == appString("call.speak.direct") || talking == appString("call.speak.relay")) << talking;
    EXPECT_TRUE(drv.find("callSilence") && drv.find("callSpeaker"));
    EXPECT_TRUE(bob_->expect("call-status " + sid + " 6", from).has_value());

    // Muted here: bob's side hears that no voice comes, then that it comes again.
    auto bobHeard = [&](const std::string& line, std::size_t after) {
        return waitFor([&] {
            auto lines = bob_->lines();
            return std::find(lines.begin() + static_cast<long>(std::min(after, lines.size())), lines.end(), line) !=
                   lines.end();
        });
    };
    auto mark = bob_->lines().size();
    ASSERT_TRUE(drv.tap("callSilence"));
    EXPECT_TRUE(bobHeard("call-data " + sid + " 0", mark));
    mark = bob_->lines().size();
    ASSERT_TRUE(drv.tap("callSilence"));
    EXPECT_TRUE(bobHeard("call-data " + sid + " 1", mark));

    drv.advance(1);
    ASSERT_TRUE(drv.tap("hangupCall"));
    ASSERT_TRUE(waitFor([&] { return screen->isClosed(); }));
    EXPECT_TRUE(bob_->expect("call-status " + sid + " 0 3", from).has_value()) << "bob's side ends as hung up";
    EXPECT_TRUE(waitFor([&] { return !drv.rootViewController()->presentedViewController(); })) << "the screen stays";

    // The record stays in ann's chat with bob, as stored (a reload from the database), and
    // nowhere else.
    EXPECT_EQ(storedTexts(bob), std::vector<std::string>{appString("call.over")});
    EXPECT_EQ(storedChatters(), std::vector<std::string>{bob});
}

}  // namespace
