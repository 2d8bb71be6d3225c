#pragma once
// The call screen's camera frame path: a bi-planar 4:2:0 frame (luma plane, interleaved CbCr
// plane, each with its row stride) becomes a planar I420 picture, which is then turned 90°
// clockwise into a second buffer (h wide, w tall) for the call engine.
//
// Every frame's size and strides are checked: a frame of another size reallocates both buffers
// before use; a frame whose strides are shorter than its width, or whose planes are shorter than
// their strides promise, is refused. The buffers are kept between frames, so after the first
// frame of a size nothing is allocated. One thread at a time (the camera's queue).
#include <cstddef>
#include <cstdint>
#include <vector>

struct CameraFrame {
    const std::uint8_t* luma = nullptr;
    std::size_t lumaStride = 0, lumaLength = 0;
    const std::uint8_t* chroma = nullptr;  // Cb Cr pairs
    std::size_t chromaStride = 0, chromaLength = 0;
    int width = 0, height = 0;
};

class CallFramePath {
public:
    // The rotated picture (width × height × 3 / 2 bytes), or nullptr for a refused frame.
    const std::uint8_t* convert(const CameraFrame& frame);

    // The planar picture before rotation, and the sizes the buffers hold.
    const std::vector<std::uint8_t>& planar() const { return planar_; }
    const std::vector<std::uint8_t>& rotated() const { return rotated_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Buffer (re)allocations so far.
    int allocations() const { return allocations_; }

    static bool acceptable(const CameraFrame& frame);

private:
    std::vector<std::uint8_t> planar_, rotated_;
    int width_ = 0, height_ = 0;
    int allocations_ = 0;
};
