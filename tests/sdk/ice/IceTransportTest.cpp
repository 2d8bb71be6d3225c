// UDP agents on loopback: gathering, negotiation between two agents, the TTLs of hole punching
// as the receiver reads them, the STUN server time limit and the hand-over of sockets.
#include <gtest/gtest.h>

#include "IceTestAgent.h"

using namespace ice;
using namespace icetest;

namespace {

// Bytes that do not parse as STUN give false, so a caller may pass whatever it received.
bool isStunRequest(const TtlPeer::Datagram& d) {
    auto m = stun::parse(d.bytes);
    return m && m->cls() == stun::MessageClass::Request;
}

// A STUN server stand-in that answers one binding request with `mapped` (none: the source).
void answerBinding(TtlPeer& server, const TtlPeer::Datagram& request, std::optional<Address> mapped = {}) {
    // A failed ASSERT returns from this helper only; the test goes on and fails later at its own
    // wait.
    auto m = stun::parse(request.bytes);
    ASSERT_TRUE(m);
    // The response repeats the request's transaction id, which is how a STUN client matches it to
    // what it sent.
    stun::Builder b(stun::kBindingSuccess, m->transactionId);
    b.addXorAddress(stun::attr::XorMappedAddress, mapped.value_or(request.from));
    server.send(b.bytes(), request.from);
}

}  // namespace

// Runs the whole sequence on real sockets: gather, set opposite roles, exchange credentials and
// candidates, then compare the nominated pairs from both ends.
TEST(IceTransport, TwoAgentsNominateEveryComponent) {
    struct Case {
        int family;
        int components;
    } cases[] = {{AF_INET, 2}, {AF_INET, 4}, {AF_INET6, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.components) + (c.family == AF_INET6 ? " IPv6" : " IPv4"));
        TestAgent a(c.components, loopbackConfig(c.family));
        TestAgent b(c.components, loopbackConfig(c.family));
        ASSERT_TRUE(a.transport && b.transport);
        ASSERT_TRUE(a.waitInit() && b.waitInit());
        // No STUN server is configured, so the single host address is the only source of
        // candidates.
        EXPECT_EQ(a.transport->candidates(1).size(), 1u);  // one host candidate each
        ASSERT_EQ(a.transport->initIce(Role::Controlling), 0);
        ASSERT_EQ(b.transport->initIce(Role::Controlled), 0);
        auto [ufrag, pwd] = a.transport->ufragPassword();
        EXPECT_GE(ufrag.size(), 4u);
        EXPECT_GE(pwd.size(), 22u);
        ASSERT_EQ(a.startToward(b), 0);
        ASSERT_EQ(b.startToward(a), 0);  // returns after the initial punch
        EXPECT_TRUE(b.logged("controlled role initial punch done 1"));
        auto da = a.waitNegotiation(), db = b.waitNegotiation();
        ASSERT_TRUE(da && db);
        EXPECT_EQ(da->status, 0);
        EXPECT_EQ(db->status, 0);
        for (int comp = 1; comp <= c.components; ++comp) {
            auto pa = a.transport->validPair(comp), pb = b.transport->validPair(comp);
            ASSERT_TRUE(pa && pb);
            EXPECT_EQ(pa->local.base, a.transport->candidates(comp)[0].address);
            // Nothing rewrites addresses on loopback, so each side's remote address must equal the
            // other side's own socket address.
            EXPECT_EQ(pa->remote.address, pb->local.base);
            EXPECT_EQ(pb->remote.address, pa->local.base);
            EXPECT_EQ(a.transport->ttl(comp), 64);
            EXPECT_EQ(b.transport->ttl(comp), 64);
            // The count stands at 65536 although the agent has sent several packets by now: the
            // switch to the normal TTL is counted once, not per packet.
            EXPECT_EQ(a.transport->sendCounter(comp), 65536u);
        }
        // waitNegotiation would hide a repeated completion, as it returns the first one.
        EXPECT_EQ(a.negotiationCount(), 1u);
    }
}

// The test plays the controlling side by hand, so it decides when the agent sends its first
// success response and can read the TTL on both sides of that moment.
TEST(IceTransport, ReceiverSeesTheControlledSideAtTtl5UntilItsFirstSuccessResponse) {
    TtlPeer peer;
    TestAgent agent(1, loopbackConfig());
    ASSERT_TRUE(agent.waitInit());
    ASSERT_EQ(agent.transport->initIce(Role::Controlled), 0);
    const std::string peerUfrag = "peer", peerPwd = "peer-password-0123456789";
    ASSERT_EQ(agent.transport->startIce(peerUfrag, peerPwd, {hostCandidate(peer.address())}), 0);
    EXPECT_GT(agent.transport->sendCounter(1), 0u);  // the punch went out before start returned

    auto first = peer.receive();
    ASSERT_TRUE(first && isStunRequest(*first));
    // Loopback crosses no router, so the TTL read here is the one the agent set.
    EXPECT_EQ(first->ttl, 5);
    EXPECT_TRUE(stun::parse(first->bytes)->iceControlled);

    // The peer checks (controlling, nominating); the answer is the first success response.
    auto [ufrag, pwd] = agent.transport->ufragPassword();
    // Kept so that the loop below can tell the answer to this check from the agent's own checks,
    // which carry other ids.
    const auto tid = stun::randomTransactionId();
    stun::Builder check(stun::kBindingRequest, tid);
    // The username puts the receiver's ufrag first, and the integrity is keyed with the receiver's
    // password. Integrity covers the attributes before it and the fingerprint comes last, so the
    // order of these calls matters.
    check.addString(stun::attr::Username, ufrag + ":" + peerUfrag)
        .addU32(stun::attr::Priority, candidatePriority(CandidateType::PeerReflexive, 65535, 1))
        .addFlag(stun::attr::UseCandidate)
        .addU64(stun::attr::IceControlling, 1)
        .addIntegrity(pwd)
        .addFingerprint();
    peer.send(check.bytes(), first->from);

    bool answered = false;
    int afterAnswer = 0;
    // Reads until one packet has followed the answer. Retransmitted checks may be queued ahead of
    // the answer, and those must still show TTL 5; the answer itself is already at 64.
    while (afterAnswer < 1) {
        auto d = peer.receive();
        ASSERT_TRUE(d);
        auto m = stun::parse(d->bytes);
        ASSERT_TRUE(m);
        if (m->transactionId == tid) {
            EXPECT_EQ(m->cls(), stun::MessageClass::Success);
            EXPECT_EQ(d->ttl, 64) << "the success response";
            answered = true;
        } else if (!answered) {
            EXPECT_EQ(d->ttl, 5) << "a check before the success response";
        } else {
            EXPECT_EQ(d->ttl, 64) << "a packet after the success response";
            ++afterAnswer;
            // The agent's own check has to succeed as well before its negotiation can complete.
            // The response is signed with the peer's password, since the side that answers uses
            // its own.
            if (m->cls() == stun::MessageClass::Request) {
                stun::Builder ok(stun::kBindingSuccess, m->transactionId);
                ok.addXorAddress(stun::attr::XorMappedAddress, d->from).addIntegrity(peerPwd).addFingerprint();
                peer.send(ok.bytes(), d->from);
            }
        }
    }
    auto done = agent.waitNegotiation();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 0);
    EXPECT_EQ(agent.transport->ttl(1), 64);
    EXPECT_TRUE(agent.logged("comp 1 change ttl to normal, controlled"));
    EXPECT_TRUE(agent.logged("comp 1 set TTL to 5, return 0"));
}

// The counterpart of the controlled case: this side sends no packet at TTL 5, not even before a
// response has arrived.
TEST(IceTransport, ControllingSideSendsItsFirstCheckAtTtl64) {
    TtlPeer peer;
    TestAgent agent(1, loopbackConfig());
    ASSERT_TRUE(agent.waitInit());
    ASSERT_EQ(agent.transport->initIce(Role::Controlling), 0);
    ASSERT_EQ(agent.transport->startIce("peer", "peer-password-0123456789", {hostCandidate(peer.address())}), 0);
    // The peer stays silent, so the agent keeps retransmitting and three datagrams arrive without
    // further action.
    for (int i = 0; i < 3; ++i) {  // the first check and its retransmissions
        auto d = peer.receive();
        ASSERT_TRUE(d && isStunRequest(*d));
        EXPECT_EQ(d->ttl, 64);
    }
    // Counted once (65535 + 1); later packets pass the switch without a change.
    EXPECT_EQ(agent.transport->sendCounter(1), 65536u);
    EXPECT_TRUE(agent.logged("comp 1 change ttl to normal, controlling"));
    // Checks are still unanswered here, so this stops a running session rather than a finished
    // one.
    EXPECT_EQ(agent.transport->stopIce(), 0);
    EXPECT_FALSE(agent.transport->hasSession());
}

// Server and checks share the component's socket but need different TTLs. The order of receives
// shows it: 64 for discovery, 5 for a check, 64 for a keep-alive, then 5 again.
TEST(IceTransport, StunServerTrafficLeavesAt64WhileChecksLeaveAt5) {
    TtlPeer server, peer;
    auto config = loopbackConfig();
    config.stunServers = {server.address()};
    // Short enough for a keep-alive to arrive well within the 5 s that receive waits by default.
    config.timing.keepAlive = std::chrono::milliseconds(150);
    TestAgent agent(1, config);
    auto discovery = server.receive();
    ASSERT_TRUE(discovery && isStunRequest(*discovery));
    EXPECT_EQ(discovery->ttl, 64);
    // Without this answer gathering would stay open until its time limit.
    answerBinding(server, *discovery);
    ASSERT_TRUE(agent.waitInit());
    ASSERT_EQ(agent.transport->initIce(Role::Controlled), 0);
    ASSERT_EQ(agent.transport->startIce("peer", "peer-password-0123456789", {hostCandidate(peer.address())}), 0);
    auto check = peer.receive();
    ASSERT_TRUE(check);
    EXPECT_EQ(check->ttl, 5);
    auto keepAlive = server.receive();  // sent while the component's TTL is 5
    ASSERT_TRUE(keepAlive && isStunRequest(*keepAlive));
    EXPECT_EQ(keepAlive->ttl, 64);
    // The keep-alive went out at 64, yet the component still reports 5, so the higher value
    // applied to that packet alone.
    EXPECT_EQ(agent.transport->ttl(1), 5);
    // A further check at 5 confirms on the wire that the server packet left the component's TTL
    // unchanged.
    auto retransmission = peer.receive();
    ASSERT_TRUE(retransmission);
    EXPECT_EQ(retransmission->ttl, 5);
    EXPECT_TRUE(agent.logged("sess_on_send_msg ======================="));
}

// One of two servers never answers. Gathering must then end at the limit with success and keep
// what the other server supplied.
TEST(IceTransport, GatheringEndsAtTheServerTimeLimitWithTheAnsweredCandidates) {
    TtlPeer silent, answering;
    auto config = loopbackConfig();
    config.stunServers = {silent.address(), answering.address()};
    config.timing.gatherLimit = std::chrono::milliseconds(300);
    const auto mapped = *Address::fromText("127.0.0.1", 45678);
    // Taken before the agent exists, because gathering begins in its constructor and the lower
    // bound below is measured from here.
    const auto started = std::chrono::steady_clock::now();
    TestAgent agent(2, config);
    ASSERT_TRUE(agent.transport);
    for (int i = 0; i < 2; ++i) {  // one binding per component
        // The two components may ask in either order; each answer goes back to the socket that
        // asked, and both are told the same mapped address.
        auto r = answering.receive();
        ASSERT_TRUE(r);
        answerBinding(answering, *r, mapped);
    }
    auto init = agent.waitInit();
    ASSERT_TRUE(init);
    EXPECT_EQ(init->status, 0);
    // The silent server holds gathering open, so init cannot come before 300 ms even though the
    // other server answered at once. The upper bound leaves room for a slow machine.
    EXPECT_GE(init->at - started, std::chrono::milliseconds(300));
    EXPECT_LT(init->at - started, std::chrono::milliseconds(1500));
    EXPECT_EQ(agent.initCount(), 1u);
    for (int comp = 1; comp <= 2; ++comp) {
        auto list = agent.transport->candidates(comp);
        // Two servers but only one reflexive candidate: the silent one adds no entry.
        ASSERT_EQ(list.size(), 2u);  // the answered server's srflx first, then the host
        EXPECT_EQ(list[0].type, CandidateType::ServerReflexive);
        EXPECT_EQ(list[0].address, mapped);
        // A reflexive candidate is sent from the host socket, so its base and its related address
        // are both the host candidate's address.
        EXPECT_EQ(list[0].base, list[1].address);
        EXPECT_EQ(list[0].related, list[1].address);
        EXPECT_EQ(list[0].priority, candidatePriority(CandidateType::ServerReflexive, 65535, comp));
        EXPECT_EQ(list[1].type, CandidateType::Host);
    }
    EXPECT_TRUE(agent.logged("Comp 1: srflx candidate starts Binding discovery"));
}

// Checks that a negotiated socket outlives its agent: the descriptors are taken, both agents are
// destroyed at the end of the scope, and a datagram must still pass from one to the other.
TEST(IceTransport, HandedOverSocketsCarryDatagramsAfterDestroy) {
    int fdA = -1, fdB = -1;
    Address portA, portB;
    {
        TestAgent a(1, loopbackConfig());
        TestAgent b(1, loopbackConfig());
        ASSERT_TRUE(a.waitInit() && b.waitInit());
        ASSERT_EQ(a.transport->initIce(Role::Controlling), 0);
        ASSERT_EQ(b.transport->initIce(Role::Controlled), 0);
        ASSERT_EQ(a.startToward(b), 0);
        ASSERT_EQ(b.startToward(a), 0);
        ASSERT_TRUE(a.waitNegotiation() && b.waitNegotiation());
        // The addresses are noted while the sessions still exist, to compare with the bare
        // descriptors afterwards.
        portA = a.transport->validPair(1)->local.base;
        portB = b.transport->validPair(1)->local.base;
        // From here on the test owns the descriptor, and closes it at the end.
        fdA = a.transport->takeSocket(1);
        fdB = b.transport->takeSocket(1);
        ASSERT_GE(fdA, 0);
        ASSERT_GE(fdB, 0);
    }
    // Both agents and their workers are gone; the sockets stay bound to the same ports.
    for (auto [fd, expected] : {std::pair{fdA, portA}, std::pair{fdB, portB}}) {
        sockaddr_storage ss;
        socklen_t len = sizeof ss;
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len), 0);
        EXPECT_EQ(*Address::fromSockaddr(reinterpret_cast<sockaddr*>(&ss), len), expected);
    }
    // The first byte has its top bits set to 10, where STUN has 00. sizeof counts the closing
    // zero, so 8 bytes are sent and 8 expected.
    const char media[] = "\x80\x78media";
    sockaddr_storage to;
    const socklen_t toLen = portB.toSockaddr(to);
    ASSERT_EQ(::sendto(fdA, media, sizeof media, 0, reinterpret_cast<sockaddr*>(&to), toLen),
              static_cast<ssize_t>(sizeof media));
    // The poll bounds the wait, so a lost datagram fails the test instead of hanging it.
    pollfd p{fdB, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char got[64];
    EXPECT_EQ(::recv(fdB, got, sizeof got, 0), static_cast<ssize_t>(sizeof media));
    EXPECT_EQ(std::memcmp(got, media, sizeof media), 0);
    ::close(fdA);
    ::close(fdB);
}

// Shows that something is absent without waiting for a time-out: the media sent second acts as a
// marker that the stray response was already dealt with.
TEST(IceTransport, StunMatchingNoTransactionIsNotHandedOverAsData) {
    TestAgent a(1, loopbackConfig());
    ASSERT_TRUE(a.waitInit());
    ASSERT_EQ(a.transport->initIce(Role::Controlling), 0);
    TtlPeer peer;
    const auto host = a.transport->candidates(1)[0].address;
    // A response to no request of the agent, then media, in this order on one socket.
    stun::TransactionId stray{};
    // The id is made up here and belongs to no request the agent sent.
    stray[0] = 0x5A;
    stun::Builder response(stun::kBindingSuccess, stray);
    response.addXorAddress(stun::attr::XorMappedAddress, peer.address());
    peer.send(response.bytes(), host);
    const std::vector<std::uint8_t> media = {0x80, 0x78, 0, 1, 'm'};
    // Same sender, same destination socket: loopback keeps the order, so the agent reads the
    // response before the media.
    peer.send(media, host);
    auto got = a.waitReceived(1);
    // Had the response been handed over, it would have been recorded first, leaving two entries or
    // the wrong bytes at index 0.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], media);
}
