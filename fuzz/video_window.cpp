// The video session's receive window under any order of packets, sequence numbers, sources,
// lengths, times and delays a peer and the path can produce.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "voice/video/VideoJitterWindow.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t handed = 0;
    video::VideoJitterWindow window(
        [&](const std::uint8_t* p, std::size_t n, std::uint16_t seq) {
            if (n < 4 || n > video::VideoJitterWindow::kPacketSize) std::abort();
            if (static_cast<std::uint16_t>(p[2] << 8 | p[3]) != seq) std::abort();
            ++handed;
        },
        [](std::uint16_t) {});
    std::uint32_t now = 1000;
    std::vector<std::uint8_t> packet;
    std::size_t at = 0;
    auto take = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    std::size_t filed = 0;
    while (at < size) {
        const std::uint8_t op = take();
        if (op & 1) {
            // A packet: sequence number, length, and the time since the previous event.
            const std::uint16_t seq = static_cast<std::uint16_t>(take() << 8 | take());
            const std::size_t length = (std::size_t(take()) << 4) + (op >> 4);
            packet.assign(length, 0x41);
            if (length >= 4) {
                packet[2] = static_cast<std::uint8_t>(seq >> 8);
                packet[3] = static_cast<std::uint8_t>(seq);
            }
            // One of a few sources: the peer starting its video again, or a late packet of
            // the one before.
            if (length >= 12) packet[11] = static_cast<std::uint8_t>(op >> 1 & 3);
            now += take();
            if (window.file(packet.data(), packet.size(), now)) ++filed;
        } else {
            // A jitter pass after some time, with some one-way delay.
            now += static_cast<std::uint32_t>(take()) * 16;
            const std::uint32_t delay = static_cast<std::uint32_t>(take() << 8 | take());
            window.pass(now, delay);
        }
    }
    if (handed > filed) std::abort();  // nothing handed on twice from one filing
    return 0;
}
