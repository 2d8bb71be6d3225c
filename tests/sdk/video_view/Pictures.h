#pragma once
// I420 pictures for the video view's tests and the CPU reference of what the view draws:
// limited-range BT.601 (Y' = (Y - 16/255) 255/219, U' and V' = (U or V - 1/2) 255/224;
// R = Y' + 1.402 V', G = Y' - 0.344136 U' - 0.714136 V', B = Y' + 1.772 U') over planes sampled
// the way OpenGL ES samples a linear-filtered, clamped texture, at the centre of each viewport
// pixel.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace videoview_test {

struct I420 {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> bytes;  // Y, then U and V of width/2 × height/2, packed
    const std::uint8_t* plane(int p) const {
        const std::size_t luma = std::size_t(width) * height, chroma = std::size_t(width / 2) * (height / 2);
        return bytes.data() + (p == 0 ? 0 : p == 1 ? luma : luma + chroma);
    }
    unsigned planeWidth(int p) const { return p == 0 ? width : width / 2; }
    unsigned planeHeight(int p) const { return p == 0 ? height : height / 2; }
};

inline I420 blank(unsigned width, unsigned height) {
    I420 p{width, height, {}};
    p.bytes.assign(std::size_t(width) * height + 2 * std::size_t(width / 2) * (height / 2), 0);
    return p;
}

inline std::uint8_t byte(double v) { return std::uint8_t(std::clamp(std::lround(v * 255), 0L, 255L)); }

// Y, U, V in [0, 1] (limited range, U and V centred on one half) for an RGB colour in [0, 1],
// the inverse of the view's equations.
inline std::array<double, 3> yuvOf(double r, double g, double b) {
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    return {(16 + 219 * y) / 255, 0.5 + 224.0 / 255 * (b - y) / 1.772, 0.5 + 224.0 / 255 * (r - y) / 1.402};
}

// The eight 75% colour bars (white, yellow, cyan, green, magenta, red, blue, black) over the top
// three quarters, a grey ramp from black to white below.
inline const std::array<std::array<double, 3>, 8>& barColours() {
    static const std::array<std::array<double, 3>, 8> bars{{{.75, .75, .75},
                                                            {.75, .75, 0},
                                                            {0, .75, .75},
                                                            {0, .75, 0},
                                                            {.75, 0, .75},
                                                            {.75, 0, 0},
                                                            {0, 0, .75},
                                                            {0, 0, 0}}};
    return bars;
}

inline I420 colourBars(unsigned width, unsigned height) {
    I420 p = blank(width, height);
    const unsigned barsEnd = height * 3 / 4;
    auto* y = p.bytes.data();
    for (unsigned row = 0; row < height; ++row)
        for (unsigned x = 0; x < width; ++x) {
            const auto& c = barColours()[x * 8 / width];
            y[row * width + x] = row < barsEnd ? byte(yuvOf(c[0], c[1], c[2])[0]) : byte(yuvOf(0, 0, 0)[0] + 219.0 / 255 * x / (width - 1));
        }
    for (int plane = 1; plane < 3; ++plane) {
        auto* c = const_cast<std::uint8_t*>(p.plane(plane));
        const unsigned cw = p.planeWidth(plane), ch = p.planeHeight(plane);
        for (unsigned row = 0; row < ch; ++row)
            for (unsigned x = 0; x < cw; ++x) {
                const auto& bar = barColours()[x * 2 * 8 / width];
                c[row * cw + x] = row * 2 < barsEnd ? byte(yuvOf(bar[0], bar[1], bar[2])[plane]) : 128;
            }
    }
    return p;
}

// Every byte from a fixed pseudo-random sequence: a wrong plane offset or row stride shows.
inline I420 noise(unsigned width, unsigned height, std::uint32_t seed) {
    I420 p = blank(width, height);
    for (auto& b : p.bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = std::uint8_t(seed >> 24);
    }
    return p;
}

// A linear-filtered, edge-clamped sample of a plane at texture coordinates (s, t).
inline double sample(const I420& p, int plane, double s, double t) {
    const int w = int(p.planeWidth(plane)), h = int(p.planeHeight(plane));
    const std::uint8_t* d = p.plane(plane);
    const double u = s * w - 0.5, v = t * h - 0.5;
    const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
    const double a = u - x0, b = v - y0;
    auto at = [&](int x, int y) { return d[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)] / 255.0; };
    return (1 - b) * ((1 - a) * at(x0, y0) + a * at(x0 + 1, y0)) + b * ((1 - a) * at(x0, y0 + 1) + a * at(x0 + 1, y0 + 1));
}

// RGB (0-255, not rounded) the view draws at viewport pixel (x, y), rows counted from the top,
// for a viewport of vw × vh pixels.
inline std::array<double, 3> expectedPixel(const I420& p, int vw, int vh, int x, int y) {
    const double s = (x + 0.5) / vw, t = (y + 0.5) / vh;
    const double Y = (sample(p, 0, s, t) - 16.0 / 255) * 255 / 219;
    const double U = (sample(p, 1, s, t) - 0.5) * 255 / 224, V = (sample(p, 2, s, t) - 0.5) * 255 / 224;
    const double rgb[3] = {Y + 1.402 * V, Y - 0.344136 * U - 0.714136 * V, Y + 1.772 * U};
    return {std::clamp(rgb[0], 0.0, 1.0) * 255, std::clamp(rgb[1], 0.0, 1.0) * 255, std::clamp(rgb[2], 0.0, 1.0) * 255};
}

}  // namespace videoview_test
