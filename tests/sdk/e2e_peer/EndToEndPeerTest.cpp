// Two members' chat engines talking through the local messaging service: alice is the chat
// engine of this process, bob the one of a member process (the chat engine is one per
// process); a plain XMPP client of our bare stream layer stands for any other client.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQReceipt.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "support/ChatEventRecorder.h"
#include "support/PeerClient.h"
#include "support/ProcessNetwork.h"
#include "support/TempHome.h"
#include "xmpp/XMPPMessage.h"
#include "xmpp/XMPPPresence.h"

namespace {

// Checks the message path between two real engines: alice's is called directly, while bob's runs
// in a child process that is steered by text commands and answers in text lines, which the tests
// split into words and compare. A send is followed from alice's call through the service to bob's
// stored copy, and his acknowledgements are followed back to her delegate and her stored copy. The
// fixture configures both engines for one service and key but signs nobody in, so a test decides
// who is online when messages are sent.
constexpr const char* kAppkey = "acme#e2e";
// Upper bound for one awaited line from bob; the test with many sends in flight allows three times
// as much.
constexpr auto kLimit = std::chrono::seconds(60);
constexpr const char* kDelivered = KQChatManagerChatDelegate::kDidReceiveHasDeliveredResponse;
constexpr const char* kRead = KQChatManagerChatDelegate::kDidReceiveHasReadResponse;

std::shared_ptr<KQMessage> textTo(const std::string& to, const std::string& text) {
    return KQMessage::initWithReceiver(to, {KQTextMessageBody::initWithChatObject(KQChatText::initWithText(text))});
}

// The words of a reply line.
std::vector<std::string> words(const std::string& line) {
    // Splits at any run of whitespace, so the spacing inside a message text is lost. Tests that
    // compare a text cut it from the raw line instead.
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The service and its accounts last for the suite; the home folder and bob's process are new for
// each test. Alice's engine is a process-wide singleton, so TearDown has to remove the delegate,
// sign her off and close the database before the next test.
class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kqtest::processNetwork();
        service = new peers::MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        // Yields accounts such as "acme#e2e_alice" with password "alice-pw"; the sign-in helpers
        // below use the short name with the same password.
        for (const char* name : {"alice", "bob", "carol"})
            ASSERT_TRUE(service->createAccount(std::string(kAppkey) + "_" + name, std::string(name) + "-pw"));
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(service && service->isRunning());
        ASSERT_TRUE(kqtest::setProcessNetwork(true));
        auto facade = TessaVo::sharedInstance();
        // Both engines take their settings from MemberProcess with the same service and key, so
        // they end up as members of one app. A returned error would make this assertion fail.
        ASSERT_FALSE(facade->registerPrivateServerWithParams(peers::MemberProcess::privateServerParams(*service, kAppkey)));
        // The local service brings its own CA file, which alice's connection must trust before she
        // signs in.
        XMPPManager::sharedInstance()->setTrustedCAFile(service->caFile().string());
        chat = facade->chatManager();
        chat->addDelegate(acks, platform::DispatchQueue::serial("e2e.acks"));
        // Bob's data goes in a folder of his own under the temporary home, apart from alice's. The
        // process is started here but stays signed out until a test calls signInBob().
        ASSERT_TRUE(bob.start(peers::MemberProcess::argumentsFor(*service, kAppkey, home.path() + "/member-bob")));
    }

    void TearDown() override {
        chat->removeDelegate(acks.get());
        if (chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
        DXDBManager::closeTessavoDatabase();
    }

    bool signInAlice() {
        std::shared_ptr<KQError> error;
        // Success takes both a returned value and no error, so a login that gives back something
        // along with an error counts as failed.
        return chat->loginWithUsername("alice", "alice-pw", &error).has_value() && !error;
    }
    bool signInBob() { return bob.call("login bob bob-pw", "login") == "login ok"; }
    // Alice's stored copy of a message she exchanged with the chatter.
    std::shared_ptr<KQMessage> storedByAlice(const std::string& chatter, const std::string& id) {
        auto conversation = chat->conversationForChatter(chatter, false);
        // Null both when there is no conversation with the chatter and when it does not hold the
        // id, so callers assert on the result first.
        return conversation ? conversation->loadMessageWithId(id) : nullptr;
    }

    static peers::MessagingService* service;
    kqtest::ScopedTempHome home;
    std::shared_ptr<KQChatManager> chat;
    // The acknowledgements that reach alice's delegate.
    std::shared_ptr<kqtest::ChatEventRecorder> acks = std::make_shared<kqtest::ChatEventRecorder>(
        kqtest::ChatEventRecorder::Selectors{kDelivered, kRead}, kqtest::ChatEventRecorder::Selectors{kDelivered, kRead});
    // Declared after home and so destroyed before it: the folder his process works in outlives
    // this object.
    peers::MemberProcess bob;
};

peers::MessagingService* EndToEnd::service = nullptr;

TEST_F(EndToEnd, BothMembersSignIn) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signInBob());
    EXPECT_TRUE(chat->isConnected());
}

TEST_F(EndToEnd, TextIsStoredOnBothSidesAndComesBackDeliveredAndRead) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signInBob());
    // Must be on before alice sends, since the later wait for the delivered acknowledgement
    // depends on bob giving one.
    ASSERT_EQ(bob.call("delivery on", "delivery"), "delivery on");

    std::shared_ptr<KQError> error;
    auto message = chat->sendMessage(textTo("bob", "See you at the station at seven"), nullptr, &error);
    // The streamed description is evaluated only when the assertion fails, that is, when error is
    // not null.
    ASSERT_FALSE(error) << error->description();
    EXPECT_EQ(message->deliveryState(), KQMessageDeliveryStateDelivered);
    // Read after the send returns, because the engine switches the message to the id the service
    // assigned.
    const std::string id = message->messageId().value_or("");
    auto sent = storedByAlice("bob", id);
    ASSERT_TRUE(sent) << "alice's copy is stored under " << id;
    EXPECT_EQ(sent->deliveryState(), KQMessageDeliveryStateDelivered);

    // Bob's engine stores it as delivered and unread, and acknowledges the delivery.
    const auto received = bob.expect("received ", 0, kLimit);
    ASSERT_TRUE(received);
    const auto r = words(*received);
    ASSERT_GE(r.size(), 3u);
    const std::string bobsId = r[1];
    EXPECT_EQ(r[2], "alice");
    // The text holds spaces, so it is cut from the raw line starting at its first word instead of
    // being taken from the split words.
    EXPECT_EQ(received->substr(received->find("See")), "See you at the station at seven");
    // The numbers after the id are the delivery state and the read flag: 2 0 is delivered and
    // unread, and after the read command below the line says 2 1.
    EXPECT_EQ(bob.call("stored alice " + bobsId, "stored"),
              "stored " + bobsId + " 2 0 See you at the station at seven");
    ASSERT_TRUE(acks->waitForEvent(kDelivered, bobsId));

    // Bob reads it; alice sees it read.
    ASSERT_EQ(bob.call("read alice " + bobsId, "marked"), "marked " + bobsId);
    EXPECT_EQ(bob.call("stored alice " + bobsId, "stored"),
              "stored " + bobsId + " 2 1 See you at the station at seven");
    ASSERT_TRUE(acks->waitForEvent(kRead, bobsId));
    // Loaded afresh because the earlier copy was taken before the acknowledgements came.
    auto acked = storedByAlice("bob", id);
    ASSERT_TRUE(acked);
    EXPECT_TRUE(acked->isDeliveredAcked());
    EXPECT_TRUE(acked->isReadAcked());

    // Bob answers; the service accepts it under an id of its own, which bob stores it under.
    const auto before = bob.lines().size();
    ASSERT_TRUE(bob.command("send alice On my way"));
    ASSERT_TRUE(bob.expect("sending ", before, kLimit));
    const auto answered = bob.expect("sent ", before, kLimit);
    ASSERT_TRUE(answered);
    const auto w = words(*answered);
    // The line has the form "sent <id> 2 ok"; its second word is the id used for the lookup below.
    ASSERT_EQ(w.size(), 4u) << *answered;
    EXPECT_EQ(w[2] + " " + w[3], "2 ok");
    // A message bob wrote himself is stored as read from the start, hence 2 1 with no read
    // command.
    EXPECT_EQ(bob.call("stored alice " + w[1], "stored"), "stored " + w[1] + " 2 1 On my way");
}

TEST_F(EndToEnd, EveryDeliveryIsAcknowledgedWithManySendsInFlight) {
    // Bob's acks name the service's ids and can overtake the sender's switch to them.
    constexpr int kMessages = 1000;
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signInBob());
    ASSERT_EQ(bob.call("delivery on", "delivery"), "delivery on");

    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::string> ids;
    int failures = 0;
    // Completions run one at a time on this queue while the test thread waits, so ids and failures
    // are shared between two threads and touched under the mutex.
    auto completions = platform::DispatchQueue::serial("e2e.sent");
    for (int i = 0; i < kMessages; ++i) {
        chat->asyncSendMessage(textTo("bob", "in flight " + std::to_string(i)), nullptr, nullptr, nullptr,
                               [&](const std::shared_ptr<KQMessage>& m, std::shared_ptr<KQError> e) {
                                   std::lock_guard lock(mutex);
                                   // The error is tested first, so the message's state is not
                                   // looked at when a send failed.
                                   if (e || m->deliveryState() != KQMessageDeliveryStateDelivered)
                                       ++failures;
                                   else
                                       ids.push_back(m->messageId().value_or(""));
                                   done.notify_all();
                               },
                               completions);
    }
    {
        std::unique_lock lock(mutex);
        // Counts failures along with successes, so a failed send lets the wait finish and be
        // reported by the next assertion instead of using up the 180 seconds.
        ASSERT_TRUE(done.wait_for(lock, 3 * kLimit, [&] { return failures + static_cast<int>(ids.size()) == kMessages; }))
            << ids.size() << " answered, " << failures << " failed";
    }
    ASSERT_EQ(failures, 0);
    for (const auto& id : ids) {
        // Once alice's delegate has heard of the acknowledgement, her stored copy must already
        // carry it; the flag is read straight after, with no polling.
        ASSERT_TRUE(acks->waitForEvent(kDelivered, id)) << id;
        auto stored = storedByAlice("bob", id);
        ASSERT_TRUE(stored) << id;
        EXPECT_TRUE(stored->isDeliveredAcked()) << id;
    }
}

TEST_F(EndToEnd, MessagesSentWhileTheReceiverIsAwayArriveInBatchesInOrderOnce) {
    constexpr int kMessages = 500;
    ASSERT_TRUE(signInAlice());
    std::vector<std::string> texts;
    for (int i = 0; i < kMessages; ++i) {
        char text[16];
        // Gives "note 000" to "note 499": eight characters and the terminator, well within the
        // buffer, and every text distinct, so a lost, doubled or swapped message can be pinned
        // down.
        std::snprintf(text, sizeof text, "note %03d", i);
        texts.push_back(text);
    }
    // Sent one after another, each answered by the service before the next.
    for (const auto& text : texts) {
        std::shared_ptr<KQError> error;
        chat->sendMessage(textTo("bob", text), nullptr, &error);
        ASSERT_FALSE(error) << text << ": " << error->description();
    }

    // Set before bob signs in, because the waiting messages begin to arrive with the sign-in.
    ASSERT_EQ(bob.call("offline-period 1", "period"), "period 1");
    ASSERT_TRUE(signInBob());
    // The lines are read only after bob reports the end of the offline messages; sooner, the list
    // could be incomplete.
    ASSERT_TRUE(bob.expect("offline-finished", 0, kLimit));

    std::vector<std::string> arrived;
    int batches = 0, inBatches = 0, starts = 0;
    for (const auto& line : bob.lines()) {
        const auto w = words(line);
        if (w.empty()) continue;
        if (w[0] == "offline-start") ++starts;
        // The second word is the size of the batch. The sizes are summed and must come to 500,
        // however the messages were divided.
        if (w[0] == "offline-batch") ++batches, inBatches += std::stoi(w[1]);
        if (w[0] == "received") ADD_FAILURE() << "reported as live: " << line;
        // Compares the whole first word, so "offline-start" and "offline-batch" lines are not
        // taken for messages. The sender is the third word and the text starts at "note".
        if (w[0] == "offline" && w.size() >= 4) {
            EXPECT_EQ(w[2], "alice");
            arrived.push_back(line.substr(line.find("note")));
        }
    }
    EXPECT_EQ(arrived, texts);  // none lost, none twice, in order
    EXPECT_EQ(inBatches, kMessages);
    EXPECT_GE(batches, 1);
    EXPECT_EQ(starts, 1);
}

TEST_F(EndToEnd, OurMessagesReachAPlainXMPPClientAsChatMessages) {
    ASSERT_TRUE(signInAlice());
    auto carol = kqtest::PeerClient::signIn(*service, std::string(kAppkey) + "_carol", "carol-pw", "plain");
    ASSERT_TRUE(carol);
    // An XMPP server delivers chat messages to a client once it has announced itself available, so
    // carol sends presence before alice writes.
    carol->stream->sendElement(XMPPPresence::presence());

    std::shared_ptr<KQError> error;
    auto message = chat->sendMessage(textTo("carol", "Plain enough?"), nullptr, &error);
    ASSERT_FALSE(error) << error->description();

    // The filter passes over messages without a body, which may reach carol as well.
    auto got = carol->waitForMessage([](const XMPPMessage& m) { return m.isChatMessageWithBody(); });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->type(), "chat");
    // The stanza's address has the full account name with the key prefix, while the payload
    // checked below uses the short names.
    EXPECT_EQ(got->from()->user(), std::string(kAppkey) + "_alice");
    // Exceptions are switched off, so a body that is not JSON gives a discarded value, which the
    // is_object check turns into a plain test failure.
    const auto payload = platform::Value::parse(got->body(), nullptr, false);
    ASSERT_TRUE(payload.is_object()) << got->body();
    EXPECT_EQ(payload["from"], "alice");
    EXPECT_EQ(payload["to"], "carol");
    EXPECT_EQ(payload["bodies"], (platform::Value::array({{{"type", "txt"}, {"msg", "Plain enough?"}}})));
}

}  // namespace
