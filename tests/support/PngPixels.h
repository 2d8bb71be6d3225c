// Reading back a PNG a test drew: its size and the share of pixels unlike the top-left one
// (0 for a uniform picture). Header-only: suites that include it link Cairo themselves.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

namespace kqtest {

struct PngPixels {
    bool read = false;
    int width = 0;
    int height = 0;
    double nonUniformShare = 0;
};

inline PngPixels readPngPixels(const std::string& path) {
    PngPixels out;
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS) {
        out.read = true;
        out.width = cairo_image_surface_get_width(png);
        out.height = cairo_image_surface_get_height(png);
        const int stride = cairo_image_surface_get_stride(png);
        const unsigned char* data = cairo_image_surface_get_data(png);
        const auto first = *reinterpret_cast<const std::uint32_t*>(data);
        long differ = 0;
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                if (reinterpret_cast<const std::uint32_t*>(data + y * stride)[x] != first) ++differ;
        out.nonUniformShare = double(differ) / (double(out.width) * out.height);
    }
    cairo_surface_destroy(png);
    return out;
}

}  // namespace kqtest
