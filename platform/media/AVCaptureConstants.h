#pragma once
// The camera capture names a screen uses to set up its capture session: the session presets,
// the pixel-buffer settings keys and format, and the media time of a frame duration.
#include <cstdint>

namespace platform {

inline constexpr const char* AVCaptureSessionPreset640x480 = "AVCaptureSessionPreset640x480";
inline constexpr const char* AVCaptureSessionPreset352x288 = "AVCaptureSessionPreset352x288";

inline constexpr const char* kCVPixelBufferPixelFormatTypeKey = "PixelFormatType";
inline constexpr const char* kCVPixelBufferWidthKey = "Width";
inline constexpr const char* kCVPixelBufferHeightKey = "Height";

// Bi-planar 4:2:0, video range: the four characters "420v".
inline constexpr std::uint32_t kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = 0x34323076;

// A media time: value / timescale seconds.
struct CMTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;
    double seconds() const { return timescale ? static_cast<double>(value) / timescale : 0; }
    friend bool operator==(const CMTime&, const CMTime&) = default;
};

inline CMTime CMTimeMake(std::int64_t value, std::int32_t timescale) { return {value, timescale}; }

}  // namespace platform
