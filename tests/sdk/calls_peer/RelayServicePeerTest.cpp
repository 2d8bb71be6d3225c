// The service's side of call signalling: the relay service's answers to join and free, the
// failure it gives on order, the media relay taking the service's allocations, and an offer to
// a client that is not there coming back with the offer kept and the legacy code.
#include <gtest/gtest.h>

#include "CallService/xmpp_extension/XMPPManager/XMPPIQ+Jingle.h"
#include "../relay/RelayTestSupport.h"
#include "peers/messaging/MessagingService.h"
#include "peers/relay/ServiceWithRelay.h"
#include "support/PeerClient.h"
#include "voice/media/MediaControlPacket.h"

namespace {

using kqtest::PeerClient;

// Runs relay and call signalling checks against one live service that the whole suite shares. The
// suite setup starts the service, creates two accounts and signs in alice only; bob stays offline,
// which the offer test depends on. Each test builds an IQ, hands it to ask, which sends it on
// alice's stream and returns the answer with the same id, and then reads the reply. Since the
// service outlives each test, a test that allocates a conference or orders a failure has to undo
// it before it ends.
class RelayServicePeer : public ::testing::Test {
protected:
    // A failed ASSERT only returns from this function, so the pointers set after it stay null;
    // that is why the teardown tests alice before using it.
    static void SetUpTestSuite() {
        peers::MessagingServiceOptions options;
        // Two entries, so that the join test can check the order of the list as well as its
        // content.
        options.stunServers = {"127.0.0.1:3478", "127.0.0.2:3479"};
        services = new peers::ServiceWithRelay(options);
        ASSERT_TRUE(services->start()) << services->lastError();
        service = &services->service();
        relay = &services->relay();
        ASSERT_TRUE(service->createAccount("alice", "pw"));
        ASSERT_TRUE(service->createAccount("bob", "pw"));
        alice = PeerClient::signIn(*service, "alice", "pw", "phone");
        ASSERT_TRUE(alice);
    }
    static void TearDownTestSuite() {
        if (alice) alice->stream->disconnect();
        alice.reset();
        // relay and service point into the object that services owns, so they are cleared before
        // it is deleted.
        relay = nullptr;
        service = nullptr;
        delete services;
        services = nullptr;
    }

    // Sends the IQ from alice and waits for the answer with its id.
    static XMPPIQPtr ask(const XMPPIQPtr& iq) {
        // The count is taken before sending: an answer that arrives at once still lies after this
        // position, and an older stanza with the same id is not taken for it.
        std::size_t from = alice->stanzaCount();
        alice->stream->sendElement(iq);
        auto answer = alice->waitForStanza(
            [&](const XMPPElement& e) { return e.name() == "iq" && e.elementID() == iq->elementID(); }, &from);
        return XMPPIQ::iqFromElement(answer);
    }

    static inline peers::ServiceWithRelay* services = nullptr;
    static inline peers::MessagingService* service = nullptr;
    static inline peers::MediaRelay* relay = nullptr;
    static inline std::shared_ptr<PeerClient> alice;
};

TEST_F(RelayServicePeer, JoinAllocatesOneConferencePerPartyAndListsTheStunServers) {
    const std::string own = "alice@" + service->domain() + "/phone";
    // One join for each medium value, with ids 00000000 and 00000001, so the two answers cannot be
    // mixed up.
    for (std::int64_t media : {0, 1}) {
        auto answer = ask(relayJoinIQ("0000000" + std::to_string(media), own, service->domain(), media, "bob"));
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->type(), "result") << answer->compactXMLString();
        EXPECT_EQ(answer->fromStr(), service->domain());
        auto reply = readRelayReply(*answer, "ALICE");
        ASSERT_TRUE(reply.turnServers);
        EXPECT_EQ(*reply.turnServers, (std::vector<std::string>{"127.0.0.1:3478", "127.0.0.2:3479"}));
        // Both entries must exist before the dereferences below.
        ASSERT_TRUE(reply.relayPairs.count("local") && reply.relayPairs.count("remote"));
        const auto& local = *reply.relayPairs["local"];
        const auto& remote = *reply.relayPairs["remote"];
        EXPECT_FALSE(local.candidateId().empty());
        EXPECT_NE(local.candidateId(), remote.candidateId());
        EXPECT_EQ(local.ip(), "127.0.0.1");
        EXPECT_GT(KQIntValue(local.port()), 0);
        EXPECT_FALSE(local.rcode().empty());
        // Channels differ between the parties, and within one party between channelId and
        // vchannelId.
        EXPECT_NE(local.channelId(), remote.channelId());
        EXPECT_NE(local.channelId(), local.vchannelId());
        EXPECT_FALSE(relayReplyIsAcknowledgement(*answer));

        // The conference is freed inside the loop, by the local candidate id, so the second pass
        // does not start with the first one's allocation. The free is answered by a bare
        // acknowledgement, which the join's answer must not look like.
        auto freed = ask(relayRemoveIQ("f" + std::to_string(media), own, service->domain(), local.candidateId()));
        ASSERT_TRUE(freed);
        EXPECT_EQ(freed->type(), "result");
        EXPECT_TRUE(relayReplyIsAcknowledgement(*freed)) << freed->compactXMLString();
    }
}

TEST_F(RelayServicePeer, TheMediaRelayRegistersTheServicesAllocationsAndForwardsBetweenTheParties) {
    const std::string own = "alice@" + service->domain() + "/phone";
    auto answer = ask(relayJoinIQ("m1", own, service->domain(), 1, "bob"));
    ASSERT_TRUE(answer);
    auto reply = readRelayReply(*answer, "ALICE");
    ASSERT_TRUE(reply.relayPairs.count("local") && reply.relayPairs.count("remote"));
    const auto& mine = *reply.relayPairs["local"];
    const auto& theirs = *reply.relayPairs["remote"];
    EXPECT_EQ(KQIntValue(mine.port()), relay->port());  // the allocation names this relay

    // Sockets a and b act for the two parties; stranger never registers successfully, as each of
    // its rows below expects a refusal.
    relaytest::UdpSocket a, b, stranger;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(relay->port());
    ::inet_pton(AF_INET, mine.ip().c_str(), &to.sin_addr);
    auto channel = [](const std::string& text) { return static_cast<std::uint32_t>(KQIntValue(text)); };
    // The first four rows each change one value of the caller's valid set (rcode, conference or
    // channel) and expect status 1. They run before the two valid rows, which expect status 0 and
    // leave a and b registered for the media check.
    struct Case {
        const char* what;
        relaytest::UdpSocket* from;
        std::string conference, rcode;
        std::uint32_t channelId;
        int status;
    } cases[] = {
        {"a wrong rcode", &stranger, mine.candidateId(), "0000", channel(mine.channelId()), 1},
        {"an unknown conference", &stranger, "feedfeedfeed", mine.rcode(), channel(mine.channelId()), 1},
        {"a conference id that is no token", &stranger, "../x", mine.rcode(), channel(mine.channelId()), 1},
        {"the other party's channel with our code", &stranger, mine.candidateId(), mine.rcode(), channel(theirs.channelId()), 1},
        {"the caller's audio channel", &a, mine.candidateId(), mine.rcode(), channel(mine.channelId()), 0},
        {"the callee's audio channel", &b, theirs.candidateId(), theirs.rcode(), channel(theirs.channelId()), 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        k.from->sendTo(*media::buildRegisterPacket(9, k.conference, k.channelId, k.rcode), to);
        auto got = k.from->receive();
        ASSERT_TRUE(got);
        // The size is asserted first because bytes 0, 4 and 5 are read by index.
        ASSERT_EQ(got->bytes.size(), 8u);
        EXPECT_EQ(got->bytes[0], 0xFE);
        EXPECT_EQ(got->bytes[4], 9);  // the sequence it answers
        EXPECT_EQ(got->bytes[5], k.status);
        EXPECT_TRUE(media::xorMatches(got->bytes));
    }
    // Media goes to the other party's channel of the same medium; nothing from a stranger.
    const std::vector<std::uint8_t> rtp{0x80, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9};
    // Both sockets send the same bytes, so the packet b receives does not by itself tell who sent
    // it; the dropped counter is checked for that reason.
    stranger.sendTo(rtp, to);
    a.sendTo(rtp, to);
    auto got = b.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, rtp);
    // The relay counts for the whole suite, so this is a lower bound and not an exact number.
    EXPECT_GE(relay->counters().dropped, 1);
    ask(relayRemoveIQ("m2", own, service->domain(), mine.candidateId()));
}

TEST_F(RelayServicePeer, OrderedFailureAnswersJoinsWithAnError) {
    const std::string own = "alice@" + service->domain() + "/phone";
    ASSERT_TRUE(service->orderRelayFailure(true));
    auto answer = ask(relayJoinIQ("e1", own, service->domain(), 0, "bob"));
    // The order is withdrawn before the answer is examined: a failing ASSERT leaves the test at
    // once and would otherwise keep the failure on for later tests.
    ASSERT_TRUE(service->orderRelayFailure(false));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type(), "error");
    EXPECT_TRUE(isRelayIQ(*answer)) << "the query comes back with the error";
    auto error = jingleErrorForIQ(*answer);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), 1036);
    // A second join under a new id shows that joins work again once the order is withdrawn.
    auto again = ask(relayJoinIQ("e2", own, service->domain(), 0, "bob"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->type(), "result");
}

TEST_F(RelayServicePeer, OfferToAnAbsentClientComesBackWithTheOfferAndCode503) {
    const std::string own = "alice@" + service->domain() + "/phone";
    // The account exists, but no client has signed in under this address.
    const std::string absent = "bob@" + service->domain() + "/mobile";
    auto offer = jingleSessionInitiateIQ(absent, "offer-1", own, "1234abcd", nullptr,
                                         jingleStatisticsElement({}, std::nullopt));
    auto answer = ask(offer);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type(), "error");
    // The error comes from the absent client's address, not from the service's domain as a join's
    // answer does.
    EXPECT_EQ(answer->fromStr(), absent);
    // The action and session id can still be read from the error, so the caller can tell which
    // call failed.
    EXPECT_EQ(jingleActionForIQ(answer), XMPPJingleActionSessionInitiate);
    EXPECT_EQ(sessionIdForJingleIq(answer), "1234abcd");
    auto error = jingleErrorForIQ(*answer);
    ASSERT_TRUE(error);
    // 1034 here against 1036 for an ordered relay failure keeps the two cases apart.
    EXPECT_EQ(error->errorCode(), 1034);

    // Other IQs to an absent client bounce as prosody bounces them.
    auto terminate = jingleSessionTerminateIQ(absent, "term-1", own, "1234abcd", XMPPJingleReasonSuccess,
                                              jingleStatisticsElement({}, "0"));
    auto plain = ask(terminate);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->type(), "error");
    // Without the Jingle element no session id can be read from this answer; ask matches it by the
    // IQ id alone.
    EXPECT_FALSE(isJingleIQ(plain));
}

}  // namespace
