#include "voice/video/VideoJitterWindow.h"

#include <algorithm>
#include <cstring>

namespace video {

namespace {

// Resend thresholds by requests already sent: the first packet queued behind the gap waited
// more than the first, or the head packet at least the second (ms).
constexpr std::uint32_t kAfterNext[VideoJitterWindow::kMaxRequests] = {50, 200, 400, 650};
constexpr std::uint32_t kAfterHead[VideoJitterWindow::kMaxRequests] = {101, 251, 451, 701};

}  // namespace

VideoJitterWindow::VideoJitterWindow(Deliver deliver, Request request)
    : deliver_(std::move(deliver)), request_(std::move(request)), ring_(kSlots) {}

void VideoJitterWindow::handOn(Slot& slot) {
    slot.filled = 0;
    slot.resendCount = 0;
    if (deliver_) deliver_(slot.packet, slot.length, slot.seq);
}

bool VideoJitterWindow::file(const std::uint8_t* packet, std::size_t length, std::uint32_t now) {
    if (length < 4 || length > kPacketSize) return false;
    const auto seq = static_cast<std::uint16_t>(packet[2] << 8 | packet[3]);
    // The RTP header's source; a packet too short to carry one keeps the window's.
    const std::uint32_t ssrc = length >= 12 ? (std::uint32_t(packet[8]) << 24 | std::uint32_t(packet[9]) << 16 |
                                               std::uint32_t(packet[10]) << 8 | packet[11])
                                            : ssrc_;
    // A late packet of the source the window has left is not waited for, nor started again at.
    if (leftSsrc_ && ssrc == *leftSsrc_) return true;
    const auto index = static_cast<std::uint16_t>(seq % kSlots);
    Slot& slot = ring_[index];
    std::memcpy(slot.packet, packet, length);
    slot.seq = seq;
    slot.length = static_cast<std::uint16_t>(length);
    slot.arrival = now;
    slot.resendCount = 0;
    if (!started_) {
        started_ = true;
        ssrc_ = ssrc;
        headIndex_ = tailIndex_ = index;
        headSeq_ = tailSeq_ = seq;
        handOn(slot);
        return true;
    }
    slot.filled = 1;
    const bool newerThanTail = static_cast<std::int16_t>(seq - tailSeq_) > 0;
    const auto ahead = static_cast<std::uint16_t>(seq - headSeq_);
    const auto behind = static_cast<std::uint16_t>(headSeq_ - seq);
    if (newerThanTail && ahead <= kSlots - 1) tailSeq_ = seq;
    // Another source (the peer started its video again: a new RTP stream, numbered afresh) or
    // too far from the window to wait for: start again here. The head is the last packet
    // handed on, so this one is handed on as the first was.
    if (ssrc != ssrc_ || std::min(ahead, behind) >= kSlots) {
        if (ssrc != ssrc_) leftSsrc_ = ssrc_;
        ssrc_ = ssrc;
        headIndex_ = index;
        headSeq_ = tailSeq_ = seq;
        handOn(slot);
    }
    tailIndex_ = static_cast<std::uint16_t>(tailSeq_ % kSlots);
    return true;
}

void VideoJitterWindow::pass(std::uint32_t now, std::uint32_t delay) {
    if (!started_) return;
    const std::uint32_t limit = std::max<std::uint32_t>(kMinGiveUpMs, 3 * delay);

    // Give up on old gaps: the head moves to the last gap; what lies before it is dropped.
    int end = windowEnd();
    if (delay >= kGiveUpDelayMs || static_cast<std::uint32_t>(now - ring_[headIndex_].arrival) > limit) {
        const int head = headIndex_;
        const std::uint16_t headSeq = headSeq_;
        int stop = head;
        for (int i = head + 1; i <= end; ++i) {
            const auto expected = static_cast<std::uint16_t>(headSeq + (i - head));
            const Slot& s = at(i);
            if (s.filled && s.seq == expected) continue;
            for (int k = stop + 1; k <= i; ++k) {
                at(k).filled = 0;
                at(k).resendCount = 0;
            }
            stop = i;
            headIndex_ = static_cast<std::uint16_t>(i % kSlots);
            headSeq_ = expected;
        }
    }

    // Hand on in order, and ask for what is missing.
    end = windowEnd();
    const int head = headIndex_;
    int next = -1;
    for (int i = end; i > head; --i) {
        const Slot& s = at(i);
        if (s.filled && s.seq == static_cast<std::uint16_t>(headSeq_ + (i - head))) next = i;
        nextHeld_[static_cast<std::size_t>(i - head)] = next;
    }
    int n = 0;
    for (int i = head + 1; i <= end; ++i) {
        Slot& s = at(i);
        if (n == 0 && s.filled && s.seq == static_cast<std::uint16_t>(headSeq_ + 1)) {
            headIndex_ = static_cast<std::uint16_t>(i % kSlots);
            headSeq_ = s.seq;
            handOn(s);
            continue;
        }
        ++n;
        const auto expected = static_cast<std::uint16_t>(headSeq_ + n);
        if (s.filled && s.seq == expected) continue;  // here, behind a gap
        const std::uint32_t r = s.resendCount;
        if (r >= kMaxRequests) continue;
        const int j = i + 1 <= end ? nextHeld_[static_cast<std::size_t>(i + 1 - head)] : -1;
        const bool nextWaited = j >= 0 && static_cast<std::uint32_t>(now - at(j).arrival) > kAfterNext[r];
        const bool headWaited = static_cast<std::uint32_t>(now - ring_[headIndex_].arrival) >= kAfterHead[r];
        if (nextWaited || headWaited) {
            s.resendCount = r + 1;
            if (request_) request_(expected);
        }
    }
}

}  // namespace video
