#pragma once
// What the video session tests share: a session built against a loopback peer socket, a record
// of what it hands to its player and shows, waits on conditions, and a two-way link between two
// sessions that loses, reorders and throttles datagrams as the test says.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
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
inline std::vector<std::uint8_t> rtpPacket(std::uint16_t seq, std::uint8_t fill = 0x11) {
    return {0x80, 0x80 | 96, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 0, 0, 0, 0,
            1, 2, 3, 4, 0x41, fill, fill, fill};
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
};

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
// next) and a rate limit (kbit/s, 0 none; what exceeds it is dropped).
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
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    struct Held {
        std::vector<std::uint8_t> bytes;
        double tokens = 0;
        std::chrono::steady_clock::time_point refilled = std::chrono::steady_clock::now();
    };
    void pass(Direction& d, Held& h, UdpProbe& out, std::uint16_t to, std::vector<std::uint8_t> bytes) {
        std::uniform_real_distribution<double> u(0, 1);
        if (const int kbps = d.kbps; kbps > 0) {
            const auto now = std::chrono::steady_clock::now();
            const double bytesPerSecond = kbps * 1000.0 / 8;
            h.tokens = std::min(bytesPerSecond / 5,
                                h.tokens + bytesPerSecond * std::chrono::duration<double>(now - h.refilled).count());
            h.refilled = now;
            if (h.tokens < double(bytes.size())) {
                ++d.dropped;
                return;
            }
            h.tokens -= double(bytes.size());
        }
        if (u(random_) < d.loss) {
            ++d.dropped;
            return;
        }
        if (h.bytes.empty() && u(random_) < d.reorder) {
            h.bytes = std::move(bytes);
            return;
        }
        out.sendTo(to, bytes);
        ++d.forwarded;
        if (!h.bytes.empty()) {
            out.sendTo(to, h.bytes);
            ++d.forwarded;
            h.bytes.clear();
        }
    }
    void run() {
        Held fromA, fromB;
        while (!stop_) {
            pollfd p[2] = {{sideA_.fd(), POLLIN, 0}, {sideB_.fd(), POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            if (p[0].revents & POLLIN)
                if (auto d = sideA_.receive(std::chrono::milliseconds(0)); d && d->fromPort == a_)
                    pass(aToB_, fromA, sideB_, b_, std::move(d->bytes));
            if (p[1].revents & POLLIN)
                if (auto d = sideB_.receive(std::chrono::milliseconds(0)); d && d->fromPort == b_)
                    pass(bToA_, fromB, sideA_, a_, std::move(d->bytes));
        }
    }

    UdpProbe sideA_, sideB_;
    std::uint16_t a_ = 0, b_ = 0;
    Direction aToB_, bToA_;
    std::mt19937 random_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace videotest
