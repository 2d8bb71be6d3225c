// Checking a picture a test drew against its reviewed reference PNG within a tolerance: a
// channel may differ by 8 levels, and at most 0.2% of the pixels may differ more. A mismatch
// writes a picture of the differences (red) beside the drawn one and says where. With
// KQ_UPDATE_REFERENCES=1 the drawn picture is written over the reference instead (after a
// reviewed change). Header-only: suites that include it link Cairo themselves.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kqtest {

constexpr int kPngChannelTolerance = 8;
constexpr double kPngPixelShareTolerance = 0.002;

struct PngComparison {
    bool read = false;
    bool sameSize = false;
    double differingShare = 1;
};

// Compares two PNGs pixel by pixel; with differences, writes the picture of them to `diffPath`.
inline PngComparison comparePngs(const std::string& actualPath, const std::string& referencePath,
                                 const std::string& diffPath) {
    PngComparison out;
    cairo_surface_t* a = cairo_image_surface_create_from_png(actualPath.c_str());
    cairo_surface_t* b = cairo_image_surface_create_from_png(referencePath.c_str());
    if (cairo_surface_status(a) == CAIRO_STATUS_SUCCESS && cairo_surface_status(b) == CAIRO_STATUS_SUCCESS) {
        out.read = true;
        const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
        out.sameSize = w == cairo_image_surface_get_width(b) && h == cairo_image_surface_get_height(b);
        if (out.sameSize) {
            cairo_surface_t* diff = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
            const int sa = cairo_image_surface_get_stride(a), sb = cairo_image_surface_get_stride(b),
                      sd = cairo_image_surface_get_stride(diff);
            const unsigned char *pa = cairo_image_surface_get_data(a), *pb = cairo_image_surface_get_data(b);
            unsigned char* pd = cairo_image_surface_get_data(diff);
            long differ = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const auto va = reinterpret_cast<const std::uint32_t*>(pa + y * sa)[x];
                    const auto vb = reinterpret_cast<const std::uint32_t*>(pb + y * sb)[x];
                    bool same = true;
                    for (int shift : {0, 8, 16, 24})
                        if (std::abs(int(va >> shift & 0xFF) - int(vb >> shift & 0xFF)) > kPngChannelTolerance)
                            same = false;
                    if (!same) ++differ;
                    reinterpret_cast<std::uint32_t*>(pd + y * sd)[x] = same ? (va >> 2 & 0x3F3F3F) : 0xFF0000;
                }
            cairo_surface_mark_dirty(diff);
            out.differingShare = w > 0 && h > 0 ? double(differ) / (double(w) * h) : 0;
            if (differ > 0) cairo_surface_write_to_png(diff, diffPath.c_str());
            cairo_surface_destroy(diff);
        }
    }
    cairo_surface_destroy(a);
    cairo_surface_destroy(b);
    return out;
}

// The drawn picture `actual` against `referenceDir`/<its file name>.
inline ::testing::AssertionResult looksLikeReference(const std::filesystem::path& actual,
                                                     const std::filesystem::path& referenceDir) {
    namespace fs = std::filesystem;
    const fs::path reference = referenceDir / actual.filename();
    if (const char* update = std::getenv("KQ_UPDATE_REFERENCES"); update && std::string(update) == "1") {
        std::error_code ec;
        fs::create_directories(referenceDir, ec);
        fs::copy_file(actual, reference, fs::copy_options::overwrite_existing, ec);
        if (ec) return ::testing::AssertionFailure() << "cannot write " << reference << ": " << ec.message();
        return ::testing::AssertionSuccess();
    }
    if (!fs::exists(reference))
        return ::testing::AssertionFailure() << "no reference picture " << reference << " (review " << actual
                                             << ", then run with KQ_UPDATE_REFERENCES=1)";
    const fs::path diff = actual.parent_path() / (actual.stem().string() + "-diff.png");
    const auto result = comparePngs(actual.string(), reference.string(), diff.string());
    if (!result.read) return ::testing::AssertionFailure() << "cannot read " << actual << " or " << reference;
    if (!result.sameSize) return ::testing::AssertionFailure() << actual << " and " << reference << " differ in size";
    if (result.differingShare > kPngPixelShareTolerance)
        return ::testing::AssertionFailure() << result.differingShare * 100 << "% of the pixels differ from "
                                             << reference << ": see " << actual << " and the differences in red in "
                                             << diff;
    return ::testing::AssertionSuccess();
}

}  // namespace kqtest
