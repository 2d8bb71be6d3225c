// The view as the call uses it: pictures drawn from another thread (the video engine's render
// thread) reach the layer's contents on the main queue and the UI layer's pictures; the window,
// layout and size rules; the capture presets.
#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "Pictures.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/render/Render.h"
#include "support/PngReference.h"
#include "support/TempHome.h"
#include "voice/video/OpenGLView20.h"

using namespace videoview_test;
using namespace std::chrono_literals;
using video::OpenGLView20;

namespace {

// Upper limit on the time waitShown drives the main run loop before it gives up.
constexpr auto kWait = 10s;

struct RGB {
    int r, g, b;
};

// Reads one pixel of a 32-bit cairo image surface as 0-255 channels. The word is native-endian
// with red in bits 16-23, so 0xFFBF8000 gives {191, 128, 0}. The caller keeps x and y inside the
// surface; nothing here checks them.
RGB pixelOf(cairo_surface_t* surface, int x, int y) {
    cairo_surface_flush(surface);
    // The stride counts bytes, so the row offset is applied to the byte pointer before the cast to
    // 32-bit pixels.
    const auto* row = cairo_image_surface_get_data(surface) + std::size_t(y) * cairo_image_surface_get_stride(surface);
    const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    return {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
}

// The wanted colour is in 0-1 and is scaled to 0-255. A 0.75 channel becomes 191.25, so readings
// from 180 to 203 pass.
void expectColour(RGB got, const std::array<double, 3>& want, const std::string& where) {
    EXPECT_NEAR(got.r, want[0] * 255, 12) << where;
    EXPECT_NEAR(got.g, want[1] * 255, 12) << where;
    EXPECT_NEAR(got.b, want[2] * 255, 12) << where;
}

class VideoView : public kqtest::TempHomeTest {
protected:
    void SetUp() override {
        window_ = ui::UIWindow::initWithFrame(ui::CGRectMake(0, 0, 320, 568));
        window_->setBackgroundColor(ui::UIColor::whiteColor());
        window_->makeKeyAndVisible();
    }
    void TearDown() override { window_->setHidden(true); }

    // A view that cannot be created records a failure and comes back null, which is why callers
    // assert on the result before using it. With inWindow false the view stays detached, the state
    // in which it ignores pictures.
    std::shared_ptr<OpenGLView20> makeView(ui::CGRect frame, bool inWindow = true) {
        std::string error;
        auto view = OpenGLView20::initWithFrame(frame, &error);
        EXPECT_TRUE(view) << error;
        if (view && inWindow) window_->addSubview(view);
        if (view) view->layoutIfNeeded();
        return view;
    }
    // As the video engine's render thread does.
    static void drawFromAnotherThread(OpenGLView20& view, const I420& picture) {
        // The join keeps the captured references valid for the thread's whole life and means the
        // draw call has returned. The result still reaches the layer later, when the main run loop
        // runs.
        std::thread([&] { view.displayYUV420pData(picture.bytes.data(), picture.width, picture.height); }).join();
    }
    // Call this from the test's own thread, since it drives the main run loop that delivers the
    // hand-over. The count is a running total for the view, not the number since the last wait, so
    // a second picture is awaited with 2.
    static bool waitShown(const OpenGLView20& view, std::uint64_t count) {
        return platform::RunLoop::main().runUntil([&] { return view.picturesShown() >= count; }, kWait);
    }
    // The surface is borrowed from the layer's image: don't destroy it, and fetch it again after a
    // later picture. It is null while the layer has no contents.
    static cairo_surface_t* contents(const OpenGLView20& view) {
        const auto& image = view.layer()->contents;
        return image ? image->surface() : nullptr;
    }

    std::shared_ptr<ui::UIWindow> window_;
};

}  // namespace

TEST_F(VideoView, PresetChoosesTheCaptureSize) {
    auto view = makeView(ui::CGRectMake(0, 0, 100, 100), false);
    ASSERT_TRUE(view);
    struct Case {
        std::string set;
        const char* reads;
        int width, height;
    };
    // One view goes through the rows in order. The unsupported preset follows 352x288 on purpose
    // of the check: it has to switch the view back to 640x480, not leave the previous choice in
    // place.
    const Case cases[] = {
        {"", platform::AVCaptureSessionPreset640x480, 640, 480},
        {platform::AVCaptureSessionPreset352x288, platform::AVCaptureSessionPreset352x288, 352, 288},
        {"AVCaptureSessionPresetHigh", platform::AVCaptureSessionPreset640x480, 640, 480},
        {platform::AVCaptureSessionPreset640x480, platform::AVCaptureSessionPreset640x480, 640, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        view->setSessionPreset(c.set);
        EXPECT_EQ(view->sessionPreset(), c.reads);
        const platform::Value expected = {{"PixelFormatType", 0x34323076}, {"Width", c.width}, {"Height", c.height}};
        EXPECT_EQ(view->outputSettings(), expected);
    }
    // One fifteenth of a second as the shortest frame duration caps capture at 15 frames per
    // second.
    EXPECT_EQ(view->videoMinFrameDuration(), platform::CMTimeMake(1, 15));
    EXPECT_DOUBLE_EQ(view->videoMinFrameDuration().seconds(), 1.0 / 15);
}

// A 320x240 picture in a view of 161x121 points at scale 2: the drawable is 322x242 pixels and
// the picture fills it one to one inside the one-pixel border.
TEST_F(VideoView, PictureFromTheRenderThreadReachesTheLayerAndTheWindowsPicture) {
    auto view = makeView(ui::CGRectMake(79, 100, 161, 121));
    ASSERT_TRUE(view);
    ASSERT_EQ(view->screenScale(), 2);
    const I420 bars = colourBars(320, 240);
    drawFromAnotherThread(*view, bars);
    ASSERT_TRUE(waitShown(*view, 1));
    EXPECT_EQ(view->videoWidth(), 320u);
    EXPECT_EQ(view->videoHeight(), 240u);

    cairo_surface_t* drawn = contents(*view);
    ASSERT_TRUE(drawn);
    ASSERT_EQ(cairo_image_surface_get_width(drawn), 322);
    ASSERT_EQ(cairo_image_surface_get_height(drawn), 242);
    // The image reports its size in points: 322 pixels at scale 2 are 161.
    EXPECT_EQ(view->layer()->contents->size().width, 161);
    for (int bar = 0; bar < 8; ++bar) {
        // Each bar is 40 pixels wide and is read at its middle, past the border column: bar 3 at x
        // = 1 + 120 + 20 = 141. Row 91 is picture row 90, well inside the bars, which end at row
        // 180.
        expectColour(pixelOf(drawn, 1 + bar * 40 + 20, 91), barColours()[bar], "layer, bar " + std::to_string(bar));
        const RGB edge = pixelOf(drawn, 1 + bar * 40 + 20, 0);
        EXPECT_EQ(edge.r + edge.g + edge.b, 0) << "border above bar " << bar;
    }

    const std::string path = homePath() + "/video-view-bars.png";
    ASSERT_TRUE(ui::render::writePNG(window_, path, 2));
    cairo_surface_t* screen = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(screen), CAIRO_STATUS_SUCCESS);
    // The same points in window pixels: the view's origin (79, 100) lies at (158, 200) at scale 2,
    // so bar 0 is read at (179, 291).
    for (int bar = 0; bar < 8; ++bar)
        expectColour(pixelOf(screen, 158 + 1 + bar * 40 + 20, 200 + 91), barColours()[bar],
                     "window, bar " + std::to_string(bar));
    // Pixel (100, 100) is left of and above the view, so it shows the window's white background.
    expectColour(pixelOf(screen, 100, 100), {1, 1, 1}, "window ground");
    // This surface was created here from the PNG, so unlike the layer's it must be destroyed here.
    cairo_surface_destroy(screen);
    EXPECT_TRUE(kqtest::looksLikeReference(path, std::filesystem::path(__FILE__).parent_path() / "reference"));
}

TEST_F(VideoView, PicturesAreIgnoredOutsideAWindow) {
    auto view = makeView(ui::CGRectMake(0, 0, 33, 25), false);
    ASSERT_TRUE(view);
    const I420 picture = colourBars(64, 48);
    drawFromAnotherThread(*view, picture);
    // Clearing is ignored without a window as well; otherwise the count of drawn pictures below
    // would not be zero.
    view->clearFrame();
    EXPECT_EQ(view->picturesDrawn(), 0u);
    EXPECT_EQ(view->videoWidth(), 0u);

    window_->addSubview(view);
    drawFromAnotherThread(*view, picture);
    ASSERT_TRUE(waitShown(*view, 1));
    EXPECT_EQ(view->videoWidth(), 64u);

    view->removeFromSuperview();
    // The picture has a different size from the last accepted one, so accepting it would show in
    // the width as well as in the count.
    drawFromAnotherThread(*view, colourBars(32, 24));
    EXPECT_EQ(view->picturesDrawn(), 1u);
    EXPECT_EQ(view->videoWidth(), 64u);
}

// A layout change rebuilds the drawable at the new size; the picture still fills it inside the
// one-pixel border.
TEST_F(VideoView, LayoutChangeRebuildsTheDrawable) {
    auto view = makeView(ui::CGRectMake(0, 0, 161, 121));
    ASSERT_TRUE(view);
    const I420 bars = colourBars(320, 240);
    drawFromAnotherThread(*view, bars);
    ASSERT_TRUE(waitShown(*view, 1));
    ASSERT_EQ(cairo_image_surface_get_width(contents(*view)), 322);

    // At scale 2 this frame gives an 82x62 drawable, leaving 80x60 pixels inside the border.
    view->setFrame(ui::CGRectMake(0, 0, 41, 31));
    view->layoutIfNeeded();
    drawFromAnotherThread(*view, bars);
    ASSERT_TRUE(waitShown(*view, 2));
    cairo_surface_t* drawn = contents(*view);
    ASSERT_EQ(cairo_image_surface_get_width(drawn), 82);
    ASSERT_EQ(cairo_image_surface_get_height(drawn), 62);
    // Columns 1..80 show the picture's 320 columns: bar k over 10 columns from 1 + 10k.
    for (int bar = 0; bar < 8; ++bar)
        expectColour(pixelOf(drawn, 1 + bar * 10 + 5, 20), barColours()[bar], "bar " + std::to_string(bar));
    for (int y : {0, 61}) {
        const RGB edge = pixelOf(drawn, 6, y);
        EXPECT_EQ(edge.r + edge.g + edge.b, 0) << "row " << y;
    }
    for (int x : {0, 81}) {
        const RGB edge = pixelOf(drawn, x, 20);
        EXPECT_EQ(edge.r + edge.g + edge.b, 0) << "column " << x;
    }
    // The bar's full level is about 191. The looser lower bound is enough to tell it from a black
    // border two pixels wide.
    const RGB inside = pixelOf(drawn, 1, 20);
    EXPECT_GT(inside.r, 150) << "the first column inside the border shows the white bar";
}

TEST_F(VideoView, SizeChangesOddSizesAndRefusedSizes) {
    auto view = makeView(ui::CGRectMake(0, 0, 90, 74));
    ASSERT_TRUE(view);
    // The first picture of each new size redefines the textures before it is drawn.
    std::uint64_t shown = 0;
    // Chroma planes take the integer half of each side: 175x143 has planes of 87x71, and 2x2 has
    // planes of a single sample. Returning to 176x144 checks growth after the smallest size.
    for (const auto& size : {std::array{176u, 144u}, {175u, 143u}, {2u, 2u}, {176u, 144u}}) {
        const I420 picture = colourBars(size[0], size[1]);
        drawFromAnotherThread(*view, picture);
        // Waiting after each draw matters: pictures drawn before the main queue runs share one
        // hand-over, and the shown count would then fall behind.
        ASSERT_TRUE(waitShown(*view, ++shown)) << size[0] << "x" << size[1];
        EXPECT_EQ(view->videoWidth(), size[0]);
        EXPECT_EQ(view->videoHeight(), size[1]);
    }
    // The decoder's size callback, from its own thread.
    std::thread([&] { view->setVideoSize(352, 288); }).join();
    EXPECT_EQ(view->videoWidth(), 352u);
    EXPECT_EQ(view->videoHeight(), 288u);
    // Sizes out of range change nothing and draw nothing.
    const I420 big = blank(5000, 2);
    // The buffer holds 10000 luma and 5000 chroma bytes, enough for the largest size listed, so
    // the refusals depend on the dimensions and not on a short buffer.
    for (const auto& size : {std::array{0u, 0u}, {1u, 288u}, {352u, 1u}, {5000u, 2u}}) {
        view->setVideoSize(size[0], size[1]);
        view->displayYUV420pData(big.bytes.data(), size[0], size[1]);
        EXPECT_EQ(view->videoWidth(), 352u) << size[0] << "x" << size[1];
        EXPECT_EQ(view->videoHeight(), 288u) << size[0] << "x" << size[1];
    }
    // Missing data is refused even though the size is valid and matches the current one.
    view->displayYUV420pData(nullptr, 352, 288);
    EXPECT_EQ(view->picturesDrawn(), shown);
}

TEST_F(VideoView, ClearFramePaintsBlack) {
    auto view = makeView(ui::CGRectMake(0, 0, 21, 17));
    ASSERT_TRUE(view);
    // The bars come first so that the black found later must come from the clear, which counts as
    // a shown picture of its own.
    drawFromAnotherThread(*view, colourBars(40, 32));
    ASSERT_TRUE(waitShown(*view, 1));
    std::thread([&] { view->clearFrame(); }).join();
    ASSERT_TRUE(waitShown(*view, 2));
    cairo_surface_t* drawn = contents(*view);
    ASSERT_TRUE(drawn);
    for (int y = 0; y < cairo_image_surface_get_height(drawn); ++y)
        for (int x = 0; x < cairo_image_surface_get_width(drawn); ++x) {
            const RGB p = pixelOf(drawn, x, y);
            ASSERT_EQ(p.r + p.g + p.b, 0) << x << ", " << y;
        }
}

// Pictures drawn faster than the main queue runs are not queued up: one hand-over at a time,
// and the layer ends with the latest picture.
TEST_F(VideoView, MainQueueGetsTheLatestPictureOnly) {
    auto view = makeView(ui::CGRectMake(0, 0, 21, 17));
    ASSERT_TRUE(view);
    constexpr int kPictures = 30;
    std::thread([&] {
        // The main run loop cannot run during these draws because the test is blocked in join.
        for (int i = 0; i < kPictures; ++i) {
            I420 picture = blank(40, 32);
            // Grey levels rising to white at the last picture; chroma neutral.
            std::fill_n(picture.bytes.begin(), 40 * 32, std::uint8_t(255 * (i + 1) / kPictures));
            std::fill(picture.bytes.begin() + 40 * 32, picture.bytes.end(), std::uint8_t(128));
            view->displayYUV420pData(picture.bytes.data(), 40, 32);
        }
    }).join();
    EXPECT_EQ(view->picturesDrawn(), std::uint64_t(kPictures));
    ASSERT_TRUE(waitShown(*view, 1));
    // One more turn of the loop lets a second hand-over run if one was queued, so a count still at
    // 1 shows that the 30 pictures shared one.
    platform::RunLoop::main().runOnce();
    EXPECT_EQ(view->picturesShown(), 1u);
    const RGB p = pixelOf(contents(*view), 10, 10);
    // The first picture has luma 255 / 30 = 8, below limited-range black, so a layer stuck on it
    // would read 0 here.
    EXPECT_GT(p.r, 245);
    EXPECT_GT(p.g, 245);
    EXPECT_GT(p.b, 245);
}

// The call manager reaches the view through its display interface: the preset, pictures from
// the render thread, the frame's height from any thread and a new width.
TEST_F(VideoView, TheCallManagersDisplayInterfaceDrawsAndFits) {
    auto view = makeView(ui::CGRectMake(10, 20, 160, 120));
    ASSERT_TRUE(view);
    KQVideoDisplay& display = *view;
    view->setSessionPreset(platform::AVCaptureSessionPreset352x288);
    EXPECT_EQ(display.sessionPreset(), platform::AVCaptureSessionPreset352x288);
    EXPECT_DOUBLE_EQ(display.frameHeight(), 120);

    const I420 bars = colourBars(320, 240);
    std::thread([&] { display.displayYUV420pData(bars.bytes.data(), 320, 240); }).join();
    ASSERT_TRUE(waitShown(*view, 1));
    ASSERT_TRUE(contents(*view));
    // The 160x120 view leaves 318x238 pixels inside the border, so a bar is just under 40 wide and
    // x = 21 is still near the middle of the first.
    expectColour(pixelOf(contents(*view), 1 + 20, 121), barColours()[0], "first bar");

    // A new width keeps the frame's origin and height; the picture's proportions do not alter
    // them.
    display.setFrameWidth(90);
    EXPECT_EQ(view->frame(), ui::CGRectMake(10, 20, 90, 120));
    EXPECT_DOUBLE_EQ(display.frameHeight(), 120);
}
