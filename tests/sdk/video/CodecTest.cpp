/*
 * Runs the x264 wrapper on 30 pictures of a generated two-second source and checks what its
 * callback receives. EncodeOne is called directly to check how units are grouped and how a codec
 * recovers from a failed open, while PutPicture and Start bring in the encode thread, whose
 * callback shares a counter with the waiting test. The bitrate test encodes no picture and only
 * steps the rate of fresh codecs. Pictures go in as 640x480 and come out as 480x640, so both
 * orders of the sides appear in the calls.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "VideoFixture.h"
#include "voice/videocodec/H264Rtp.h"
#include "voice/videocodec/X264Codec.h"

namespace {

using videotest::Picture;

struct Nal {
    std::vector<std::uint8_t> bytes;
    bool last;
};

// The source is generated once for the suite and its folder removed after the last test. The tests
// only read pictures_, so none depends on another having run first.
class X264CodecTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/x264codec-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        pictures_ = videotest::readPictures(videotest::makeSourceVideo(dir_, 2), 30);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
    static inline std::string dir_;
    static inline std::vector<Picture> pictures_;
};

// Units leave without start codes, only of types 1, 5, 7 and 8, with the flag on the last of
// each picture; the first picture is SPS, PPS and IDR slices, the SPS reads 480x640, and a
// key picture comes every 15.
TEST_F(X264CodecTest, HandsOnSlicesAndParameterSetsWithoutStartCodes) {
    ASSERT_EQ(pictures_.size(), 30u);
    // Starts with one open group, and the callback opens another after each unit flagged as last.
    // After 30 pictures there are 31 groups, the final one empty, which pop_back removes. A
    // missing or extra flag therefore shows up as a count other than 30.
    std::vector<std::vector<Nal>> perPicture(1);
    video::X264Codec codec(
        [&](const std::uint8_t* d, std::size_t n, bool last) {
            perPicture.back().push_back({std::vector<std::uint8_t>(d, d + n), last});
            if (last) perPicture.emplace_back();
        },
        480, 640, 400, "");
    ASSERT_TRUE(codec.opened()) << codec.error();
    for (const auto& p : pictures_) codec.EncodeOne(p.data(), p.size(), 640, 480);
    perPicture.pop_back();
    ASSERT_EQ(perPicture.size(), 30u);
    for (std::size_t i = 0; i < perPicture.size(); ++i) {
        const auto& units = perPicture[i];
        ASSERT_FALSE(units.empty());
        for (std::size_t k = 0; k < units.size(); ++k) {
            const auto& u = units[k].bytes;
            ASSERT_FALSE(u.empty());
            // Catches both start code forms: 00 00 01, and 00 00 00 as the beginning of the
            // four-byte one.
            EXPECT_FALSE(u.size() >= 3 && u[0] == 0 && u[1] == 0 && (u[2] == 1 || u[2] == 0)) << i;
            const int type = u[0] & 0x1F;
            EXPECT_TRUE(type == 1 || type == 5 || type == 7 || type == 8) << type;
            EXPECT_EQ(units[k].last, k + 1 == units.size());
        }
        // With 30 pictures the keys are i = 0 and i = 15; the others must start straight with a
        // type 1 slice.
        const bool key = i % 15 == 0;
        EXPECT_EQ(units[0].bytes[0] & 0x1F, key ? 7 : 1) << i;
        if (key) {
            EXPECT_EQ(units[0].bytes[0], 0x67);
            EXPECT_EQ(units[1].bytes[0], 0x68);
            EXPECT_EQ(units[2].bytes[0] & 0x1F, 5);
            int w = 0, h = 0;
            ASSERT_TRUE(video::h264_parse_sps(units[0].bytes.data(), units[0].bytes.size(), &w, &h));
            EXPECT_EQ(w, 480);
            EXPECT_EQ(h, 640);
        }
    }
}

// A short picture is dropped, never read past its end; a failed open is retried from the
// next picture's size, turned a quarter.
TEST_F(X264CodecTest, ShortPicturesAreDroppedAndAFailedOpenIsRetriedFromThePicture) {
    int units = 0;
    // The odd width 481 makes this open fail. The 640x480 picture below then gives the codec its
    // usable size, 480x640.
    video::X264Codec codec([&](const std::uint8_t*, std::size_t, bool) { ++units; }, 481, 640, 400, "");
    EXPECT_FALSE(codec.opened());
    EXPECT_FALSE(codec.error().empty());
    codec.EncodeOne(pictures_[0].data(), pictures_[0].size(), 640, 480);
    EXPECT_TRUE(codec.opened());
    EXPECT_EQ(codec.width(), 480);
    EXPECT_EQ(codec.height(), 640);
    EXPECT_GT(units, 0);
    units = 0;
    codec.EncodeOne(pictures_[1].data(), pictures_[1].size() - 1, 640, 480);
    EXPECT_EQ(units, 0);
}

// The encode thread takes queued pictures; a full pool refuses the rest.
TEST_F(X264CodecTest, TheEncodeThreadDrainsTheQueue) {
    std::mutex m;
    std::condition_variable cv;
    int pictures = 0;
    video::X264Codec codec(
        [&](const std::uint8_t*, std::size_t, bool last) {
            std::lock_guard<std::mutex> lock(m);
            if (last) ++pictures;
            cv.notify_all();
        },
        480, 640, 400, "");
    int queued = 0;
    // Nothing drains the queue before Start, so the number accepted is exact: 21 of the 25
    // offered, with four refused.
    for (int i = 0; i < 25; ++i) queued += codec.PutPicture(pictures_[i].data(), pictures_[i].size(), 640, 480);
    EXPECT_EQ(queued, 21);  // 20 pictures and the spare
    EXPECT_EQ(codec.PutPicture(pictures_[0].data(), pictures_[0].size() + 1, 640, 480), 0);
    codec.Start();
    std::unique_lock<std::mutex> lock(m);
    // A late encoder skips to the newest pictures: fewer than were queued are encoded.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return codec.queued() == 0 && pictures > 0; }));
    // The callback takes m on the encode thread, so holding it while Stop ends that thread could
    // block both.
    lock.unlock();
    codec.Stop();
    EXPECT_LE(pictures, 21);
    EXPECT_GE(pictures, 1);
}

// The expected rates fit a step up by half and a step down by a third, held within limits that
// depend on the picture size. At 480x640, 200 rises to 300, but 300 stops at 400 instead of 450;
// 400 falls to 266, but 120 stops at 100 instead of 80. A rate already past the limit it moves
// towards stays put, as 60 going down does there.
TEST_F(X264CodecTest, BitrateSteps) {
    const struct {
        int width, height, start;
        bool up;
        int expected;
    } cases[] = {
        {288, 352, 300, false, 200}, {288, 352, 300, true, 300}, {288, 352, 100, true, 150},
        {288, 352, 150, true, 200},  {288, 352, 60, false, 50},  {288, 352, 50, false, 50},
        {480, 640, 60, false, 60},   {480, 640, 300, true, 400}, {480, 640, 200, true, 300},
        {480, 640, 400, false, 266}, {480, 640, 120, false, 100}, {240, 320, 100, true, 150},
        {320, 240, 300, false, 200}, {640, 480, 100, true, 150}, {200, 200, 100, true, 100},
    };
    for (const auto& c : cases) {
        // A null callback is enough because no picture is encoded here.
        video::X264Codec codec(nullptr, c.width, c.height, c.start, "");
        codec.ChangeBitrate(c.up);
        EXPECT_EQ(codec.bitrate(), c.expected) << c.width << " " << c.start << (c.up ? " up" : " down");
        EXPECT_TRUE(codec.opened());
    }
}

}  // namespace
