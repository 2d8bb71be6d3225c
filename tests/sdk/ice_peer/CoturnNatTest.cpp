// Server-reflexive candidates from a real coturn (STUN only) inside a network namespace the test
// creates, where one SNAT rule maps the agent's address 10.0.0.2 to 10.0.0.3 and a filter drops
// datagrams toward 10.0.0.2 that do not answer its own, as a NAT would. Nothing leaves the namespace.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "../ice/IceTestAgent.h"
#include "peers/messaging/Coturn.h"

using namespace ice;
using namespace icetest;

namespace {

const char* kServer = "10.0.0.1";
const char* kBehindNat = "10.0.0.2";
const char* kNatPublic = "10.0.0.3";
const char* kOpen = "10.0.0.4";
constexpr std::uint16_t kStunPort = 3478;

class CoturnNat : public testing::Test {
protected:
    static void SetUpTestSuite() {
        name_ = "kqice-" + std::to_string(::getpid());
        if (std::system(("ip netns add " + name_ + " 2>/dev/null").c_str()) != 0) {
            skipReason_ = "network namespaces are not available (needs root and iproute2)";
            return;
        }
        created_ = true;
        const std::string setup = "ip netns exec " + name_ + " sh -c '"
            "ip link set lo up && "
            "ip addr add 10.0.0.1/32 dev lo && ip addr add 10.0.0.2/32 dev lo && "
            "ip addr add 10.0.0.3/32 dev lo && ip addr add 10.0.0.4/32 dev lo && "
            "nft -f -' <<'EOF'\n"
            "table ip kqice {\n"
            "  chain post { type nat hook postrouting priority srcnat; policy accept;\n"
            "    ip saddr 10.0.0.2 meta l4proto udp snat to 10.0.0.3\n"
            "  }\n"
            // Dropped before the connection is confirmed, or loopback would let the reply through.
            "  chain out { type filter hook output priority 0; policy accept;\n"
            "    ip daddr 10.0.0.2 ct state new drop\n"
            "  }\n"
            "}\n"
            "EOF\n";
        if (std::system(setup.c_str()) != 0) {
            skipReason_ = "cannot set up the namespace (nftables missing?)";
            return;
        }
        if (!coturn_.start(kServer, kStunPort, {"ip", "netns", "exec", name_}))
            skipReason_ = "coturn (turnserver) cannot be started";
    }

    static void TearDownTestSuite() {
        coturn_.stop();
        if (created_) std::system(("ip netns del " + name_).c_str());
    }

    void SetUp() override {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
        if (!ready_) {
            // Ready once it answers a binding request (retransmitted every 100 ms, up to 10 s).
            inNamespace([] {
                TtlPeer probe;
                const auto server = *Address::fromText(kServer, kStunPort);
                for (int i = 0; i < 100 && !ready_; ++i) {
                    stun::Builder b(stun::kBindingRequest, stun::randomTransactionId());
                    probe.send(b.bytes(), server);
                    ready_ = probe.receive(std::chrono::milliseconds(100)).has_value();
                }
            });
            ASSERT_TRUE(ready_) << "coturn did not answer";
        }
    }

    // Runs `f` on a thread inside the namespace: the sockets it makes belong there.
    static void inNamespace(const std::function<void()>& f) {
        std::thread t([&] {
            const int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
            ::close(fd);
            f();
        });
        t.join();
    }

    static TransportConfig config(const char* host, bool withServer) {
        TransportConfig c;
        c.hostAddresses = {*Address::fromText(host, 0)};
        if (withServer) c.stunServers = {*Address::fromText(kServer, kStunPort)};
        return c;
    }

    static inline std::string name_;
    static inline std::string skipReason_;
    static inline bool created_ = false;
    static inline bool ready_ = false;
    static inline peers::Coturn coturn_;
};

}  // namespace

TEST_F(CoturnNat, ServerReflexiveCandidateThroughTheNatAndNoneWithout) {
    std::unique_ptr<TestAgent> natted, open;
    inNamespace([&] {
        natted = std::make_unique<TestAgent>(2, config(kBehindNat, true));
        open = std::make_unique<TestAgent>(1, config(kOpen, true));
    });
    ASSERT_TRUE(natted->waitInit() && open->waitInit());
    for (int comp = 1; comp <= 2; ++comp) {
        auto list = natted->transport->candidates(comp);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].type, CandidateType::ServerReflexive);
        EXPECT_EQ(list[0].address.ipText(), kNatPublic);
        EXPECT_EQ(list[0].base, list[1].address);
        EXPECT_EQ(list[1].address.ipText(), kBehindNat);
    }
    // Without the NAT the server sees the host address: that srflx is dropped.
    auto list = open->transport->candidates(1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].type, CandidateType::Host);
}

TEST_F(CoturnNat, ControlledSideBehindTheNatIsReachedThroughItsPunch) {
    std::unique_ptr<TestAgent> natted, open;
    inNamespace([&] {
        natted = std::make_unique<TestAgent>(2, config(kBehindNat, true));
        open = std::make_unique<TestAgent>(2, config(kOpen, false));
    });
    ASSERT_TRUE(natted->waitInit() && open->waitInit());
    ASSERT_EQ(open->transport->initIce(Role::Controlling), 0);
    ASSERT_EQ(natted->transport->initIce(Role::Controlled), 0);
    ASSERT_EQ(open->startToward(*natted), 0);
    ASSERT_EQ(natted->startToward(*open), 0);
    auto a = open->waitNegotiation(), b = natted->waitNegotiation();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->status, 0);
    EXPECT_EQ(b->status, 0);
    for (int comp = 1; comp <= 2; ++comp) {
        auto pair = open->transport->validPair(comp);
        ASSERT_TRUE(pair);
        // The host address of the NATed side is unreachable; its mapping is what works.
        EXPECT_EQ(pair->remote.address.ipText(), kNatPublic);
        EXPECT_EQ(natted->transport->validPair(comp)->local.base.ipText(), kBehindNat);
    }
}
