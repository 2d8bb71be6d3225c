#pragma once
// H.264 over RTP (payload type 96): the packetiser sends one NAL unit whole or in FU-A fragments
// through an RTP session; the depacketiser rebuilds Annex B access units from packets handed
// to it in sequence order and passes on only units that can be decoded: after any loss the rest
// of the broken unit is skipped, and nothing goes out until a unit that starts with an SPS, a
// PPS or an IDR slice.
//
// Threads: none of their own and no lock; the owner serialises calls.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace video {

struct rtp;

constexpr std::uint8_t kH264PayloadType = 96;
constexpr std::size_t kH264MaxWholeNal = 1400;
constexpr std::size_t kH264FragmentChunk = 1398;
constexpr std::size_t kAccessUnitCapacity = 65536;

// Sends (nal, length) without start code; the marker goes on every packet of an SPS/PPS
// (header byte 0x67/0x68) and on the final packet of a unit handed with last set. Runs the
// session's housekeeping first. Returns the bytes sent, or -1 when a packet was refused.
int rtp_send_h264_nal(rtp* session, const std::uint8_t* nal, std::size_t length, std::uint32_t timestamp, bool last);

// The RTP payloads the packetiser makes for one unit, with their marker bits (for the tests and
// for callers that send through other means).
struct H264Payload {
    std::vector<std::uint8_t> bytes;
    bool marker = false;
};
std::vector<H264Payload> h264_payloads(const std::uint8_t* nal, std::size_t length, bool last);

class H264Depacketizer {
public:
    // (Annex B bytes, length, type of the first NAL unit)
    using Sink = std::function<void(const std::uint8_t*, std::size_t, int)>;
    explicit H264Depacketizer(Sink sink);

    // A whole RTP packet; packets shorter than 13 bytes are refused.
    void OnRtpPacket(const std::uint8_t* packet, std::size_t length);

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

// Width and height in pixels from an SPS NAL unit (starting at its header byte); false when
// the unit is not an SPS. Frame cropping and field coding are not considered.
bool h264_parse_sps(const std::uint8_t* nal, std::size_t length, int* width, int* height);

}  // namespace video
