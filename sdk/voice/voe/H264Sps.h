#pragma once
// The SPS reader the call recorder and the video player share.
// Threads: any; no state.
#include <cstddef>
#include <cstdint>

namespace video {

// Width and height in pixels from an SPS NAL unit (starting at its header byte); false when
// the unit is not an SPS. Frame cropping and field coding are not considered.
bool h264_parse_sps(const std::uint8_t* nal, std::size_t length, int* width, int* height);

}  // namespace video
