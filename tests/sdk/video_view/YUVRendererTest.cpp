// The drawing itself: I420 pictures drawn off screen and read back, against the CPU reference
// of Pictures.h.
//
// Tolerance: the drawable is RGB565 as on the phone, so a channel read back holds 5 bits (red,
// blue) or 6 (green). A driver that rounds to them is at most 4.1 and 2.0 levels off; Mesa's
// software renderer rounds to 8 bits first and then drops the low bits, up to 7 and 3 levels
// off. The shader's arithmetic and the 8-bit filter weights add up to 1.25 levels per plane,
// which the limited-range conversion multiplies by at most 2.76 (red: 1.164 + 1.596), 2.37
// (green) and 3.18 (blue: 1.164 + 2.017) — 10.5, 6.0 and 11.0: 11, 6 and 11 are allowed for any
// one pixel. Over a
// whole picture a 5-bit channel is on average a quarter step (2.05 levels) off when rounded and
// up to half a step (4.1) when the low bits are dropped, a 6-bit one 1.0 and 2.0: a mean of 4.5,
// 2.5 and 4.5 is allowed, which a systematic fault (half a texel off, a wrong coefficient or
// plane) exceeds many times over on the noise pictures.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Pictures.h"
#include "voice/video/YUVRenderer.h"

using namespace videoview_test;
using video::RenderedPicture;
using video::YUVRenderer;

namespace {

constexpr double kTolerance[3] = {11, 6, 11};
constexpr double kMeanTolerance[3] = {4.5, 2.5, 4.5};

// Every pixel inside the one-pixel border against the reference, and the border black.
::testing::AssertionResult drawsLikeReference(const I420& picture, const RenderedPicture& drawn) {
    const int vw = drawn.width - 2, vh = drawn.height - 2;
    if (vw < 1 || vh < 1 || drawn.rgba.size() != std::size_t(drawn.width) * drawn.height * 4)
        return ::testing::AssertionFailure() << "drawing of " << drawn.width << "x" << drawn.height;
    double worst[3] = {0, 0, 0}, sum[3] = {0, 0, 0};
    int worstAt[3][2] = {};
    for (int y = 0; y < drawn.height; ++y)
        for (int x = 0; x < drawn.width; ++x) {
            const std::uint8_t* px = drawn.rgba.data() + (std::size_t(y) * drawn.width + x) * 4;
            const bool border = x == 0 || y == 0 || x == drawn.width - 1 || y == drawn.height - 1;
            if (border) {
                if (px[0] || px[1] || px[2])
                    return ::testing::AssertionFailure() << "border pixel (" << x << ", " << y << ") is not black";
                continue;
            }
            const auto want = expectedPixel(picture, vw, vh, x - 1, y - 1);
            for (int c = 0; c < 3; ++c) {
                const double d = std::fabs(px[c] - want[c]);
                sum[c] += d;
                if (d > worst[c]) {
                    worst[c] = d;
                    worstAt[c][0] = x;
                    worstAt[c][1] = y;
                }
            }
        }
    double mean[3];
    for (int c = 0; c < 3; ++c) {
        mean[c] = sum[c] / (double(vw) * vh);
        if (worst[c] > kTolerance[c])
            return ::testing::AssertionFailure() << "channel " << "RGB"[c] << " off by " << worst[c] << " at ("
                                                 << worstAt[c][0] << ", " << worstAt[c][1] << ")";
        if (mean[c] > kMeanTolerance[c])
            return ::testing::AssertionFailure() << "channel " << "RGB"[c] << " off by " << mean[c] << " on average";
    }
    return ::testing::AssertionSuccess() << "worst R " << worst[0] << " G " << worst[1] << " B " << worst[2]
                                         << ", mean " << mean[0] << " " << mean[1] << " " << mean[2];
}

std::unique_ptr<YUVRenderer> makeRenderer() {
    std::string error;
    auto renderer = YUVRenderer::create(&error);
    EXPECT_TRUE(renderer) << error;
    return renderer;
}

}  // namespace

// One renderer through the whole table, so each row also changes the picture size, the
// drawable size or both.
TEST(YUVRenderer, DrawsPicturesLikeTheReferenceAcrossSizes) {
    auto renderer = makeRenderer();
    ASSERT_TRUE(renderer);
    struct Case {
        const char* name;
        I420 picture;
        int drawableW, drawableH;
    };
    const Case cases[] = {
        {"bars one to one", colourBars(320, 240), 322, 242},
        {"noise one to one", noise(176, 144, 1), 178, 146},
        {"bars at twice the size", colourBars(160, 120), 322, 242},
        {"noise stretched unevenly", noise(64, 48, 2), 203, 97},
        {"odd sized noise", noise(175, 143, 3), 177, 145},
        {"odd sized bars shrunk", colourBars(351, 289), 180, 150},
        {"smallest picture", noise(2, 2, 4), 10, 10},
        {"bars again one to one", colourBars(320, 240), 322, 242},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(renderer->resize(c.drawableW, c.drawableH));
        RenderedPicture drawn;
        ASSERT_TRUE(renderer->draw(c.picture.bytes.data(), c.picture.width, c.picture.height, &drawn));
        ASSERT_EQ(drawn.width, c.drawableW);
        ASSERT_EQ(drawn.height, c.drawableH);
        EXPECT_TRUE(drawsLikeReference(c.picture, drawn));
    }
}

// The colour bars come out as the colours they were made from.
TEST(YUVRenderer, BarsKeepTheirColours) {
    auto renderer = makeRenderer();
    ASSERT_TRUE(renderer);
    const I420 bars = colourBars(320, 240);
    ASSERT_TRUE(renderer->resize(322, 242));
    RenderedPicture drawn;
    ASSERT_TRUE(renderer->draw(bars.bytes.data(), 320, 240, &drawn));
    for (int bar = 0; bar < 8; ++bar) {
        const int x = 1 + bar * 40 + 20, y = 1 + 90;
        const std::uint8_t* px = drawn.rgba.data() + (std::size_t(y) * drawn.width + x) * 4;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(px[c], barColours()[bar][c] * 255, 10) << "bar " << bar << " channel " << "RGB"[c];
    }
}

// Decoders and cameras give limited-range BT.601 (Y 16-235, U and V 16-240): its black, white
// and greys fill 0-255, and a saturated red has no green or blue.
TEST(YUVRenderer, LimitedRangeLevelsFillTheFullRange) {
    auto renderer = makeRenderer();
    ASSERT_TRUE(renderer);
    const struct {
        const char* what;
        std::uint8_t y, u, v;
        double rgb[3];
    } cases[] = {{"black", 16, 128, 128, {0, 0, 0}},
                 {"white", 235, 128, 128, {255, 255, 255}},
                 {"mid grey", 126, 128, 128, {128, 128, 128}},
                 {"below black", 0, 128, 128, {0, 0, 0}},
                 {"above white", 255, 128, 128, {255, 255, 255}},
                 {"red", 81, 90, 240, {255, 0, 0}}};
    ASSERT_TRUE(renderer->resize(18, 18));
    for (const auto& c : cases) {
        I420 flat = blank(16, 16);
        std::fill(flat.bytes.begin(), flat.bytes.begin() + 256, c.y);
        std::fill(flat.bytes.begin() + 256, flat.bytes.begin() + 256 + 64, c.u);
        std::fill(flat.bytes.begin() + 256 + 64, flat.bytes.end(), c.v);
        RenderedPicture drawn;
        ASSERT_TRUE(renderer->draw(flat.bytes.data(), 16, 16, &drawn)) << c.what;
        const std::uint8_t* px = drawn.rgba.data() + (std::size_t(9) * drawn.width + 9) * 4;
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(px[ch], c.rgb[ch], kTolerance[ch]) << c.what << " channel " << "RGB"[ch];
        EXPECT_TRUE(drawsLikeReference(flat, drawn)) << c.what;
    }
}

TEST(YUVRenderer, RefusesWhatItCannotDraw) {
    auto renderer = makeRenderer();
    ASSERT_TRUE(renderer);
    const I420 picture = noise(64, 64, 5);
    RenderedPicture drawn;
    // No drawable yet.
    EXPECT_FALSE(renderer->draw(picture.bytes.data(), 64, 64, &drawn));
    EXPECT_FALSE(renderer->clear(&drawn));
    ASSERT_TRUE(renderer->resize(66, 66));
    struct Case {
        const std::uint8_t* data;
        unsigned width, height;
    };
    const std::vector<std::uint8_t> big(YUVRenderer::pictureBytes(4097, 2));
    const Case refused[] = {
        {nullptr, 64, 64}, {picture.bytes.data(), 0, 0},  {picture.bytes.data(), 1, 64},
        {picture.bytes.data(), 64, 1}, {big.data(), 4097, 2}, {big.data(), 2, 4097},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(renderer->draw(c.data, c.width, c.height, &drawn)) << c.width << "x" << c.height;
        if (c.data) {
            EXPECT_FALSE(renderer->setVideoSize(c.width, c.height)) << c.width << "x" << c.height;
        }
    }
    // Drawables with no pixel inside the border, or larger than the renderer allows.
    for (const auto& size : {std::array{2, 2}, {0, 10}, {10, 2}, {-5, 10}, {1 << 20, 10}}) {
        EXPECT_FALSE(renderer->resize(size[0], size[1])) << size[0] << "x" << size[1];
        EXPECT_FALSE(renderer->draw(picture.bytes.data(), 64, 64, &drawn));
    }
    // And it draws again once it has a drawable.
    ASSERT_TRUE(renderer->resize(66, 66));
    EXPECT_TRUE(renderer->draw(picture.bytes.data(), 64, 64, &drawn));
    EXPECT_TRUE(drawsLikeReference(picture, drawn));
}

// A size set before the first picture: the textures hold zeros (black luma, chroma at its most
// negative) until the picture replaces them without a redefinition.
TEST(YUVRenderer, SizeSetBeforeThePictureThenClearedToBlack) {
    auto renderer = makeRenderer();
    ASSERT_TRUE(renderer);
    ASSERT_TRUE(renderer->resize(34, 26));
    ASSERT_TRUE(renderer->setVideoSize(32, 24));
    const I420 picture = colourBars(32, 24);
    RenderedPicture drawn;
    ASSERT_TRUE(renderer->draw(picture.bytes.data(), 32, 24, &drawn));
    EXPECT_TRUE(drawsLikeReference(picture, drawn));
    ASSERT_TRUE(renderer->clear(&drawn));
    ASSERT_EQ(drawn.rgba.size(), std::size_t(34 * 26 * 4));
    for (std::size_t i = 0; i < drawn.rgba.size(); i += 4)
        ASSERT_EQ(drawn.rgba[i] | drawn.rgba[i + 1] | drawn.rgba[i + 2], 0) << "pixel " << i / 4;
}

TEST(YUVRenderer, ShaderThatFailsReportsTheError) {
    const auto& good = YUVRenderer::shaderSources();
    struct Case {
        const char* name;
        YUVRenderer::Sources sources;
        const char* reason;
    };
    const Case cases[] = {
        {"fragment syntax", {good.vertex, "void main(void) { gl_FragColor = vec4(1.0) }\n"},
         "the fragment shader does not compile"},
        {"vertex type", {"attribute vec4 position;\nvoid main(void) { gl_Position = position.xy; }\n", good.fragment},
         "the vertex shader does not compile"},
        {"empty fragment", {good.vertex, ""}, "the fragment shader does not compile"},
        {"varying that the vertex shader does not write",
         {good.vertex, "varying mediump vec3 Missing;\nvoid main(void) { gl_FragColor = vec4(Missing, 1.0); }\n"},
         "the shader program does not link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(YUVRenderer::create(c.sources, &error));
        EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
    }
    // A failure leaves nothing behind: the next renderer sets up and draws.
    auto renderer = makeRenderer();
    ASSERT_TRUE(renderer);
    ASSERT_TRUE(renderer->resize(10, 10));
    const I420 picture = noise(8, 8, 6);
    RenderedPicture drawn;
    ASSERT_TRUE(renderer->draw(picture.bytes.data(), 8, 8, &drawn));
    EXPECT_TRUE(drawsLikeReference(picture, drawn));
}
