/*
 * Cuts one H.264 NAL unit into RTP payloads and sends them in order through an RTP session. The
 * cutting touches no session and settles the marker of each payload. The sending loop passes that
 * on, with one timestamp for the whole unit.
 */
#include "voice/videocodec/H264Rtp.h"

#include <sys/uio.h>

#include <cstring>

#include "voice/videocodec/rtp/rtp.h"
#include "voice/voe/VoeLog.h"

namespace video {

std::vector<H264Payload> h264_payloads(const std::uint8_t* nal, std::size_t length, bool last) {
    std::vector<H264Payload> out;
    if (length == 0) return out;
    const std::uint8_t h = nal[0];
    const bool parameterSet = h == 0x67 || h == 0x68;
    if (length <= kH264MaxWholeNal) {
        out.push_back({std::vector<std::uint8_t>(nal, nal + length), parameterSet || last});
        return out;
    }
    // The NAL header byte travels split over two bytes, so cutting starts at 1: 0x65 gives
    // indicator 0x7C and headers 0x85, 0x05 and 0x45 for the first, middle and last piece. A
    // 3000-byte unit leaves 2999 bytes, cut into 1398, 1398 and 203.
    const std::uint8_t indicator = static_cast<std::uint8_t>((h & 0x60) | 28);
    std::size_t at = 1;
    while (at < length) {
        const std::size_t chunk = length - at > kH264FragmentChunk ? kH264FragmentChunk : length - at;
        const bool first = at == 1;
        const bool end = at + chunk == length;
        std::uint8_t header = h & 0x1F;
        if (first) header |= 0x80;
        if (end) header |= 0x40;
        H264Payload p;
        p.bytes.reserve(chunk + 2);
        p.bytes.push_back(indicator);
        p.bytes.push_back(header);
        p.bytes.insert(p.bytes.end(), nal + at, nal + at + chunk);
        p.marker = parameterSet || (last && end);
        out.push_back(std::move(p));
        at += chunk;
    }
    return out;
}

int rtp_send_h264_nal(rtp* session, const std::uint8_t* nal, std::size_t length, std::uint32_t timestamp, bool last) {
    rtp_session_update(session);
    int total = 0;
    for (const auto& p : h264_payloads(nal, length, last)) {
        const iovec piece{const_cast<std::uint8_t*>(p.bytes.data()), p.bytes.size()};
        const int sent = rtp_send_packet(session, timestamp, kH264PayloadType, p.marker ? 1 : 0, 0, nullptr, &piece, 1,
                                         nullptr);
        // Fragments sent before the refusal stay sent; the rest of the unit is given up.
        if (sent < 0) return -1;
        total += sent;
    }
    return total;
}

}  // namespace video
