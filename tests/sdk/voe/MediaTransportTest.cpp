// The voice channel transport over real sockets: media on the sockets ICE negotiated, only
// from the negotiated peer; destinations and address lengths; datagram sizes; bind failures.
#include <gtest/gtest.h>
#include <json/json.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "../ice/IceTestAgent.h"
#include "voice/pj/eice/eice.h"
#include "voice/voe/VoiceChannelTransport.h"

namespace {

using Datagram = std::vector<std::uint8_t>;

// The engine's network interface as a recorder of what each channel received.
class RecordingNetwork : public voe::VoENetwork {
public:
    // Registration succeeds without keeping the transport, because the tests send through the
    // transport object itself.
    int RegisterExternalTransport(int, voe::Transport&) override { return 0; }
    int DeRegisterExternalTransport(int) override { return 0; }
    // The bytes are copied under the lock, so the record does not depend on the caller's buffer
    // after the return. The channel number is ignored, so a test that must tell two sides apart
    // needs two recorders.
    int ReceivedRTPPacket(int, const std::uint8_t* d, std::size_t n) override {
        std::lock_guard lock(mutex_);
        rtp_.emplace_back(d, d + n);
        cv_.notify_all();
        return 0;
    }
    int ReceivedRTCPPacket(int, const std::uint8_t* d, std::size_t n) override {
        std::lock_guard lock(mutex_);
        rtcp_.emplace_back(d, d + n);
        cv_.notify_all();
        return 0;
    }
    // Waits until `count` RTP datagrams arrived; returns them.
    std::vector<Datagram> waitRtp(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The count is a minimum, and datagrams that came earlier satisfy it at once. After ten
        // seconds the wait gives up and the caller gets whatever is there, so the size has to be
        // checked.
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return rtp_.size() >= count; });
        return rtp_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Datagram> rtp_, rtcp_;
};

// A plain loopback UDP socket standing for the far side.
class PeerSocket {
public:
    PeerSocket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The bind asked for port 0, which lets the kernel choose, so the port has to be read back
        // before anyone can send here.
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~PeerSocket() { ::close(fd_); }
    std::uint16_t port() const { return port_; }
    void sendTo(std::uint16_t port, const Datagram& d) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // No value means that nothing came within five seconds. An empty datagram is a value of size
    // 0.
    std::optional<Datagram> receive() const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return std::nullopt;
        Datagram d(4096);
        const auto n = ::recv(fd_, d.data(), d.size(), 0);
        d.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return d;
    }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

std::mutex gNegotiatedMutex;
std::condition_variable gNegotiatedCv;
// Grows for the life of the process and is not reset, so the count given to waitNegotiated is a
// total, not a number of new negotiations.
int gNegotiated = 0;

// Success is recognised by the wording of the log line; if that wording changes, waitNegotiated
// times out. The text is limited to its given length, so it needs no terminator.
void countNegotiations(int, const char* data, int len) {
    if (std::string(data, static_cast<std::size_t>(len)).find("ice nego result : OK") == std::string::npos) return;
    std::lock_guard lock(gNegotiatedMutex);
    ++gNegotiated;
    gNegotiatedCv.notify_all();
}

bool waitNegotiated(int count) {
    std::unique_lock lock(gNegotiatedMutex);
    return gNegotiatedCv.wait_for(lock, std::chrono::seconds(10), [&] { return gNegotiated >= count; });
}

std::uint16_t freePort() {
    PeerSocket probe;
    return probe.port();  // closed again: free for the transport to bind
}

}  // namespace

TEST(MediaTransport, MediaFlowsOnTheIceSocketsAndOnlyFromTheNegotiatedPeer) {
    using namespace icetest;
    ASSERT_EQ(eice_init(), 0);
    eice_set_log_func(countNegotiations);
    eice_set_local_addresses("127.0.0.1");
    // A STUN answerer for the gathering, then a negotiation of two components on loopback.
    TtlPeer stun;
    std::atomic<bool> stop{false};
    // The answerer needs its own thread because the gathering calls below run on this one. The 50
    // ms wait bounds how long it takes to notice the stop flag.
    std::thread answerer([&] {
        while (!stop) {
            auto d = stun.receive(std::chrono::milliseconds(50));
            if (!d) continue;
            auto m = ice::stun::parse(d->bytes);
            if (!m || m->cls() != ice::stun::MessageClass::Request) continue;
            ice::stun::Builder b(ice::stun::kBindingSuccess, m->transactionId);
            // The requester learns its address as seen from outside, which on loopback is the one
            // it sent from.
            b.addXorAddress(ice::stun::attr::XorMappedAddress, d->from);
            stun.send(b.bytes(), d->from);
        }
    });
    // The server listed here is the answerer above, which replies with a Binding success and
    // relays nothing.
    const std::string config =
        R"({"compCount":2,"turnAddrs":[{"host":"127.0.0.1","port":)" + std::to_string(stun.address().port) + "}]}";
    static char content[20000], answer[10000], result[8000];
    int contentLen = 0, answerLen = 0, resultLen = 0;
    eice_t caller = nullptr, callee = nullptr;
    ASSERT_EQ(eice_new_caller(config.c_str(), content, sizeof content, &contentLen, &caller), 0);
    // The callee needs the caller's content and the caller needs the callee's answer, so these
    // three calls depend on one another in this order.
    ASSERT_EQ(eice_new_callee(config.c_str(), content, contentLen, answer, sizeof answer, &answerLen, &callee), 0);
    ASSERT_EQ(eice_caller_start_nego(caller, answer, answerLen), 0);
    std::uint16_t ports[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
        eice_t obj = side == 0 ? caller : callee;
        // Both successes are awaited before the first result is read. On the second pass the wait
        // returns at once, since the count does not fall.
        ASSERT_TRUE(waitNegotiated(2));
        ASSERT_EQ(eice_get_nego_result(obj, result, sizeof result, &resultLen), 0);
        Json::Value r;
        Json::Reader().parse(result, r);
        ASSERT_EQ(r["result"].asInt(), 0);
        // The first pair's local port is where this side will receive and where the other side
        // will send.
        ports[side] = static_cast<std::uint16_t>(r["pairs"][0]["local"]["port"].asInt());
    }
    stop = true;
    answerer.join();

    RecordingNetwork netA, netB;
    // The caller's transport takes its socket before the callee's free clears the table.
    eice_free(caller);
    voe::VoiceChannelTransport a(netA, 0);
    ASSERT_EQ(a.SetSendDestination("127.0.0.1", ports[1]), 0);
    // The local port is the key to the negotiated socket: the transport takes that one over
    // instead of binding its own.
    ASSERT_EQ(a.SetLocalReceiver(ports[0]), 0);
    EXPECT_TRUE(a.udp().RtpSocketFromIce());
    EXPECT_EQ(eice_get_global_socket(ports[0]), -1);  // the table no longer holds it
    eice_free(callee);
    voe::VoiceChannelTransport b(netB, 0);
    ASSERT_EQ(b.SetSendDestination("127.0.0.1", ports[0]), 0);
    ASSERT_EQ(b.SetLocalReceiver(ports[1]), 0);
    EXPECT_TRUE(b.udp().RtpSocketFromIce());
    EXPECT_EQ(a.udp().LocalRtpPort(), ports[0]);
    const auto rtcpPort = a.udp().LocalRtcpPort();
    EXPECT_NE(rtcpPort, 0);
    EXPECT_NE(rtcpPort, 66);

    // A stranger's datagram to b's port is dropped; a's arrive in order.
    PeerSocket stranger;
    // The same bytes as the first datagram from a, so the sender is the one difference. Were it
    // let in, the value 1 would appear twice and the order check below would fail.
    stranger.sendTo(ports[1], {0x80, 0x78, 0, 1});
    for (std::uint8_t i = 1; i <= 3; ++i) {
        const Datagram d = {0x80, 0x78, 0, i};
        ASSERT_EQ(a.udp().SendPacket(0, d.data(), d.size()), 4);
    }
    auto got = netB.waitRtp(3);
    ASSERT_EQ(got.size(), 3u);
    for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(got[i][3], i + 1);
    const Datagram back = {0x80, 0x78, 0, 9};
    ASSERT_EQ(b.udp().SendPacket(0, back.data(), back.size()), 4);
    // This exchange also gives a stray datagram more time to turn up before b's count is read
    // again.
    EXPECT_EQ(netA.waitRtp(1).front(), back);
    EXPECT_EQ(netB.waitRtp(3).size(), 3u);  // still nothing from the stranger
}

TEST(MediaTransport, DestinationsAndAddressLengths) {
    // The address length follows the family: 16 for sockaddr_in, 28 for sockaddr_in6, and 16 while
    // no address is set. "1.2.3" is refused although inet_aton would accept such a short form.
    const struct {
        const char* ip;
        int rc;
        int family;
        socklen_t length;
    } cases[] = {
        {"127.0.0.1", 0, AF_INET, 16},
        {"::1", 0, AF_INET6, 28},
        {"64:ff9b::c000:201", 0, AF_INET6, 28},  // a NAT64 address
        {"not-an-address", -1, AF_UNSPEC, 16},
        {"1.2.3", -1, AF_UNSPEC, 16},
        {"", -1, AF_UNSPEC, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        voe::UdpTransportImpl t;
        ASSERT_EQ(t.InitializeSendSockets(c.ip, 40000, 0), c.rc);
        const auto rtp = t.RemoteRtpAddress();
        const auto rtcp = t.RemoteRtcpAddress();
        EXPECT_EQ(rtp.ss_family, c.family);
        EXPECT_EQ(voe::UdpTransportImpl::AddressLength(rtp), c.length);
        // A refused address must not leave a half-set destination: the family stays unspecified
        // and a send fails.
        if (c.rc != 0) {
            EXPECT_EQ(t.LastError(), voe::UdpTransportImpl::kInvalidIpAddress);
            const std::uint8_t d[] = {0x80};
            EXPECT_EQ(t.SendPacket(0, d, 1), -1);
            continue;
        }
        // The port sits in a family-specific structure and in network byte order, so the family
        // decides the cast.
        const auto port = [](const sockaddr_storage& a) {
            return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port
                                                 : reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
        };
        EXPECT_EQ(port(rtp), 40000);
        // The RTCP port was given as 0, which stands for the RTP port plus one.
        EXPECT_EQ(port(rtcp), 40001);
    }
}

TEST(MediaTransport, DatagramSizesAndOwnSocketWithoutIce) {
    RecordingNetwork net;
    PeerSocket peer;
    voe::VoiceChannelTransport t(net, 0);
    const auto port = freePort();
    ASSERT_EQ(t.SetSendDestination("127.0.0.1", peer.port()), 0);
    ASSERT_EQ(t.SetLocalReceiver(port), 0);
    // No negotiation put a socket under this port, so the transport had to bind one.
    EXPECT_FALSE(t.udp().RtpSocketFromIce());
    EXPECT_EQ(t.udp().LocalRtpPort(), port);

    peer.sendTo(port, {});                  // empty: not delivered
    // The 952 bytes over the limit are lost with their datagram and do not show up as another one.
    // The fill values 7 and 8 tell the two apart, and an empty datagram let through would be the
    // first entry.
    peer.sendTo(port, Datagram(3000, 7));   // cut to 2048
    peer.sendTo(port, Datagram(2048, 8));   // whole
    auto got = net.waitRtp(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], Datagram(2048, 7));
    EXPECT_EQ(got[1], Datagram(2048, 8));

    const Datagram out = {0x80, 0x78, 1, 2};
    ASSERT_EQ(t.udp().SendPacket(0, out.data(), out.size()), 4);
    // A timeout gives no value, which compares unequal to the datagram and fails the test.
    EXPECT_EQ(peer.receive(), out);
}

TEST(MediaTransport, BindFailureFailsTheReceiverAndLeavesNoSockets) {
    RecordingNetwork net;
    PeerSocket holder;  // holds the port
    voe::VoiceChannelTransport t(net, 0);
    // A valid destination comes first, so the failures below can only come from the local port.
    ASSERT_EQ(t.SetSendDestination("127.0.0.1", 40000), 0);
    EXPECT_EQ(t.SetLocalReceiver(holder.port()), -1);
    EXPECT_EQ(t.udp().LastError(), voe::UdpTransportImpl::kFailedToBind);
    EXPECT_FALSE(t.udp().Receiving());
    EXPECT_EQ(t.udp().RtpSocketDescriptor(), -1);
    const std::uint8_t d[] = {0x80, 0, 0, 0};
    // The destination is still set, so the send fails for want of a socket.
    EXPECT_EQ(t.udp().SendPacket(0, d, sizeof d), -1);
}
