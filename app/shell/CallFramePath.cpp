#include "shell/CallFramePath.h"

#include <libyuv/convert.h>
#include <libyuv/rotate.h>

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
    // Bytes past a row's width are not read: the strides only step between rows.
    if (libyuv::NV12ToI420(f.luma, static_cast<int>(f.lumaStride), f.chroma, static_cast<int>(f.chromaStride), y, w, u,
                           w / 2, v, w / 2, w, h) != 0)
        return nullptr;
    // Clockwise: the picture comes out h wide and w tall.
    std::uint8_t* ry = rotated_.data();
    std::uint8_t* ru = ry + lumaSize;
    std::uint8_t* rv = ru + quarter;
    if (libyuv::I420Rotate(y, w, u, w / 2, v, w / 2, ry, h, ru, h / 2, rv, h / 2, w, h, libyuv::kRotate90) != 0)
        return nullptr;
    return ry;
}
