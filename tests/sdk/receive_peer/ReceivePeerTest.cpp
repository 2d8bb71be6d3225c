// Messages received by a signed-in chat engine from a standard XMPP client (our bare stream
// layer, knowing nothing of the engine) through the local messaging service: stored, filed and
// announced, duplicates, equal stamps, the offline phase, the sender's other device, chat
// states, and group and chatroom messages through real rooms.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQOfflineMessageBuffer.h"
#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "peers/messaging/MessagingService.h"
#include "platform/Clock.h"
#include "support/ChatEventRecorder.h"
#include "support/MessagingServiceConfig.h"
#include "support/ProcessNetwork.h"
#include "support/Signal.h"
#include "support/TempHome.h"
#include "support/XMPPDelegateRecorder.h"
#include "xmpp/XMPPStream.h"

using platform::Value;

namespace {

using Events = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const char* kAppkey = "acme#chat";

// The service delivers every message under an id of its own: tests tell messages apart by a
// tag in their extension.
std::string tag(const kqchat::Message& m) {
    const auto ext = m->ext();
    return ext && ext->is_object() ? ext->value("tag", std::string("?")) : std::string("?");
}

std::string tags(const kqchat::Messages& messages) {
    std::string out;
    for (const auto& m : messages) out += (out.empty() ? "" : ",") + tag(m);
    return out;
}

// The chat events in arrival order ("list", "unread", "msg:<tag>", "cmd:<tag>", "willOffline",
// "offline:<tags>", "finished", "finishedCmd"), and the messages and offline batches reported.
struct EngineRecorder {
    using Chat = KQChatManagerChatDelegate;
    using Event = kqtest::ChatEventRecorder::Event;

    static std::string line(const Event& e) {
        if (e.selector == Chat::kDidUpdateConversationList) return "list";
        if (e.selector == Chat::kDidUnreadMessagesCountChanged) return "unread";
        if (e.selector == Chat::kDidReceiveMessage) return "msg:" + tag(e.message);
        if (e.selector == Chat::kDidReceiveCmdMessage) return "cmd:" + tag(e.message);
        if (e.selector == Chat::kWillReceiveOfflineMessages) return "willOffline";
        if (e.selector == Chat::kDidReceiveOfflineMessages) return "offline:" + tags(e.messages);
        if (e.selector == Chat::kDidFinishedReceiveOfflineMessages) return "finished";
        return "finishedCmd";
    }
    static Events lines(const std::vector<Event>& events) {
        Events out;
        for (const auto& e : events) out.push_back(line(e));
        return out;
    }
    bool waitFor(const std::string& event, int times = 1) {
        return recorder->waitUntil(
            [&](const std::vector<Event>& all) {
                const auto seen = lines(all);
                return std::count(seen.begin(), seen.end(), event) >= times;
            },
            std::chrono::seconds(30));
    }
    int count(const std::string& event) {
        const auto seen = lines(recorder->events());
        return static_cast<int>(std::count(seen.begin(), seen.end(), event));
    }
    // The events since the last take.
    Events take() {
        const auto all = lines(recorder->events());
        Events out(all.begin() + std::ptrdiff_t(std::min(taken, all.size())), all.end());
        taken = all.size();
        return out;
    }
    std::vector<kqchat::Message> messages() const {
        std::vector<kqchat::Message> out;
        for (const auto& e : recorder->events())
            if (e.message) out.push_back(e.message);
        return out;
    }
    std::vector<kqchat::Messages> batches() const {
        std::vector<kqchat::Messages> out;
        for (const auto& e : recorder->named(Chat::kDidReceiveOfflineMessages)) out.push_back(e.messages);
        return out;
    }
    kqchat::Message message(const std::string& wanted) const {
        for (const auto& m : messages())
            if (tag(m) == wanted) return m;
        return nullptr;
    }

    const std::shared_ptr<kqtest::ChatEventRecorder> recorder =
        std::make_shared<kqtest::ChatEventRecorder>(kqtest::ChatEventRecorder::Selectors{
            Chat::kDidUpdateConversationList, Chat::kDidUnreadMessagesCountChanged, Chat::kDidReceiveMessage,
            Chat::kDidReceiveCmdMessage, Chat::kWillReceiveOfflineMessages, Chat::kDidReceiveOfflineMessages,
            Chat::kDidFinishedReceiveOfflineMessages, Chat::kDidFinishedReceiveOfflineCmdMessages});
    std::size_t taken = 0;
};

// Chat states the session manager reports.
struct ChatStateRecorder : XMPPDelegate {
    void xmppChatStateDidChanged(XMPPManager&, const std::string& jid, std::int64_t state) override {
        std::lock_guard lock(mutex);
        seen.push_back(jid + "=" + std::to_string(state));
        count.increment();
    }
    std::mutex mutex;
    std::vector<std::string> seen;
    kqtest::Counter count;
};

// A standard XMPP client: signs in, sends what it is told, records what it receives.
class BareClient : public XMPPStreamDelegate {
public:
    static std::shared_ptr<BareClient> signIn(const peers::MessagingService& service, const std::string& user,
                                              const std::string& resource) {
        auto c = std::make_shared<BareClient>();
        c->password_ = "pw-" + user;
        c->stream->setHostName(service.host());
        c->stream->setHostPort(static_cast<std::uint16_t>(service.c2sPort()));
        c->stream->setMyJID(XMPPJID::jidWithUser(std::string(kAppkey) + "_" + user, service.domain(), resource));
        c->stream->setStartTLSPolicy(XMPPStreamStartTLSPolicyPreferred);
        c->stream->setTrustedCAFile(service.caFile().string());
        c->stream->addDelegate(c, c->queue);
        if (!c->stream->connectWithTimeout(XMPPStreamTimeoutNone) || !c->authenticated.waitFor(1)) return nullptr;
        return c;
    }
    ~BareClient() override { stream->disconnect(); }

    void xmppStreamDidConnect(XMPPStream& s) override { s.authenticateWithPassword(password_); }
    void xmppStreamDidAuthenticate(XMPPStream&) override { authenticated.increment(); }
    void xmppStreamDidReceivePresence(XMPPStream&, const XMPPPresencePtr& p) override {
        std::lock_guard lock(mutex_);
        presences_.push_back(p->attributeStringValueForName("from").value_or("") + "|" +
                             p->attributeStringValueForName("type").value_or("available"));
    }
    void xmppStreamDidReceiveMessage(XMPPStream&, const XMPPMessagePtr& m) override {
        std::lock_guard lock(mutex_);
        bodies_.push_back(m->body());
    }
    // "available" or "unavailable".
    bool sawPresence(const std::string& from, const std::string& type = "available", int times = 1) {
        std::lock_guard lock(mutex_);
        return std::count(presences_.begin(), presences_.end(), from + "|" + type) >= times;
    }
    bool received(const std::string& body) {
        std::lock_guard lock(mutex_);
        return std::find(bodies_.begin(), bodies_.end(), body) != bodies_.end();
    }

    // A "chat" (or "groupchat") message with an id and a body, and further children.
    void send(const std::string& type, const std::string& to, const std::string& id, const std::string& body,
              const std::vector<XMPPElementPtr>& children = {}) {
        auto m = XMPPMessage::messageWithType(type);
        m->addAttributeWithName("to", to);
        if (!id.empty()) m->addAttributeWithName("id", id);
        if (!body.empty()) m->addBody(body);
        for (const auto& c : children) m->addChild(c);
        stream->sendElement(m);
    }

    const std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("bare-client");
    std::shared_ptr<XMPPStream> stream = XMPPStream::stream();
    kqtest::Counter authenticated;

private:
    std::string password_;
    std::mutex mutex_;
    std::vector<std::string> presences_;
    std::vector<std::string> bodies_;
};

std::string payload(const std::string& from, const std::string& to, const std::string& tag) {
    return platform::toJSONString(Value{{"from", from},
                                        {"to", to},
                                        {"bodies", Value::array({{{"type", "txt"}, {"msg", "hello"}}})},
                                        {"ext", {{"tag", tag}}}});
}

XMPPElementPtr delayStamp(const std::string& stamp) {
    auto delay = XMPPElement::elementWithName("delay", "urn:xmpp:delay");
    delay->addAttributeWithName("stamp", stamp);
    return delay;
}

XMPPElementPtr chatroomMarker() {
    auto marker = XMPPElement::elementWithName("roomtype", "tessavo:x:roomtype");
    marker->addAttributeWithName("type", "chatroom");
    return marker;
}

bool eventually(const std::function<bool()>& condition) {
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (Clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

class ReceivePeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kqtest::processNetwork();
        service = new peers::MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        for (const char* user : {"alice", "bob", "carol", "dave"})
            ASSERT_TRUE(service->createAccount(std::string(kAppkey) + "_" + user, std::string("pw-") + user));
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(service && service->isRunning());
        ASSERT_TRUE(kqtest::setProcessNetwork(true));
        kqtest::useMessagingService(*config, *service);
        ASSERT_FALSE(TessaVo::sharedInstance()->registerSDKWithAppKey(kAppkey));
        chat = TessaVo::sharedInstance()->chatManager();
        chat->loadSDKOptionsFromDatabase();
        manager->setLoginInfo(Value::object());
        manager->cleanAllServersHosts();
        chat->addDelegate(recorder->recorder, queue);
        bob = BareClient::signIn(*service, "bob", "laptop");
        ASSERT_NE(bob, nullptr);
    }

    void TearDown() override {
        chat->removeDelegate(recorder->recorder.get());
        bob.reset();
        if (chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
        EXPECT_TRUE(eventually([] { return !XMPPManager::sharedInstance()->isConnected(); }));
        DXDBManager::closeTessavoDatabase();
    }

    void signInAlice() {
        std::shared_ptr<KQError> error;
        ASSERT_TRUE(chat->loginWithUsername("alice", "pw-alice", &error)) << (error ? error->description() : "");
    }
    void signOffAlice() {
        std::shared_ptr<KQError> error;
        chat->logoffWithUnbindDeviceToken(false, &error);
        ASSERT_FALSE(error) << error->description();
        ASSERT_TRUE(eventually([] { return !XMPPManager::sharedInstance()->isConnected(); }));
    }
    // The events so far, once chat_queue and the buffer have handed theirs over.
    Events events() {
        chat->chatQueue()->sync([] {});
        chat->offlineMessageBuffer()->bufferQueue()->sync([] {});
        queue->sync([] {});
        return recorder->take();
    }

    std::string jid(const std::string& user) const { return std::string(kAppkey) + "_" + user + "@" + service->domain(); }
    std::string room(const std::string& group) const { return std::string(kAppkey) + "_" + group + "@" + service->mucDomain(); }
    // The stored row of a reported message.
    std::shared_ptr<KQMessage> stored(const std::string& tag) {
        auto reported = recorder->message(tag);
        return reported ? DXDBManager::sharedInstance()->fetchMessageForID(reported->messageId().value_or("")) : nullptr;
    }
    std::uint64_t storedCount(const std::string& chatter) {
        auto c = DXDBManager::sharedInstance()->fetchConversationForChatter(chatter, "alice");
        return c ? c->internal()->unreadMessagesCount() : 0;
    }

    // Joins the room as `nick` on the engine's own session.
    void engineJoins(const std::string& group, const std::string& nick) {
        auto presence = XMPPPresence::presence();
        presence->addAttributeWithName("to", room(group) + "/" + nick);
        presence->addChild(XMPPElement::elementWithName("x", "http://jabber.org/protocol/muc"));
        XMPPManager::sharedInstance()->xmppStream()->sendElement(presence);
    }
    void engineLeaves(const std::string& group, const std::string& nick) {
        auto presence = XMPPPresence::presenceWithType("unavailable");
        presence->addAttributeWithName("to", room(group) + "/" + nick);
        XMPPManager::sharedInstance()->xmppStream()->sendElement(presence);
    }
    // Bob joins the room first; the engine joins after, and is in once bob sees it arrive.
    void bothJoin(const std::string& group) {
        auto presence = XMPPPresence::presence();
        presence->addAttributeWithName("to", room(group) + "/bob");
        presence->addChild(XMPPElement::elementWithName("x", "http://jabber.org/protocol/muc"));
        bob->stream->sendElement(presence);
        ASSERT_TRUE(eventually([&] { return bob->sawPresence(room(group) + "/bob"); }));
        engineJoins(group, "alice");
        ASSERT_TRUE(eventually([&] { return bob->sawPresence(room(group) + "/alice"); }));
    }

    static peers::MessagingService* service;
    kqtest::ScopedTempHome home;
    std::shared_ptr<KQSDKConfigModel> config = KQSDKConfigModel::shareSDKConfig();
    std::shared_ptr<KQConfigManager> manager = KQConfigManager::shareManager();
    std::shared_ptr<KQChatManager> chat;
    std::shared_ptr<EngineRecorder> recorder = std::make_shared<EngineRecorder>();
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("receive-peer-events");
    std::shared_ptr<BareClient> bob;
};

peers::MessagingService* ReceivePeer::service = nullptr;

TEST_F(ReceivePeer, AStandardClientsMessagesAreStoredFiledAndAnnounced) {
    signInAlice();
    // Peer input the engine drops, then a message whose payload names another sender.
    bob->send("chat", jid("alice"), "bad-1", "not JSON");
    bob->send("chat", jid("alice"), "bad-2", R"({"from":null,"to":"alice","bodies":[],"ext":{"tag":"bad-2"}})");
    bob->send("chat", jid("alice"), "m-1", payload("carol", "alice", "m-1"));
    ASSERT_TRUE(recorder->waitFor("msg:m-1"));
    EXPECT_EQ(events(), (Events{"list", "unread", "msg:m-1"}));
    auto m = stored("m-1");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->from(), "bob") << "the stanza's sender, not the payload's";
    EXPECT_EQ(m->conversationChatter(), "bob");
    EXPECT_EQ(m->deliveryState(), KQMessageDeliveryStateDelivered);
    EXPECT_FALSE(m->isOfflineMessage());
    EXPECT_EQ(m->messageBodies().size(), 1u);
    EXPECT_EQ(storedCount("bob"), 1u) << "nothing of the dropped ones";
    EXPECT_EQ(storedCount("carol"), 0u);

    // A second one: the conversation exists.
    bob->send("chat", jid("alice"), "m-2", payload("bob", "alice", "m-2"));
    ASSERT_TRUE(recorder->waitFor("msg:m-2"));
    EXPECT_EQ(events(), (Events{"unread", "msg:m-2"}));
    EXPECT_EQ(chat->unreadMessagesCountForConversation("bob"), 2u);
}

// The service writes what it held before its answer to the engine's ping after sign-in: that
// answer ends the phase, so the batch comes at once though the period is ten minutes.
TEST_F(ReceivePeer, StoredMessagesArriveAsOneBatchInOrderAndTheServicesAnswerEndsThePhase) {
    // Sent while alice is away: the service stores them and hands them over at her sign-in
    // with its delay stamps.
    for (int i = 1; i <= 5; ++i) {
        const std::string t = "s-" + std::to_string(i);
        bob->send("chat", jid("alice"), t, payload("bob", "alice", t));
    }
    // Three stamped by the sender alike: they keep their order one millisecond apart.
    for (int i = 1; i <= 3; ++i) {
        const std::string t = "t-" + std::to_string(i);
        bob->send("chat", jid("alice"), t, payload("bob", "alice", t), {delayStamp("2026-01-02T03:04:05.678Z")});
    }
    // A round trip on bob's stream: everything before it has reached the service.
    const std::string probe = payload("bob", "bob", "probe");
    bob->send("chat", jid("bob"), "probe", probe);
    ASSERT_TRUE(eventually([&] { return bob->received(probe); }));

    const auto period = chat->offlineMessageCacheSeconds();
    chat->setOfflineMessageCacheSeconds(600);
    signInAlice();
    const bool finished = recorder->waitFor("finishedCmd");
    chat->setOfflineMessageCacheSeconds(period);
    ASSERT_TRUE(finished);
    const auto phase = events();
    auto at = [&](const std::string& e) { return std::find(phase.begin(), phase.end(), e) - phase.begin(); };
    EXPECT_EQ(std::count(phase.begin(), phase.end(), "willOffline"), 1) << ::testing::PrintToString(phase);
    EXPECT_EQ(std::count_if(phase.begin(), phase.end(), [](const std::string& e) { return e.rfind("msg:", 0) == 0; }),
              0);
    EXPECT_EQ(std::count(phase.begin(), phase.end(), "offline:s-1,s-2,s-3,s-4,s-5,t-1,t-2,t-3"), 1)
        << ::testing::PrintToString(phase);
    EXPECT_LT(at("offline:s-1,s-2,s-3,s-4,s-5,t-1,t-2,t-3"), at("finished"));
    EXPECT_LT(at("finished"), at("finishedCmd"));
    EXPECT_EQ(chat->unreadMessagesCountForConversation("bob"), 8u);
    ASSERT_EQ(recorder->batches().size(), 1u);
    const auto batch = recorder->batches().front();
    ASSERT_EQ(batch.size(), 8u);
    for (const auto& m : batch) EXPECT_TRUE(m->isOfflineMessage()) << tag(m);
    const std::int64_t base = 1767323045678;  // 2026-01-02T03:04:05.678Z
    EXPECT_EQ(batch[5]->timestamp(), base);
    EXPECT_EQ(batch[6]->timestamp(), base + 1);
    EXPECT_EQ(batch[7]->timestamp(), base + 2);
    EXPECT_EQ(DXDBManager::sharedInstance()->fetchMessageForID(*batch[6]->messageId())->timestamp(), base + 1);
    EXPECT_EQ(chat->offlineMessageBuffer()->offlineMessageStatus(), KQOfflineMessageBuffer::kStatusFinished);

    // What comes after is live.
    bob->send("chat", jid("alice"), "live", payload("bob", "alice", "live"));
    ASSERT_TRUE(recorder->waitFor("msg:live"));
    EXPECT_FALSE(recorder->message("live")->isOfflineMessage());
    EXPECT_EQ(chat->unreadMessagesCountForConversation("bob"), 9u);
}

// Live messages of a conversation are stored in the order they came: three within one
// millisecond take base, base + 1 and base + 2, and one of the next millisecond still comes
// after them. A real burst keeps its order too.
TEST_F(ReceivePeer, ALiveBurstIsStoredInTheOrderItWasSent) {
    signInAlice();
    auto sendOne = [&](const std::string& t) {
        bob->send("chat", jid("alice"), t, payload("bob", "alice", t));
        ASSERT_TRUE(recorder->waitFor("msg:" + t));
    };
    {
        platform::ScopedManualClock clock(platform::Clock::current()->secondsSince1970());
        for (const char* t : {"b-1", "b-2", "b-3"}) sendOne(t);
        clock->advance(std::chrono::milliseconds(1));
        for (const char* t : {"b-4", "b-5"}) sendOne(t);
    }
    std::vector<std::int64_t> times;
    for (const char* t : {"b-1", "b-2", "b-3", "b-4", "b-5"}) times.push_back(stored(t)->timestamp());
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i], times[0] + std::int64_t(i)) << i;

    constexpr int kBurst = 300;
    for (int i = 0; i < kBurst; ++i) {
        const std::string t = "burst-" + std::to_string(i);
        bob->send("chat", jid("alice"), t, payload("bob", "alice", t));
    }
    ASSERT_TRUE(recorder->waitFor("msg:burst-" + std::to_string(kBurst - 1)));
    const auto rows = DXDBManager::sharedInstance()->fetchAllMessagesForChatter("bob", "alice");
    ASSERT_TRUE(rows);
    std::vector<std::string> order;
    std::int64_t last = 0;
    int inversions = 0;
    for (const auto& m : *rows) {
        if (tag(m).rfind("burst-", 0) != 0) continue;
        order.push_back(tag(m));
        if (m->timestamp() <= last) ++inversions;
        last = m->timestamp();
    }
    ASSERT_EQ(order.size(), std::size_t(kBurst));
    EXPECT_EQ(inversions, 0) << "times never go backwards";
    std::vector<std::pair<std::int64_t, std::string>> byTime;
    for (const auto& m : *rows)
        if (tag(m).rfind("burst-", 0) == 0) byTime.emplace_back(m->timestamp(), tag(m));
    std::stable_sort(byTime.begin(), byTime.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (int i = 0; i < kBurst; ++i) EXPECT_EQ(byTime[i].second, "burst-" + std::to_string(i)) << i;
}

// The live times an earlier process gave a burst run ahead of the clock: a process whose first
// live chat of a conversation comes after them sorts it after the latest stored one.
TEST_F(ReceivePeer, AConversationsFirstLiveChatComesAfterWhatAnEarlierProcessStored) {
    signInAlice();
    const std::int64_t ahead =
        std::llround(platform::Clock::current()->secondsSince1970() * 1000.0) + 60'000;  // a minute ahead
    auto earlier = KQMessage::initMessageWithID("stored-by-an-earlier-process", "dave", "alice",
                                                KQMessage::createMessageBodysFromDicts(Value::array(
                                                    {{{"messageBodyType", 1}, {"text", "earlier"}}})));
    earlier->setConversationChatter("dave");
    earlier->setTimestamp(ahead);
    ASSERT_TRUE(DXDBManager::sharedInstance()->insertMessage(earlier, "dave", "alice"));
    auto dave = BareClient::signIn(*service, "dave", "phone");
    ASSERT_NE(dave, nullptr);
    dave->send("chat", jid("alice"), "d-1", payload("dave", "alice", "d-1"));
    dave->send("chat", jid("alice"), "d-2", payload("dave", "alice", "d-2"));
    ASSERT_TRUE(recorder->waitFor("msg:d-2"));
    ASSERT_TRUE(stored("d-1") && stored("d-2"));
    EXPECT_GT(stored("d-1")->timestamp(), ahead);
    EXPECT_GT(stored("d-2")->timestamp(), stored("d-1")->timestamp());
}

// The engine's stream confirms each chat to the service as it takes it; chat_queue stores it
// later. A sign-off that comes in between still stores every one of them, once: the service
// sends none of them again.
TEST_F(ReceivePeer, ChatsTakenBeforeASignOffAreStoredOnceThoughChatQueueWasBehind) {
    signInAlice();
    // The sign-off turns automatic sign-in off once the stream has ended, just before it clears
    // the session: the moment to let chat_queue go on.
    chat->setIsAutoLoginEnabled(true);
    ASSERT_TRUE(chat->isAutoLoginEnabled());
    auto seen = std::make_shared<kqtest::XMPPDelegateRecorder>();
    XMPPManager::sharedInstance()->addDelegate(seen, seen->queue);
    std::promise<void> release;
    chat->chatQueue()->async([released = release.get_future().share()] { released.wait(); });
    constexpr int kCount = 300;
    for (int i = 0; i < kCount; ++i) {
        const std::string t = "q-" + std::to_string(i);
        bob->send("chat", jid("alice"), t, payload("bob", "alice", t));
    }
    const bool taken = seen->waitFor("message", kCount);
    auto logoff = std::async(std::launch::async, [&] {
        std::shared_ptr<KQError> error;
        chat->logoffWithUnbindDeviceToken(false, &error);
        return error;
    });
    const bool ended = seen->waitFor("logoff") && eventually([&] { return !chat->isAutoLoginEnabled(); });
    release.set_value();
    const auto error = logoff.get();
    XMPPManager::sharedInstance()->removeDelegate(seen.get());
    ASSERT_TRUE(taken) << "the stream took every chat while chat_queue waited";
    ASSERT_TRUE(ended);
    ASSERT_FALSE(error) << error->description();

    // A round trip on bob's stream after the next sign-in: whatever the service would send
    // again has reached the engine by then.
    signInAlice();
    const std::string probe = payload("bob", "bob", "probe-after");
    bob->send("chat", jid("bob"), "probe-after", probe);
    ASSERT_TRUE(eventually([&] { return bob->received(probe); }));
    bob->send("chat", jid("alice"), "last", payload("bob", "alice", "last"));
    ASSERT_TRUE(recorder->waitFor("msg:last"));
    events();
    const auto rows = DXDBManager::sharedInstance()->fetchAllMessagesForChatter("bob", "alice");
    ASSERT_TRUE(rows);
    std::vector<std::string> stored;
    for (const auto& m : *rows)
        if (tag(m).rfind("q-", 0) == 0) stored.push_back(tag(m));
    std::vector<std::string> expected;
    for (int i = 0; i < kCount; ++i) expected.push_back("q-" + std::to_string(i));
    ASSERT_EQ(stored.size(), expected.size()) << "every chat stored once";
    EXPECT_TRUE(stored == expected) << "in the order sent";
}

TEST_F(ReceivePeer, MessageFromMyOtherDeviceAndChatStates) {
    auto states = std::make_shared<ChatStateRecorder>();
    XMPPManager::sharedInstance()->addDelegate(states, platform::DispatchQueue::serial("chat-states"));
    signInAlice();
    auto tablet = BareClient::signIn(*service, "alice", "tablet");
    ASSERT_NE(tablet, nullptr);
    tablet->send("chat", jid("alice"), "own-1", payload("alice", "Bob", "own-1"));
    ASSERT_TRUE(recorder->waitFor("msg:own-1"));
    auto m = stored("own-1");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->from(), "alice");
    EXPECT_EQ(m->conversationChatter(), "bob");
    EXPECT_TRUE(m->isRead());
    EXPECT_EQ(chat->unreadMessagesCountForConversation("bob"), 0u);

    // A chat state: no message, the session's listeners hear it.
    auto composing = XMPPMessage::messageWithType("chat");
    composing->addAttributeWithName("to", jid("alice"));
    composing->addChild(XMPPElement::elementWithName("composing", "http://jabber.org/protocol/chatstates"));
    bob->stream->sendElement(composing);
    ASSERT_TRUE(states->count.waitFor(1));
    EXPECT_EQ(states->seen, std::vector<std::string>{jid("bob") + "=1"});
    XMPPManager::sharedInstance()->removeDelegate(states.get());
}

TEST_F(ReceivePeer, GroupMessagesThroughTheRoomOfAGroupOfTheUser) {
    signInAlice();
    ASSERT_TRUE(DXDBManager::sharedInstance()->insertGroup(KQGroup::groupWithId("g1")));
    chat->loadAllMyGroupsFromDatabaseWithAppend2Chat(true);
    bothJoin("g1");
    bothJoin("g2");
    bob->send("groupchat", room("g1"), "gm-1", payload("bob", "g2", "gm-1"));
    ASSERT_TRUE(recorder->waitFor("msg:gm-1"));
    auto m = stored("gm-1");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->conversationChatter(), "g1") << "the room's group, not the payload's";
    EXPECT_EQ(m->groupSenderName(), "bob");
    EXPECT_EQ(m->messageType(), KQMessageTypeGroupChat);
    EXPECT_FALSE(m->isRead());
    EXPECT_EQ(storedCount("g2"), 0u);

    // A group that is none of the user's: stored undelivered, reported to nobody.
    bob->send("groupchat", room("g2"), "gm-2", payload("bob", "g2", "gm-2"));
    std::shared_ptr<KQMessage> latest;
    ASSERT_TRUE(eventually([&] {
        latest = DXDBManager::sharedInstance()->fetchLatestMessageForChatter("g2", "alice");
        return latest != nullptr;
    }));
    EXPECT_EQ(tag(latest), "gm-2");
    EXPECT_EQ(latest->deliveryState(), KQMessageDeliveryStatePending);
    events();
    EXPECT_EQ(recorder->message("gm-2"), nullptr);
}

TEST_F(ReceivePeer, ChatroomMessagesWhileJoinedAndTheRoomHistoryOnlyOnce) {
    signInAlice();
    bothJoin("r1");
    // Not joined as far as the engine knows: dropped.
    auto session = std::make_shared<kqtest::XMPPDelegateRecorder>();
    XMPPManager::sharedInstance()->addDelegate(session, session->queue);
    bob->send("groupchat", room("r1"), "cr-0", payload("bob", "r1", "cr-0"), {chatroomMarker()});
    ASSERT_TRUE(session->waitFor("message"));
    XMPPManager::sharedInstance()->removeDelegate(session.get());
    chat->runOnChatQueue([] {});  // the record went to chat_queue before the recorder had it
    chat->_addJoinedChatroom(KQChatroom::chatroomWithId("r1"));
    bob->send("groupchat", room("r1"), "cr-1", payload("bob", "r1", "cr-1"), {chatroomMarker()});
    ASSERT_TRUE(recorder->waitFor("msg:cr-1"));
    EXPECT_EQ(stored("cr-1")->messageType(), KQMessageTypeChatRoom);

    // Joining again replays the room's history, with delay stamps: what is stored is dropped.
    engineLeaves("r1", "alice");
    ASSERT_TRUE(eventually([&] { return bob->sawPresence(room("r1") + "/alice", "unavailable"); }));
    engineJoins("r1", "alice");
    ASSERT_TRUE(eventually([&] { return bob->sawPresence(room("r1") + "/alice", "available", 2); }));
    bob->send("groupchat", room("r1"), "cr-2", payload("bob", "r1", "cr-2"), {chatroomMarker()});
    ASSERT_TRUE(recorder->waitFor("msg:cr-2"));
    ASSERT_TRUE(recorder->waitFor("finishedCmd"));
    events();
    Events reported;
    for (const auto& r : recorder->messages()) reported.push_back(tag(r));
    EXPECT_EQ(reported, (Events{"cr-1", "cr-2"}));
    // cr-0, dropped before the engine knew of the room, is new to it in the history, which comes
    // as stored messages: one batch, ended by the live cr-2.
    ASSERT_EQ(recorder->batches().size(), 1u);
    EXPECT_EQ(tags(recorder->batches().front()), "cr-0");
}

}  // namespace
