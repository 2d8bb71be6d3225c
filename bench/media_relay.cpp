// The media relay on loopback: forwarded voice packets (172-byte RTP, in windows of 64) per
// second and the round trip of one packet through it, beside a plain UDP forwarder (receive,
// look the other party up by address, send) and, for the round trip, no forwarder at all. The
// relay's added latency is its round trip minus the direct one, halved.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "peers/relay/MediaRelay.h"
#include "peers/relay/RelayPackets.h"

namespace {

// Measures what a UDP forwarder costs by sending the same packet between two loopback sockets over
// different routes. A Path owns both sockets and, depending on its kind, a media relay, a plain
// forwarder thread or nothing, and it stores the address each side must send to. The benchmarks
// use only those addresses, so their loops are the same whichever route is chosen. With the relay,
// both parties must register before voice packets are sent, and Path does this in its constructor.
// The summary derives the added latency from the round trips.
constexpr std::size_t kPacket = 172;
constexpr int kWindow = 64;

// A loopback UDP socket that owns its descriptor. It binds to port 0, so the kernel picks a free
// port, and getsockname writes that port back into addr. After construction addr is therefore the
// address others can send to.
struct Udp {
    int fd = -1;
    sockaddr_in addr{};
    Udp() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t n = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &n);
        // Asks for a 4 MiB receive buffer (4 << 20 = 4,194,304 bytes), far above the 64 * 172 =
        // 11,008 payload bytes of one window, so that a burst can wait there until it is read.
        const int big = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    ~Udp() { ::close(fd); }
    void send(const void* data, std::size_t size, const sockaddr_in& to) const {
        ::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // Returns false on a timeout, an error or an empty datagram alike. A datagram longer than size
    // is cut to size.
    bool receive(std::uint8_t* buffer, std::size_t size, int timeoutMs = 1000) const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return false;
        return ::recv(fd, buffer, size, 0) > 0;
    }
};

// The baseline: forwards every datagram from one party's address to the other's.
class PlainForwarder {
public:
    PlainForwarder(const sockaddr_in& a, const sockaddr_in& b) : a_(a), b_(b) {
        // The eventfd must exist before the thread starts, because the thread polls it at once.
        // socket_ is ready too, since members are constructed before this body runs.
        stop_ = ::eventfd(0, EFD_NONBLOCK);
        thread_ = std::thread([this] {
            std::vector<std::uint8_t> buffer(65536);
            while (true) {
                pollfd fds[2] = {{socket_.fd, POLLIN, 0}, {stop_, POLLIN, 0}};
                ::poll(fds, 2, -1);
                // Poll has no timeout, so this descriptor is the only way to end the loop. It is
                // checked before the socket, so packets still waiting at shutdown are dropped.
                if (fds[1].revents) return;
                sockaddr_in from{};
                socklen_t n = sizeof from;
                // Poll can report a socket readable and the read still find nothing. Without
                // MSG_DONTWAIT the thread would then block here, where the stop event cannot wake
                // it.
                const auto got = ::recvfrom(socket_.fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&from), &n);
                if (got <= 0) continue;
                // Both sides are in network byte order, so the fields compare without conversion.
                // A packet from any other address matches neither party and is dropped.
                const bool fromA = from.sin_port == a_.sin_port && from.sin_addr.s_addr == a_.sin_addr.s_addr;
                const bool fromB = from.sin_port == b_.sin_port && from.sin_addr.s_addr == b_.sin_addr.s_addr;
                if (fromA || fromB) socket_.send(buffer.data(), static_cast<std::size_t>(got), fromA ? b_ : a_);
            }
        });
    }
    // Writing 1 makes the eventfd readable and wakes the poll. The join comes before the close, so
    // the thread never polls a closed descriptor.
    ~PlainForwarder() {
        const std::uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(stop_);
    }
    const sockaddr_in& address() const { return socket_.addr; }

private:
    Udp socket_;
    sockaddr_in a_, b_;
    int stop_;
    std::thread thread_;
};

// Two parties and the path between them: 0 the media relay, 1 the plain forwarder, 2 direct.
struct Path {
    // Declared before the forwarders and so destroyed after them: the plain forwarder's thread has
    // ended by the time these sockets close.
    Udp a, b;
    std::unique_ptr<peers::MediaRelay> relay;
    std::unique_ptr<PlainForwarder> plain;
    // towardB is where a sends to reach b, and towardA the reverse. Through a forwarder both hold
    // the forwarder's one address, and directly each holds the other party's own.
    sockaddr_in towardB{}, towardA{};
    bool ok = true;

    explicit Path(int kind) {
        if (kind == 0) {
            relay = std::make_unique<peers::MediaRelay>();
            ok = relay->start("127.0.0.1");
            peers::RelayCall call;
            // The names, codes and channel numbers given here are the ones registerParty sends
            // below, so change both together.
            call.caller = {"bench-a", "ra", 1, 0};
            call.callee = {"bench-b", "rb", 2, 0};
            relay->addCall(call);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(relay->port());
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Has to be set before the registrations, because registerParty sends to towardB.
            towardA = towardB = to;
            ok = ok && registerParty(a, "bench-a", 1, "ra") && registerParty(b, "bench-b", 2, "rb");
        } else if (kind == 1) {
            plain = std::make_unique<PlainForwarder>(a.addr, b.addr);
            towardA = towardB = plain->address();
        } else {
            towardB = b.addr;
            towardA = a.addr;
        }
    }

    // Builds and sends one registration: a fixed start, the length and text of conference, the
    // channel in four bytes with the highest first, the length and text of rcode, and a check
    // byte. For "bench-a", 1 and "ra" that is 6 + 7 + 4 + 1 + 2 + 1 = 21 bytes. Each length is a
    // single byte, so neither string may exceed 255 bytes.
    bool registerParty(Udp& party, const std::string& conference, std::uint32_t channel, const std::string& rcode) {
        std::vector<std::uint8_t> p{0xFE, 0, 0, 0, 1, static_cast<std::uint8_t>(conference.size())};
        p.insert(p.end(), conference.begin(), conference.end());
        for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<std::uint8_t>(channel >> shift));
        p.push_back(static_cast<std::uint8_t>(rcode.size()));
        p.insert(p.end(), rcode.begin(), rcode.end());
        // XOR of the bytes so far, which makes the XOR of the finished packet zero. For "bench-a",
        // 1 and "ra" it comes to 0xC6.
        std::uint8_t x = 0;
        for (auto v : p) x ^= v;
        p.push_back(x);
        party.send(p.data(), p.size(), towardB);
        std::uint8_t reply[64];
        return party.receive(reply, sizeof reply) && reply[0] == 0xFE && reply[5] == 0;
    }
};

std::vector<std::uint8_t> rtp() {
    std::vector<std::uint8_t> p(kPacket, 0x55);
    // 0x80 is RTP version 2 without padding, extension or contributing sources, and 0x6F is
    // payload type 111 with the marker bit clear. The remaining bytes are filler, so each packet
    // sent is identical.
    p[0] = 0x80;
    p[1] = 0x6F;
    return p;
}

void BM_ForwardRate(benchmark::State& state) {
    Path path(static_cast<int>(state.range(0)));
    if (!path.ok) {
        state.SkipWithError("the relay did not register the parties");
        return;
    }
    const auto packet = rtp();
    std::uint8_t buffer[2048];
    std::int64_t delivered = 0, lost = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWindow; ++i) path.a.send(packet.data(), packet.size(), path.towardB);
        for (int i = 0; i < kWindow; ++i) {
            if (path.b.receive(buffer, sizeof buffer, 200)) {
                ++delivered;
            } else {
                // The first 200 ms wait that yields nothing gives up on the rest of the window. If
                // it happens at i = 60, the 4 packets not yet seen count as lost.
                lost += kWindow - i;
                break;
            }
        }
    }
    // Only packets that arrived count as items, so losses lower the rate.
    state.SetItemsProcessed(delivered);
    state.counters["lost"] = static_cast<double>(lost);
}

void BM_RoundTrip(benchmark::State& state) {
    Path path(static_cast<int>(state.range(0)));
    if (!path.ok) {
        state.SkipWithError("the relay did not register the parties");
        return;
    }
    const auto packet = rtp();
    std::uint8_t buffer[2048];
    for (auto _ : state) {
        path.a.send(packet.data(), packet.size(), path.towardB);
        // Only one packet is in flight, so a loss leaves nothing to wait for. The run is dropped
        // so that the one-second timeout does not enter the figure.
        if (!path.b.receive(buffer, sizeof buffer)) {
            state.SkipWithError("a packet was lost");
            return;
        }
        path.b.send(packet.data(), packet.size(), path.towardA);
        if (!path.a.receive(buffer, sizeof buffer)) {
            state.SkipWithError("a packet was lost");
            return;
        }
    }
}

// The argument is the Path kind and becomes the suffix main looks up, as in "BM_ForwardRate/0".
// Real time is used because the forwarding runs outside this thread, whose own CPU time would miss
// it.
BENCHMARK(BM_ForwardRate)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_RoundTrip)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        bench::printTable("voice packets forwarded on loopback", "per s",
                          {{"plain UDP forwarder", f.counter("BM_ForwardRate/1", "items_per_second")},
                           {"media relay", f.counter("BM_ForwardRate/0", "items_per_second")}});
        const double direct = f.realTime("BM_RoundTrip/2"), plain = f.realTime("BM_RoundTrip/1"),
                     relay = f.realTime("BM_RoundTrip/0");
        bench::printTable("round trip of one packet", "us",
                          {{"direct (no forwarder)", direct}, {"plain UDP forwarder", plain}, {"media relay", relay}});
        std::printf("\n%-44s %12s\n", "latency added on one way", "us");
        // A round trip crosses the forwarder twice, hence the halving. With 20 us direct and 50 us
        // through the relay, one crossing adds 15 us.
        std::printf("  %-42s %12.1f\n", "plain UDP forwarder", (plain - direct) / 2);
        std::printf("  %-42s %12.1f\n", "media relay", (relay - direct) / 2);
        return f.counter("BM_ForwardRate/0", "items_per_second") > 0;
    });
}
