// The session manager against the local messaging service (prosody with the service's
// modules): sign-in and sign-off, receipts and chat through the service, a second sign-in
// elsewhere, reconnection after a server restart and after the network returns. Each case
// runs with stream compression on and off.
#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "ChatService/KQDeviceManager/KQDeviceManager.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPMessage+XMPPManager.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "peers/messaging/MessagingService.h"
#include "platform/Clock.h"
#include "platform/net/Reachability.h"
#include "support/ProcessNetwork.h"
#include "support/PeerClient.h"
#include "support/TempHome.h"
#include "support/XMPPDelegateRecorder.h"
#include "support/XMPPManagerWait.h"
#include "xmpp/XMPPSCRAMSHA1Authentication.h"

namespace {

using platform::net::FakeNetworkSource;
using platform::net::ReachabilityTarget;

// The process's fake network, with the device manager made on it.
FakeNetworkSource& network() {
    // The fake source is fetched first, so that it is in place when the device manager singleton
    // is first made.
    auto& source = kqtest::processNetwork();
    KQDeviceManager::sharedInstance();
    return source;
}

void setNetwork(bool up) {
    // Flags of 0 mean that the target cannot be reached.
    network().setFlags(ReachabilityTarget::Internet, up ? platform::net::kReachabilityReachable : 0);
}

using kqtest::eventually;

using kqtest::PeerClient;

// A has-read ("acked") or has-delivered ("delivery") ack to `to` about the message `id`.
XMPPMessagePtr ackStanza(const std::string& to, const char* name, const char* id) {
    // The id is written in three places: on the stanza, as its body and on the ack element, which
    // is the part that names the acknowledged message.
    auto m = XMPPMessage::message();
    m->addAttributeWithName("to", to);
    m->addAttributeWithName("id", id);
    m->addBody(id);
    auto child = XMPPElement::elementWithName(name, kXMPPReceiptsNamespace);
    child->addAttributeWithName("id", id);
    m->addChild(child);
    return m;
}

// What the manager's stream sent (and how many messages it received).
class SentRecorder : public XMPPStreamDelegate {
public:
    bool respondsTo(std::string_view event) const override { return event == "xmppStreamDidSendMessage"; }
    void xmppStreamDidReceiveMessage(XMPPStream&, const XMPPMessagePtr&) override { ++received; }
    // Atomic because it is raised on the queue the recorder was added with and read from the
    // test's thread without the mutex.
    std::atomic<int> received{0};
    void xmppStreamDidSendMessage(XMPPStream&, const XMPPMessagePtr& m) override {
        std::lock_guard lock(mutex);
        sent.push_back(m);
        cv.notify_all();
    }
    // Waits for a sent message that `match` accepts.
    XMPPMessagePtr waitFor(const std::function<bool(const XMPPMessage&)>& match) {
        std::unique_lock lock(mutex);
        XMPPMessagePtr found;
        // The whole list is searched again at each wake-up, so a message sent before the call
        // counts too. If several match, the latest is returned; after 30 seconds without one the
        // result is null.
        cv.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const auto& m : sent)
                if (match(*m)) found = m;
            return found != nullptr;
        });
        return found;
    }
    int count(const std::function<bool(const XMPPMessage&)>& match) {
        std::lock_guard lock(mutex);
        int n = 0;
        // The match is added as 0 or 1. This counts what was sent so far and does not wait, so
        // call waitFor() first when a message is still expected.
        for (const auto& m : sent) n += match(*m);
        return n;
    }
    const std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("sent-recorder");
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by `mutex`. Entries are only added, so a later search still sees the earlier
    // messages.
    std::vector<XMPPMessagePtr> sent;
};

// The parameter switches stream compression. The suite runs a service of its own, because one test
// restarts it, and each test signs in with a fresh account, so nothing stored for one user can
// turn up in another test.
class SessionPeer : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        network();
        service = new peers::MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(service && service->isRunning());
        // ReturningNetworkReconnects takes the shared fake network down, so each test starts by
        // putting it up.
        setNetwork(true);
        config->setImAddress(service->host());
        config->setImPort(service->c2sPort());
        config->setEnableIPAccess(false);
        config->setUsingSSL(true);
        config->setChatDomain(service->domain());
        config->setEnableXMPPCompression(GetParam());
        KQConfigManager::shareManager()->setLoginInfo(platform::Value::object());
        // The statistics test sets this date on a shared object. Left in place, it would add a
        // chat login time to the reports of later sign-ins.
        KQConfigManager::shareManager()->setChatLoginBeginDate(std::nullopt);
        manager->setTrustedCAFile(service->caFile().string());
        manager->addDelegate(recorder, recorder->queue);
        // The counter runs on through both compression rounds, giving user1, user2 and so on, so
        // no account name comes up twice on the suite's service.
        user = "user" + std::to_string(++accounts);
        ASSERT_TRUE(service->createAccount(user, password));
    }
    void TearDown() override {
        const int logoffs = recorder->count("logoff");
        manager->logoff();
        // Under a manual clock no time passes by itself, so a delayed step of the sign-off would
        // never come due. Tests on the real clock have no `clock` and skip this.
        if (clock) (*clock)->advanceSeconds(0.1);
        EXPECT_TRUE(recorder->waitFor("logoff", logoffs + 1));
        EXPECT_TRUE(eventually(*manager, [&] { return manager->loginState() == 0; }));
        manager->removeDelegate(recorder.get());
        // The lookup belongs to the test that set it, while the manager stays for the next one.
        manager->setMessageChatterLookup(nullptr);
        // The manual clock is dropped last, once the sign-off that ran on it has finished.
        clock.reset();
    }

    std::string jid() const { return user + "@" + service->domain(); }

    // A manual clock that starts at the real date, so the service's certificate is valid.
    static std::unique_ptr<platform::ScopedManualClock> manualClockAtNow() {
        return std::make_unique<platform::ScopedManualClock>(platform::Clock::current()->secondsSince1970());
    }

    // Signs the manager in and waits for the outcome.
    std::shared_ptr<KQError> signIn(const std::string& jidText, const std::string& pw) {
        // There are two kinds of error. This one reports a sign-in that could not be started and
        // must stay empty; the outcome from the service comes with the login event and is
        // returned. A null result means success, hence ASSERT_FALSE(signIn(...)) in the tests.
        std::shared_ptr<KQError> error;
        const int before = recorder->count("login");
        EXPECT_TRUE(manager->loginWithJid(jidText, pw, &error)) << (error ? error->description() : "");
        EXPECT_FALSE(error);
        EXPECT_TRUE(recorder->waitFor("login", before + 1));
        return recorder->lastLogin().error;
    }

    // Waits until the service answered a chat record sent through the manager.
    void expectSendSuccess(const std::string& chatId) {
        // The recorder's receipts also include has-read records, which the first test looks up
        // there. Requiring a mid as well as the chat id picks out the service's answer to a sent
        // record.
        auto found = [&] {
            for (const auto& r : recorder->receipts())
                if (r->chatId() == chatId && !r->mid().empty()) return true;
            return false;
        };
        // Steps through the answers one by one. Those already recorded return at once, so the loop
        // only blocks for the next new answer. It ends when the right one is found or when no
        // further answer comes in time.
        for (int n = 1; !found() && recorder->waitFor("sendSuccess", n); ++n) {
        }
        EXPECT_TRUE(found()) << "no send-success answer for " << chatId;
    }

    static XMPPChatdataPtr chat(const std::string& to, const std::string& id, const std::string& text) {
        auto c = std::make_shared<XMPPChatdata>();
        c->setToJid(to);
        c->setChatId(id);
        c->setRawMessage(text);
        return c;
    }

    static peers::MessagingService* service;
    // Tests also use the current value to name their second accounts: in the test of user7 the
    // other account is peer7, which keeps those names unique as well.
    static inline int accounts = 0;
    const std::string password = "secret-pw";
    kqtest::ScopedTempHome home;
    std::unique_ptr<platform::ScopedManualClock> clock;
    std::shared_ptr<KQSDKConfigModel> config = KQSDKConfigModel::shareSDKConfig();
    std::shared_ptr<XMPPManager> manager = XMPPManager::sharedInstance();
    std::shared_ptr<kqtest::XMPPDelegateRecorder> recorder = std::make_shared<kqtest::XMPPDelegateRecorder>();
    std::string user;
};

peers::MessagingService* SessionPeer::service = nullptr;

TEST_P(SessionPeer, SignInWithCapitalsChatReceiptsAndSignOff) {
    // Capitalises the first letter of the user name and puts a T at the start of the domain. This
    // relies on the domain beginning with a t; only then is it the same address in another case,
    // which the manager must turn back into jid().
    std::string upper = jid();
    upper[0] = 'U';
    upper.replace(upper.find('@') + 1, 1, "T");
    ASSERT_FALSE(signIn(upper, password));
    EXPECT_EQ(manager->loginState(), 2);
    EXPECT_TRUE(manager->isLoggedIn());
    EXPECT_TRUE(manager->isConnected());
    EXPECT_EQ(manager->xmppStream()->myJID()->full(), jid() + "/mobile");
    auto info = manager->loginInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["jid"], jid());
    EXPECT_EQ((*info)["password"], password);
    EXPECT_EQ((*info)["resource"], "mobile");
    EXPECT_TRUE((*info)["LastLoginTime"].is_number_integer());
    EXPECT_EQ(recorder->lastLogin().info["jid"], jid());
    // Connected means signed in too: state 0 over a live stream is not connected.
    manager->setLoginState(0);
    EXPECT_FALSE(manager->isConnected());
    EXPECT_TRUE(manager->xmppStream()->isAuthenticated());
    // The state is put back because the rest of the test sends through this session.
    manager->setLoginState(2);

    // A second account exchanges chat and receipts with the manager's session.
    const std::string other = "peer" + std::to_string(accounts);
    ASSERT_TRUE(service->createAccount(other, "peer-pw"));
    auto peer = PeerClient::signIn(*service, other, "peer-pw", "desk");
    ASSERT_TRUE(peer);
    const std::string me = jid() + "/mobile";

    auto sentByManager = std::make_shared<SentRecorder>();
    manager->xmppStream()->addDelegate(sentByManager, sentByManager->queue);
    // Every message the acks below name was exchanged with the peer.
    const std::string peerJid = other + "@" + service->domain();
    manager->setMessageChatterLookup([peerJid](const std::string&) { return std::optional<std::string>(peerJid); });

    // The service answers a sent record with its own id and delivers it under that id.
    ASSERT_TRUE(manager->sendMessage(chat(other + "@" + service->domain() + "/desk", "m-1", "{\"hi\":1}")));
    expectSendSuccess("m-1");
    // Found by its body, because the service delivers the record under another id than "m-1", as
    // the check below confirms.
    auto delivered = peer->waitForMessage([](const XMPPMessage& m) { return m.body() == "{\"hi\":1}"; });
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->type(), "chat");
    EXPECT_NE(delivered->elementID(), "m-1");

    // A record to an unknown account comes back as an error stanza before the answer.
    ASSERT_TRUE(manager->sendMessage(chat("nobody-here@" + service->domain(), "m-x", "lost")));
    ASSERT_TRUE(recorder->waitFor("sendFailure"));
    expectSendSuccess("m-x");
    {
        auto failure = recorder->failures().at(0);
        auto error = XMPPManager::errorWithXMPPMessage(*failure);
        ASSERT_TRUE(error);
        EXPECT_GT(error->errorCode(), 0);
        const auto events = recorder->events();
        // The search for sendSuccess starts at the failure. The answer to m-1 was recorded earlier
        // and would satisfy a search from the beginning.
        const auto failed = std::find(events.begin(), events.end(), "sendFailure");
        EXPECT_NE(std::find(failed, events.end(), "sendSuccess"), events.end()) << "failure after the answer";
    }

    auto receipt = [&](const char* name, const char* id) { return ackStanza(me, name, id); };
    auto chatFromPeer = [&] {
        auto m = XMPPMessage::messageWithType("chat");
        m->addAttributeWithName("to", me);
        m->addAttributeWithName("id", "p-1");
        m->addBody("{\"text\":\"hello\"}");
        return m;
    };
    auto composing = [&] {
        auto m = XMPPMessage::messageWithType("chat");
        m->addAttributeWithName("to", me);
        m->addAttributeWithName("id", "p-2");
        m->addChild(XMPPElement::elementWithName("composing", kXMPPChatStatesNamespace));
        return m;
    };
    // One row for each kind of stanza the peer sends, with the event it must raise. The rows run
    // in order on one session, so counts are taken anew for each.
    struct Incoming {
        const char* label;
        std::function<XMPPMessagePtr()> stanza;
        std::string event;   // "" = no event
        bool confirmed;
    };
    const Incoming incoming[] = {
        {"chat state without body", composing, "", false},
        {"chat message", chatFromPeer, "message", true},
        {"has-read ack", [&] { return receipt("acked", "r-1"); }, "hasRead", true},
        {"has-delivered ack", [&] { return receipt("delivery", "d-1"); }, "hasDelivered", true},
    };
    for (const auto& c : incoming) {
        SCOPED_TRACE(c.label);
        const auto before = recorder->events().size();
        const auto deliveredBefore = recorder->count("hasDelivered");  // counted before anything is sent
        peer->stream->sendElement(c.stanza());
        // The next stanza goes the same way, so once it is handled this one was too.
        auto marker = receipt("delivery", "marker");
        peer->stream->sendElement(marker);
        // The marker raises one hasDelivered event. If the row's own stanza is a has-delivered
        // ack, that adds another, so the wait is for two more; otherwise it is for one.
        ASSERT_TRUE(recorder->waitFor("hasDelivered", deliveredBefore + 1 + (c.event == "hasDelivered")));
        auto events = recorder->events();
        // Takes the events since this row began and leaves out the last, which is the marker's.
        // For the chat message the list is message, hasDelivered, and `seen` keeps only message.
        std::vector<std::string> seen(events.begin() + static_cast<long>(before), events.end() - 1);
        EXPECT_EQ(seen, c.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event});
    }
    const auto messages = recorder->messages();
    // The chat state had no body, so it must not have become a record; the chat message is the
    // only one.
    ASSERT_EQ(messages.size(), 1u);
    const auto& received = *messages[0];
    EXPECT_EQ(received.fromJid(), other + "@" + service->domain());
    EXPECT_EQ(received.toJid(), jid());
    EXPECT_FALSE(received.chatId().empty());  // the service's id
    EXPECT_EQ(received.rawMessage(), "{\"text\":\"hello\"}");
    EXPECT_FALSE(received.isGroup());
    EXPECT_FALSE(received.isOfflineMessage());
    EXPECT_EQ(received.anonymousNick(), "") << "only an anonymous chat names the sender's nick";
    // Confirmations: one per stanza except the chat state and the send-success answer.
    auto confirms = [&](const std::string& id) {
        // Builds a matcher for a confirmation: a received element with this id and no body in the
        // message. The id is captured by value because the matcher outlives the call.
        return [id](const XMPPMessage& m) {
            auto r = m.elementForName("received", kXMPPReceiptsNamespace);
            return r && !m.elementForName("body") && r->attributeStringValueForName("id") == id;
        };
    };
    // The chat is confirmed under the id the service gave it, taken from the received record, not
    // under the peer's own "p-1".
    for (const std::string& id : {received.chatId(), std::string("r-1"), std::string("d-1")}) {
        EXPECT_TRUE(sentByManager->waitFor(confirms(id))) << id;
        // Waiting first and counting afterwards checks both that a confirmation was sent and that
        // it was not sent twice.
        EXPECT_EQ(sentByManager->count(confirms(id)), 1) << id;
    }
    EXPECT_EQ(sentByManager->count(confirms("p-2")), 0);
    // The send-success answer (from the domain) is never confirmed.
    EXPECT_EQ(sentByManager->count([&](const XMPPMessage& m) {
        return m.elementForName("received", kXMPPReceiptsNamespace) && m.toStr() == service->domain();
    }), 0);
    auto hasRead = recorder->receipts();
    EXPECT_TRUE(std::any_of(hasRead.begin(), hasRead.end(), [](const auto& r) { return r->chatId() == "r-1"; }));

    EXPECT_GE(XMPPSCRAMSHA1Authentication::cachedSaltedPasswordCount(), 1u);
    // Keeping a reference lets the test examine the stream after the manager has let go of it.
    auto signedInStream = manager->xmppStream();
    ASSERT_TRUE(signedInStream);
    manager->logoff();
    ASSERT_TRUE(recorder->waitFor("logoff"));
    // The sign-off ended the stream: its I/O thread is joined, it left the manager, and its
    // close still reached the listeners before the sign-off did.
    EXPECT_TRUE(signedInStream->isStopped());
    EXPECT_FALSE(manager->xmppStream());
    EXPECT_FALSE(manager->xmppRoster());
    const auto events = recorder->events();
    const auto disconnect = std::find(events.begin(), events.end(), "disconnect");
    // If no disconnect was recorded, the search yields the end of the list, which is never before
    // the sign-off, so a missing event fails here as well.
    EXPECT_LT(disconnect - events.begin(), std::find(events.begin(), events.end(), "logoff") - events.begin());
    ASSERT_TRUE(eventually(*manager, [&] { return manager->loginState() == 0; }));
    EXPECT_FALSE(manager->loginInfo());
    // The salted passwords of the session are gone with it.
    EXPECT_EQ(XMPPSCRAMSHA1Authentication::cachedSaltedPasswordCount(), 0u);
    EXPECT_FALSE(manager->isConnected());
    // Signed off, a record waits for the next session instead of being sent.
    EXPECT_FALSE(manager->sendMessage(chat(other + "@" + service->domain(), "m-2", "later")));
    EXPECT_EQ(manager->pendingChatsCount(), 1u);
    // A sign-off drops what was kept, so it never goes out in another account's session.
    manager->logoff();
    // This is the second sign-off of the test. It is reported even though the manager was already
    // signed off.
    ASSERT_TRUE(recorder->waitFor("logoff", 2));
    EXPECT_EQ(manager->pendingChatsCount(), 0u);
}

// The service's answers count only from the service, acks only from the chatter of the message
// they name: the same stanzas forged by another member of the service are dropped.
TEST_P(SessionPeer, DepartureAnswersAndAcksCountOnlyFromTheirSenders) {
    ASSERT_FALSE(signIn(jid(), password));
    const std::string me = jid() + "/mobile";
    const std::string peerName = "chatter" + std::to_string(accounts), forgerName = "forger" + std::to_string(accounts);
    ASSERT_TRUE(service->createAccount(peerName, "pw-1"));
    ASSERT_TRUE(service->createAccount(forgerName, "pw-2"));
    auto peer = PeerClient::signIn(*service, peerName, "pw-1", "desk");
    auto forger = PeerClient::signIn(*service, forgerName, "pw-2", "desk");
    ASSERT_TRUE(peer && forger);
    const std::string peerJid = peerName + "@" + service->domain();
    // Ids that begin with "to-peer-" belong to messages exchanged with the peer; rfind at position
    // 0 is a test for that prefix. Other ids, such as unknown-1, have no chatter, so no sender can
    // acknowledge them.
    manager->setMessageChatterLookup([peerJid](const std::string& id) {
        return id.rfind("to-peer-", 0) == 0 ? std::optional<std::string>(peerJid) : std::nullopt;
    });
    // The stream's own listeners see each stanza before the manager sorts it.
    auto stream = std::make_shared<SentRecorder>();
    // Listening on the manager's own queue puts this recorder in line behind the manager, which
    // was added to the stream earlier.
    manager->xmppStream()->addDelegate(stream, manager->xmppQueue());

    auto ack = [&](const char* name, const char* id) { return ackStanza(me, name, id); };
    // Imitates the service's answer to a sent record, with the record's id as text, a mid and an
    // empty body. Only the sender differs from a real one.
    auto sendSuccess = [&] {
        auto m = XMPPMessage::message();
        m->addAttributeWithName("to", me);
        auto received = XMPPElement::elementWithNameStringValue("received", "to-peer-1");
        received->setXmlns(kXMPPReceiptsNamespace);
        received->addAttributeWithName("mid", "12345");
        m->addChild(received);
        m->addChild(XMPPElement::elementWithName("body"));
        return m;
    };
    // Imitates the service's refusal, naming a message that belongs to the chat with the peer and
    // not with the forger.
    auto refusal = [&] {
        auto m = XMPPMessage::messageWithType("error");
        m->addAttributeWithName("to", me);
        m->addAttributeWithName("id", "to-peer-1");
        auto error = XMPPElement::elementWithName("error");
        error->addAttributeWithName("code", "503");
        m->addChild(error);
        return m;
    };
    struct Incoming {
        const char* label;
        std::shared_ptr<PeerClient> from;
        std::function<XMPPMessagePtr()> stanza;
        std::string event;  // "" = dropped
    };
    // The rejected rows vary one thing at a time: the forger sends well-formed stanzas about a
    // known message, then the real chatter names an unknown one. The last row has the right sender
    // and a known id, and is the only one to raise an event.
    const Incoming incoming[] = {
        {"send-success answer from a member", forger, sendSuccess, ""},
        {"refusal from a member who was sent nothing", forger, refusal, ""},
        {"has-read ack from another than the chatter", forger, [&] { return ack("acked", "to-peer-1"); }, ""},
        {"has-delivered ack from another than the chatter", forger, [&] { return ack("delivery", "to-peer-1"); }, ""},
        {"has-read ack for an unknown message", peer, [&] { return ack("acked", "unknown-1"); }, ""},
        {"has-read ack from the chatter", peer, [&] { return ack("acked", "to-peer-1"); }, "hasRead"},
    };
    auto marker = [&] {
        auto m = XMPPMessage::messageWithType("chat");
        m->addAttributeWithName("to", me);
        m->addBody("{\"marker\":1}");
        return m;
    };
    for (const auto& c : incoming) {
        SCOPED_TRACE(c.label);
        const auto before = recorder->events().size();
        const int arrived = stream->received;
        c.from->stream->sendElement(c.stanza());
        // A chat message after it on the same connection: once both reached the stream's later
        // listener, the manager (an earlier one) has sorted both.
        c.from->stream->sendElement(marker());
        // Two arrivals are awaited, the stanza under test and its marker. Waiting for the marker
        // is what makes a missing event mean dropped instead of late.
        ASSERT_TRUE(eventually(*manager, [&] { return stream->received >= arrived + 2; }));
        // The events are delivered on the recorder's queue. An empty block run there in turn lets
        // those already queued finish before the list is read.
        recorder->queue->sync([] {});
        auto events = recorder->events();
        std::vector<std::string> seen(events.begin() + static_cast<long>(before), events.end());
        std::vector<std::string> expected;
        if (!c.event.empty()) expected.push_back(c.event);
        // Unlike in the table test above, the marker is a chat, so its message event is kept and
        // expected last in each row.
        expected.push_back("message");
        EXPECT_EQ(seen, expected);
    }

    // The service's own answer and its refusal of a record to an unknown account still count.
    ASSERT_TRUE(manager->sendMessage(chat("nobody-at-all@" + service->domain(), "to-nobody", "lost")));
    // The checks on senders must not go too far: a genuine refusal and a genuine answer from the
    // service still have to raise their events.
    ASSERT_TRUE(recorder->waitFor("sendFailure"));
    expectSendSuccess("to-nobody");
}

// Polls what the service recorded of the user's client until `ready` accepts it.
platform::Value clientInfoWhen(peers::MessagingService& service, const std::string& user,
                               const std::function<bool(const platform::Value&)>& ready) {
    // The limit uses the steady clock, so a manual platform clock cannot stop it. On timeout the
    // last info seen is returned, even if `ready` rejected it, so callers must check the content
    // again and can print it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    platform::Value info;
    do {
        info = service.receivedClientInfo(user);
        if (info.is_object() && ready(info)) return info;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < limit);
    return info;
}

TEST_P(SessionPeer, VersionAndTimeStatisticsAsTheServerReceivesThem) {
    auto configManager = KQConfigManager::shareManager();
    // The chat login is made to begin two seconds in the past. The report is in milliseconds, so
    // the time checked below must be at least 2000 however fast the sign-in is.
    configManager->setChatLoginBeginDate(platform::Clock::current()->secondsSince1970() - 2);
    ASSERT_FALSE(signIn(jid(), password));
    auto info = clientInfoWhen(*service, user, [](const platform::Value& v) {
        return v.contains("version") && v.contains("time_statistics");
    });
    ASSERT_TRUE(info.contains("version")) << info.dump();
    EXPECT_EQ(info["version"], (platform::Value{{"name", "tessavo"}, {"version", "2.26"}, {"os", "ios"},
                                                {"to", service->domain()}}))
        << info.dump();
    auto stats = info["time_statistics"];
    ASSERT_TRUE(stats.is_object()) << info.dump();
    EXPECT_EQ(stats["version"], "2.26");
    EXPECT_EQ(stats["os"], "ios");
    // The service still holds the first report when the session reconnects. Its id is remembered
    // so that the second wait can tell a new report from this one.
    const std::string firstId = stats.value("id", "");
    EXPECT_FALSE(firstId.empty());
    ASSERT_TRUE(stats.contains("im_login_time")) << stats.dump();
    EXPECT_GT(std::stod(stats["im_login_time"].get<std::string>()), 0);
    ASSERT_TRUE(stats.contains("chat_login_time")) << stats.dump();
    EXPECT_GE(std::stod(stats["chat_login_time"].get<std::string>()), 2000);

    // The sign-in sequence is over; a reset session reconnects and reports its own time only.
    configManager->setChatLoginBeginDate(std::nullopt);
    auto before = manager->xmppStream();
    // Scheduling already replaces the stream and moves the state to 3, but does not connect; the
    // checks below pin down that in-between state.
    manager->scheduleReconnect();
    EXPECT_EQ(manager->loginState(), 3);
    EXPECT_NE(manager->xmppStream(), before);
    EXPECT_TRUE(manager->isDisconnected());  // no connection started
    // Called directly, so the test does not have to wait for the reconnect delay.
    manager->tryReconnect();
    ASSERT_TRUE(recorder->waitFor("didReconnect"));
    info = clientInfoWhen(*service, user, [&](const platform::Value& v) {
        return v.contains("time_statistics") && v["time_statistics"].value("id", "") != firstId;
    });
    stats = info["time_statistics"];
    EXPECT_NE(stats.value("id", ""), firstId) << info.dump();
    EXPECT_TRUE(stats.contains("im_login_time")) << stats.dump();
    // The begin date was cleared before the reconnect, so only the IM login time may be reported
    // this time.
    EXPECT_FALSE(stats.contains("chat_login_time")) << stats.dump();
    // The session coming back is reported as didReconnect and not as a second login.
    EXPECT_EQ(recorder->count("login"), 1);
}

// Flags and times of received records, from what the peer put in the routed stanza.
TEST_P(SessionPeer, ReceivedRecordsCarryTheStanzaFlags) {
    ASSERT_FALSE(signIn(jid(), password));
    const std::string other = "peer" + std::to_string(accounts);
    ASSERT_TRUE(service->createAccount(other, "peer-pw"));
    auto peer = PeerClient::signIn(*service, other, "peer-pw", "desk");
    ASSERT_TRUE(peer);

    struct Case {
        const char* body;
        std::function<void(XMPPMessage&)> add;
        bool encrypted, anonymous, offline, chatroom;
        std::int64_t timestamp;  // 0: the time of arrival
    };
    // Builds a step that adds a delay element. The stamps are read as UTC milliseconds:
    // 2026-01-02T03:04:05.678Z is 1767323045678, while 03:04:05+02:00 is 01:04:05 UTC and gives
    // 1767315845000. A delay in another namespace changes neither the flag nor the time.
    auto delay = [](const char* ns, const char* stamp) {
        return [=](XMPPMessage& m) {
            auto d = XMPPElement::elementWithName("delay", ns);
            d->addAttributeWithName("stamp", stamp);
            m.addChild(d);
        };
    };
    const Case cases[] = {
        {"plain", [](XMPPMessage&) {}, false, false, false, false, 0},
        {"encrypted", [](XMPPMessage& m) { m.addChild(XMPPElement::elementWithName("encrypt", "any:ns")); },
         true, false, false, false, 0},
        {"anonymous", [](XMPPMessage& m) { m.addAttributeWithName("isAnonymous", "TRUE"); }, false, true, false,
         false, 0},
        // A chat is one-to-one whatever it carries: only group chats come from chatrooms.
        {"chatroom", [](XMPPMessage& m) {
             // This puts a chatroom marker into a one-to-one chat, where it must have no effect.
             auto marker = XMPPElement::elementWithName("roomtype", kXMPPRoomTypeNamespace);
             marker->addAttributeWithName("type", "chatroom");
             m.addChild(marker);
         }, false, false, false, false, 0},
        {"offline", delay(kXMPPDelayNamespace, "2026-01-02T03:04:05.678Z"), false, false, true, false,
         1767323045678},
        {"offline with offset", delay(kXMPPDelayNamespace, "2026-01-02T03:04:05+02:00"), false, false, true, false,
         1767315845000},
        {"other delay", delay("jabber:x:delay", "2026-01-02T03:04:05Z"), false, false, false, false, 0},
    };
    for (const auto& c : cases) {
        auto m = XMPPMessage::messageWithType("chat");
        m->addAttributeWithName("to", jid() + "/mobile");
        // The body doubles as the key by which the record is found again below, so each case needs
        // a different one.
        m->addBody(c.body);
        c.add(*m);
        peer->stream->sendElement(m);
    }
    ASSERT_TRUE(recorder->waitFor("message", static_cast<int>(std::size(cases))));
    // Read once after all records have arrived. Those without a delay stamp must lie within 60000
    // ms of it, which leaves room for a slow run.
    const double now = platform::Clock::current()->secondsSince1970() * 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        XMPPChatdataPtr record;
        for (const auto& r : recorder->messages())
            if (r->rawMessage() == c.body) record = r;
        ASSERT_TRUE(record);
        EXPECT_EQ(record->isEncrypted(), c.encrypted);
        EXPECT_EQ(record->isAnonymous(), c.anonymous);
        EXPECT_EQ(record->isOfflineMessage(), c.offline);
        EXPECT_EQ(record->isChatroom(), c.chatroom);
        if (c.timestamp)
            EXPECT_EQ(record->timestamp(), c.timestamp);
        else
            EXPECT_NEAR(static_cast<double>(record->timestamp()), now, 60000);
    }
}

TEST_P(SessionPeer, WrongPasswordEndsTheSignIn) {
    // The helper also expects loginWithJid() to accept the call: a wrong password is only known
    // once the service answers, so the error arrives with the login event.
    auto error = signIn(jid(), "not-the-password");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorAuthenticationFailure);
    EXPECT_EQ(manager->loginState(), 0);
    EXPECT_FALSE(manager->isConnected());
}

TEST_P(SessionPeer, UntrustedCertificateFailsTheSignIn) {
    // Replaces the file that SetUp set; the next test's SetUp puts it back.
    manager->setTrustedCAFile("");  // the system's CAs do not know the service's test CA
    auto error = signIn(jid(), password);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorServerNotReachable);
    EXPECT_FALSE(manager->isConnected());
    // A first sign-in that fails is reported once and not retried; reconnecting is for sessions
    // that had been established.
    EXPECT_EQ(recorder->count("willReconnect"), 0);
}

TEST_P(SessionPeer, SignInElsewhereEndsTheSession) {
    ASSERT_FALSE(signIn(jid(), password));
    // The same account and the same resource, "mobile", as the manager's session, so the two
    // conflict. Another resource would simply be a second session of the account.
    auto elsewhere = PeerClient::signIn(*service, user, password, "mobile");
    ASSERT_TRUE(elsewhere);
    ASSERT_TRUE(recorder->waitFor("otherDevice"));
    ASSERT_TRUE(recorder->waitFor("disconnect"));
    EXPECT_EQ(manager->loginState(), 0);
    // An empty block on the manager's queue lets the work queued by the disconnect finish. Without
    // it, the missing timer could just mean that it had not been set yet.
    manager->xmppQueue()->sync([] {});
    EXPECT_FALSE(manager->hasReconnectTimer());
    EXPECT_EQ(recorder->count("willReconnect"), 0);
}

TEST_P(SessionPeer, RemovedAccountEndsTheSession) {
    ASSERT_FALSE(signIn(jid(), password));
    ASSERT_TRUE(service->removeAccount(user));
    ASSERT_TRUE(recorder->waitFor("removed"));
    ASSERT_TRUE(recorder->waitFor("disconnect"));
    EXPECT_EQ(manager->loginState(), 0);
    // As above, the queue is drained first so that the absence of a timer is a real result.
    manager->xmppQueue()->sync([] {});
    EXPECT_FALSE(manager->hasReconnectTimer());
    // A removed account must be told apart from a sign-in elsewhere, although both end the session
    // without a reconnect.
    EXPECT_EQ(recorder->count("otherDevice"), 0);
}

TEST_P(SessionPeer, ServerRestartReconnectsAfterTwoSeconds) {
    // Installed before the sign-in, so that the reconnect timer later runs on it and the test
    // decides when two seconds have passed.
    clock = manualClockAtNow();
    ASSERT_FALSE(signIn(jid(), password));
    ASSERT_TRUE(service->restart()) << service->lastError();
    ASSERT_TRUE(recorder->waitFor("disconnect"));
    ASSERT_TRUE(eventually(*manager, [&] { return manager->hasReconnectTimer(); }));
    EXPECT_EQ(manager->loginState(), 3);
    EXPECT_TRUE(manager->isReconnecting());

    // While reconnecting, a record is kept and goes out once the session is back.
    const std::string other = "peer" + std::to_string(accounts);
    ASSERT_TRUE(service->createAccount(other, "peer-pw"));
    // The peer signs in only after the restart, because a connection made earlier would have been
    // lost with the old server.
    auto peer = PeerClient::signIn(*service, other, "peer-pw", "desk");
    ASSERT_TRUE(peer);
    // A false result means that the record was kept, not lost, as the pending count shows. It is
    // sent after the reconnect and must reach the peer below.
    EXPECT_FALSE(manager->sendMessage(chat(other + "@" + service->domain() + "/desk", "kept-1", "kept")));
    EXPECT_EQ(manager->pendingChatsCount(), 1u);

    (*clock)->advanceSeconds(1.5);
    // Gives a timer that fired too early the chance to run before the check. At 1.5 seconds the
    // delay of 2 is not over, and the half second added next completes it.
    manager->xmppQueue()->sync([] {});
    EXPECT_TRUE(manager->hasReconnectTimer());
    (*clock)->advanceSeconds(0.5);
    ASSERT_TRUE(recorder->waitFor("didReconnect"));
    // The kept record's send-success answer may already follow; only the connection events count.
    std::vector<std::string> connection;
    // Filtering keeps only the two reconnection events, so their order can be compared exactly
    // whatever else was recorded.
    for (const auto& event : recorder->events())
        if (event == "willReconnect" || event == "didReconnect") connection.push_back(event);
    EXPECT_EQ(connection, (std::vector<std::string>{"willReconnect", "didReconnect"}));
    EXPECT_EQ(manager->loginState(), 2);
    // After a successful reconnect the delay is 2 seconds, so the next loss of connection starts
    // from the short wait.
    EXPECT_EQ(manager->reconnectDelay(), 2);
    EXPECT_EQ(manager->pendingChatsCount(), 0u);
    EXPECT_TRUE(peer->waitForMessage([](const XMPPMessage& m) { return m.body() == "kept"; }));
    EXPECT_EQ(recorder->count("login"), 1);
}

TEST_P(SessionPeer, ReturningNetworkReconnects) {
    clock = manualClockAtNow();
    ASSERT_FALSE(signIn(jid(), password));
    auto before = manager->xmppStream();

    setNetwork(false);
    // The change has to reach the device manager's monitor first. Putting the network up again
    // before that could hide the loss altogether.
    ASSERT_TRUE(eventually(*manager, [] {
        return KQDeviceManager::sharedInstance()->networkMonitor()->currentConnectionType() == 0;
    }));
    manager->xmppQueue()->sync([] {});
    // Losing the network alone leaves the session as it was, with the same stream and state 2. It
    // is the return of the network that starts the reconnect.
    EXPECT_EQ(manager->loginState(), 2);
    EXPECT_EQ(manager->xmppStream(), before);

    setNetwork(true);
    ASSERT_TRUE(eventually(*manager, [&] { return manager->hasReconnectTimer(); }));
    EXPECT_EQ(manager->loginState(), 3);
    // The old stream is replaced as soon as the reconnect is scheduled, before the timer fires.
    EXPECT_NE(manager->xmppStream(), before);
    (*clock)->advanceSeconds(2);
    ASSERT_TRUE(recorder->waitFor("didReconnect"));
    // The loss and the return together announce one reconnect, not one each.
    EXPECT_EQ(recorder->count("willReconnect"), 1);
    EXPECT_EQ(manager->loginState(), 2);
    EXPECT_TRUE(manager->isConnected());
}

// With compression on, both byte counters grow by far less than the stanzas they carried.
TEST_P(SessionPeer, CountersShowTheCompression) {
    ASSERT_FALSE(signIn(jid(), password));
    const std::string other = "peer" + std::to_string(accounts);
    ASSERT_TRUE(service->createAccount(other, "peer-pw"));
    auto peer = PeerClient::signIn(*service, other, "peer-pw", "desk");
    ASSERT_TRUE(peer);

    std::string text;
    // Each piece is 30 characters, so 67 of them make 2010, the first length not below 2000. The
    // highly repetitive text compresses well, which the limits below depend on.
    for (int i = 0; text.size() < 2000; ++i) text += "{\"type\":\"txt\",\"msg\":\"line " + std::to_string(i % 10) + "\"},";
    constexpr int kCount = 40;
    // 40 texts of 2010 characters give 80400 bytes of bodies in each direction, leaving out the
    // XML around them.
    const std::uint64_t payload = kCount * text.size();

    // The counters already include the sign-in traffic, so only the difference from here on is
    // compared.
    const auto sentBefore = manager->numberOfBytesSent();
    for (int i = 0; i < kCount; ++i)
        ASSERT_TRUE(manager->sendMessage(chat(other + "@" + service->domain() + "/desk", "c-" + std::to_string(i), text)));
    // The records go out in order on one stream, so once the last one is answered the earlier ones
    // have been counted as sent.
    expectSendSuccess("c-" + std::to_string(kCount - 1));
    const auto sent = manager->numberOfBytesSent() - sentBefore;

    // Taken after the sending phase, so the answers received there up to now do not count towards
    // the incoming chats.
    const auto receivedBefore = manager->numberOfBytesReceived();
    for (int i = 0; i < kCount; ++i) {
        auto m = XMPPMessage::messageWithType("chat");
        m->addAttributeWithName("to", jid() + "/mobile");
        m->addAttributeWithName("id", "in-" + std::to_string(i));
        m->addBody(text);
        peer->stream->sendElement(m);
    }
    ASSERT_TRUE(recorder->waitFor("message", kCount));
    const auto received = manager->numberOfBytesReceived() - receivedBefore;

    if (GetParam()) {
        // With a payload of 80400 this allows fewer than 8040 bytes each way. Without compression
        // the markup comes on top of the bodies, so the counters must exceed the payload.
        EXPECT_LT(sent, payload / 10) << "sent " << sent << " for " << payload;
        EXPECT_LT(received, payload / 10) << "received " << received << " for " << payload;
    } else {
        EXPECT_GT(sent, payload);
        EXPECT_GT(received, payload);
    }
    // Small counters would prove little if text had been lost, so each received body is compared
    // in full.
    for (const auto& m : recorder->messages()) EXPECT_EQ(m->rawMessage(), text);
}

// Bool() runs the suite with false and then true, and the function names those runs "off" and "on"
// in place of an index.
INSTANTIATE_TEST_SUITE_P(Compression, SessionPeer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "on" : "off"; });

}  // namespace
