// Every scene the app registers, drawn to a PNG as the screen shows it: each picture has the
// screen's size and is not one flat colour (an empty or zero-size screen would be).
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/ui/SceneRegistry.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/testing/Driver.h"
#include "shell/ShellScenes.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

// The share of pixels that differ from the top-left one.
double nonUniformShare(const std::string& path, int expectWidth, int expectHeight) {
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    double share = -1;
    if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS) {
        const int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
        EXPECT_EQ(w, expectWidth);
        EXPECT_EQ(h, expectHeight);
        const int stride = cairo_image_surface_get_stride(png);
        const unsigned char* data = cairo_image_surface_get_data(png);
        const auto first = *reinterpret_cast<const std::uint32_t*>(data);
        long differ = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (reinterpret_cast<const std::uint32_t*>(data + y * stride)[x] != first) ++differ;
        share = double(differ) / (double(w) * h);
    }
    cairo_surface_destroy(png);
    return share;
}

}  // namespace

TEST(SceneSnapshots, EveryRegisteredSceneDrawsAPictureThatIsNotUniform) {
    App app({.scenes = app::registerAllScenes});
    const auto scenes = SceneRegistry::shared().scenes();
    ASSERT_FALSE(scenes.empty());
    for (const auto& [storyboard, identifier] : scenes) {
        SCOPED_TRACE(storyboard + "/" + identifier);
        Driver drv(app);
        drv.setRoot(UIStoryboard::storyboardWithName(storyboard)->instantiateViewControllerWithIdentifier(identifier));
        ASSERT_TRUE(drv.rootViewController());
        ASSERT_TRUE(drv.snapshot(storyboard + "-" + identifier));
        EXPECT_GT(nonUniformShare(drv.snapshots().back(), 640, 1136), 0.01);
    }
}
