// The looping background video base on a bundle of the test's own: no settings, a missing
// video, playing once, and looping after an end, a pause or an interruption while shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "accounts/STLVideoFunctions.h"
#include "accounts/STLVideoViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/testing/Driver.h"

namespace {

namespace fs = std::filesystem;
using platform::Value;
using namespace ui;

// Puts the video screen on a simulated display with a bundle folder that each test fills itself,
// then checks when a player exists and when it starts again. A settings file names the video and
// the loop mode, so it must be written before show() builds the screen. Tests stop the player by
// hand and let drv.settle() run the pending work, after which the playback state tells whether the
// screen restarted it.
class VideoScreen : public ::testing::Test {
protected:
    VideoScreen() {
        bundle = fs::path(app.home()) / "bundle";
        fs::create_directories(bundle);
        platform::Bundle::setMainBundlePath(bundle.string());
    }
    // The bundle path is shared by the whole process, so it is reset for the tests that follow.
    ~VideoScreen() override { platform::Bundle::setMainBundlePath(""); }

    void writeSettings(const Value& values, bool withVideo = true) {
        ASSERT_TRUE(platform::PropertyList::writeFile((bundle / "C415F3F13BBD50B1-info.plist").string(), values));
        // The content is no real video; the tests need the file to exist and drive the playback
        // themselves.
        if (withVideo) std::ofstream(bundle / "welcome.mp4") << "video";
    }

    // A screen of the base class in a navigation controller, on screen.
    std::shared_ptr<STLVideoViewController> show() {
        auto screen = makeController<STLVideoViewController>();
        drv.setRoot(UINavigationController::initWithRootViewController(screen));
        return screen;
    }

    test::App app;
    test::Driver drv{app};
    fs::path bundle;
};

TEST_F(VideoScreen, WithoutSettingsOrVideoThereIsNoPlayer) {
    EXPECT_FALSE(STLVideoFunctions::getUrlInfo());
    EXPECT_FALSE(STLVideoFunctions::getLoopMode());
    auto plain = show();
    EXPECT_FALSE(plain->player());
    drv.setRoot(UIViewController::init());  // disappearing does nothing further
    EXPECT_FALSE(plain->player());

    // The settings name welcome.mov but no such file is written, so no player is made, while the
    // loop mode is still read from the settings.
    writeSettings(Value{{"Url", "welcome"}, {"Type", "mov"}, {"Mode Loop", true}}, false);
    auto missing = show();
    EXPECT_FALSE(missing->player());
    EXPECT_TRUE(missing->isLoop());
}

TEST_F(VideoScreen, PlaysBehindTheContentOnceWithoutLoop) {
    writeSettings(Value{{"Url", "welcome"}, {"Type", "mp4"}});
    auto screen = show();
    auto player = screen->player();
    ASSERT_TRUE(player);
    EXPECT_FALSE(screen->isLoop());
    EXPECT_EQ(player->contentURL(), "file://" + (bundle / "welcome.mp4").string());
    EXPECT_EQ(player->controlStyle(), MPMovieControlStyleNone);
    EXPECT_EQ(player->scalingMode(), MPMovieScalingModeAspectFill);
    EXPECT_EQ(screen->view()->subviews().front(), player->view());  // behind everything
    EXPECT_EQ(player->view()->frame(), screen->view()->frame());
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStatePlaying);
    player->endPlayback();
    // Gives a restart the chance to happen, so that the stopped state below shows there was none.
    drv.settle();
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStateStopped);
}

TEST_F(VideoScreen, LoopsAfterAnEndAPauseOrAnInterruptionWhileShown) {
    writeSettings(Value{{"Url", "welcome"}, {"Type", "mp4"}, {"Mode Loop", true}});
    auto screen = show();
    auto player = screen->player();
    ASSERT_TRUE(player);
    for (auto stop : {&MPMoviePlayerController::pause, &MPMoviePlayerController::interrupt}) {
        (player.get()->*stop)();
        // Checked before settling: the restart comes from later work on the loop, not from inside
        // pause or interrupt.
        EXPECT_NE(player->playbackState(), MPMoviePlaybackStatePlaying);
        drv.settle();
        EXPECT_EQ(player->playbackState(), MPMoviePlaybackStatePlaying);
    }
    // Changed on purpose, to show that the restart after an end also puts the hidden controls
    // back.
    player->setControlStyle(MPMovieControlStyleFullscreen);
    player->endPlayback();
    drv.settle();
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStatePlaying);
    EXPECT_EQ(player->controlStyle(), MPMovieControlStyleNone);

    // Another screen on top stops it for good; coming back plays it again.
    auto nav = drv.root<UINavigationController>();
    nav->pushViewController(UIViewController::init(), false);
    drv.settle();
    // The same settling restarted the player above; here it stays stopped, so looping depends on
    // the screen being shown.
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStateStopped);
    ASSERT_TRUE(drv.tapBack());
    drv.settle();
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStatePlaying);
    EXPECT_EQ(screen->player(), player);  // made once
}

}  // namespace
