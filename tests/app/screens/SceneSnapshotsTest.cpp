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
#include "support/PngReference.h"
#include "shell/ShellScenes.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

namespace fs = std::filesystem;

fs::path referenceDir() { return fs::path(__FILE__).parent_path() / "reference"; }

}  // namespace

TEST(SceneSnapshots, EveryRegisteredSceneLooksLikeItsReferencePicture) {
    App app({.scenes = app::registerAllScenes});
    const auto scenes = SceneRegistry::shared().scenes();
    ASSERT_FALSE(scenes.empty());
    const fs::path artefacts = fs::current_path() / "artefacts" / "scene_snapshots";
    fs::create_directories(artefacts);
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
        // Not blank: the sparsest scene (the payment choice, three lines of text) covers 0.87%.
        EXPECT_GT(pixels.nonUniformShare, 0.005);

        EXPECT_TRUE(kqtest::looksLikeReference(actual, referenceDir()));
    }
}
