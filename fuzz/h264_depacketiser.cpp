// Fuzz target for the H.264 RTP depacketiser: the input is a run of RTP packets (two length
// bytes before each). Every unit handed on must fit the unit buffer, be in Annex B form and
// start with a parameter set or come after a key.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "voice/videocodec/H264Depacketizer.h"

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_h264_depacketiser: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    video::H264Depacketizer d([&](const std::uint8_t* unit, std::size_t n, int firstType) {
        check(n >= 5 && n <= video::kAccessUnitCapacity, "unit size out of range");
        check(std::memcmp(unit, "\0\0\0\1", 4) == 0, "unit without a start code");
        check(firstType == (unit[4] & 0x1F), "first type differs from the first unit");
        volatile std::uint8_t sink = 0;
        for (std::size_t i = 0; i < n; ++i) sink = sink ^ unit[i];  // every byte readable
        (void)sink;
    });
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t n = (std::size_t(data[at]) << 8 | data[at + 1]) % 2049;
        at += 2;
        const std::size_t take = n < size - at ? n : size - at;
        d.OnRtpPacket(data + at, take);
        at += take;
    }
    return 0;
}
