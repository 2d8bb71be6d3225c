#pragma once
// H.264 over RTP (payload type 96), the receive side: the depacketiser rebuilds Annex B access
// units from packets handed to it in sequence order and passes on only units that can be
// decoded: after any loss the rest of the broken unit is skipped, and nothing goes out until a
// unit that starts with an SPS, a PPS or an IDR slice. The SPS reader gives the picture size.
//
// Threads: none of their own and no lock; the owner serialises calls.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "voice/voe/H264Sps.h"

namespace video {

constexpr std::size_t kAccessUnitCapacity = 65536;

class H264Depacketizer {
public:
    // (Annex B bytes, length, type of the first NAL unit)
    using Sink = std::function<void(const std::uint8_t*, std::size_t, int)>;
    explicit H264Depacketizer(Sink sink);

    // A whole RTP packet; packets shorter than 13 bytes are refused.
    void OnRtpPacket(const std::uint8_t* packet, std::size_t length);

    // A unit handed on was lost further down (a full queue): hold back what follows until
    // the next key, as after a lost packet.
    void unitLost() { keySeen_ = false; }

    bool keySeen() const { return keySeen_; }
    std::size_t buffered() const { return length_; }

private:
    void empty();
    bool append(const std::uint8_t* data, std::size_t length);
    void noteFirstType(int type);
    void handOnIfDecodable();

    Sink sink_;
    std::vector<std::uint8_t> unit_;  // kAccessUnitCapacity bytes
    std::size_t length_ = 0;
    bool fragmentOpen_ = false;
    int firstNalType_ = -1;
    bool keySeen_ = false;
    bool started_ = false;
    bool skipToUnitEnd_ = false;
    std::uint16_t lastSeq_ = 0;
    std::uint16_t lastFragmentSeq_ = 0;
};

}  // namespace video
