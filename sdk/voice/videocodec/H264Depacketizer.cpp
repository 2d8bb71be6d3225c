#include "voice/videocodec/H264Depacketizer.h"

#include <cstring>

#include "voice/voe/VoeLog.h"

namespace video {

namespace {
constexpr std::uint8_t kPayloadType = 96;
}  // namespace

H264Depacketizer::H264Depacketizer(Sink sink) : sink_(std::move(sink)), unit_(kAccessUnitCapacity) {}

void H264Depacketizer::empty() {
    length_ = 0;
    firstNalType_ = -1;
}

bool H264Depacketizer::append(const std::uint8_t* data, std::size_t length) {
    // A unit that outgrows the buffer cannot be decoded whole: drop it and wait for a key.
    if (length > unit_.size() - length_) {
        voe::voeLog("access unit over %zu bytes dropped", unit_.size());
        empty();
        fragmentOpen_ = false;
        keySeen_ = false;
        return false;
    }
    std::memcpy(unit_.data() + length_, data, length);
    length_ += length;
    return true;
}

void H264Depacketizer::noteFirstType(int type) {
    if (firstNalType_ < 0) firstNalType_ = type;
    // An IDR slice is a key wherever it stands in the unit: senders that join the parameter
    // sets and the IDR slices into one unit put it after them.
    if (!keySeen_ && type == 5) keySeen_ = true;
}

void H264Depacketizer::handOnIfDecodable() {
    if (firstNalType_ == 7 || firstNalType_ == 8 || keySeen_) {
        if (sink_ && length_) sink_(unit_.data(), length_, firstNalType_);
    }
    empty();
}

void H264Depacketizer::OnRtpPacket(const std::uint8_t* packet, std::size_t length) {
    static const std::uint8_t kStartCode[4] = {0, 0, 0, 1};
    if (!packet || length < 13) return;
    const std::uint16_t seq = static_cast<std::uint16_t>((packet[2] << 8) | packet[3]);
    const bool marker = packet[1] & 0x80;
    if (!started_ || seq != static_cast<std::uint16_t>(lastSeq_ + 1)) {
        keySeen_ = false;
        empty();
        // The fragment that was open lost its start with the emptied buffer: a later piece that
        // happens to follow its sequence number must not continue it.
        fragmentOpen_ = false;
        // A loss inside an access unit leaves its later slices without the earlier ones: an IDR
        // unit rebuilt from them would count as a key and show a broken picture that every
        // following one builds on. The rest of that unit is skipped.
        skipToUnitEnd_ = started_;
    }
    started_ = true;
    lastSeq_ = seq;
    if ((packet[1] & 0x7F) != kPayloadType) return;
    const std::uint8_t* payload = packet + 12;
    const std::size_t size = length - 12;
    const int type = payload[0] & 0x1F;
    if (skipToUnitEnd_) {
        // A parameter set always starts a unit; a marker ends the broken one.
        if (type == 7 || type == 8) {
            skipToUnitEnd_ = false;
        } else {
            if (marker) skipToUnitEnd_ = false;
            return;
        }
    }
    if (type >= 1 && type <= 23) {
        fragmentOpen_ = false;
        if (!append(kStartCode, 4) || !append(payload, size)) {
            lastFragmentSeq_ = seq;
            return;
        }
        noteFirstType(type);
        if (marker) handOnIfDecodable();
        lastFragmentSeq_ = seq;
        return;
    }
    if (type != 28 || size < 2) return;
    const std::uint8_t f = payload[1];
    if (f & 0x80) {
        const std::uint8_t header = static_cast<std::uint8_t>((payload[0] & 0xE0) | (f & 0x1F));
        if (!append(kStartCode, 4) || !append(&header, 1)) return;
        noteFirstType(f & 0x1F);
        fragmentOpen_ = true;
        lastFragmentSeq_ = seq;
        if (!append(payload + 2, size - 2)) return;
    } else {
        if (!fragmentOpen_ || length_ == 0 || seq != static_cast<std::uint16_t>(lastFragmentSeq_ + 1)) {
            empty();
            fragmentOpen_ = false;
            return;
        }
        lastFragmentSeq_ = seq;
        if (!append(payload + 2, size - 2)) return;
    }
    if (f & 0x40) {
        if (marker) handOnIfDecodable();
        fragmentOpen_ = false;
    }
}

}  // namespace video
