#pragma once
// H.264 over RTP (payload type 96), the send side: the packetiser sends one NAL unit whole or
// in FU-A fragments through an RTP session (H264Depacketizer.h is the receive side).
//
// Threads: none of its own and no lock; the owner serialises calls on a session.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "voice/videocodec/H264Depacketizer.h"

namespace video {

struct rtp;

constexpr std::uint8_t kH264PayloadType = 96;
constexpr std::size_t kH264MaxWholeNal = 1400;
constexpr std::size_t kH264FragmentChunk = 1398;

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

}  // namespace video
