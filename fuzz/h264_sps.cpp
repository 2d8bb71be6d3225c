// Fuzz target for the SPS reader: any unit, whole; a size it reads is a whole number of
// macroblocks within the range it accepts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "voice/videocodec/H264Depacketizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int w = 0, h = 0;
    if (video::h264_parse_sps(data, size, &w, &h)) {
        if (w < 16 || h < 16 || w % 16 || h % 16 || w > 16 * 1024 || h > 16 * 1024 || (data[0] & 0x1F) != 7) {
            std::fprintf(stderr, "fuzz_h264_sps: %dx%d\n", w, h);
            std::abort();
        }
    }
    return 0;
}
