// Sessions that send no presence, as the service's own clients: they get chats to their bare
// JID and, once, the messages stored for them while they were away, with delay stamps.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "RawXmppClient.h"
#include "peers/messaging/MessagingService.h"
#include "support/SharedMessagingService.h"

namespace {

using peers::MessagingService;
using peertest::Element;
using peertest::RawXmppClient;
using Presence = peertest::RawXmppClient::Presence;

constexpr const char* kDelay = "urn:xmpp:delay";
constexpr const char* kReceipts = "urn:xmpp:receipts";

// The arguments go into the XML unescaped, so they must hold no quotes, `<` or `&`.
std::string chat(const std::string& to, const std::string& id, const std::string& body) {
    return "<message type='chat' to='" + to + "' id='" + id + "'><body>" + body + "</body></message>";
}

// The chats among the elements (not the service's answers), in the order they came.
std::vector<Element> chats(const std::vector<Element>& elements) {
    // A receipt is itself a message element, so the name alone does not tell a chat apart. A
    // message counts only when it has a body and no `received` child in the receipts namespace.
    std::vector<Element> out;
    for (const auto& e : elements)
        if (e.name == "message" && e.child("body") && !e.child("received", kReceipts)) out.push_back(e);
    return out;
}

std::vector<std::string> bodies(const std::vector<Element>& messages) {
    std::vector<std::string> out;
    // A message without a body yields an empty string instead of being left out, so position i
    // here is still message i of the input.
    for (const auto& m : messages) out.push_back(m.child("body") ? m.child("body")->text : "");
    return out;
}

// A delay stamp as seconds since 1970; -1 when it is no XEP-0082 date-time in UTC.
long long stampSeconds(const std::string& stamp) {
    // The whole string must match, with the closing Z, so an offset such as `+00:00` gives -1.
    // Fractions of a second are accepted but dropped: a stamp at 100.7 s counts as 100, which
    // still compares well with the whole seconds of `std::time`.
    std::smatch m;
    if (!std::regex_match(stamp, m, std::regex(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?Z)")))
        return -1;
    std::tm t{};
    // `tm` counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
    t.tm_year = std::stoi(m[1]) - 1900;
    t.tm_mon = std::stoi(m[2]) - 1;
    t.tm_mday = std::stoi(m[3]);
    t.tm_hour = std::stoi(m[4]);
    t.tm_min = std::stoi(m[5]);
    t.tm_sec = std::stoi(m[6]);
    // `timegm` reads the fields as UTC, where `mktime` would shift them by the local time zone.
    return static_cast<long long>(::timegm(&t));
}

// Each test gets a fresh fixture, and with it newly named accounts on the service. Alice is signed
// in as the sender; carol has an account but no session, which is the state `storeFor` needs to
// have her chats stored.
class PresencelessDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.isRunning()) << service.lastError();
        ASSERT_TRUE(service.createAccount(aliceName, "pw-a"));
        ASSERT_TRUE(service.createAccount(carolName, "pw-c"));
        ASSERT_TRUE(alice.signIn(aliceName, "pw-a", false));
        // Whatever the sign-in itself brought is discarded here, so later drains of alice show
        // only the answers to what a test sent.
        alice.drain();
    }
    std::string bare(const std::string& user) const { return user + "@" + service.domain(); }

    // Chats from alice stored for `user` while it has no session; their server ids.
    std::vector<std::string> storeFor(const std::string& user, const std::vector<std::string>& texts) {
        std::vector<std::string> mids;
        // The ids s0, s1 and so on are alice's own. The ids returned come from the `mid` of each
        // receipt and are the ones the stored copies later carry.
        for (size_t i = 0; i < texts.size(); ++i) alice.send(chat(bare(user), "s" + std::to_string(i), texts[i]));
        // The drain's ping follows the chats on the same stream, so one call collects all their
        // receipts, in the order the chats were sent.
        for (const auto& e : alice.drain()) {
            EXPECT_NE(e.attr("type"), "error") << "stored, not refused";
            if (const Element* r = e.child("received", kReceipts)) mids.push_back(r->attr("mid").value_or(""));
        }
        EXPECT_EQ(mids.size(), texts.size());
        return mids;
    }

    MessagingService& service = kqtest::sharedMessagingService();
    const std::string aliceName = kqtest::uniqueName("alice");
    const std::string carolName = kqtest::uniqueName("carol");
    // Members are initialised in the order declared, so `service` has to stay above this client,
    // which is built from it.
    RawXmppClient alice{service};
};

TEST_F(PresencelessDelivery, StoredMessagesArriveOnceInOrderWithDelayStamps) {
    // The clock is read on both sides of the sending, so each stamp must fall in between. That
    // shows it tells when the chat was stored, not when carol fetched it.
    const long long before = static_cast<long long>(std::time(nullptr));
    const std::vector<std::string> texts = {"first", "second", "third"};
    const auto mids = storeFor(carolName, texts);
    const long long after = static_cast<long long>(std::time(nullptr));

    RawXmppClient carol(service);
    // This sign-in asks for compression, so the stored messages also pass through the inflating
    // path of the client.
    ASSERT_TRUE(carol.signIn(carolName, "pw-c", true, "phone", Presence::none));
    const auto stored = chats(carol.drain());
    // This has to be a fatal check: the loop below indexes `texts` and `mids` by the position in
    // `stored`.
    ASSERT_EQ(bodies(stored), texts);
    for (size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(stored[i].attr("id"), mids[i]) << "under the server id";
        EXPECT_EQ(stored[i].attr("from"), alice.fullJid());
        const Element* delay = stored[i].child("delay", kDelay);
        ASSERT_TRUE(delay);
        EXPECT_EQ(delay->attr("from"), service.domain());
        // A missing stamp becomes an empty string and then -1, which fails the lower bound.
        const long long stamp = stampSeconds(delay->attr("stamp").value_or(""));
        EXPECT_GE(stamp, before) << *delay->attr("stamp");
        EXPECT_LE(stamp, after) << *delay->attr("stamp");
    }

    // Delivered means gone from the store: not again at initial presence, nor to a later session.
    carol.send("<presence/>");
    EXPECT_TRUE(chats(carol.drain()).empty());
    // Both kinds of session are tried, since a session without presence and one with initial
    // presence could each be given stored messages.
    RawXmppClient later(service), laterWithPresence(service);
    ASSERT_TRUE(later.signIn(carolName, "pw-c", false, "tablet", Presence::none));
    ASSERT_TRUE(laterWithPresence.signIn(carolName, "pw-c", false, "desk", Presence::initial));
    EXPECT_TRUE(chats(later.drain()).empty());
    EXPECT_TRUE(chats(laterWithPresence.drain()).empty());
}

TEST_F(PresencelessDelivery, StoredMessagesGoToOneOfTwoPresencelessSessions) {
    const std::vector<std::string> texts = {"one", "two", "three", "four"};
    storeFor(carolName, texts);

    RawXmppClient phone(service), tablet(service);
    // The order of these two sign-ins decides the result: phone is bound before tablet even
    // connects.
    ASSERT_TRUE(phone.signIn(carolName, "pw-c", false, "phone", Presence::none));
    ASSERT_TRUE(tablet.signIn(carolName, "pw-c", false, "tablet", Presence::none));
    // The first session bound takes them all; the second finds the store empty.
    EXPECT_EQ(bodies(chats(phone.drain())), texts);
    EXPECT_TRUE(chats(tablet.drain()).empty());
}

TEST_F(PresencelessDelivery, StoredMessagesComeBeforeALiveChatHandledRightAfterTheBind) {
    storeFor(carolName, {"stored-1", "stored-2"});

    RawXmppClient carol(service);
    // These are the steps of `signIn` up to the last stream, without `bind`, because the test has
    // to put the bind request and the chat into a single write.
    ASSERT_TRUE(carol.connect() && carol.openStream() && carol.startTls() && carol.openStream() &&
                carol.authPlain(carolName, "pw-c") && carol.openStream());
    // One write: the server binds and routes the chat before anything else happens, while
    // the stored messages are still due.
    carol.send("<iq type='set' id='b1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>phone</resource>"
               "</bind></iq>" +
               chat(bare(carolName), "live", "live"));
    // `next` moves anything that arrives before the bind result into `skipped`. A chat sent too
    // early would therefore be missing from the drain below and fail the comparison.
    const auto bound = carol.next("iq");
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->attr("type"), "result");
    EXPECT_EQ(bodies(chats(carol.drain())), (std::vector<std::string>{"stored-1", "stored-2", "live"}));
}

// Each case makes a new account, sends one chat from alice and checks three places: the
// presenceless phone, the optional other session and, through a later session, the store.
TEST_F(PresencelessDelivery, ChatsToTheAccountReachItsPresencelessSessionsInsteadOfTheStore) {
    struct Case {
        const char* what;
        const char* resourceTo;     // the chat's resource ("" for the bare JID)
        const char* otherPresence;  // another session's presence ("" for no other session)
        bool toPresenceless;
        bool toOther;
    };
    const Case cases[] = {
        {"to the bare JID", "", "", true, false},
        {"to a resource that is gone", "gone", "", true, false},
        {"shared with an available session of priority 0", "", "<presence/>", true, true},
        {"an available session of higher priority takes it alone", "", "<presence><priority>5</priority></presence>",
         false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const std::string user = kqtest::uniqueName("user");
        ASSERT_TRUE(service.createAccount(user, "pw"));
        // `other` is constructed in each case but connects only when the case gives it a presence.
        RawXmppClient phone(service), other(service);
        ASSERT_TRUE(phone.signIn(user, "pw", false, "phone", Presence::none));
        if (*c.otherPresence) {
            ASSERT_TRUE(other.signIn(user, "pw", false, "desk", Presence::none));
            other.send(c.otherPresence);
            // The drain waits for the ping's answer, which comes after the presence was handled,
            // so the priority is in force before alice sends.
            other.drain();
        }
        phone.drain();

        const std::string to = *c.resourceTo ? bare(user) + "/" + c.resourceTo : bare(user);
        alice.send(chat(to, "c" + std::to_string(n), "hello"));
        const auto atAlice = alice.drain();
        // A drain that timed out would add its own marker element, so exactly one element together
        // with the receipt check below means one receipt and nothing else.
        ASSERT_EQ(atAlice.size(), 1u) << "only the answer, no refusal";
        EXPECT_TRUE(atAlice[0].child("received", kReceipts));

        const auto atPhone = chats(phone.drain());
        EXPECT_EQ(atPhone.size(), c.toPresenceless ? 1u : 0u);
        for (const auto& m : atPhone) EXPECT_FALSE(m.child("delay", kDelay)) << "live, not stored";
        if (*c.otherPresence) {
            EXPECT_EQ(chats(other.drain()).size(), c.toOther ? 1u : 0u);
        }
        // Nothing was stored: a new session of the account gets nothing.
        RawXmppClient next(service);
        // The new session sends initial presence while phone is still connected, so it would be
        // handed anything left in the store.
        ASSERT_TRUE(next.signIn(user, "pw", false, "next", Presence::initial));
        EXPECT_TRUE(chats(next.drain()).empty());
    }
}

}  // namespace
