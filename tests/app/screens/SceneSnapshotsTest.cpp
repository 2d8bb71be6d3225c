// Every scene the app registers, drawn to a PNG as the screen shows it and compared with its
// reviewed reference picture (tests/app/screens/reference/<storyboard>-<id>.png) within a
// tolerance: a channel may differ by 8 levels, and at most 0.2% of the pixels may differ more.
// A failure leaves the picture and a picture of the differences (red) in
// artefacts/scene_snapshots/ of the build folder and says where. After a reviewed change of a
// screen, KQ_UPDATE_REFERENCES=1 writes the new pictures over the references.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui/SceneRegistry.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/testing/Driver.h"
#include "support/PngPixels.h"
#include "shell/ShellScenes.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

namespace fs = std::filesystem;

constexpr int kChannelTolerance = 8;
constexpr double kPixelShareTolerance = 0.002;

fs::path referenceDir() { return fs::path(__FILE__).parent_path() / "reference"; }

struct Comparison {
    bool read = false;
    bool sameSize = false;
    double differingShare = 1;
};

// Compares two PNGs pixel by pixel; with differences, writes the picture of them.
Comparison compare(const std::string& actualPath, const std::string& referencePath, const std::string& diffPath) {
    Comparison out;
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
                        if (std::abs(int(va >> shift & 0xFF) - int(vb >> shift & 0xFF)) > kChannelTolerance) same = false;
                    if (!same) ++differ;
                    reinterpret_cast<std::uint32_t*>(pd + y * sd)[x] = same ? (va >> 2 & 0x3F3F3F) : 0xFF0000;
                }
            cairo_surface_mark_dirty(diff);
            out.differingShare = double(differ) / (double(w) * h);
            if (differ > 0) cairo_surface_write_to_png(diff, diffPath.c_str());
            cairo_surface_destroy(diff);
        }
    }
    cairo_surface_destroy(a);
    cairo_surface_destroy(b);
    return out;
}

}  // namespace

TEST(SceneSnapshots, EveryRegisteredSceneLooksLikeItsReferencePicture) {
    App app({.scenes = app::registerAllScenes});
    const auto scenes = SceneRegistry::shared().scenes();
    ASSERT_FALSE(scenes.empty());
    const fs::path artefacts = fs::current_path() / "artefacts" / "scene_snapshots";
    fs::create_directories(artefacts);
    const char* update = std::getenv("KQ_UPDATE_REFERENCES");
    for (const auto& [storyboard, identifier] : scenes) {
        const std::string name = storyboard + "-" + identifier;
        SCOPED_TRACE(name);
        Driver drv(app);
        drv.setSnapDir(artefacts.string());
        drv.setRoot(UIStoryboard::storyboardWithName(storyboard)->instantiateViewControllerWithIdentifier(identifier));
        ASSERT_TRUE(drv.rootViewController());
        ASSERT_TRUE(drv.snapshot(name));
        const std::string actual = drv.snapshots().back();
        const auto pixels = kqtest::readPngPixels(actual);
        ASSERT_TRUE(pixels.read);
        EXPECT_EQ(pixels.width, 640);
        EXPECT_EQ(pixels.height, 1136);
        EXPECT_GT(pixels.nonUniformShare, 0.01);

        const fs::path reference = referenceDir() / (name + ".png");
        if (update && std::string(update) == "1") {
            fs::create_directories(referenceDir());
            fs::copy_file(actual, reference, fs::copy_options::overwrite_existing);
            continue;
        }
        ASSERT_TRUE(fs::exists(reference)) << "no reference picture " << reference << " (review " << actual
                                           << ", then run with KQ_UPDATE_REFERENCES=1)";
        const std::string diff = (artefacts / (name + "-diff.png")).string();
        const auto result = compare(actual, reference.string(), diff);
        ASSERT_TRUE(result.read);
        ASSERT_TRUE(result.sameSize) << actual << " and " << reference << " differ in size";
        EXPECT_LE(result.differingShare, kPixelShareTolerance)
            << result.differingShare * 100 << "% of the pixels differ from " << reference << ": see " << actual
            << " and the differences in red in " << diff;
    }
}
