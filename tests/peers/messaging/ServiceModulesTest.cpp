// The service's own modules, checked on the wire with a bare client: the send-success answer
// with server ids, the end of stanza confirmations at the server, and zlib stream compression.
#include <gtest/gtest.h>

#include <set>

#include "RawXmppClient.h"
#include "peers/messaging/MessagingService.h"
#include "support/SharedMessagingService.h"

namespace {

using peers::MessagingService;
using peertest::Element;
using peertest::RawXmppClient;

// Both kinds of receipt in these tests use this namespace. A send-success answer holds the
// client's id as text and the server's id in `mid`, while a client's confirmation holds an `id`
// attribute.
constexpr const char* kReceipts = "urn:xmpp:receipts";

// Nothing is escaped, so the arguments must be free of XML special characters. JSON bodies pass
// because their double quotes stand in element text and the attributes here use single quotes.
std::string chat(const std::string& to, const std::string& id, const std::string& body) {
    return "<message type='chat' to='" + to + "' id='" + id + "'><body>" + body + "</body></message>";
}

// Depth-first search below `e`. The element itself is not tested, and names are compared without
// their namespace.
bool hasDescendant(const Element& e, const std::string& name) {
    for (const auto& c : e.children)
        if (c.name == name || hasDescendant(c, name)) return true;
    return false;
}

// Both children are needed to tell an answer apart: a confirmation has `received` but no body, an
// ordinary chat has a body but no `received`.
bool isAnswer(const Element& e) { return e.name == "message" && e.child("received", kReceipts) && e.child("body"); }

// Sign-ins of two accounts on one service, optionally with compression.
class ServiceModules : public ::testing::TestWithParam<bool> {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can rely on two
    // signed-in clients. The test parameter decides whether both streams are compressed.
    void SetUp() override {
        ASSERT_TRUE(service.isRunning()) << service.lastError();
        ASSERT_TRUE(service.createAccount(aliceName, "pw-a"));
        ASSERT_TRUE(service.createAccount(bobName, "pw-b"));
        ASSERT_TRUE(alice.signIn(aliceName, "pw-a", GetParam()));
        ASSERT_TRUE(bob.signIn(bobName, "pw-b", GetParam()));
        // Sign-in leftovers must be gone before a test counts or reads stanzas.
        alice.drain();  // presence and the like
        bob.drain();
    }
    std::string bobJid() const { return bobName + "@" + service.domain(); }
    std::string aliceJid() const { return aliceName + "@" + service.domain(); }

    // Members are initialised in declaration order, so `service` has to stay above the two clients
    // that are built from it. The service is shared, which is why the account names are made
    // unique.
    MessagingService& service = kqtest::sharedMessagingService();
    const std::string aliceName = kqtest::uniqueName("alice");
    const std::string bobName = kqtest::uniqueName("bob");
    RawXmppClient alice{service};
    RawXmppClient bob{service};
};

TEST_P(ServiceModules, ChatIsDeliveredUnderTheServerIdAndAnsweredToTheSender) {
    alice.send(chat(bob.fullJid(), "18c2f0a1b2c", "{\"bodies\":[]}"));

    const auto delivered = bob.next("message");
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->attr("type"), "chat");
    EXPECT_EQ(delivered->attr("from"), alice.fullJid());
    ASSERT_TRUE(delivered->child("body"));
    EXPECT_EQ(delivered->child("body")->text, "{\"bodies\":[]}");
    // Kept as an optional so that it can be compared directly with the answer's `mid` below.
    const auto serverId = delivered->attr("id");
    ASSERT_TRUE(serverId);
    EXPECT_NE(*serverId, "18c2f0a1b2c");

    const auto answer = alice.next("message");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->attr("from"), service.domain()) << "only the service's own domain sends answers";
    EXPECT_EQ(answer->attr("to"), alice.fullJid());
    EXPECT_FALSE(answer->attr("type")) << "an answer carries no type, so the client does not confirm it";
    // Compares the complete child list, so an extra child or a swapped order fails as well.
    EXPECT_EQ(answer->childNames(), (std::vector<std::string>{"received", "body"}));
    const Element* received = answer->child("received", kReceipts);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->text, "18c2f0a1b2c") << "the client's id is the text, not an attribute";
    EXPECT_EQ(received->attr("mid"), serverId);
    EXPECT_FALSE(received->attr("id"));
}

TEST_P(ServiceModules, OnlyChatAndGroupchatWithABodyAreAnswered) {
    // Delivery to bob and the answer to alice are judged separately, since a stanza may be
    // delivered without being answered.
    struct Case {
        const char* what;
        std::string stanza;
        bool delivered;
        bool answered;
    };
    const std::string to = bob.fullJid();
    // Each row after the first breaks a condition for an answer: the type is not chat, the body is
    // missing, or the id is missing. Groupchat needs a room and has its own test below.
    const Case cases[] = {
        {"chat with body", chat(to, "c1", "hi"), true, true},
        {"normal with body", "<message type='normal' to='" + to + "' id='c2'><body>hi</body></message>", true, false},
        {"no type with body", "<message to='" + to + "' id='c3'><body>hi</body></message>", true, false},
        {"chat state only",
         "<message type='chat' to='" + to + "' id='c4'><composing xmlns='http://jabber.org/protocol/chatstates'/></message>",
         true, false},
        {"chat with body but no id", "<message type='chat' to='" + to + "'><body>hi</body></message>", true, false},
        {"has-read ack",
         "<message to='" + to + "' id='c5'><body>c5</body><acked xmlns='urn:xmpp:receipts' id='c5'/></message>", true,
         false},
    };
    for (const auto& c : cases) {
        alice.send(c.stanza);
        // Both inboxes are emptied in each round, so that a stanza is counted for the row that
        // caused it.
        const auto atAlice = alice.drain();
        const auto atBob = bob.drain();
        // Counting instead of looking for one match also catches a duplicate answer.
        size_t answers = 0;
        for (const auto& e : atAlice) answers += isAnswer(e) ? 1 : 0;
        EXPECT_EQ(answers, c.answered ? 1u : 0u) << c.what;
        size_t messages = 0;
        for (const auto& e : atBob) messages += e.name == "message" ? 1 : 0;
        EXPECT_EQ(messages, c.delivered ? 1u : 0u) << c.what;
    }
}

TEST_P(ServiceModules, ServerIdsAreUnique) {
    std::set<std::string> mids;
    const int count = 200;
    // The whole burst goes out before the first answer is read, so the ids are compared across
    // messages sent back to back.
    for (int i = 0; i < count; ++i) alice.send(chat(bob.fullJid(), "m" + std::to_string(i), "x"));
    for (int i = 0; i < count; ++i) {
        const auto answer = alice.next("message");
        ASSERT_TRUE(answer) << i;
        ASSERT_TRUE(answer->child("received", kReceipts));
        EXPECT_EQ(answer->child("received", kReceipts)->text, "m" + std::to_string(i)) << "answers in order";
        // A missing `mid` is stored as an empty string, which the last check then reports.
        mids.insert(answer->child("received", kReceipts)->attr("mid").value_or(""));
    }
    // The set folds duplicates together: if two of the 200 answers shared an id, its size would be
    // 199.
    EXPECT_EQ(mids.size(), static_cast<size_t>(count));
    EXPECT_EQ(mids.count(""), 0u);
}

TEST_P(ServiceModules, StanzaConfirmationsEndAtTheServer) {
    alice.send(chat(bob.fullJid(), "c1", "hi"));
    const auto delivered = bob.next("message");
    ASSERT_TRUE(delivered);
    const std::string id = delivered->attr("id").value_or("");
    // bob confirms what it got, as the client does for every stanza.
    bob.send("<message to='" + alice.fullJid() + "' id='" + id + "'><received xmlns='urn:xmpp:receipts' id='" + id +
             "'/></message>");
    // This chat follows the confirmation on the same stream and acts as a marker: once it has
    // reached alice, a forwarded confirmation should have shown up too.
    bob.send(chat(alice.fullJid(), "c2", "after"));
    bob.drain();
    const auto atAlice = alice.drain();
    // Matching on bob's full address leaves out the service's own answers. The confirmation has no
    // type, so if it were passed on the list would read {"", "chat"}.
    std::vector<std::string> fromBob;
    for (const auto& e : atAlice)
        if (e.name == "message" && e.attr("from") == bob.fullJid()) fromBob.push_back(e.attr("type").value_or(""));
    EXPECT_EQ(fromBob, (std::vector<std::string>{"chat"})) << "only the chat, not the confirmation";
}

TEST_P(ServiceModules, RefusalCarriesTheServerIdAndComesBeforeTheAnswer) {
    // The account name is generated but never created, so the service has nobody to deliver to.
    alice.send(chat(kqtest::uniqueName("nobody") + "@" + service.domain(), "c1", "hi"));
    const auto error = alice.next("message");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->attr("type"), "error");
    ASSERT_TRUE(error->child("error"));
    EXPECT_EQ(error->child("error")->attr("code"), "503");
    // The two reads fix the order: the error was taken first, the answer must be the next message.
    // A refused message is still answered.
    const auto answer = alice.next("message");
    ASSERT_TRUE(answer);
    ASSERT_TRUE(isAnswer(*answer));
    EXPECT_EQ(answer->child("received", kReceipts)->text, "c1");
    // The shared server id ties the refusal to the client's own id, which the answer gives as
    // text.
    EXPECT_EQ(answer->child("received", kReceipts)->attr("mid"), error->attr("id"));
}

TEST_P(ServiceModules, OfflineMessageKeepsTheServerId) {
    // Carol has an account but no session yet, so the message has to wait at the server. It goes
    // to her bare address because she has no resource to name.
    const std::string carolName = kqtest::uniqueName("carol");
    ASSERT_TRUE(service.createAccount(carolName, "pw-c"));
    alice.send(chat(carolName + "@" + service.domain(), "c1", "while away"));
    const auto answer = alice.next("message");
    ASSERT_TRUE(answer);
    ASSERT_TRUE(isAnswer(*answer));
    // Remembered before carol signs in, to show that storing the message does not give it a new
    // id.
    const auto mid = answer->child("received", kReceipts)->attr("mid");

    RawXmppClient carol(service);
    ASSERT_TRUE(carol.signIn(carolName, "pw-c", GetParam()));
    const auto stored = carol.next("message");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->attr("id"), mid);
    // The delay element marks the message as one that was held back, not delivered live.
    EXPECT_TRUE(stored->child("delay", "urn:xmpp:delay"));
    EXPECT_EQ(stored->child("body")->text, "while away");
}

TEST_P(ServiceModules, GroupchatIsAnsweredAndEchoedUnderTheServerId) {
    const std::string room = kqtest::uniqueName("room") + "@" + service.mucDomain();
    // Both clients must be in the room before the message is sent, so each join is waited for in
    // turn.
    for (auto* c : {&alice, &bob}) {
        const std::string nick = c == &alice ? "alice" : "bob";
        c->send("<presence to='" + room + "/" + nick + "'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
        // Joined once the own presence (status 110) comes back.
        for (;;) {
            // Presence of other occupants may come first. Bob, for instance, can see room/alice
            // before his own room/bob, so the loop reads on until the address carries his own
            // nick.
            auto p = c->next("presence");
            ASSERT_TRUE(p) << nick;
            if (p->attr("from") == room + "/" + nick) break;
        }
    }
    alice.send("<message type='groupchat' to='" + room + "' id='g1'><body>to all</body></message>");
    std::optional<Element> atBob;
    // The first test covers the empty optional before anything is read. A message without a body,
    // such as the subject, is passed over.
    while (!atBob || !atBob->child("body")) {  // the room's subject comes first
        atBob = bob.next("message");
        ASSERT_TRUE(atBob);
    }
    EXPECT_EQ(atBob->attr("from"), room + "/alice");
    std::optional<Element> echo, answer;
    // The echo and the answer are accepted in either order, and a message that is neither is
    // skipped.
    while (!echo || !answer) {
        auto m = alice.next("message");
        ASSERT_TRUE(m);
        // The answer has to be tested for first, because it has a body too and would otherwise be
        // taken for the echo.
        if (isAnswer(*m)) answer = m;
        else if (m->child("body")) echo = m;
    }
    EXPECT_EQ(answer->child("received", kReceipts)->text, "g1");
    EXPECT_EQ(answer->child("received", kReceipts)->attr("mid"), atBob->attr("id"));
    EXPECT_EQ(echo->attr("id"), atBob->attr("id")) << "the sender's echo names the id it switches to";
}

// Runs each TEST_P twice. The generated suffix gives names such as
// Streams/ServiceModules.ServerIdsAreUnique/Compressed.
INSTANTIATE_TEST_SUITE_P(Streams, ServiceModules, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

// Compression negotiation and failures.
class StreamCompression : public ::testing::Test {
protected:
    // No client is connected here, because the tests of this fixture check the single steps of the
    // sign-in themselves.
    void SetUp() override {
        ASSERT_TRUE(service.isRunning()) << service.lastError();
        ASSERT_TRUE(service.createAccount(aliceName, "pw-a"));
    }
    // Empty features count as "not offered", so a test that must rule out a lost stream checks the
    // features on their own first.
    static bool offersZlib(const std::optional<Element>& features) {
        const Element* c = features ? features->child("compression", "http://jabber.org/features/compress") : nullptr;
        return c && c->child("method") && c->child("method")->text == "zlib";
    }
    // Signed in and compressed, not yet bound.
    void compressedSession(RawXmppClient& c) {
        // XMPP starts a new stream after TLS, after authentication and after compression, hence
        // the repeated openStream() calls. The && chain stops at the first step that fails. An
        // ASSERT leaves just this helper, so callers go on to assert bind() themselves.
        ASSERT_TRUE(c.connect() && c.openStream() && c.startTls() && c.openStream() && c.authPlain(aliceName, "pw-a"));
        ASSERT_TRUE(offersZlib(c.openStream()));
        ASSERT_TRUE(c.compress());
        ASSERT_TRUE(c.openStream());
    }
    // The answer that made compress() fail.
    static std::optional<Element> failureOf(RawXmppClient& c) {
        // The refusal is the last element that compress() put aside. Clearing the list keeps a
        // later call from returning an old refusal.
        if (c.skipped.empty()) return std::nullopt;
        auto e = c.skipped.back();
        c.skipped.clear();
        return e;
    }
    MessagingService& service = kqtest::sharedMessagingService();
    const std::string aliceName = kqtest::uniqueName("alice");
};

TEST_F(StreamCompression, OfferedOnlyOnceAndOnlyAfterAuthentication) {
    RawXmppClient c(service);
    ASSERT_TRUE(c.connect());
    EXPECT_FALSE(offersZlib(c.openStream())) << "not before TLS";
    ASSERT_TRUE(c.startTls());
    EXPECT_FALSE(offersZlib(c.openStream())) << "not before authentication";
    // Asks for compression although it was not offered, to check that the server enforces the
    // order itself.
    EXPECT_FALSE(c.compress());
    auto refused = failureOf(c);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->name, "failure");
    EXPECT_TRUE(refused->child("setup-failed"));

    // Authentication continues on the same stream, which shows that the refusal did not end it.
    ASSERT_TRUE(c.authPlain(aliceName, "pw-a"));
    EXPECT_TRUE(offersZlib(c.openStream()));
    EXPECT_FALSE(c.compress("lzw"));
    auto unsupported = failureOf(c);
    ASSERT_TRUE(unsupported);
    EXPECT_TRUE(unsupported->child("unsupported-method"));

    ASSERT_TRUE(c.compress("zlib")) << "the stream is still usable after a refused method";
    const auto features = c.openStream();
    // Without this check, a lost stream would look like a missing offer in the next line.
    ASSERT_TRUE(features);
    EXPECT_FALSE(offersZlib(features)) << "not again on a compressed stream";
    EXPECT_TRUE(features->child("bind"));
    // A second request on the compressed stream is refused too, and the bind that follows shows
    // the session survives it.
    EXPECT_FALSE(c.compress());
    ASSERT_TRUE(c.bind("r"));
}

TEST_F(StreamCompression, SavesBytesOnTheWire) {
    RawXmppClient c(service);
    compressedSession(c);
    ASSERT_TRUE(c.bind("r"));
    c.drain();
    // Baselines taken after sign-in, so that the handshake does not distort the ratio. The text
    // counters measure the XML before compression, the byte counters what was actually
    // transferred.
    const size_t sent0 = c.bytesSent(), text0 = c.textSent(), recv0 = c.bytesReceived(), rtext0 = c.textReceived();
    // The client writes to itself, so each send brings back two messages, the chat and its answer.
    for (int i = 0; i < 50; ++i)
        c.send(chat(c.fullJid(), "id" + std::to_string(i), "{\"from\":\"alice\",\"to\":\"alice\",\"bodies\":[]}"));
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(c.next("message")) << i;  // 50 messages and 50 answers
    // Less than half is required: 10000 bytes of text would have to travel in fewer than 5000.
    EXPECT_LT(c.bytesSent() - sent0, (c.textSent() - text0) / 2);
    EXPECT_LT(c.bytesReceived() - recv0, (c.textReceived() - rtext0) / 2);
}

TEST_F(StreamCompression, BrokenOrExplodingDataClosesTheStream) {
    // `hurt` is a plain function pointer, so the lambdas in the table must not capture anything.
    // `condition` is the element name expected inside the stream error.
    struct Case {
        const char* what;
        void (*hurt)(RawXmppClient&);
        const char* condition;
    };
    const Case cases[] = {
        {"not zlib data", [](RawXmppClient& c) { c.sendRaw(std::string(64, '\xff')); }, "processing-failed"},
        // 16 MB of white space between stanzas compresses to a few kilobytes.
        {"compression bomb", [](RawXmppClient& c) { c.send(std::string(16 << 20, ' ')); }, "policy-violation"},
    };
    // Each row needs a new client, because the server closes the stream at the end of it.
    for (const auto& k : cases) {
        RawXmppClient c(service);
        compressedSession(c);
        ASSERT_TRUE(c.bind("r"));
        c.drain();
        k.hurt(c);
        std::optional<Element> error;
        // Reads until no further element comes, as other stanzas may precede the error.
        while (auto e = c.nextElement())
            if (e->name == "error") error = e;
        ASSERT_TRUE(error) << k.what;
        EXPECT_TRUE(hasDescendant(*error, k.condition)) << k.what;
        EXPECT_TRUE(c.waitForClose()) << k.what;
    }
    // A new compressed sign-in to the same account shows that the damage stayed within the broken
    // sessions.
    RawXmppClient after(service);
    EXPECT_TRUE(after.signIn(aliceName, "pw-a", true)) << "the server carries on";
}

// The option is passed when the service is constructed, so this test starts its own instance
// instead of the shared one. Fixed account names are enough here.
TEST(StreamCompressionOff, NotOfferedWhenDisabled) {
    peers::MessagingServiceOptions options;
    options.compression = false;
    MessagingService service(options);
    ASSERT_TRUE(service.start()) << service.lastError();
    ASSERT_TRUE(service.createAccount("alice", "pw-a"));
    RawXmppClient c(service);
    ASSERT_TRUE(c.connect() && c.openStream() && c.startTls() && c.openStream() && c.authPlain("alice", "pw-a"));
    const auto features = c.openStream();
    ASSERT_TRUE(features);
    EXPECT_FALSE(features->child("compression"));
    // The bind feature proves that this is the list sent after authentication, so the missing
    // compression entry means something.
    EXPECT_TRUE(features->child("bind"));
}

}  // namespace
