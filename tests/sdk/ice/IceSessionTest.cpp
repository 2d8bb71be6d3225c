// Two check sessions wired through an in-memory network on made-up time: nomination, role
// conflicts, retransmission arithmetic, peer-reflexive candidates behind a rewriting "NAT",
// early checks and unanswered candidates. No socket is opened.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

#include "ice/IceSession.h"

using namespace ice;
using namespace std::chrono_literals;

namespace {

Address addr(const char* ip, std::uint16_t port) { return *Address::fromText(ip, port); }

struct Agent {
    std::unique_ptr<IceSession> session;
    std::vector<Address> bases;  // per component
    std::optional<int> status;
    SteadyTime doneAt{};
};

class Network {
public:
    struct Packet {
        int to;
        int component;
        Address base;
        Address from;
        stun::Bytes bytes;
    };

    SteadyTime origin = SteadyTime{} + 1000s;
    SteadyTime now = origin;
    Agent agents[2];
    std::set<Address> silent;             // addresses that swallow everything
    std::map<Address, Address> natOut;    // source rewriting of agent 1's packets
    std::size_t sent = 0;

    void make(int i, Role role, int components, const char* ip, Timing timing = {}) {
        IceSession::Callbacks cb;
        cb.send = [this, i](int comp, const Address& base, std::span<const std::uint8_t> p, const Address& to) {
            ++sent;
            Address from = base;
            if (i == 1 && natOut.count(base)) from = natOut[base];
            if (silent.count(to)) return;
            for (int j = 0; j < 2; ++j) {
                for (std::size_t c = 0; c < agents[j].bases.size(); ++c) {
                    if (agents[j].bases[c] == to || (j == 1 && natOut.count(agents[j].bases[c]) &&
                                                     natOut[agents[j].bases[c]] == to))
                        queue.push_back({j, comp, agents[j].bases[c], from, stun::Bytes(p.begin(), p.end())});
                }
            }
        };
        cb.complete = [this, i](int status) {
            agents[i].status = status;
            agents[i].doneAt = now;
        };
        agents[i].session = std::make_unique<IceSession>(role, components, timing, std::move(cb));
        for (int comp = 1; comp <= components; ++comp) {
            Candidate c;
            c.component = comp;
            c.address = addr(ip, static_cast<std::uint16_t>(5000 + comp));
            c.base = c.address;
            c.priority = candidatePriority(CandidateType::Host, 65535, comp);
            c.foundation = makeFoundation(CandidateType::Host, c.address);
            agents[i].session->addLocalCandidate(c);
            agents[i].bases.push_back(c.address);
        }
    }

    int start(int i, std::vector<Candidate> extra = {}) {
        auto& other = *agents[1 - i].session;
        auto remote = other.localCandidates();
        remote.insert(remote.end(), extra.begin(), extra.end());
        return agents[i].session->startChecks(other.localUfrag(), other.localPassword(), remote, now);
    }

    // Delivers packets and moves the time to the next wake-up until `done` holds or `limit` passes.
    template <class Pred>
    bool runUntil(Pred done, std::chrono::milliseconds limit = 20s) {
        while (!done()) {
            while (!queue.empty()) {
                auto p = std::move(queue.front());
                queue.pop_front();
                agents[p.to].session->receive(p.component, p.base, p.bytes, p.from, now);
            }
            if (done()) return true;
            std::optional<SteadyTime> next;
            for (auto& a : agents)
                if (a.session)
                    if (auto t = a.session->nextWakeup(); t && (!next || *t < *next)) next = t;
            if (!next || *next - origin > limit) return false;
            now = std::max(now, *next);
            for (auto& a : agents)
                if (a.session) a.session->poll(now);
        }
        return true;
    }
    bool bothDone() { return agents[0].status && agents[1].status; }

    std::deque<Packet> queue;
};

Candidate remoteHost(const char* ip, std::uint16_t port, int comp, std::uint32_t localPref) {
    Candidate c;
    c.component = comp;
    c.address = addr(ip, port);
    c.priority = candidatePriority(CandidateType::Host, localPref, comp);
    c.foundation = "x";
    return c;
}

}  // namespace

TEST(IceSession, NominatesEveryComponentOnBothSides) {
    for (int comps : {1, 2, 4}) {
        SCOPED_TRACE(comps);
        Network net;
        net.make(0, Role::Controlling, comps, "10.0.0.1");
        net.make(1, Role::Controlled, comps, "10.0.0.2");
        ASSERT_EQ(net.start(0), 0);
        ASSERT_EQ(net.start(1), 0);
        ASSERT_TRUE(net.runUntil([&] { return net.bothDone(); }));
        EXPECT_EQ(net.agents[0].status, 0);
        EXPECT_EQ(net.agents[1].status, 0);
        for (int comp = 1; comp <= comps; ++comp) {
            auto a = net.agents[0].session->validPair(comp);
            auto b = net.agents[1].session->validPair(comp);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->local.address, b->remote.address);
            EXPECT_EQ(a->remote.address, b->local.address);
        }
        // Ta pacing: well under a second on made-up time.
        EXPECT_LT(net.agents[1].doneAt - net.origin, 500ms);
    }
}

TEST(IceSession, RoleConflictEndsWithOneControllingSide) {
    struct Case {
        Role a, b;
        std::uint64_t tieA, tieB;
        Role expectA;
    } cases[] = {
        {Role::Controlling, Role::Controlling, 10, 5, Role::Controlling},
        {Role::Controlling, Role::Controlling, 5, 10, Role::Controlled},
        {Role::Controlled, Role::Controlled, 10, 5, Role::Controlling},
        {Role::Controlled, Role::Controlled, 5, 10, Role::Controlled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(roleName(c.a)) + " " + std::to_string(c.tieA) + "/" + std::to_string(c.tieB));
        Network net;
        net.make(0, c.a, 2, "10.0.0.1");
        net.make(1, c.b, 2, "10.0.0.2");
        net.agents[0].session->setTieBreaker(c.tieA);
        net.agents[1].session->setTieBreaker(c.tieB);
        ASSERT_EQ(net.start(0), 0);
        ASSERT_EQ(net.start(1), 0);
        ASSERT_TRUE(net.runUntil([&] { return net.bothDone(); }));
        EXPECT_EQ(net.agents[0].status, 0);
        EXPECT_EQ(net.agents[1].status, 0);
        EXPECT_EQ(net.agents[0].session->role(), c.expectA);
        EXPECT_NE(net.agents[0].session->role(), net.agents[1].session->role());
    }
}

TEST(IceSession, UnansweredChecksFailAfterTheLastRetransmissionWait) {
    Network net;
    net.make(0, Role::Controlling, 1, "10.0.0.1");
    net.make(1, Role::Controlled, 1, "10.0.0.2");
    net.silent.insert(net.agents[1].bases[0]);
    ASSERT_EQ(net.start(0), 0);
    ASSERT_TRUE(net.runUntil([&] { return net.agents[0].status.has_value(); }));
    EXPECT_EQ(net.agents[0].status, -1);
    // Rc = 7 requests at 0, 100, 300, 700, 1500, 3100, 6300 ms, then Rm x RTO = 1600 ms.
    EXPECT_EQ(net.agents[0].doneAt - net.origin, 7900ms);
    EXPECT_EQ(net.sent, 7u);
}

// The controlled side's first checks die on the way; the controlling side starts a second late.
// Its check for the pair in progress triggers a new check at once, so the controlled side
// completes within a few Ta of the late start, not at its next retransmission (1500 ms).
TEST(IceSession, CheckForAPairInProgressTriggersANewCheck) {
    for (auto late : {1000ms, 2000ms, 3300ms}) {
        SCOPED_TRACE(late.count());
        Network net;
        net.make(0, Role::Controlling, 1, "10.0.0.1");
        net.make(1, Role::Controlled, 1, "10.0.0.2");
        net.silent.insert(net.agents[0].bases[0]);
        ASSERT_EQ(net.start(1), 0);
        ASSERT_FALSE(net.runUntil([&] { return false; }, late - 1ms));
        net.now = std::max(net.now, net.origin + late);
        net.silent.clear();
        ASSERT_EQ(net.start(0), 0);
        ASSERT_TRUE(net.runUntil([&] { return net.bothDone(); }));
        EXPECT_EQ(net.agents[1].status, 0);
        EXPECT_LT(net.agents[1].doneAt - (net.origin + late), 200ms);
    }
}

TEST(IceSession, SilentHigherPriorityCandidateDoesNotDelayCompletion) {
    Network net;
    net.make(0, Role::Controlling, 1, "10.0.0.1");
    net.make(1, Role::Controlled, 1, "10.0.0.2");
    // A better host candidate of the peer that never answers.
    auto ghost = remoteHost("10.9.9.9", 7000, 1, 65535);
    ghost.priority = candidatePriority(CandidateType::Host, 65535, 1) + 1000;
    net.silent.insert(ghost.address);
    ASSERT_EQ(net.start(0, {ghost}), 0);
    ASSERT_EQ(net.start(1), 0);
    ASSERT_TRUE(net.runUntil([&] { return net.bothDone(); }));
    EXPECT_EQ(net.agents[0].status, 0);
    EXPECT_LT(net.agents[0].doneAt - net.origin, 200ms);
    EXPECT_EQ(net.agents[0].session->validPair(1)->remote.address, net.agents[1].bases[0]);
}

TEST(IceSession, PeerReflexiveCandidatesOnBothSidesBehindAMappingNat) {
    Network net;
    net.make(0, Role::Controlling, 2, "10.0.0.1");
    net.make(1, Role::Controlled, 2, "192.168.1.2");
    // Agent 1 sits behind a NAT that maps each of its sockets to a public address it never learns.
    net.natOut[net.agents[1].bases[0]] = addr("203.0.113.5", 40001);
    net.natOut[net.agents[1].bases[1]] = addr("203.0.113.5", 40002);
    ASSERT_EQ(net.start(1), 0);  // only the NATed side starts: agent 0 learns it from its checks
    // Agent 0 only knows agent 1's private address, which does not route.
    net.silent.insert(net.agents[1].bases[0]);
    net.silent.insert(net.agents[1].bases[1]);
    ASSERT_EQ(net.start(0), 0);
    ASSERT_TRUE(net.runUntil([&] { return net.bothDone(); }));
    EXPECT_EQ(net.agents[0].status, 0);
    EXPECT_EQ(net.agents[1].status, 0);
    for (int comp = 1; comp <= 2; ++comp) {
        auto a = net.agents[0].session->validPair(comp);
        auto b = net.agents[1].session->validPair(comp);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->remote.type, CandidateType::PeerReflexive);
        EXPECT_EQ(a->remote.address, net.natOut[net.agents[1].bases[comp - 1]]);
        // Agent 1's valid local candidate is its mapped address; the pair keeps its socket.
        EXPECT_EQ(b->local.address, net.agents[1].bases[comp - 1]);
        EXPECT_EQ(b->local.base, net.agents[1].bases[comp - 1]);
    }
}

TEST(IceSession, EarlyChecksAreAnsweredAndUsedOnceTheContentArrives) {
    Network net;
    net.make(0, Role::Controlling, 2, "10.0.0.1");
    net.make(1, Role::Controlled, 2, "10.0.0.2");
    ASSERT_EQ(net.start(0), 0);
    // Agent 1 has no content of agent 0 yet; it still answers, so agent 0 completes.
    ASSERT_TRUE(net.runUntil([&] { return net.agents[0].status.has_value(); }));
    EXPECT_EQ(net.agents[0].status, 0);
    EXPECT_FALSE(net.agents[1].status);
    // With the content, agent 1's checks for the early pairs carry the nomination through.
    ASSERT_EQ(net.start(1), 0);
    ASSERT_TRUE(net.runUntil([&] { return net.agents[1].status.has_value(); }));
    EXPECT_EQ(net.agents[1].status, 0);
    EXPECT_TRUE(net.agents[1].session->validPair(2));
}

TEST(IceSession, RefusesBadRequestsAndBadStarts) {
    Network net;
    net.make(0, Role::Controlling, 2, "10.0.0.1");
    net.make(1, Role::Controlled, 2, "10.0.0.2");
    auto& s = *net.agents[1].session;
    const auto& base = net.agents[1].bases[0];
    const auto from = net.agents[0].bases[0];
    std::vector<stun::Bytes> replies;
    struct Case {
        const char* what;
        std::string user;
        std::string key;
        int code;
    } cases[] = {
        {"wrong ufrag", "nope:x", s.localPassword(), 401},
        {"wrong password", s.localUfrag() + ":x", "wrong-password-xxxxxxxx", 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        net.queue.clear();
        stun::Builder b(stun::kBindingRequest, stun::randomTransactionId());
        b.addString(stun::attr::Username, c.user).addIntegrity(c.key).addFingerprint();
        EXPECT_TRUE(s.receive(1, base, b.bytes(), from, net.now));
        ASSERT_EQ(net.queue.size(), 1u);
        auto reply = stun::parse(net.queue.front().bytes);
        ASSERT_TRUE(reply && reply->error);
        EXPECT_EQ(reply->error->code, c.code);
    }
    std::vector<Candidate> outOfRange = {remoteHost("10.0.0.1", 1, 3, 1)};
    EXPECT_EQ(s.startChecks("ufrag", "pwd", outOfRange, net.now), -1);
    EXPECT_EQ(s.startChecks("", "pwd", {remoteHost("10.0.0.1", 1, 1, 1)}, net.now), -1);
    EXPECT_EQ(s.startChecks("ufrag", "pwd", {}, net.now), -1);
    // Datagrams that are not STUN are not consumed.
    const std::uint8_t rtp[] = {0x80, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_FALSE(s.receive(1, base, rtp, from, net.now));
}
