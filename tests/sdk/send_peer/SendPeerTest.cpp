// The chat manager's send path and acknowledgements against the local messaging service, with
// a second signed-in member on our bare XMPP stream. The service's switches order refusals and
// lost answers; the manual clock stands in for the 60 s and 120 s waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager+Login.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/KQMessageSendBuffer.h"
#include "ChatService/KQChatManager/internal/KQMessagePool.h"
#include "ChatService/KQChatManager/types/KQChatCommand.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQCommandMessageBody.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQReceipt.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "peers/messaging/MessagingService.h"
#include "platform/Clock.h"
#include "platform/dispatch/ClockWait.h"
#include "platform/dispatch/RunLoop.h"
#include "support/ChatEventRecorder.h"
#include "support/PeerClient.h"
#include "support/ProcessNetwork.h"
#include "support/MessagingServiceConfig.h"
#include "support/TempHome.h"

using platform::Value;

namespace {

using Error = std::shared_ptr<KQError>;
using MessagePtr = std::shared_ptr<KQMessage>;
constexpr const char* kReceipts = "urn:xmpp:receipts";
constexpr int kSendAnswerWait = 120;  // the longest wait of a send task, in seconds

// Serves the main queue (the send buffer's events) until the condition holds; real-time bound.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(30)) {
    return platform::RunLoop::main().runUntil(condition, bound);
}

// What the chat manager tells its delegates about sending, in order: "will", "did",
// "conversations", "refused <id> <chatter>", "read <id> <chatter>", "delivered <id> <chatter>".
using Recorder = kqtest::ChatEventRecorder;
using Chat = KQChatManagerChatDelegate;
struct ChatEvents {
    struct Event {
        std::string name;
        MessagePtr message;
        std::int64_t code = 0;
    };
    std::vector<Event> snapshot() const {
        std::vector<Event> out;
        for (const auto& e : recorder->events()) {
            std::string name = e.selector == Chat::kWillSendMessage                ? "will"
                               : e.selector == Chat::kDidSendMessage               ? "did"
                               : e.selector == Chat::kDidUpdateConversationList    ? "conversations"
                               : e.selector == Chat::kDidReceiveMessageId          ? "refused"
                               : e.selector == Chat::kDidReceiveHasReadResponse    ? "read"
                                                                                   : "delivered";
            for (const auto& w : e.words) name += " " + w;
            out.push_back({std::move(name), e.message, e.code});
        }
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : snapshot()) out.push_back(e.name);
        return out;
    }
    std::optional<Event> find(const std::string& name) const {
        for (const auto& e : snapshot())
            if (e.name == name) return e;
        return std::nullopt;
    }
    const std::shared_ptr<Recorder> recorder = Recorder::answeringAll(
        {Chat::kWillSendMessage, Chat::kDidSendMessage, Chat::kDidUpdateConversationList, Chat::kDidReceiveMessageId,
         Chat::kDidReceiveHasReadResponse, Chat::kDidReceiveHasDeliveredResponse});
};

// The chat manager's connection-state events, heard on the main queue after the send buffer,
// which was registered first on that queue, has had them.
struct ConnectionEvents : Recorder {
    ConnectionEvents() : Recorder({kDidConnectionStateChanged}, {kDidConnectionStateChanged}) {}
    // How many reported the network lost (state 1), or back.
    int heard(bool reachable) const {
        int n = 0;
        for (const auto& e : events())
            if ((e.words.at(0) == "1") != reachable) ++n;
        return n;
    }
};

// The ids of the messages the session manager's current stream wrote: a record is out once
// its id is here (the stream tells its delegates after the write).
struct WrittenMessages : XMPPStreamDelegate {
    bool respondsTo(std::string_view event) const override { return event == "xmppStreamDidSendMessage"; }
    void xmppStreamDidSendMessage(XMPPStream&, const XMPPMessagePtr& m) override {
        std::lock_guard lock(mutex);
        ids.insert(m->elementID());
    }
    bool has(const std::string& id) {
        std::lock_guard lock(mutex);
        return ids.count(id) > 0;
    }
    std::mutex mutex;
    std::set<std::string> ids;
};

class SendPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kqtest::processNetwork();
        service = new peers::MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        ASSERT_TRUE(service->createAccount("acme#chat_sender", "pw-s"));
        ASSERT_TRUE(service->createAccount("acme#chat_peer", "pw-p"));
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(service && service->isRunning());
        ASSERT_TRUE(kqtest::setProcessNetwork(true));
        kqtest::useMessagingService(*config, *service);
        facade = TessaVo::sharedInstance();
        ASSERT_FALSE(facade->registerSDKWithAppKey("acme#chat"));
        chat = facade->chatManager();
        chat->loadSDKOptionsFromDatabase();
        manager->setLoginInfo(Value::object());
        manager->cleanAllServersHosts();
        chat->addDelegate(events->recorder, queue);
        chat->addDelegate(connection, platform::DispatchQueue::main());

        Error error;
        ASSERT_TRUE(chat->loginWithUsername("sender", "pw-s", &error)) << (error ? error->description() : "");
        peer = kqtest::PeerClient::signIn(*service, "acme#chat_peer", "pw-p", "desk");
        ASSERT_TRUE(peer);
    }

    void TearDown() override {
        releaseBackgroundSends();
        chat->removeDelegate(events->recorder.get());
        chat->removeDelegate(connection.get());
        service->cancelRefusal(peerBare());
        clock.reset();
        KQLoginWaits::setFactor(1);
        if (!kqtest::setProcessNetwork(true)) ADD_FAILURE() << "network back";
        if (chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
        EXPECT_TRUE(eventually([] { return !XMPPManager::sharedInstance()->isConnected(); }));
        if (peer) peer->stream->disconnect();
        manager->cleanAllServersHosts();
        DXDBManager::closeTessavoDatabase();
    }

    std::string peerBare() const { return "acme#chat_peer@" + service->domain(); }
    std::string senderBare() const { return "acme#chat_sender@" + service->domain(); }
    static MessagePtr text(const std::string& to, const std::string& body) {
        return KQMessage::initWithReceiver(to, KQMessage::BodyList{KQTextMessageBody::initWithChatObject(KQChatText::initWithText(body))});
    }
    // Messages the peer received with this body, in order.
    std::vector<XMPPMessagePtr> atPeer(const std::string& body) {
        std::lock_guard lock(peer->mutex);
        return atPeerLocked(body);
    }
    // Inside peer->waitUntil, which holds the peer's lock.
    std::vector<XMPPMessagePtr> atPeerLocked(const std::string& body) {
        std::vector<XMPPMessagePtr> out;
        for (const auto& m : peer->messages)
            if (m->body().find(body) != std::string::npos) out.push_back(m);
        return out;
    }
    // The peer's stanzas carrying a receipts element of that name about `id`.
    std::size_t acksAtPeer(const std::string& element, const std::string& id) {
        std::lock_guard lock(peer->mutex);
        return acksAtPeerLocked(element, id);
    }
    std::size_t acksAtPeerLocked(const std::string& element, const std::string& id) {
        std::size_t n = 0;
        for (const auto& m : peer->messages)
            if (auto e = m->elementForName(element, kReceipts); e && e->attributeStringValueForName("id") == id) ++n;
        return n;
    }
    // The stored delivery state, -1 for no row.
    static int storedState(const std::string& id) {
        auto row = DXDBManager::sharedInstance()->fetchMessageForID(id);
        return row ? static_cast<int>(row->deliveryState()) : -1;
    }
    void installManualClock() {
        clock = std::make_unique<platform::ScopedManualClock>(platform::Clock::current()->secondsSince1970());
    }
    // Session down: the service restarts; with the network off no reconnect is scheduled.
    // The peer signs in again at once.
    void dropSession() {
        auto xmpp = XMPPManager::sharedInstance();
        ASSERT_TRUE(service->restart()) << service->lastError();
        ASSERT_TRUE(eventually([&] { return !xmpp->isConnected(); }));
        peer = kqtest::PeerClient::signIn(*service, "acme#chat_peer", "pw-p", "desk");
        ASSERT_TRUE(peer);
    }
    // From now on, what the current stream writes (a reconnect brings a new stream).
    std::shared_ptr<WrittenMessages> watchWrites() {
        auto written = std::make_shared<WrittenMessages>();
        XMPPManager::sharedInstance()->xmppStream()->addDelegate(written, queue);
        return written;
    }
    // With the manual clock, the reconnect timer fires and the session comes back.
    void reconnect() {
        auto xmpp = XMPPManager::sharedInstance();
        ASSERT_TRUE(eventually([&] {
            xmpp->xmppQueue()->sync([] {});
            return xmpp->hasReconnectTimer();
        }));
        (*clock)->advanceSeconds(XMPPManager::kMaxReconnectDelay);
        ASSERT_TRUE(eventually([&] { return xmpp->isConnected(); }));
    }
    // A send on a thread of its own; the future holds its error code (0: none). The fixture
    // keeps a copy, so a test that stops early does not block on a send that waits on the
    // manual clock: TearDown lets it finish first.
    std::shared_future<std::int64_t> sendInBackground(const MessagePtr& message) {
        auto future = std::async(std::launch::async, [this, message] {
                          Error error;
                          chat->sendMessage(message, nullptr, &error);
                          return error ? error->errorCode() : std::int64_t{0};
                      }).share();
        background.push_back(future);
        return future;
    }
    static bool finished(const std::shared_future<std::int64_t>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // Network back and the clock past every wait a send can be in, until all have returned.
    void releaseBackgroundSends() {
        auto allFinished = [&] { return std::all_of(background.begin(), background.end(), finished); };
        if (!allFinished()) {
            (void)kqtest::setProcessNetwork(true);
            for (int round = 0; round < 10 && !allFinished(); ++round) {
                if (clock) (*clock)->advanceSeconds(kSendAnswerWait);
                eventually(allFinished, std::chrono::seconds(clock ? 2 : 30));
            }
            if (!allFinished()) ADD_FAILURE() << "a background send never returned";
        }
        background.clear();
    }
    // Switches the network and waits until the send buffer has heard of it.
    bool switchNetwork(bool reachable) {
        const int before = connection->heard(reachable);
        return kqtest::setProcessNetwork(reachable) &&
               eventually([&] { return connection->heard(reachable) > before; });
    }

    static peers::MessagingService* service;
    kqtest::ScopedTempHome home;
    std::shared_ptr<KQSDKConfigModel> config = KQSDKConfigModel::shareSDKConfig();
    std::shared_ptr<KQConfigManager> manager = KQConfigManager::shareManager();
    std::shared_ptr<TessaVo> facade;
    std::shared_ptr<KQChatManager> chat;
    std::shared_ptr<ChatEvents> events = std::make_shared<ChatEvents>();
    std::shared_ptr<ConnectionEvents> connection = std::make_shared<ConnectionEvents>();
    std::vector<std::shared_future<std::int64_t>> background;
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("send_test");
    std::shared_ptr<kqtest::PeerClient> peer;
    std::unique_ptr<platform::ScopedManualClock> clock;
};

peers::MessagingService* SendPeer::service = nullptr;

TEST_F(SendPeer, TextIsStoredPendingThenDeliveredUnderTheServerId) {
    auto message = text("Peer", "hello peer");
    const std::string localId = message->messageId().value_or("");
    EXPECT_EQ(chat->asyncSendMessage(message, nullptr), message);
    EXPECT_EQ(message->from(), "sender");
    EXPECT_EQ(message->to(), "peer");
    EXPECT_EQ(message->conversationChatter(), "peer");
    EXPECT_TRUE(message->isRead());

    ASSERT_TRUE(eventually([&] { return events->find("did").has_value(); }));
    EXPECT_EQ(events->find("did")->code, 0);
    EXPECT_EQ(events->names(), (std::vector<std::string>{"conversations", "will", "did"}))
        << "a new chatter's conversation is announced before the send";
    EXPECT_EQ(message->deliveryState(), KQMessageDeliveryStateDelivered);
    const std::string serverId = message->messageId().value_or("");
    EXPECT_NE(serverId, localId);
    EXPECT_EQ(storedState(serverId), KQMessageDeliveryStateDelivered);
    EXPECT_EQ(storedState(localId), -1) << "the row moved to the server id";
    EXPECT_EQ(KQMessagePool::messageWithMessageId(serverId), message);
    EXPECT_FALSE(KQMessagePool::messageWithMessageId(localId));

    // The peer got one chat stanza under the server id, whose body is the message JSON.
    ASSERT_TRUE(peer->waitUntil([&] { return !atPeerLocked("hello peer").empty(); }));
    const auto got = atPeer("hello peer");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->attributeStringValueForName("type"), "chat");
    EXPECT_EQ(got[0]->elementID(), serverId);
    const auto json = Value::parse(got[0]->body(), nullptr, false);
    EXPECT_EQ(json.value("from", ""), "sender");
    EXPECT_EQ(json.value("to", ""), "peer");
    ASSERT_TRUE(json.contains("bodies"));
    EXPECT_EQ(json["bodies"].size(), 1u);

    // Preparation alone: stored pending, delivering in memory, no second announcement.
    auto second = text("peer", "second");
    Error error;
    chat->_formattedMessageBeforeSend(second, &error);
    ASSERT_FALSE(error);
    EXPECT_EQ(storedState(second->messageId().value_or("")), KQMessageDeliveryStatePending);
    EXPECT_EQ(second->deliveryState(), KQMessageDeliveryStateDelivering);
    chat->_sendMessage(second, nullptr, &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(storedState(second->messageId().value_or("")), KQMessageDeliveryStateDelivered);

    // A command is sent but neither stored nor filed into a conversation.
    auto action = std::make_shared<KQChatCommand>();
    action->setCmd("wave");
    auto command = KQMessage::initWithReceiver(std::string("peer"), {KQCommandMessageBody::initWithChatObject(action)});
    chat->sendMessage(command, nullptr, &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(command->deliveryState(), KQMessageDeliveryStateDelivered);
    EXPECT_EQ(storedState(command->messageId().value_or("")), -1);
    EXPECT_EQ(chat->conversationForChatter("peer")->internal()->latestMessage(), second);
    queue->sync([] {});
    EXPECT_EQ(events->names().size(), 3u);
}

TEST_F(SendPeer, SignedOutSendsFailAtOnceWith1002) {
    chat->logoffWithUnbindDeviceToken(false, nullptr);
    manager->setLoginInfo(Value::object());  // no account name left: nobody is signed in
    auto message = text("peer", "never");
    Error error;
    EXPECT_EQ(chat->sendMessage(message, nullptr, &error), message);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorNotLogin);
    EXPECT_EQ(error->description(), KQError::localizedDescriptionForKey("KQErrorServerNotLogin"));

    chat->asyncSendMessage(message, nullptr);
    Error resendError;
    chat->resendMessage(message, nullptr, &resendError);
    ASSERT_TRUE(resendError);
    EXPECT_EQ(resendError->errorCode(), KQErrorNotLogin);
    ASSERT_TRUE(eventually([&] { return events->snapshot().size() >= 2; }));
    queue->sync([] {});
    const auto all = events->snapshot();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "will");
    EXPECT_EQ(all[0].code, KQErrorNotLogin);
    EXPECT_EQ(all[1].name, "did");
    EXPECT_EQ(all[1].code, KQErrorNotLogin);
}

// This process's threads (the "Threads" line of /proc/self/status).
long threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
    return -1;
}

// A thousand texts sent at once: their waits for the service's answers hold no threads, so the
// process stays under a small number of threads while they are in flight; each is answered
// once, stored delivered under its own server id, and reaches the peer exactly once.
TEST_F(SendPeer, ThousandTextsAtOnceHoldFewThreadsAndEachArrivesOnce) {
    constexpr int kTexts = 1000;
    constexpr long kThreadBound = 64;
    struct Outcomes {
        std::mutex mutex;
        std::vector<int> calls = std::vector<int>(kTexts, 0);
        std::vector<std::int64_t> codes = std::vector<std::int64_t>(kTexts, 0);
        int total = 0;
    };
    auto outcomes = std::make_shared<Outcomes>();
    auto completions = platform::DispatchQueue::serial("burst_completions");
    auto body = [](int i) { return "burst " + std::to_string(i) + "."; };
    std::vector<MessagePtr> messages;
    long peak = threadCount();
    ASSERT_GT(peak, 0);
    for (int i = 0; i < kTexts; ++i) {
        messages.push_back(text("peer", body(i)));
        chat->asyncSendMessage(messages.back(), nullptr, nullptr, nullptr,
                               [outcomes, i](const MessagePtr&, Error e) {
                                   std::lock_guard lock(outcomes->mutex);
                                   ++outcomes->calls[i];
                                   outcomes->codes[i] = e ? e->errorCode() : 0;
                                   ++outcomes->total;
                               },
                               completions);
        peak = std::max(peak, threadCount());
    }
    ASSERT_TRUE(eventually(
        [&] {
            peak = std::max(peak, threadCount());
            std::lock_guard lock(outcomes->mutex);
            return outcomes->total >= kTexts;
        },
        std::chrono::seconds(120)));
    EXPECT_LT(peak, kThreadBound) << "threads while the sends were in flight";
    completions->sync([] {});

    std::set<std::string> serverIds;
    for (int i = 0; i < kTexts; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcomes->calls[i], 1);
        EXPECT_EQ(outcomes->codes[i], 0);
        EXPECT_EQ(messages[i]->deliveryState(), KQMessageDeliveryStateDelivered);
        const std::string id = messages[i]->messageId().value_or("");
        serverIds.insert(id);
        EXPECT_EQ(storedState(id), KQMessageDeliveryStateDelivered);
    }
    EXPECT_EQ(serverIds.size(), static_cast<std::size_t>(kTexts)) << "one server id each";

    ASSERT_TRUE(peer->waitUntil([&] { return atPeerLocked("burst ").size() >= static_cast<std::size_t>(kTexts); }));
    std::map<std::string, int> received;
    for (const auto& m : atPeer("burst ")) {
        const auto json = Value::parse(m->body(), nullptr, false);
        ASSERT_TRUE(json.contains("bodies") && !json["bodies"].empty());
        ++received[json["bodies"][0].value("msg", "")];
    }
    EXPECT_EQ(received.size(), static_cast<std::size_t>(kTexts));
    for (int i = 0; i < kTexts; ++i) EXPECT_EQ(received[body(i)], 1) << body(i);
}

// The send buffer's wait for a connection: its end by time-out, by a reconnect and by the
// device losing its network.
TEST_F(SendPeer, SendBufferWaitEndsByTimeOutReconnectOrLostNetwork) {
    installManualClock();
    auto xmpp = XMPPManager::sharedInstance();

    // No network, no reconnect: 1003 once the 60 s have passed, state failed.
    ASSERT_TRUE(switchNetwork(false));
    dropSession();
    auto buffer = chat->messageSendBuffer();
    auto first = text("peer", "no connection");
    const auto waitersBefore = platform::clockWaiterCount();
    auto waiting = sendInBackground(first);
    ASSERT_TRUE(eventually([&] { return buffer->count() == 1; }));
    // The clock moves only once the task sleeps on it, else its deadline would start later.
    ASSERT_TRUE(eventually([&] { return platform::clockWaiterCount() > waitersBefore; }));
    (*clock)->advanceSeconds(59);
    EXPECT_FALSE(finished(waiting));
    (*clock)->advanceSeconds(1);
    EXPECT_EQ(waiting.get(), KQErrorServerNotReachable);
    EXPECT_EQ(first->deliveryState(), KQMessageDeliveryStateFailed);
    EXPECT_EQ(storedState(first->messageId().value_or("")), KQMessageDeliveryStateFailed);

    // The network goes while a send waits: the wait ends at once with 1003.
    ASSERT_TRUE(switchNetwork(true));
    auto second = text("peer", "network lost");
    auto lost = sendInBackground(second);
    ASSERT_TRUE(eventually([&] { return buffer->count() == 2; })) << "beside the entry that timed out";
    ASSERT_TRUE(switchNetwork(false));
    ASSERT_TRUE(eventually([&] { return finished(lost); }));
    EXPECT_EQ(lost.get(), KQErrorServerNotReachable);

    // The session comes back while a send waits: it goes out and is delivered.
    ASSERT_TRUE(switchNetwork(true));
    EXPECT_EQ(buffer->count(), 0u) << "a wake-all empties the table";
    auto third = text("peer", "after reconnect");
    auto resumed = sendInBackground(third);
    ASSERT_TRUE(eventually([&] { return buffer->count() == 1; }));
    reconnect();
    ASSERT_TRUE(eventually([&] { return finished(resumed); }));
    EXPECT_EQ(resumed.get(), 0);
    EXPECT_EQ(third->deliveryState(), KQMessageDeliveryStateDelivered);
    EXPECT_TRUE(xmpp->isConnected());
    EXPECT_TRUE(peer->waitUntil([&] { return !atPeerLocked("after reconnect").empty(); }));
}

// Without an answer the task fails after 120 s, without a resend; a reconnect during the wait
// gives exactly one resend.
TEST_F(SendPeer, LostAnswerTimesOutAndAReconnectResendsOnce) {
    installManualClock();
    ASSERT_TRUE(service->orderDrop(peerBare()));
    auto lost = text("peer", "answer lost");
    const auto waitersBefore = platform::clockWaiterCount();
    auto timingOut = sendInBackground(lost);
    const std::string id = lost->messageId().value_or("");
    ASSERT_TRUE(eventually([&] { return chat->sendStatusForMessageId(id) == KQChatManager::KQChatSendStatusSent; }));
    ASSERT_TRUE(eventually([&] { return platform::clockWaiterCount() > waitersBefore; }));
    (*clock)->advanceSeconds(119);
    EXPECT_FALSE(finished(timingOut));
    (*clock)->advanceSeconds(1);
    EXPECT_EQ(timingOut.get(), KQErrorServerTimeout);
    EXPECT_EQ(storedState(id), KQMessageDeliveryStateFailed);
    EXPECT_EQ(chat->sendStatusForMessageId(id), 0);

    auto resent = text("peer", "resent once");
    const auto written = watchWrites();
    auto resending = sendInBackground(resent);
    const std::string resentId = resent->messageId().value_or("");
    // The task waits for the answer once it has handed the record over, but the stream writes it
    // on its own queue: a session lost before the write reports the record dropped and fails the
    // task at once, with nothing to resend. The drop waits for the write.
    ASSERT_TRUE(eventually([&] { return written->has(resentId); }));
    dropSession();  // the restart forgets the drop order
    reconnect();
    ASSERT_TRUE(eventually([&] { return finished(resending); }));
    EXPECT_EQ(resending.get(), 0);
    EXPECT_EQ(resent->deliveryState(), KQMessageDeliveryStateDelivered);
    ASSERT_TRUE(peer->waitUntil([&] { return !atPeerLocked("resent once").empty(); }));
    EXPECT_EQ(atPeer("resent once").size(), 1u);
    EXPECT_TRUE(atPeer("answer lost").empty());
}

// A drop of the stream during the resend's wait ends the task at once.
TEST_F(SendPeer, StreamLossDuringTheResendFailsAtOnce) {
    installManualClock();
    ASSERT_TRUE(service->orderDrop(peerBare()));
    auto message = text("peer", "given up");
    const auto written = watchWrites();
    auto sending = sendInBackground(message);
    const std::string id = message->messageId().value_or("");
    ASSERT_TRUE(eventually([&] { return written->has(id); })) << "the record is out";
    dropSession();
    ASSERT_TRUE(service->orderDrop(peerBare()));
    reconnect();
    ASSERT_TRUE(
        eventually([&] { return chat->sendStatusForMessageId(id) == KQChatManager::KQChatSendStatusResent; }));
    dropSession();
    ASSERT_TRUE(eventually([&] { return finished(sending); })) << "without the clock moving";
    EXPECT_EQ(sending.get(), KQErrorServerTimeout);
    EXPECT_EQ(storedState(id), KQMessageDeliveryStateFailed);
    EXPECT_TRUE(atPeer("given up").empty());
}

// Listens to the session manager for records its stream dropped.
struct DroppedRecords : XMPPDelegate {
    bool respondsTo(std::string_view e) const override { return e == "xmpp:didFailToSendMessage:"; }
    void xmppDidFailToSendMessage(XMPPManager&, const std::string& chatId) override {
        std::lock_guard lock(mutex);
        ids.push_back(chatId);
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return ids;
    }
    std::mutex mutex;
    std::vector<std::string> ids;
};

// A record handed to a stream that is closing never leaves: the session manager reports it
// and the send task waiting for it gives up at once instead of after 120 s.
TEST_F(SendPeer, RecordDroppedByTheClosingStreamReachesItsTaskAtOnce) {
    installManualClock();
    auto xmpp = XMPPManager::sharedInstance();
    auto dropped = std::make_shared<DroppedRecords>();
    xmpp->addDelegate(dropped, queue);

    // The stream closes right behind the hand-over. (When the close wins the race the record
    // is kept instead; then try again on the next session.)
    std::string droppedId;
    for (int attempt = 0; attempt < 5 && droppedId.empty(); ++attempt) {
        auto record = std::make_shared<XMPPChatdata>();
        record->setToJid(peerBare());
        record->setChatId("closing-" + std::to_string(attempt));
        record->setRawMessage("{\"bodies\":[]}");
        xmpp->xmppStream()->disconnectAfterSending();
        if (xmpp->sendMessage(record))
            droppedId = record->chatId();
        else
            xmpp->removePendingChat(record);
        ASSERT_TRUE(eventually([&] { return !xmpp->isConnected(); }));
        reconnect();
    }
    ASSERT_FALSE(droppedId.empty());
    ASSERT_TRUE(eventually([&] {
        queue->sync([] {});
        return dropped->snapshot() == std::vector<std::string>{droppedId};
    }));
    xmpp->removeDelegate(dropped.get());

    // The send task: the service drops the message (no answer); the stream's report ends the
    // wait without the clock moving, and the record is not kept for later.
    ASSERT_TRUE(service->orderDrop(peerBare()));
    auto message = text("peer", "never left");
    auto sending = sendInBackground(message);
    const std::string id = message->messageId().value_or("");
    ASSERT_TRUE(eventually([&] { return chat->sendStatusForMessageId(id) == KQChatManager::KQChatSendStatusSent; }));
    chat->chatQueue()->async([this, xmpp, id] { chat->xmppDidFailToSendMessage(*xmpp, id); });
    ASSERT_TRUE(eventually([&] { return finished(sending); }));
    EXPECT_EQ(sending.get(), KQErrorServerTimeout);
    EXPECT_EQ(storedState(id), KQMessageDeliveryStateFailed);
    EXPECT_EQ(xmpp->pendingChatsCount(), 0u);
}

TEST_F(SendPeer, RefusalCodesFailTheMessageWithTheirErrors) {
    struct Case {
        int serviceCode;
        std::int64_t code;
        std::string description;
    };
    const Case cases[] = {
        {408, KQErrorMessageContainSensitiveWords,
         KQError::localizedDescriptionForKey("KQErrorMessageContainSensitiveWords")},
        {406, KQErrorInsufficientPrivilege, KQError::localizedDescriptionForKey("KQErrorInsufficientPrivilege")},
        {404, KQErrorInsufficientPrivilege, KQError::localizedDescriptionForKey("KQErrorNotFound")},
        {500, KQErrorMessageFailedBeLimited, KQError::localizedDescriptionForKey("KQErrorMessageFailedBeLimited")},
        {506, KQErrorMessageFailedInBlacklist, KQError::localizedDescriptionForKey("KQErrorMessageFailedInBlacklist")},
        {409, KQErrorFailure, KQError::localizedDescriptionForKey("error.MessageSendFailed") + " [409]."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serviceCode);
        ASSERT_TRUE(service->orderRefusal(peerBare(), c.serviceCode, "refused"));
        auto message = text("peer", "refused " + std::to_string(c.serviceCode));
        Error error;
        chat->sendMessage(message, nullptr, &error);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCode(), c.code);
        EXPECT_EQ(error->description(), c.description);
        EXPECT_EQ(message->deliveryState(), KQMessageDeliveryStateFailed);
        EXPECT_EQ(storedState(message->messageId().value_or("")), KQMessageDeliveryStateFailed)
            << "stored failed under the server id";
    }
    // An account the service does not know bounces the same way (503).
    ASSERT_TRUE(service->cancelRefusal(peerBare()));
    Error error;
    chat->sendMessage(text("nobody-here", "lost"), nullptr, &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorFailure);
    EXPECT_TRUE(atPeer("refused").empty()) << "nothing refused was delivered";
}

// A refusal naming a message this account sent marks it failed and is reported; refusals of
// other messages or from other senders change nothing.
TEST_F(SendPeer, RefusalOfAKnownMessageIsReportedOnlyForOwnMessages) {
    auto sent = text("peer", "sent first");
    Error error;
    chat->sendMessage(sent, nullptr, &error);
    ASSERT_FALSE(error);
    const std::string serverId = sent->messageId().value_or("");

    auto refusal = [&](const std::string& id, const std::string& from, const std::string& code) {
        auto m = XMPPMessage::messageWithType("error");
        m->addAttributeWithName("from", from);
        m->addAttributeWithName("id", id);
        auto e = XMPPElement::elementWithName("error");
        e->addAttributeWithName("code", code);
        m->addChild(e);
        return m;
    };
    auto xmpp = XMPPManager::sharedInstance();
    chat->chatQueue()->sync([&] {
        chat->xmppDidMessageSendFailure(*xmpp, refusal(serverId + "_x", peerBare(), "506"));
    });
    ASSERT_TRUE(eventually([&] { return events->find("refused " + serverId + " peer").has_value(); }));
    EXPECT_EQ(events->find("refused " + serverId + " peer")->code, KQErrorMessageFailedInBlacklist);
    EXPECT_EQ(sent->deliveryState(), KQMessageDeliveryStateFailed);
    EXPECT_EQ(storedState(serverId), KQMessageDeliveryStateFailed);

    // A received message (not ours) is never failed by a refusal.
    auto received = KQMessage::initMessageWithID("9000001", "peer", "sender", {});
    received->setConversationChatter("peer");
    received->setDeliveryState(KQMessageDeliveryStateDelivered);
    ASSERT_TRUE(chat->insertMessageToDB(received, true));
    chat->chatQueue()->sync([&] { chat->xmppDidMessageSendFailure(*xmpp, refusal("9000001", peerBare(), "408")); });
    queue->sync([] {});
    EXPECT_EQ(storedState("9000001"), KQMessageDeliveryStateDelivered);
    EXPECT_FALSE(events->find("refused 9000001 peer"));
}

TEST_F(SendPeer, ReadAndDeliveredAcknowledgementsBothWays) {
    // The peer acknowledges a message of ours.
    auto sent = text("peer", "please read");
    Error error;
    chat->sendMessage(sent, nullptr, &error);
    ASSERT_FALSE(error);
    const std::string id = sent->messageId().value_or("");
    for (const char* kind : {"delivery", "acked"}) {
        auto ack = XMPPMessage::message();
        ack->addAttributeWithName("to", senderBare());
        ack->addAttributeWithName("id", id);
        ack->addBody(id);
        auto element = XMPPElement::elementWithName(kind, kReceipts);
        element->addAttributeWithName("id", id);
        ack->addChild(element);
        peer->stream->sendElement(ack);
    }
    ASSERT_TRUE(eventually([&] { return events->find("read " + id + " peer").has_value(); }));
    ASSERT_TRUE(eventually([&] { return events->find("delivered " + id + " peer").has_value(); }));
    EXPECT_TRUE(sent->isReadAcked());
    EXPECT_TRUE(sent->isDeliveredAcked());
    auto row = DXDBManager::sharedInstance()->fetchMessageForID(id);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isReadAcked());
    EXPECT_TRUE(row->isDeliveredAcked());

    // We acknowledge a message of the peer's: once for read, each time asked for delivered.
    auto received = KQMessage::initMessageWithID("8000001", "peer", "sender", {});
    received->setConversationChatter("peer");
    ASSERT_TRUE(chat->insertMessageToDB(received, true));
    chat->sendReadAckForMessage(received);
    chat->sendReadAckForMessage(received);
    chat->sendHasDeliveredResponseForMessage(received);
    ASSERT_TRUE(peer->waitUntil([&] { return acksAtPeerLocked("acked", "8000001") && acksAtPeerLocked("delivery", "8000001"); }));
    EXPECT_TRUE(received->isReadAcked());
    EXPECT_TRUE(received->isDeliveredAcked());
    row = DXDBManager::sharedInstance()->fetchMessageForID("8000001");
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isReadAcked());
    EXPECT_TRUE(row->isDeliveredAcked());
    EXPECT_EQ(acksAtPeer("acked", "8000001"), 1u) << "the second read ack went nowhere";
}

TEST_F(SendPeer, AcknowledgementsWhileDisconnectedAreStoredAndReplayedAsTheirKind) {
    installManualClock();
    auto read = KQMessage::initMessageWithID("7000001", "peer", "sender", {});
    auto delivered = KQMessage::initMessageWithID("7000002", "peer", "sender", {});
    for (const auto& m : {read, delivered}) {
        m->setConversationChatter("peer");
        ASSERT_TRUE(chat->insertMessageToDB(m, true));
    }
    ASSERT_TRUE(switchNetwork(false));
    dropSession();
    chat->sendReadAckForMessage(read);
    chat->sendHasDeliveredResponseForMessage(delivered);
    EXPECT_FALSE(read->isReadAcked()) << "a stored receipt sets no flag";
    EXPECT_EQ(chat->loadAllReceiptsForType(KQChatManager::kReceiptTypeRead).size(), 1u);
    EXPECT_EQ(chat->loadAllReceiptsForType(KQChatManager::kReceiptTypeDelivered).size(), 1u);

    ASSERT_TRUE(switchNetwork(true));
    reconnect();
    ASSERT_TRUE(peer->waitUntil([&] { return acksAtPeerLocked("acked", "7000001") && acksAtPeerLocked("delivery", "7000002"); }));
    EXPECT_EQ(acksAtPeer("acked", "7000002"), 0u) << "a delivered ack is never replayed as a read one";
    EXPECT_EQ(acksAtPeer("delivery", "7000001"), 0u);
    ASSERT_TRUE(eventually([&] {
        return chat->loadAllReceiptsForType(KQChatManager::kReceiptTypeRead).empty() &&
               chat->loadAllReceiptsForType(KQChatManager::kReceiptTypeDelivered).empty();
    }));
}

// Acknowledgements that could not be written, whether refused before the stream or dropped by
// a closing one, are stored; a reconnect that cannot write them keeps them; after a reconnect
// that can, each reaches the peer once, stored twice or not, and the store empties.
TEST_F(SendPeer, UnwrittenAcknowledgementsReachThePeerOnceAfterTheReconnect) {
    installManualClock();
    auto xmpp = XMPPManager::sharedInstance();
    auto received = [&](const std::string& id) {
        auto m = KQMessage::initMessageWithID(id, "peer", "sender", {});
        m->setConversationChatter("peer");
        EXPECT_TRUE(chat->insertMessageToDB(m, true));
        return m;
    };
    auto stored = [&](std::int64_t type) { return chat->loadAllReceiptsForType(type).size(); };
    auto storedOf = [&](std::int64_t type, const std::string& id) {
        std::size_t n = 0;
        for (const auto& r : chat->loadAllReceiptsForType(type))
            if (r->chatId() == id) ++n;
        return n;
    };
    auto isStored = [&](std::int64_t type, const std::string& id) { return storedOf(type, id) > 0; };

    // Handed to a stream that closes right behind them: dropped by it, so stored. (The ack of
    // the round before may be stored with it: the service took it, but its answer to the ping
    // that proves so can be lost with the connection; it is written again, once.)
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string id = "6100" + std::to_string(attempt);
        auto m = received(id);
        xmpp->xmppStream()->disconnectAfterSending();
        chat->sendHasDeliveredResponseForMessage(m);
        ASSERT_TRUE(eventually([&] { return !xmpp->isConnected(); }));
        ASSERT_TRUE(eventually([&] {
            chat->chatQueue()->sync([] {});
            return isStored(KQChatManager::kReceiptTypeDelivered, id);
        })) << "the dropped ack of " << id << " was not stored";
        reconnect();
        // The replay writes it on the new session; it leaves the store once written.
        ASSERT_TRUE(eventually([&] {
            chat->chatQueue()->sync([] {});
            return stored(KQChatManager::kReceiptTypeDelivered) == 0;
        }));
        // An ack written after it: once that is at the peer, so is the replayed one.
        const std::string probe = "6150" + std::to_string(attempt);
        chat->sendHasDeliveredResponseForMessage(received(probe));
        ASSERT_TRUE(peer->waitUntil([&] { return acksAtPeerLocked("delivery", probe) == 1; }));
        EXPECT_EQ(acksAtPeer("delivery", id), 1u) << "dropped, stored and replayed once";
    }

    // While disconnected: a read ack asked for twice (two rows), a delivered one.
    auto read = received("6200");
    auto delivered = received("6201");
    ASSERT_TRUE(switchNetwork(false));
    dropSession();
    chat->sendReadAckForMessage(read);
    chat->sendReadAckForMessage(read);
    chat->sendHasDeliveredResponseForMessage(delivered);
    // (The last probe may be stored beside them: its ping's answer can be lost with the session.)
    EXPECT_EQ(stored(KQChatManager::kReceiptTypeRead), 2u);
    EXPECT_EQ(storedOf(KQChatManager::kReceiptTypeDelivered, "6201"), 1u);
    // A reconnect report while the session is still down writes nothing and deletes nothing.
    const auto deliveredRows = stored(KQChatManager::kReceiptTypeDelivered);
    chat->runOnChatQueue([&] { chat->xmppDidReconnect(); });
    EXPECT_EQ(stored(KQChatManager::kReceiptTypeRead), 2u);
    EXPECT_EQ(stored(KQChatManager::kReceiptTypeDelivered), deliveredRows);

    ASSERT_TRUE(switchNetwork(true));
    reconnect();
    ASSERT_TRUE(eventually([&] {
        chat->chatQueue()->sync([] {});
        return stored(KQChatManager::kReceiptTypeRead) == 0 && stored(KQChatManager::kReceiptTypeDelivered) == 0;
    }));
    // A last ack written after the replay: once it is at the peer, so is all before it.
    auto last = received("6299");
    chat->sendHasDeliveredResponseForMessage(last);
    ASSERT_TRUE(peer->waitUntil([&] { return acksAtPeerLocked("delivery", "6299") == 1; }));
    EXPECT_EQ(acksAtPeer("acked", "6200"), 1u) << "two stored rows, one ack";
    EXPECT_EQ(acksAtPeer("delivery", "6201"), 1u);
}

TEST_F(SendPeer, ForwardingIsNotImplemented) {
    auto message = text("peer", "forward me");
    Error error;
    EXPECT_FALSE(chat->forwardMessage(message, std::nullopt, "other", false, nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorFeatureNotImplemented);
    bool prepared = false, completed = false;
    std::int64_t code = 0;
    EXPECT_FALSE(chat->asyncForwardMessage(
        message, std::nullopt, "other", KQMessageTypeChat, nullptr,
        [&](const MessagePtr&, Error) { prepared = true; }, nullptr,
        [&](const MessagePtr& m, Error e) {
            completed = !m;
            code = e ? e->errorCode() : 0;
        },
        nullptr));
    EXPECT_TRUE(completed) << "at once, on the caller's thread";
    EXPECT_EQ(code, KQErrorFeatureNotImplemented);
    EXPECT_FALSE(prepared);
    EXPECT_FALSE(chat->asyncForwardMessage(message, std::nullopt, "other", true, nullptr));
    queue->sync([] {});
    EXPECT_TRUE(events->snapshot().empty());
}

}  // namespace
