// Nothing lost, nothing doubled, on the service's side: a resend under a client id the service
// already took is answered with the first server id and not delivered again; what a session
// was written and did not confirm before it ended is routed again (offline store or another
// session of the account), in order, before anything later; confirmations count only from the
// session that holds the id.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "RawXmppClient.h"
#include "peers/messaging/MessagingService.h"
#include "support/SharedMessagingService.h"

namespace exactly_once {

using peers::MessagingService;
using peertest::Element;
using peertest::RawXmppClient;
using Presence = peertest::RawXmppClient::Presence;

constexpr const char* kReceipts = "urn:xmpp:receipts";
constexpr const char* kDelay = "urn:xmpp:delay";

std::string chat(const std::string& to, const std::string& id, const std::string& body) {
    return "<message type='chat' to='" + to + "' id='" + id + "'><body>" + body + "</body></message>";
}

// The confirmation the service's clients send for every stanza they get.
std::string confirmation(const std::string& to, const std::string& id) {
    return "<message to='" + to + "' id='" + id + "'><received xmlns='urn:xmpp:receipts' id='" + id + "'/></message>";
}

bool isAnswer(const Element& e) { return e.name == "message" && e.child("received", kReceipts) && e.child("body"); }

// Messages among the elements that are not the service's answers.
std::vector<Element> delivered(const std::vector<Element>& elements) {
    std::vector<Element> out;
    for (const auto& e : elements)
        if (e.name == "message" && !isAnswer(e)) out.push_back(e);
    return out;
}

std::vector<std::string> bodies(const std::vector<Element>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.child("body") ? m.child("body")->text : "");
    return out;
}

class ExactlyOnce : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.isRunning()) << service.lastError();
        for (const char* user : {"alice", "bob", "carol"}) ASSERT_TRUE(service.createAccount(account(user), "pw"));
        ASSERT_TRUE(alice.signIn(account("alice"), "pw", false, "phone", Presence::none));
        alice.drain();
    }
    // The test's own account for "alice", "bob" or "carol" on the shared service.
    std::string account(const std::string& user) const { return user + suffix; }
    std::string bare(const std::string& user) const { return account(user) + "@" + service.domain(); }

    // A presence-less session of `user`, as the service's own clients sign in.
    std::unique_ptr<RawXmppClient> session(const std::string& user, const std::string& resource) {
        auto c = std::make_unique<RawXmppClient>(service);
        EXPECT_TRUE(c->signIn(account(user), "pw", false, resource, Presence::none));
        return c;
    }

    // Alice sends each text to the bare JID of `to`; the server ids from her answers, in order.
    std::vector<std::string> send(const std::vector<std::string>& texts, const std::string& idPrefix,
                                  const std::string& to = "bob") {
        for (std::size_t i = 0; i < texts.size(); ++i)
            alice.send(chat(bare(to), idPrefix + std::to_string(i), texts[i]));
        std::vector<std::string> mids;
        for (const auto& e : alice.drain())
            if (isAnswer(e)) mids.push_back(e.child("received", kReceipts)->attr("mid").value_or(""));
        EXPECT_EQ(mids.size(), texts.size());
        return mids;
    }

    // What the service's clients send at every sign-in: the session confirms what it gets.
    void reportVersion(RawXmppClient& c) {
        c.send("<iq type='result' to='" + service.domain() +
               "'><query xmlns='jabber:iq:version'><name>client</name><version>1</version><os>linux</os></query></iq>");
        c.drain();
    }

    // Makes the session one whose client confirms: one chat, confirmed.
    void confirmOnce(RawXmppClient& c) {
        const auto mid = send({"hello"}, "hello");
        const auto got = delivered(c.drain());
        ASSERT_EQ(bodies(got), std::vector<std::string>{"hello"});
        c.send(confirmation(alice.fullJid(), mid.at(0)));
        c.drain();
    }

    MessagingService& service = kqtest::sharedMessagingService();
    const std::string suffix = kqtest::uniqueName("-");
    RawXmppClient alice{service};
};

TEST_F(ExactlyOnce, AResendIsAnsweredWithTheFirstServerIdAndNotDeliveredAgain) {
    auto bob = session("bob", "phone");
    auto carol = session("carol", "phone");
    bob->drain();
    carol->drain();

    alice.send(chat(bare("bob"), "m1", "once"));
    const auto first = alice.next("message");
    ASSERT_TRUE(first && isAnswer(*first));
    const std::string mid = first->child("received", kReceipts)->attr("mid").value_or("");
    ASSERT_FALSE(mid.empty());

    struct Case {
        const char* what;
        std::string stanza;
        bool same;  // answered with the first server id, nothing delivered
    };
    const Case cases[] = {
        {"the same chat again", chat(bare("bob"), "m1", "once"), true},
        {"again, to bob's full JID", chat(bob->fullJid(), "m1", "once"), true},
        {"the same id to another receiver", chat(bare("carol"), "m1", "once"), false},
        {"another id to the same receiver", chat(bare("bob"), "m2", "once"), false},
    };
    const auto atBobFirst = delivered(bob->drain());
    ASSERT_EQ(atBobFirst.size(), 1u);
    EXPECT_EQ(atBobFirst[0].attr("id"), mid);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        alice.send(c.stanza);
        const auto answer = alice.next("message");
        ASSERT_TRUE(answer && isAnswer(*answer));
        const std::string again = answer->child("received", kReceipts)->attr("mid").value_or("");
        EXPECT_EQ(again == mid, c.same) << again << " vs " << mid;
        const auto atBob = delivered(bob->drain());
        const auto atCarol = delivered(carol->drain());
        EXPECT_EQ(atBob.size() + atCarol.size(), c.same ? 0u : 1u);
    }

    // Another sender under the same client id is another message.
    auto carolSends = session("carol", "desk");
    carolSends->drain();
    carolSends->send(chat(bare("bob"), "m1", "from carol"));
    const auto carolsAnswer = carolSends->next("message");
    ASSERT_TRUE(carolsAnswer && isAnswer(*carolsAnswer));
    EXPECT_NE(carolsAnswer->child("received", kReceipts)->attr("mid"), mid);
    EXPECT_EQ(bodies(delivered(bob->drain())), std::vector<std::string>{"from carol"});
}

TEST_F(ExactlyOnce, UnconfirmedChatsOfAnEndedSessionArriveAtTheNextSignInInOrderBeforeLaterOnes) {
    auto bob = session("bob", "phone");
    bob->drain();
    confirmOnce(*bob);

    const auto mids = send({"one", "two", "three", "four"}, "a");
    const auto got = delivered(bob->drain());
    ASSERT_EQ(bodies(got), (std::vector<std::string>{"one", "two", "three", "four"}));
    // Confirmed out of order, and one confirmation for an id bob never got.
    bob->send(confirmation(alice.fullJid(), mids[2]));
    bob->send(confirmation(alice.fullJid(), mids[0]));
    bob->send(confirmation(alice.fullJid(), "no-such-id"));
    // Carol's read acknowledgement of a message of bob's is held as well.
    auto carol = session("carol", "phone");
    carol->drain();
    carol->send("<message to='" + bare("bob") + "' id='r1'><body>r1</body><acked xmlns='urn:xmpp:receipts' id='r1'/></message>");
    carol->drain();
    ASSERT_EQ(delivered(bob->drain()).size(), 1u) << "the acknowledgement";
    bob.reset();  // the connection ends without a word

    const auto later = send({"five"}, "b");
    auto again = session("bob", "tablet");
    const auto stored = delivered(again->drain());
    ASSERT_EQ(bodies(stored), (std::vector<std::string>{"two", "four", "r1", "five"}));
    EXPECT_EQ(stored[0].attr("id"), mids[1]) << "under the server id";
    EXPECT_EQ(stored[1].attr("id"), mids[3]);
    EXPECT_EQ(stored[0].attr("from"), alice.fullJid());
    EXPECT_TRUE(stored[2].child("acked", kReceipts));
    EXPECT_EQ(stored[2].attr("from"), carol->fullJid());
    EXPECT_EQ(stored[3].attr("id"), later[0]);
    std::string previous;
    for (const auto& m : stored) {
        const Element* delay = m.child("delay", kDelay);
        ASSERT_TRUE(delay) << m.child("body")->text;
        const std::string stamp = delay->attr("stamp").value_or("");
        EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << stamp;
        EXPECT_GE(stamp, previous) << "stamps in store order";
        previous = stamp;
    }

    // Confirmed this time: gone for good.
    for (const auto& m : stored) again->send(confirmation(m.attr("from").value_or(""), m.attr("id").value_or("")));
    again->drain();
    again.reset();
    auto third = session("bob", "desk");
    EXPECT_TRUE(delivered(third->drain()).empty());
}

TEST_F(ExactlyOnce, UnconfirmedChatsGoToTheAccountsOtherSessionsThatDidNotGetThem) {
    auto phone = session("bob", "phone");
    auto tablet = session("bob", "tablet");
    phone->drain();
    reportVersion(*tablet);
    confirmOnce(*phone);
    tablet->drain();  // hello reached both sessions

    // "both" goes to the account (both sessions), "phone only" to the phone's full JID.
    alice.send(chat(bare("bob"), "b1", "both"));
    alice.send(chat(phone->fullJid(), "p1", "phone only"));
    std::vector<std::string> mids;
    for (const auto& e : alice.drain())
        if (isAnswer(e)) mids.push_back(e.child("received", kReceipts)->attr("mid").value_or(""));
    ASSERT_EQ(mids.size(), 2u);
    EXPECT_EQ(bodies(delivered(tablet->drain())), std::vector<std::string>{"both"});
    ASSERT_EQ(bodies(delivered(phone->drain())), (std::vector<std::string>{"both", "phone only"}));
    phone.reset();

    // The phone's end reaches the service on its own connection: wait for what it brings.
    const auto first = tablet->next("message");
    ASSERT_TRUE(first);
    auto again = delivered(tablet->drain());
    again.insert(again.begin(), *first);
    ASSERT_EQ(bodies(again), std::vector<std::string>{"phone only"}) << "what the tablet was not written";
    EXPECT_EQ(again[0].attr("id"), mids[1]);
    // Nothing went to the store.
    tablet.reset();
    auto next = session("bob", "desk");
    const auto stored = delivered(next->drain());
    EXPECT_EQ(bodies(stored), (std::vector<std::string>{"hello", "both", "phone only"})) << "the tablet's, unconfirmed";
}

TEST_F(ExactlyOnce, ConfirmationsFromAnySessionButTheHolderChangeNothing) {
    auto phone = session("bob", "phone");
    phone->drain();
    confirmOnce(*phone);
    const auto mids = send({"kept"}, "k");
    ASSERT_EQ(bodies(delivered(phone->drain())), std::vector<std::string>{"kept"});

    // The same id confirmed by bob's other session, by another account and by the sender.
    auto tablet = session("bob", "tablet");
    auto carol = session("carol", "phone");
    tablet->drain();
    carol->drain();
    tablet->send(confirmation(alice.fullJid(), mids[0]));
    carol->send(confirmation(alice.fullJid(), mids[0]));
    alice.send(confirmation(phone->fullJid(), mids[0]));
    tablet->drain();
    carol->drain();
    alice.drain();
    tablet.reset();  // no one else of bob's is signed in when the phone ends
    phone.reset();

    auto next = session("bob", "desk");
    const auto stored = delivered(next->drain());
    ASSERT_EQ(bodies(stored), std::vector<std::string>{"kept"});
    EXPECT_EQ(stored[0].attr("id"), mids[0]);
}

TEST_F(ExactlyOnce, AnswersLostWithTheSendersConnectionComeAgainBeforeTheAcknowledgementsThatNameThem) {
    auto carol = session("carol", "phone");
    auto bob = session("bob", "phone");
    carol->drain();
    bob->drain();
    // Carol's client confirms what it gets.
    alice.send(chat(bare("carol"), "hi", "hi"));
    const auto hi = carol->next("message");
    ASSERT_TRUE(hi);
    carol->send(confirmation(alice.fullJid(), hi->attr("id").value_or("")));
    carol->drain();

    // Carol's chat reaches the service; her connection ends before she reads the answer.
    carol->send(chat(bare("bob"), "c1", "lost answer"));
    const auto atBob = bob->next("message");
    ASSERT_TRUE(atBob);
    const std::string mid = atBob->attr("id").value_or("");
    carol.reset();
    // Bob's delivery acknowledgement waits in the store for carol.
    bob->send("<message to='" + bare("carol") + "' id='" + mid + "'><body>" + mid +
              "</body><delivery xmlns='urn:xmpp:receipts' id='" + mid + "'/></message>");
    bob->drain();

    auto again = session("carol", "phone");
    std::vector<Element> got;
    for (auto e = again->nextElement(); e; e = again->nextElement(std::chrono::milliseconds(2000))) {
        if (e->name == "message") got.push_back(*e);
        if (got.size() == 2) break;
    }
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(isAnswer(got[0])) << "the answer first";
    EXPECT_EQ(got[0].attr("from"), service.domain());
    EXPECT_EQ(got[0].attr("to"), again->fullJid());
    EXPECT_EQ(got[0].child("received", kReceipts)->text, "c1");
    EXPECT_EQ(got[0].child("received", kReceipts)->attr("mid"), mid);
    EXPECT_TRUE(got[1].child("delivery", kReceipts)) << "then the acknowledgement";
    EXPECT_EQ(got[1].attr("id"), mid);
}

// The service's clients report their version right after signing in. A first session of a new
// account that ends before any confirmation of its came back (the connection cut while the
// client had not yet read what it was written) is held all the same.
TEST_F(ExactlyOnce, AFirstSessionCutBeforeItsFirstConfirmationLosesNothingWhenItsClientReportedItself) {
    auto bob = session("bob", "phone");
    bob->send("<iq type='result' to='" + service.domain() +
              "'><query xmlns='jabber:iq:version'><name>tessavo</name><version>1</version><os>ios</os></query></iq>");
    bob->drain();
    const auto mids = send({"one", "two"}, "f");
    ASSERT_EQ(bodies(delivered(bob->drain())), (std::vector<std::string>{"one", "two"}));
    bob.reset();  // the connection ends without a word, nothing confirmed

    auto again = session("bob", "tablet");
    const auto stored = delivered(again->drain());
    ASSERT_EQ(bodies(stored), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(stored[0].attr("id"), mids[0]);
    EXPECT_EQ(stored[1].attr("id"), mids[1]);
}

// A client that declares in its bind request that it confirms is held from its bind: a new
// account's first session, cut as its stored messages follow the bind answer (before it could
// report or confirm anything), loses none of them. Without the declaration they count as
// delivered, as in plain XMPP.
TEST_F(ExactlyOnce, StoredChatsOfASessionThatDeclaredItConfirmsAtItsBindComeAgainAfterACut) {
    for (const bool declared : {true, false}) {
        SCOPED_TRACE(declared ? "declared" : "not declared");
        const std::string user = declared ? "bob" : "carol";
        send({"one", "two"}, user, user);
        RawXmppClient first(service);
        ASSERT_TRUE(first.connect() && first.openStream() && first.startTls() && first.openStream() &&
                    first.authPlain(account(user), "pw") && first.openStream());
        first.send("<iq type='set' id='b1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>phone</resource>" +
                   std::string(declared ? "<confirm xmlns='tessavo:x:delivery'/>" : "") + "</bind></iq>");
        const auto bound = first.next("iq");
        ASSERT_TRUE(bound);
        ASSERT_EQ(bound->attr("type"), "result");
        ASSERT_EQ(bodies(delivered(first.drain())), (std::vector<std::string>{"one", "two"}));
    }
    // Both connections ended without a word.
    auto bob = session("bob", "tablet");
    const auto again = delivered(bob->drain());
    ASSERT_EQ(bodies(again), (std::vector<std::string>{"one", "two"}));
    auto carol = session("carol", "tablet");
    EXPECT_TRUE(delivered(carol->drain()).empty());
}

TEST_F(ExactlyOnce, AClientThatNeverConfirmsIsNotSentTheSameChatTwice) {
    auto plain = session("bob", "plain");
    plain->drain();
    send({"plain"}, "p");
    ASSERT_EQ(bodies(delivered(plain->drain())), std::vector<std::string>{"plain"});
    plain.reset();

    auto next = session("bob", "next");
    EXPECT_TRUE(delivered(next->drain()).empty());
}

// The service's clients report their version at every sign-in: such a session is held to
// confirmations from the start, so what it got before it ended without confirming anything (a
// fresh account's first session, signed out in the middle of a burst) comes again.
TEST_F(ExactlyOnce, AClientThatReportsItsVersionGetsAgainWhatItDidNotConfirm) {
    auto first = session("bob", "phone");
    first->drain();
    first->send("<iq type='result' to='" + service.domain() +
                "'><query xmlns='jabber:iq:version'><name>client</name><version>1</version><os>linux</os></query></iq>");
    const auto mids = send({"one", "two"}, "v");
    ASSERT_EQ(bodies(delivered(first->drain())), (std::vector<std::string>{"one", "two"}));
    first.reset();

    auto next = session("bob", "phone");
    const auto again = delivered(next->drain());
    ASSERT_EQ(bodies(again), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(again[0].attr("id"), mids[0]);
    EXPECT_EQ(again[1].attr("id"), mids[1]);
}

// Whether a session is held to confirmations is its own: a client that confirms chats but not
// acknowledgements is sent an acknowledgement again after the session that confirmed a chat,
// and not after a next session that confirmed nothing.
TEST_F(ExactlyOnce, AnEarlierSessionsConfirmationsDoNotHoldTheNextSession) {
    auto bob = session("bob", "phone");
    bob->drain();
    confirmOnce(*bob);
    auto carol = session("carol", "phone");
    carol->drain();
    carol->send("<message to='" + bare("bob") + "' id='d1'><body>d1</body><delivery xmlns='urn:xmpp:receipts' id='d1'/></message>");
    carol->drain();
    const auto ack = delivered(bob->drain());
    ASSERT_EQ(ack.size(), 1u);
    ASSERT_TRUE(ack[0].child("delivery", kReceipts));
    bob.reset();  // the acknowledgement is not confirmed

    auto second = session("bob", "tablet");
    const auto again = delivered(second->drain());
    ASSERT_EQ(again.size(), 1u) << "this session confirmed a chat: the acknowledgement comes again";
    EXPECT_TRUE(again[0].child("delivery", kReceipts));
    EXPECT_EQ(again[0].attr("id"), "d1");
    second.reset();  // nothing confirmed in this session

    auto third = session("bob", "desk");
    EXPECT_TRUE(delivered(third->drain()).empty());

    // Alive again after that: a session that confirms is held once more.
    const auto mids = send({"confirmed", "kept"}, "k");
    ASSERT_EQ(bodies(delivered(third->drain())), (std::vector<std::string>{"confirmed", "kept"}));
    third->send(confirmation(alice.fullJid(), mids[0]));
    third->drain();
    third.reset();
    auto fourth = session("bob", "phone");
    const auto stored = delivered(fourth->drain());
    ASSERT_EQ(bodies(stored), std::vector<std::string>{"kept"});
    EXPECT_EQ(stored[0].attr("id"), mids[1]);
}

// The client ids taken outlive a restart of the service: a resend after it is answered with the
// first server id and not delivered again; a new id is delivered as ever.
TEST(ExactlyOnceRestart, AResendAfterARestartIsAnsweredWithTheFirstServerIdAndNotDeliveredAgain) {
    MessagingService service;
    ASSERT_TRUE(service.start()) << service.lastError();
    ASSERT_TRUE(service.createAccount("alice", "pw"));
    ASSERT_TRUE(service.createAccount("bob", "pw"));
    const std::string bob = "bob@" + service.domain();
    auto signIn = [&](const std::string& user) {
        auto c = std::make_unique<RawXmppClient>(service);
        EXPECT_TRUE(c->signIn(user, "pw", false, "phone", Presence::none));
        c->drain();
        return c;
    };
    auto midOf = [](const std::optional<Element>& answer) {
        EXPECT_TRUE(answer && isAnswer(*answer));
        return answer && isAnswer(*answer) ? answer->child("received", kReceipts)->attr("mid").value_or("") : "";
    };

    std::vector<std::string> mids;
    {
        auto alice = signIn("alice");
        auto receiver = signIn("bob");
        for (const char* id : {"m1", "m2"}) {
            alice->send(chat(bob, id, id));
            mids.push_back(midOf(alice->next("message")));
        }
        ASSERT_EQ(bodies(delivered(receiver->drain())), (std::vector<std::string>{"m1", "m2"}));
    }
    ASSERT_TRUE(service.restart()) << service.lastError();

    auto alice = signIn("alice");
    auto receiver = signIn("bob");
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string id = i == 0 ? "m1" : "m2";
        SCOPED_TRACE(id);
        alice->send(chat(bob, id, id));
        EXPECT_EQ(midOf(alice->next("message")), mids[i]);
    }
    alice->send(chat(bob, "m3", "m3"));
    const std::string third = midOf(alice->next("message"));
    EXPECT_NE(third, mids[0]);
    EXPECT_NE(third, mids[1]);
    const auto got = delivered(receiver->drain());
    ASSERT_EQ(bodies(got), std::vector<std::string>{"m3"}) << "only the new one";
    EXPECT_EQ(got[0].attr("id"), third);
}

// What is kept across a restart is bounded as what the service remembers while it runs: with
// room for three, the three latest client ids are known after the restart, older ones not.
TEST(ExactlyOnceRestart, TheKeptClientIdsAreBoundedAcrossARestart) {
    peers::MessagingServiceOptions options;
    options.resendMemory = 3;
    MessagingService service(options);
    ASSERT_TRUE(service.start()) << service.lastError();
    ASSERT_TRUE(service.createAccount("alice", "pw"));
    ASSERT_TRUE(service.createAccount("bob", "pw"));
    const std::string bob = "bob@" + service.domain();
    auto signIn = [&](const std::string& user) {
        auto c = std::make_unique<RawXmppClient>(service);
        EXPECT_TRUE(c->signIn(user, "pw", false, "phone", Presence::none));
        c->drain();
        return c;
    };
    auto sendAll = [&](RawXmppClient& alice, const std::vector<std::string>& ids) {
        std::vector<std::string> mids;
        for (const auto& id : ids) {
            alice.send(chat(bob, id, id));
            auto answer = alice.next("message");
            EXPECT_TRUE(answer && isAnswer(*answer)) << id;
            mids.push_back(answer && isAnswer(*answer) ? answer->child("received", kReceipts)->attr("mid").value_or("") : "");
        }
        return mids;
    };

    std::vector<std::string> first;
    {
        auto alice = signIn("alice");
        auto receiver = signIn("bob");
        first = sendAll(*alice, {"m1", "m2", "m3", "m4", "m5"});
        ASSERT_EQ(delivered(receiver->drain()).size(), 5u);
    }
    ASSERT_TRUE(service.restart()) << service.lastError();

    auto alice = signIn("alice");
    auto receiver = signIn("bob");
    // The newest first, so that the new ones taken do not push out the kept ones.
    const auto again = sendAll(*alice, {"m5", "m4", "m3", "m2", "m1"});
    EXPECT_EQ(again[0], first[4]);
    EXPECT_EQ(again[1], first[3]);
    EXPECT_EQ(again[2], first[2]);
    EXPECT_NE(again[3], first[1]);
    EXPECT_NE(again[4], first[0]);
    EXPECT_EQ(bodies(delivered(receiver->drain())), (std::vector<std::string>{"m2", "m1"}));
}

}  // namespace exactly_once
