// The session's messaging events on their own, an observer recording what they ask to show:
// the unread sum over the stored conversations, the ring rule on the manual clock, background
// messages as local notices, ignored groups, and calls placed or refused.
#include <gtest/gtest.h>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "ChatService/KQPushManager/KQPushManager.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/database/DXDBManager.h"
#include "platform/media/AVAudioSession.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/testing/App.h"
#include "session/AppMessagingEvents.h"
#include "session/CallCenter.h"

using platform::Value;

namespace {

struct Recorder : AppMessagingEvents::Observer {
    void badgesChanged(const AppMessagingEvents::Badges& b) override { badges.push_back(b); }
    void ringNewMessage() override { ++rings; }
    void showAlert(const std::string& title, const std::string& message) override { alerts.push_back(title + "|" + message); }
    void showReconnectAlert() override { alerts.push_back("reconnect"); }
    void showPlainAlert(const std::string& message) override { alerts.push_back(message); }
    void showHint(const std::string& hint, bool) override { hints.push_back(hint); }
    void presentCall(const CallSession& s, bool incoming) override { calls.push_back({s.sessionId, incoming}); }

    std::vector<AppMessagingEvents::Badges> badges;
    int rings = 0;
    std::vector<std::string> alerts, hints;
    std::vector<std::pair<std::string, bool>> calls;
};

class Calls : public CallCenter {
public:
    std::shared_ptr<CallSession> makeCall(const std::string& chatter, std::int64_t type, double timeout,
                                          std::string* error) override {
        placed.push_back({chatter, type, timeout});
        if (!refusal.empty()) {
            *error = refusal;
            return nullptr;
        }
        auto s = std::make_shared<CallSession>();
        s->sessionId = "out-" + chatter;
        return s;
    }
    void answerCall(const std::string&) override {}
    void endCall(const std::string& id, std::int64_t) override { ended.push_back(id); }
    struct Placed {
        std::string chatter;
        std::int64_t type;
        double timeout;
    };
    std::vector<Placed> placed;
    std::vector<std::string> ended;
    std::string refusal;
};

std::shared_ptr<KQMessage> textFrom(const std::string& from, const std::string& text, const std::string& id = "") {
    auto body = KQTextMessageBody::initWithChatObject(KQChatText::initWithText(text));
    auto m = id.empty() ? KQMessage::initWithReceiver("ann", from, {body})
                        : KQMessage::initMessageWithID(id, from, "ann", {body});
    m->setConversationChatter(from);
    return m;
}

std::shared_ptr<KQMessage> toGroup(const std::string& group) {
    auto m = textFrom("bob", "to the group");
    m->setMessageType(KQMessageTypeGroupChat);
    m->setConversationChatter(group);
    return m;
}

class MessagingEvents : public ::testing::Test {
protected:
    void SetUp() override {
        platform::AVAudioSession::sharedInstance().reset();
        platform::AVAudioSession::sharedInstance().setRecordPermission(platform::AVAudioSessionRecordPermission::Granted);
        calls = std::make_shared<Calls>();
        CallCenter::install(calls);
        application()->becomeActive();
        events->start(recorder);
    }
    void TearDown() override {
        events->stop();
        CallCenter::install(nullptr);
        application()->becomeActive();
        KQPushManager::sharedInstance()->updateIgnoredGroupIds(Value::object());
    }
    static std::shared_ptr<ui::UIApplication> application() { return ui::UIApplication::sharedApplication(); }

    ui::test::App app;
    std::shared_ptr<KQChatManager> chat = TessaVo::sharedInstance()->chatManager();
    std::shared_ptr<AppMessagingEvents> events = std::make_shared<AppMessagingEvents>(chat);
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<Calls> calls;
};

TEST_F(MessagingEvents, TheBadgeIsTheUnreadSumOverTheStoredConversations) {
    ASSERT_EQ(DXDBManager::openTessavoDatabaseWithAccount(std::string("ann")), nullptr);
    KQConfigManager::shareManager()->setLoginInfo(Value{{"username", "ann"}, {"password", "pw"}, {"token", "tk"}});
    KQModelSetSignedInAccountSource([] { return KQConfigManager::shareManager()->loginAccount(); });
    struct Stored {
        const char* from;
        const char* id;
        bool read;
    };
    for (const Stored& s : {Stored{"bob", "b1", false}, Stored{"bob", "b2", false}, Stored{"bob", "b3", true},
                            Stored{"cid", "c1", false}, Stored{"cid", "c2", false}, Stored{"cid", "c3", false}}) {
        auto m = textFrom(s.from, "hi", s.id);
        m->setIsRead(s.read);
        ASSERT_TRUE(chat->insertMessageToDB(m, false)) << s.id;
    }
    events->didUnreadMessagesCountChanged();
    ASSERT_FALSE(recorder->badges.empty());
    EXPECT_EQ(recorder->badges.back().unreadMessages, 5);
    EXPECT_EQ(application()->applicationIconBadgeNumber(), 5);

    chat->_clearMemoryInfo();
    DXDBManager::closeTessavoDatabase();
    KQConfigManager::shareManager()->setLoginInfo(Value::object());
    KQModelSetSignedInAccountSource(nullptr);
    events->updateBadges();
    EXPECT_EQ(recorder->badges.back().unreadMessages, 0) << "no store: nothing unread";
    EXPECT_EQ(application()->applicationIconBadgeNumber(), 0);
}

TEST_F(MessagingEvents, RingsAtMostOnceEveryThreeSecondsOfTheClock) {
    struct Step {
        double at;
        const char* event;
        bool rings;
    };
    const Step steps[] = {{0, "message", true},   {2, "buddy", false},      {2.9, "message", false},
                          {3, "invitation", true}, {5.5, "message", false}, {6.5, "message", true}};
    double now = 0;
    for (const Step& s : steps) {
        app.clock().advanceSeconds(s.at - now);
        now = s.at;
        const int before = recorder->rings;
        const std::string event = s.event;
        if (event == "message") events->didReceiveMessage(textFrom("bob", "hi"));
        if (event == "buddy") events->didReceiveBuddyRequest("dora", std::nullopt);
        if (event == "invitation") events->didReceiveGroupInvitationFrom("g1", "bob", "");
        EXPECT_EQ(recorder->rings - before, s.rings ? 1 : 0) << event << " at " << s.at;
    }
    EXPECT_TRUE(application()->localNotificationLog().empty());
}

TEST_F(MessagingEvents, BackgroundMessagesBecomeLocalNoticesUnderTheSameRule) {
    events->didReceiveMessage(textFrom("bob", "first"));
    application()->enterBackground();
    app.clock().advanceSeconds(1);
    events->didReceiveMessage(textFrom("bob", "second"));
    app.clock().advanceSeconds(3);
    events->didReceiveMessage(textFrom("bob", "third"));
    const auto& log = application()->localNotificationLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].alertBody, "您有一条新消息");
    EXPECT_FALSE(log[0].soundName) << "1 s after a ring: silent";
    EXPECT_EQ(log[0].userInfo, (Value{{"MessageType", 0}, {"ConversationChatter", "bob"}}));
    EXPECT_EQ(log[1].soundName, std::optional<std::string>(ui::UILocalNotificationDefaultSoundName));
    EXPECT_EQ(recorder->rings, 1) << "only the foreground message rang";
}

TEST_F(MessagingEvents, IgnoredGroupsNeitherRingNorNotify) {
    KQPushManager::sharedInstance()->updateIgnoredGroupIds(Value{{"notification_ignore_1700000000077", true}});
    EXPECT_FALSE(events->needShowNotification("1700000000077"));
    EXPECT_TRUE(events->needShowNotification("1700000000078"));
    events->didReceiveMessage(toGroup("1700000000077"));
    application()->enterBackground();
    events->didReceiveMessage(toGroup("1700000000077"));
    EXPECT_TRUE(application()->localNotificationLog().empty());
    application()->enterForeground();
    EXPECT_EQ(recorder->rings, 0);
    // A one-to-one chatter with that id is not filtered.
    events->didReceiveMessage(textFrom("1700000000077", "hello"));
    EXPECT_EQ(recorder->rings, 1);
}

TEST_F(MessagingEvents, CallsArePlacedOnlyWithTheMicrophone) {
    struct Case {
        const char* what;
        platform::AVAudioSessionRecordPermission permission;
        Value object;
        std::string refusal;
        bool placed;
        bool presented;
        bool alert;
    };
    using P = platform::AVAudioSessionRecordPermission;
    const Case cases[] = {
        {"voice", P::Granted, Value{{"chatter", "bob"}, {"type", 0}}, "", true, true, false},
        {"type as text", P::Undetermined, Value{{"chatter", "bob"}, {"type", "0"}}, "", true, true, false},
        {"unknown type", P::Granted, Value{{"chatter", "bob"}, {"type", 2}}, "", false, false, false},
        {"not a dictionary", P::Granted, Value("bob"), "", false, false, false},
        {"microphone refused", P::Denied, Value{{"chatter", "bob"}, {"type", 0}}, "", false, false, false},
        {"call center refuses", P::Granted, Value{{"chatter", "bob"}, {"type", 0}}, "callee offline", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::AVAudioSession::sharedInstance().setRecordPermission(c.permission);
        calls->placed.clear();
        calls->refusal = c.refusal;
        recorder->calls.clear();
        recorder->alerts.clear();
        events->callOutWithChatter(c.object);
        ASSERT_EQ(calls->placed.size(), c.placed ? 1u : 0u);
        if (c.placed) {
            EXPECT_EQ(calls->placed[0].chatter, "bob");
            EXPECT_EQ(calls->placed[0].timeout, AppMessagingEvents::kCallTimeout);
        }
        EXPECT_EQ(recorder->calls.size(), c.presented ? 1u : 0u);
        if (c.presented) EXPECT_EQ(recorder->calls[0], std::make_pair(std::string("out-bob"), false));
        EXPECT_EQ(recorder->alerts.size(), c.alert ? 1u : 0u);
        if (c.alert) EXPECT_NE(recorder->alerts[0].find("|callee offline"), std::string::npos);
    }
}

TEST_F(MessagingEvents, AReadyCallIsPresentedOrEndedWithoutObserver) {
    CallSession s;
    s.sessionId = "in-1";
    s.status = CallSession::kStatusReady;
    events->callStatusChanged(s);
    ASSERT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(recorder->calls[0], std::make_pair(std::string("in-1"), true));
    events->stop();
    s.sessionId = "in-2";
    events->callStatusChanged(s);
    EXPECT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(calls->ended, std::vector<std::string>{"in-2"}) << "nobody to show it: ended";
}

}  // namespace
