#include "shell/CallFramePath.h"

#include <algorithm>

namespace {

// Source plane sw × sh (row length sw) into dst turned clockwise: dst row i (sh bytes) is
// source column i read from the bottom row up.
void rotateClockwise(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst) {
    for (int i = 0; i < sw; ++i) {
        std::uint8_t* row = dst + static_cast<std::size_t>(i) * sh;
        for (int j = 0; j < sh; ++j) row[j] = src[static_cast<std::size_t>(sh - 1 - j) * sw + i];
    }
}

}  // namespace

bool CallFramePath::acceptable(const CameraFrame& f) {
    if (!f.luma || !f.chroma || f.width <= 0 || f.height <= 0 || f.width % 2 || f.height % 2) return false;
    const auto w = static_cast<std::size_t>(f.width), h = static_cast<std::size_t>(f.height);
    if (f.lumaStride < w || f.chromaStride < w) return false;
    // The last row needs only its width; every row before it a whole stride.
    return f.lumaLength >= (h - 1) * f.lumaStride + w && f.chromaLength >= (h / 2 - 1) * f.chromaStride + w;
}

const std::uint8_t* CallFramePath::convert(const CameraFrame& f) {
    if (!acceptable(f)) return nullptr;
    const int w = f.width, h = f.height;
    const std::size_t size = static_cast<std::size_t>(w) * h * 3 / 2;
    if (w != width_ || h != height_ || planar_.size() != size) {
        planar_.assign(size, 0);
        rotated_.assign(size, 0);
        width_ = w;
        height_ = h;
        ++allocations_;
    }
    const std::size_t lumaSize = static_cast<std::size_t>(w) * h, quarter = lumaSize / 4;
    std::uint8_t* y = planar_.data();
    std::uint8_t* u = y + lumaSize;
    std::uint8_t* v = u + quarter;
    for (int r = 0; r < h; ++r) {
        const std::uint8_t* src = f.luma + static_cast<std::size_t>(r) * f.lumaStride;
        std::copy(src, src + w, y + static_cast<std::size_t>(r) * w);
    }
    for (int r = 0; r < h / 2; ++r) {
        const std::uint8_t* src = f.chroma + static_cast<std::size_t>(r) * f.chromaStride;
        std::uint8_t* du = u + static_cast<std::size_t>(r) * (w / 2);
        std::uint8_t* dv = v + static_cast<std::size_t>(r) * (w / 2);
        for (int c = 0; c < w / 2; ++c) {
            du[c] = src[2 * c];
            dv[c] = src[2 * c + 1];
        }
    }
    std::uint8_t* out = rotated_.data();
    rotateClockwise(y, w, h, out);
    rotateClockwise(u, w / 2, h / 2, out + lumaSize);
    rotateClockwise(v, w / 2, h / 2, out + lumaSize + quarter);
    return out;
}
