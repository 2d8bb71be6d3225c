// A call whose parties cannot reach each other: each member in a network namespace of its own,
// joined through a third one (the service's side, with the media relay and a STUN responder)
// whose forwarding drops every datagram between the two members. The direct checks run and
// fail; the caller selects the relay on its own and media flows through it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "RelayTestSupport.h"
#include "ice/StunMessage.h"
#include "platform/dispatch/RunLoop.h"
#include "voice/pj/eice/eice.h"

using namespace relaytest;

namespace {

// The relay's address sits on the hub's loopback interface, so packets to it are delivered in the
// hub itself and skip the forward chain, whose rules drop what the two members send each other.
const char* kRelayIp = "10.9.0.1";
const char* kCallerIp = "10.9.1.2";
const char* kCalleeIp = "10.9.2.2";
constexpr std::uint16_t kStunPort = 3478;

class BlockedPath : public testing::Test {
protected:
    static void SetUpTestSuite() {
        eice_init();
        eice_set_log_func(captureLog);
        // The process id keeps the namespaces and links of two runs on one machine apart. Link
        // names stay short ("ra" plus the digits), because Linux allows an interface name 15
        // characters at most.
        const auto tag = std::to_string(::getpid());
        hub_ = "kqrelay-hub-" + tag;
        a_ = "kqrelay-a-" + tag;
        b_ = "kqrelay-b-" + tag;
        // The first namespace doubles as the check for privileges: when it fails, created_ stays
        // false and the teardown has nothing to delete.
        if (std::system(("ip netns add " + hub_ + " 2>/dev/null").c_str()) != 0) {
            skipReason_ = "network namespaces cannot be made here (needs CAP_NET_ADMIN and iproute2)";
            return;
        }
        // Set before the rest of the setup, so that a script that stops half-way is still torn
        // down.
        created_ = true;
        // With "set -e" the first failing command ends the script with a non-zero status. Each
        // member has one veth link, into the hub, and a default route through it, so traffic
        // between the members has to be forwarded by the hub, where nft drops it in both
        // directions.
        const std::string setup =
            "set -e\n"
            "ip netns add " + a_ + "\nip netns add " + b_ + "\n"
            "ip link add ra" + tag + " netns " + hub_ + " type veth peer name ma netns " + a_ + "\n"
            "ip link add rb" + tag + " netns " + hub_ + " type veth peer name mb netns " + b_ + "\n"
            "ip -n " + hub_ + " link set lo up\n"
            "ip -n " + hub_ + " addr add 10.9.0.1/32 dev lo\n"
            "ip -n " + hub_ + " addr add 10.9.1.1/24 dev ra" + tag + "\nip -n " + hub_ + " link set dev ra" + tag + " up\n"
            "ip -n " + hub_ + " addr add 10.9.2.1/24 dev rb" + tag + "\nip -n " + hub_ + " link set dev rb" + tag + " up\n"
            "ip -n " + a_ + " addr add 10.9.1.2/24 dev ma\nip -n " + a_ + " link set dev ma up\n"
            "ip -n " + a_ + " route add default via 10.9.1.1\n"
            "ip -n " + b_ + " addr add 10.9.2.2/24 dev mb\nip -n " + b_ + " link set dev mb up\n"
            "ip -n " + b_ + " route add default via 10.9.2.1\n"
            "ip netns exec " + hub_ + " sysctl -qw net.ipv4.ip_forward=1\n"
            "ip netns exec " + hub_ + " nft -f - <<'EOF'\n"
            "table ip kqrelay {\n"
            "  chain between { type filter hook forward priority 0; policy accept;\n"
            "    ip saddr 10.9.1.0/24 ip daddr 10.9.2.0/24 drop\n"
            "    ip saddr 10.9.2.0/24 ip daddr 10.9.1.0/24 drop\n"
            "  }\n"
            "}\n"
            "EOF\n";
        if (std::system(setup.c_str()) != 0) skipReason_ = "cannot set up the namespaces (veth or nftables missing?)";
    }

    static void TearDownTestSuite() {
        if (!created_) return;
        // Deleting a namespace takes its veth links and rules with it. Errors are hidden because a
        // setup that stopped early may not have made a_ or b_.
        for (const auto& n : {hub_, a_, b_}) std::system(("ip netns del " + n + " 2>/dev/null").c_str());
    }

    void SetUp() override {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    }

    // Runs `f` on a thread inside namespace `name`: the sockets and threads it makes live there.
    static void in(const std::string& name, const std::function<void()>& f) {
        // setns moves just the calling thread, hence a thread for each call. A socket stays in the
        // namespace where it was made, so the test can go on using it from the main thread.
        std::thread t([&] {
            const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
            ::close(fd);
            f();
        });
        t.join();
    }

    static inline std::string hub_, a_, b_, skipReason_;
    static inline bool created_ = false;
};

// Answers every binding request with the address it came from.
class StunResponder {
public:
    // The socket is bound here, so the object has to be made inside the hub, where kRelayIp
    // exists. The thread starts in the body, once socket_ and stop_ are ready for it.
    StunResponder() : socket_(kRelayIp, kStunPort) {
        thread_ = std::thread([this] {
            while (!stop_) {
                auto d = socket_.receive(50);
                if (!d) continue;
                auto m = ice::stun::parse(d->bytes);
                if (!m || m->cls() != ice::stun::MessageClass::Request) continue;
                ice::stun::Builder b(ice::stun::kBindingSuccess, m->transactionId);
                b.addXorAddress(ice::stun::attr::XorMappedAddress,
                                *ice::Address::fromSockaddr(reinterpret_cast<sockaddr*>(&d->from), sizeof d->from));
                socket_.sendTo(b.bytes(), d->from);
            }
        });
    }
    ~StunResponder() {
        // The thread uses socket_ and stop_, so it has to end before they are destroyed; it looks
        // at stop_ again whenever receive comes back.
        stop_ = true;
        thread_.join();
    }

private:
    UdpSocket socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

TEST_F(BlockedPath, TheCallerSelectsTheRelayOnItsOwnAndMediaFlowsThroughIt) {
    std::unique_ptr<peers::MediaRelay> relay;
    std::unique_ptr<StunResponder> stun;
    in(hub_, [&] {
        relay = std::make_unique<peers::MediaRelay>();
        ASSERT_TRUE(relay->start(kRelayIp));
        stun = std::make_unique<StunResponder>();
    });
    // A failed assertion inside `in` leaves the lambda, not the test. If the relay does not start,
    // stun is still null and the test ends here.
    ASSERT_TRUE(relay && stun);
    const auto call = makeCall(7, false);
    relay->addCall(call);
    Json::Value config(Json::objectValue);
    config["compCount"] = 2;
    config["turnAddrs"][0]["host"] = kRelayIp;
    config["turnAddrs"][0]["port"] = kStunPort;
    // The relay allocations go into the caller's config alone; the callee has to learn of its own
    // through the content the caller produces.
    Json::Value callerConfig = config;
    callerConfig["relayMS"]["caller"] = allocation(call.caller, kRelayIp, relay->port());
    callerConfig["relayMS"]["callee"] = allocation(call.callee, kRelayIp, relay->port());
    char content[20000], calleeContent[10000], result[8000];
    int contentLen = 0, calleeLen = 0, resultLen = 0;
    eice_t caller = nullptr, callee = nullptr;
    const auto timeouts = LogCapture::instance().count("nego timeout 4000, stop ice");
    in(a_, [&] {
        // This setting takes no object, so it is made right before the caller is created and
        // replaced before the callee is; the last line of the test puts loopback back.
        eice_set_local_addresses(kCallerIp);
        ASSERT_EQ(eice_new_caller(write(callerConfig).c_str(), content, sizeof content, &contentLen, &caller), 0);
    });
    ASSERT_TRUE(caller);
    EXPECT_FALSE(parse(content).isMember("forceRelay"));  // the direct path is tried first
    in(b_, [&] {
        eice_set_local_addresses(kCalleeIp);
        ASSERT_EQ(eice_new_callee(write(config).c_str(), content, contentLen, calleeContent, sizeof calleeContent,
                                  &calleeLen, &callee), 0);
    });
    ASSERT_TRUE(callee);
    in(a_, [&] { ASSERT_EQ(eice_caller_start_nego(caller, calleeContent, calleeLen), 0); });

    int callerRc = -1, calleeRc = -1;
    char calleeResult[8000];
    int calleeResultLen = 0;
    // A side that has answered 0 is not asked again, so its result text stays as it was. The 30
    // seconds leave room for the 4000 ms direct attempt and the relay selection after it.
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] {
            if (callerRc != 0) callerRc = eice_get_nego_result(caller, result, sizeof result, &resultLen);
            if (calleeRc != 0) calleeRc = eice_get_nego_result(callee, calleeResult, sizeof calleeResult, &calleeResultLen);
            return callerRc == 0 && calleeRc == 0;
        },
        platform::seconds(30)));
    // Both direct negotiations ran out of time; both sides then report the relay.
    EXPECT_GE(LogCapture::instance().count("nego timeout 4000, stop ice"), timeouts + 2);
    for (const char* text : {static_cast<const char*>(result), static_cast<const char*>(calleeResult)}) {
        const auto r = parse(text);
        EXPECT_EQ(r["result"].asInt(), 0) << text;
        EXPECT_FALSE(r.isMember("pairs")) << text;
        ASSERT_EQ(r["relay_pairs"].size(), 1u) << text;
        EXPECT_EQ(r["relay_pairs"][0]["remote"]["ip"].asString(), kRelayIp);
    }
    const int callerPort = parse(result)["relay_pairs"][0]["local"]["port"].asInt();
    const int calleePort = parse(calleeResult)["relay_pairs"][0]["local"]["port"].asInt();
    // The ports were read from the results beforehand, and each socket is fetched by its port
    // right after its own object is freed. The parties live in different namespaces, so the two
    // port numbers may even be equal.
    eice_free(caller);
    const int callerFd = eice_get_global_socket(callerPort);
    eice_free(callee);
    const int calleeFd = eice_get_global_socket(calleePort);
    ASSERT_GT(callerFd, 0);
    ASSERT_GT(calleeFd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(relay->port());
    ::inet_pton(AF_INET, kRelayIp, &to.sin_addr);
    for (auto [from, into] : {std::pair{callerFd, calleeFd}, std::pair{calleeFd, callerFd}}) {
        const std::uint8_t rtp[12] = {0x80, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9};
        ASSERT_EQ(::sendto(from, rtp, sizeof rtp, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 12);
        // The wait is bounded, so a lost packet fails the test after 5 seconds instead of blocking
        // it in recv.
        pollfd p{into, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        std::uint8_t got[64];
        EXPECT_EQ(::recv(into, got, sizeof got, 0), 12);
    }
    ::close(callerFd);
    ::close(calleeFd);
    eice_set_local_addresses("127.0.0.1");
}
