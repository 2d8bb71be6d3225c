#pragma once
// What the video session tests share: a session built against a loopback peer socket, a record
// of what it hands to its player and shows, waits on conditions, and a two-way link between two
// sessions that loses, reorders and throttles datagrams as the test says.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "UdpProbe.h"
#include "VideoFixture.h"
#include "voice/video/VideoWrapper.h"

namespace videotest {

// Polls pred until it holds or the (real-time) limit passes.
inline bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An RTP packet of the video stream: payload type 96 and a small NAL unit.
inline std::vector<std::uint8_t> rtpPacket(std::uint16_t seq, std::uint8_t fill = 0x11, std::uint8_t source = 4) {
    return {0x80, 0x80 | 96, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 0, 0, 0, 0,
            1, 2, 3, source, 0x41, fill, fill, fill};
}

// What a session's view is given.
struct ViewRecord {
    std::mutex m;
    std::vector<Picture> drawn;
    std::vector<std::pair<int, int>> sizes;

    void bind(video::VideoSessionConfig& c) {
        c.view = this;
        c.draw = [](void* v, const std::uint8_t* d, int w, int h) {
            auto* self = static_cast<ViewRecord*>(v);
            std::lock_guard lock(self->m);
            self->drawn.emplace_back(d, d + std::size_t(w) * h * 3 / 2);
        };
        c.size = [](void* v, int w, int h) {
            auto* self = static_cast<ViewRecord*>(v);
            std::lock_guard lock(self->m);
            self->sizes.emplace_back(w, h);
        };
    }
    std::size_t drawnCount() {
        std::lock_guard lock(m);
        return drawn.size();
    }
    // A session that shows into this record; null, with the error reported, when it cannot be made.
    std::unique_ptr<video::VideoWrapper> open(video::VideoSessionConfig c) {
        bind(c);
        std::string error;
        auto session = video::VideoWrapper::create(c, &error);
        EXPECT_TRUE(session) << error;
        return session;
    }
};

// The settings of a session whose peer (or media server) is the loopback port `remotePort`.
inline video::VideoSessionConfig loopbackSession(std::uint16_t remotePort, std::string conferenceId, int channelId,
                                                 std::string rcode, bool relay, int bitrate) {
    video::VideoSessionConfig c;
    c.bitrate = bitrate;
    c.remoteIp = "127.0.0.1";
    c.remotePort = remotePort;
    c.conferenceId = std::move(conferenceId);
    c.channelId = channelId;
    c.rcode = std::move(rcode);
    c.relay = relay;
    return c;
}

// The sequence numbers a session handed to its player, in order.
struct DeliveryRecord {
    std::mutex m;
    std::vector<std::uint16_t> seqs;
    void bind(video::VideoWrapper& session) {
        session.setDeliveryObserver([this](std::uint16_t seq) {
            std::lock_guard lock(m);
            seqs.push_back(seq);
        });
    }
    std::vector<std::uint16_t> get() {
        std::lock_guard lock(m);
        return seqs;
    }
};

// A two-way link between sessions A and B: A sends to portA(), B to portB(); each side sees
// the link's port as its peer. Per direction: loss, reorder (one datagram held back behind the
// next) and a bottleneck (kbit/s, 0 none) with a queue of one second: what waits there is
// delayed, what does not fit is dropped.
class LossyLink {
public:
    struct Direction {
        std::atomic<double> loss{0}, reorder{0};
        std::atomic<int> kbps{0};
        std::atomic<int> forwarded{0}, dropped{0};
    };

    explicit LossyLink(unsigned seed = 1234) : random_(seed) {}
    ~LossyLink() { stop(); }

    std::uint16_t portA() const { return sideA_.port(); }
    std::uint16_t portB() const { return sideB_.port(); }
    Direction& aToB() { return aToB_; }
    Direction& bToA() { return bToA_; }

    void start(std::uint16_t sessionA, std::uint16_t sessionB) {
        a_ = sessionA;
        b_ = sessionB;
        thread_ = std::thread([this] { run(); });
    }
    // Session A is now at another port.
    void setA(std::uint16_t sessionA) { a_ = sessionA; }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    struct Path {
        Direction& d;
        UdpProbe& out;
        std::atomic<std::uint16_t>& to;
        std::vector<std::uint8_t> held;
        std::deque<std::vector<std::uint8_t>> queue;
        std::size_t queued = 0;
        double tokens = 0;
        std::chrono::steady_clock::time_point refilled = std::chrono::steady_clock::now();
    };
    void forward(Path& p, std::vector<std::uint8_t> bytes) {
        std::uniform_real_distribution<double> u(0, 1);
        if (u(random_) < p.d.loss) {
            ++p.d.dropped;
            return;
        }
        if (p.held.empty() && u(random_) < p.d.reorder) {
            p.held = std::move(bytes);
            return;
        }
        enqueue(p, std::move(bytes));
        if (!p.held.empty()) {
            enqueue(p, std::move(p.held));
            p.held.clear();
        }
    }
    void enqueue(Path& p, std::vector<std::uint8_t> bytes) {
        const int kbps = p.d.kbps;
        if (kbps <= 0 && p.queue.empty()) {
            p.out.sendTo(p.to, bytes);
            ++p.d.forwarded;
            return;
        }
        if (kbps > 0 && p.queued + bytes.size() > std::size_t(kbps) * 1000 / 8) {
            ++p.d.dropped;
            return;
        }
        p.queued += bytes.size();
        p.queue.push_back(std::move(bytes));
    }
    void drain(Path& p) {
        const auto now = std::chrono::steady_clock::now();
        const int kbps = p.d.kbps;
        const double rate = kbps * 1000.0 / 8;
        p.tokens = std::min(1500.0, p.tokens + rate * std::chrono::duration<double>(now - p.refilled).count());
        p.refilled = now;
        while (!p.queue.empty() && (kbps <= 0 || p.tokens >= double(p.queue.front().size()))) {
            if (kbps > 0) p.tokens -= double(p.queue.front().size());
            p.out.sendTo(p.to, p.queue.front());
            ++p.d.forwarded;
            p.queued -= p.queue.front().size();
            p.queue.pop_front();
        }
    }
    void run() {
        Path fromA{aToB_, sideB_, b_}, fromB{bToA_, sideA_, a_};
        while (!stop_) {
            pollfd p[2] = {{sideA_.fd(), POLLIN, 0}, {sideB_.fd(), POLLIN, 0}};
            const bool waiting = !fromA.queue.empty() || !fromB.queue.empty();
            ::poll(p, 2, waiting ? 2 : 50);
            if (p[0].revents & POLLIN)
                if (auto d = sideA_.receive(std::chrono::milliseconds(0)); d && d->fromPort == a_)
                    forward(fromA, std::move(d->bytes));
            if (p[1].revents & POLLIN)
                if (auto d = sideB_.receive(std::chrono::milliseconds(0)); d && d->fromPort == b_)
                    forward(fromB, std::move(d->bytes));
            drain(fromA);
            drain(fromB);
        }
    }

    UdpProbe sideA_, sideB_;
    std::atomic<std::uint16_t> a_{0}, b_{0};
    Direction aToB_, bToA_;
    std::mt19937 random_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace videotest
