// Every scene the app registers, drawn to a PNG as the screen shows it: each picture has the
// screen's size and is not one flat colour (an empty or zero-size screen would be).
#include <gtest/gtest.h>

#include <cstdint>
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

// The share of pixels that differ from the top-left one; -1 when the picture does not read.
double nonUniformShare(const std::string& path, int expectWidth, int expectHeight) {
    const auto pixels = kqtest::readPngPixels(path);
    if (!pixels.read) return -1;
    EXPECT_EQ(pixels.width, expectWidth);
    EXPECT_EQ(pixels.height, expectHeight);
    return pixels.nonUniformShare;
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
