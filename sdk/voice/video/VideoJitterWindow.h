#pragma once
// The receive window of a video call: RTP packets filed by sequence number into a 1024-slot
// ring, handed on in order, asked for again when missing (at most 4 times, after growing
// waits) and given up when the head has waited too long, so that playing goes on.
//
// Threads: no lock of its own; the owner serialises every call (the video session holds its
// session mutex). The deliver and request callbacks run inside file/pass.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace video {

class VideoJitterWindow {
public:
    static constexpr int kSlots = 1024;
    static constexpr std::size_t kPacketSize = 2048;
    static constexpr int kMaxRequests = 4;
    static constexpr std::uint32_t kGiveUpDelayMs = 5000;
    static constexpr std::uint32_t kMinGiveUpMs = 1000;

    // (packet, length, sequence number) for each packet handed on, in order.
    using Deliver = std::function<void(const std::uint8_t*, std::size_t, std::uint16_t)>;
    // The sequence number to ask the peer for again.
    using Request = std::function<void(std::uint16_t)>;

    VideoJitterWindow(Deliver deliver, Request request);

    // Files one RTP packet (at least 4 bytes, at most kPacketSize; others are refused: false)
    // that arrived at `now` (ms). The first packet, and one that restarts the window (another
    // source, or a number too far from the window), is handed on at once.
    bool file(const std::uint8_t* packet, std::size_t length, std::uint32_t now);
    // One pass of the jitter loop at `now`, with the path's one-way delay.
    void pass(std::uint32_t now, std::uint32_t delayMs);

    bool started() const { return started_; }
    std::uint16_t headSeq() const { return headSeq_; }

private:
    struct Slot {
        std::uint16_t seq = 0;
        std::uint16_t length = 0;
        std::uint32_t filled = 0;
        std::uint32_t arrival = 0;
        std::uint32_t resendCount = 0;
        std::uint8_t packet[kPacketSize];
    };
    Slot& at(int position) { return ring_[static_cast<std::size_t>(position % kSlots)]; }
    int windowEnd() const { return int(tailIndex_) + (headIndex_ > tailIndex_ ? kSlots : 0); }
    void handOn(Slot& slot);

    Deliver deliver_;
    Request request_;
    std::vector<Slot> ring_;
    std::uint16_t headIndex_ = 0, tailIndex_ = 0, headSeq_ = 0, tailSeq_ = 0;
    bool started_ = false;
    std::uint32_t ssrc_ = 0;  // the source the window follows
    std::optional<std::uint32_t> leftSsrc_;  // the one it followed before, once it changed
    // For one pass: per window position, the first position from there on whose slot holds
    // its packet (-1 none).
    std::array<int, kSlots> nextHeld_{};
};

}  // namespace video
