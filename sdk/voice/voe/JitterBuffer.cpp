/*
 * Turns packets that arrive out of order, twice or not at all into a steady run of 10 ms frames.
 * put files a packet in the slot given by its sequence modulo 32 and decodes from next_ for as
 * long as the run is unbroken; pull takes 160 samples off the decoded ring and conceals what is
 * missing. One Opus decoder serves regular decoding, FEC and PLC, so its state carries over from
 * each of these calls to the next. Segments run in parallel with the ring and tell which packet a
 * sample came from and whether it was concealed.
 */
#include "voice/voe/JitterBuffer.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstring>

namespace voe {

namespace {

// The signed 16-bit cast carries the order across the wrap: from 65534 to 1 is 3, from 1 to 65534
// is -3. It holds while the two are less than 32768 apart.
int distance(std::uint16_t from, std::uint16_t to) { return static_cast<std::int16_t>(to - from); }

}  // namespace

JitterBuffer::JitterBuffer(DecodedHook hook) : hook_(hook) {
    int error = OPUS_OK;
    decoder_ = opus_decoder_create(kSampleRate, 1, &error);
    if (error != OPUS_OK) decoder_ = nullptr;
}

JitterBuffer::~JitterBuffer() {
    if (decoder_) opus_decoder_destroy(decoder_);
}

// Counts gaps as well as filed packets: next_ 10 and highest_ 12 give 3 even when 10 is missing.
// Once all is decoded next_ is one past highest_ and the span is 0.
int JitterBuffer::pendingSpan() const {
    if (!started_ || distance(next_, highest_) < 0) return 0;
    return distance(next_, highest_) + 1;
}

// A missing packet counts at full length because concealment will fill its turn: 480 decoded
// samples and a span of 3 at 960 make 3360.
int JitterBuffer::bufferedSamples() const { return size_ + pendingSpan() * packetSamples_; }

int JitterBuffer::put(std::uint16_t sequence, std::uint32_t timestamp, const std::uint8_t* payload,
                      std::size_t length, bool queue) {
    if (!decoder_ || !payload || length == 0 || length > kMaxPayload) return -1;
    if (!started_) {
        started_ = true;
        next_ = highest_ = sequence;
    }
    int ahead = distance(next_, sequence);
    // A second copy of a packet already decoded ends here too and counts as late; the duplicate
    // count below is for copies of one still waiting.
    if (ahead < 0) {
        ++stats_.latePackets;
        return 0;
    }
    if (ahead >= static_cast<int>(2 * kSlots)) {
        // A jump far past the window: the stream starts over from this packet.
        for (auto& s : slots_) s.filled = false;
        next_ = highest_ = sequence;
        ahead = 0;
        ++stats_.resyncs;
    }
    // Past the slots: the oldest turns are given up (concealed) to make room.
    while (distance(next_, sequence) >= static_cast<int>(kSlots)) concealNext(queue);
    // The sequence now lies within 32 of next_, so no other waiting packet can share its slot.
    Slot& s = slot(sequence);
    if (s.filled && s.sequence == sequence) {
        ++stats_.duplicatePackets;
        return 0;
    }
    // Reached by accepted packets only, so late and duplicate ones do not prolong the bridging in
    // pull.
    framesSinceArrival_ = 0;
    s.filled = true;
    s.sequence = sequence;
    s.length = static_cast<std::uint16_t>(length);
    s.timestamp = timestamp;
    std::memcpy(s.payload.data(), payload, length);
    if (distance(highest_, sequence) > 0) highest_ = sequence;
    decodeContiguous(queue);
    return 0;
}

// Stops at the first slot that does not hold next_. It runs after a concealment as well as after a
// filing, since closing a gap can free the packets waiting behind it.
void JitterBuffer::decodeContiguous(bool queue) {
    while (true) {
        Slot& s = slot(next_);
        if (!s.filled || s.sequence != next_) return;
        s.filled = false;
        int n = opus_decode(decoder_, s.payload.data(), s.length, scratch_.data(), kMaxDecodedSamples, 0);
        bool concealed = false;
        if (n > 0) {
            // Concealment and pendingSpan follow the length the sender really uses, taken from the
            // latest good decode.
            packetSamples_ = n;
            anyDecoded_ = true;
            ++stats_.decodedPackets;
            if (hook_) hook_(s.timestamp, scratch_.data(), n);
        } else {
            // Not Opus after all: its turn is concealed like a lost packet's.
            n = opus_decode(decoder_, nullptr, 0, scratch_.data(), packetSamples_, 0);
            ++stats_.plcPackets;
            concealed = true;
        }
        if (n > 0) append(scratch_.data(), n, next_, concealed, queue);
        ++next_;
    }
}

// Fills one missing turn. The following packet is only read for its FEC and its slot stays filled,
// so decodeContiguous then decodes it in the regular way.
void JitterBuffer::concealNext(bool queue) {
    const Slot& following = slot(static_cast<std::uint16_t>(next_ + 1));
    int n;
    if (following.filled && following.sequence == static_cast<std::uint16_t>(next_ + 1)) {
        // In-band FEC of the next packet; libopus falls back to PLC when it carries none.
        n = opus_decode(decoder_, following.payload.data(), following.length, scratch_.data(), packetSamples_, 1);
        ++stats_.fecDecodes;
    } else {
        n = opus_decode(decoder_, nullptr, 0, scratch_.data(), packetSamples_, 0);
        ++stats_.plcPackets;
    }
    if (n > 0) append(scratch_.data(), n, next_, true, queue);
    ++next_;
    decodeContiguous(queue);
}

void JitterBuffer::append(const std::int16_t* pcm, int count, std::uint16_t sequence, bool concealed, bool queue) {
    // Without queueing the decoder state, next_ and the hook have still advanced; only the ring is
    // left alone.
    if (!queue || count <= 0) return;
    count = std::min(count, kCapacity);
    if (count > kCapacity - size_) dropFront(count - (kCapacity - size_));
    // Short packets can use up the segment table before the ring is full, so the oldest segment
    // goes with all its samples.
    if (segCount_ == kSegments) dropFront(segments_[segHead_].remaining);
    const int tail = (head_ + size_) % kCapacity;
    // A run past the end is split: with tail 15500 and count 960, 500 samples go to the end and
    // 460 to the start.
    const int first = std::min(count, kCapacity - tail);
    std::memcpy(&ring_[static_cast<std::size_t>(tail)], pcm, sizeof(std::int16_t) * static_cast<std::size_t>(first));
    std::memcpy(&ring_[0], pcm + first, sizeof(std::int16_t) * static_cast<std::size_t>(count - first));
    size_ += count;
    segments_[(segHead_ + segCount_) % kSegments] = Segment{sequence, concealed, 0, count};
    ++segCount_;
}

// Takes `count` samples off the front of the ring, into `out` when given.
void JitterBuffer::take(int count, std::int16_t* out, bool* concealed) {
    // The count must not exceed size_: pull checks for a full frame first and dropFront clamps.
    if (out) {
        const int first = std::min(count, kCapacity - head_);
        std::memcpy(out, &ring_[static_cast<std::size_t>(head_)], sizeof(std::int16_t) * static_cast<std::size_t>(first));
        std::memcpy(out + first, &ring_[0], sizeof(std::int16_t) * static_cast<std::size_t>(count - first));
    }
    head_ = (head_ + count) % kCapacity;
    size_ -= count;
    while (count > 0 && segCount_ > 0) {
        Segment& seg = segments_[segHead_];
        const int used = std::min(count, seg.remaining);
        // One concealed sample is enough to mark the whole frame.
        if (concealed && seg.concealed) *concealed = true;
        seg.remaining -= used;
        seg.offset += used;
        count -= used;
        if (seg.remaining == 0) {
            segHead_ = (segHead_ + 1) % kSegments;
            --segCount_;
        }
    }
}

void JitterBuffer::dropFront(int count) {
    count = std::min(count, size_);
    take(count, nullptr, nullptr);
    stats_.drainedSamples += static_cast<std::uint64_t>(count);
}

JitterBuffer::Pulled JitterBuffer::pull(std::int16_t* out) {
    Pulled pulled;
    // Measured before this frame is taken and before any concealment below.
    const int level = bufferedSamples();
    ++framesSinceArrival_;
    if (!started_ || (!playing_ && !everPlayed_ && level < kPrefillSamples)) {
        std::fill(out, out + kFrameSamples, 0);
        return pulled;  // Idle
    }
    if (!playing_ && level >= kPrefillSamples) playing_ = everPlayed_ = true;
    if (playing_) {
        // Playout reached a packet that is missing while a later one is here: it is lost.
        while (size_ < kFrameSamples && pendingSpan() > 0) concealNext(true);
    }
    // The PLC goes straight to the caller and next_ stays, so the awaited packet still gets its
    // turn. playing_ stays set as well, which spares a new prefill.
    if (playing_ && size_ == 0 && anyDecoded_ && framesSinceArrival_ <= kBridgeFrames) {
        const int n = opus_decode(decoder_, nullptr, 0, out, kFrameSamples, 0);
        if (n == kFrameSamples) {
            ++stats_.bridgeFrames;
            ++stats_.concealedFrames;
            judgeBacklog(0);
            pulled.kind = Frame::Concealed;
            pulled.sequence = next_;  // the packet awaited
            pulled.offset = -1;
            return pulled;
        }
    }
    if (!playing_ || size_ < kFrameSamples) {
        // Dry: silence until the prefill is back.
        std::fill(out, out + kFrameSamples, 0);
        playing_ = false;
        ++stats_.silentFrames;
        // A dry frame counts as level 0, so a window containing one never drains.
        judgeBacklog(0);
        pulled.kind = Frame::Silent;
        return pulled;
    }
    // Read before take, which moves the offset and may retire the segment.
    const Segment& first = segments_[segHead_];
    pulled.sequence = first.sequence;
    pulled.offset = first.offset;
    bool concealed = false;
    take(kFrameSamples, out, &concealed);
    pulled.kind = concealed ? Frame::Concealed : Frame::Speech;
    ++(concealed ? stats_.concealedFrames : stats_.speechFrames);
    judgeBacklog(level);
    return pulled;
}

// Judges the lowest level of 100 frames, so a short peak drops nothing. A minimum of 2000 gives an
// excess of 1200, rounded down to 7 frames or 1120 samples. Only decoded samples can be dropped;
// packets still waiting for their turn stay.
void JitterBuffer::judgeBacklog(int level) {
    windowMin_ = windowFrames_ == 0 ? level : std::min(windowMin_, level);
    if (++windowFrames_ < kWindowFrames) return;
    windowFrames_ = 0;
    if (windowMin_ <= kDrainAbove) return;
    // A second without coming near the floor: the excess is backlog, dropped in whole frames.
    const int excess = (windowMin_ - kKeepSamples) / kFrameSamples * kFrameSamples;
    dropFront(std::min(excess, size_ / kFrameSamples * kFrameSamples));
}

}  // namespace voe
