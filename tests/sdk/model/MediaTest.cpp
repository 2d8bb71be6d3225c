// Image optimisation, image and video thumbnails, on real files made with the codecs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "ChatService/KQChatManager/types/KQChatImageOptions.h"
#include "ChatService/KQChatManager/types/KQChatVideo.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"
#include "Utility/Category/UIImage+Data.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"
#include "platform/media/UIImage.h"
#include "sdk/model/ModelFixtures.h"
#include <fstream>

using platform::CGSize;
using platform::UIImage;
namespace fs = std::filesystem;

namespace {

// Writes small pictures and clips with the real codecs, passes them through the chat objects and
// message bodies, and reads the resulting files back to compare pixel sizes. The scaling rule is
// tested first by itself, because the later thumbnail sizes follow from it. Images and videos use
// different boxes, 160 by 270 and 120 by 90. Input that cannot be decoded still gives objects, but
// with zero sizes, and the tests pin down what is left on disk in that case.
class MediaTest : public modeltest::ModelTest {};

TEST(FitRule, FactorForBox) {
    // The factor is the smaller of box width / image width and box height / image height, and at
    // most 1, so small pictures are not enlarged. For 480x640 in 120x90 that is min(0.25,
    // 0.140625) = 0.140625.
    struct Case {
        CGSize box, image;
        double factor;
    } cases[] = {
        {{120, 90}, {100, 50}, 1.0},  {{120, 90}, {240, 90}, 0.5},      {{120, 90}, {120, 180}, 0.5},
        {{120, 90}, {120, 90}, 1.0},  {{160, 270}, {320, 540}, 0.5},    {{160, 270}, {1000, 100}, 0.16f},
        {{120, 90}, {640, 480}, 0.1875}, {{120, 90}, {480, 640}, 0.140625},
    };
    for (const auto& c : cases) {
        // The expected 0.16f is a float widened to double, which differs from the double 0.16 by
        // more than this comparison allows. The ratio must therefore be computed in float; the
        // other factors are exact in both types.
        EXPECT_DOUBLE_EQ(UIImageData::_calculateInSampleSize(c.box, c.image), c.factor)
            << c.image.width << "x" << c.image.height << " in " << c.box.width << "x" << c.box.height;
    }
    EXPECT_EQ(KQMessage::_calculateThumbSize({100, 50}), (CGSize{100, 50}));
    // The message thumbnail uses the 120x90 box: 240x90 gets the factor 0.5 and becomes 120x45.
    EXPECT_EQ(KQMessage::_calculateThumbSize({240, 90}), (CGSize{120, 45}));
}

TEST_F(MediaTest, SaveImageScalesByQualityAndCapsTheArea) {
    struct Case {
        int w, h;
        double quality;
        int outW, outH;
    } cases[] = {
        {400, 300, 1.0, 400, 300},    // kept
        {400, 300, 0.0, 400, 300},    // 0 counts as 1
        {400, 300, 0.6, 240, 180},    // optimised: 60 %
        {5000, 4000, 1.0, 4293, 3435},  // area cap: f = sqrt(14745600 / 20000000)
    };
    // Sides are rounded to the nearest pixel after scaling. With f about 0.85865, 5000 gives
    // 4293.25 and so 4293, while 4000 gives 3434.6 and so 3435; cutting off the fraction would
    // give 3434.
    for (const auto& c : cases) {
        const std::string src = scratch() + "/src.png";
        modeltest::writePNG(src, c.w, c.h);
        auto picture = UIImage::imageWithContentsOfFile(src);
        ASSERT_TRUE(picture);
        const std::string out = scratch() + "/out.jpg";
        EXPECT_EQ(UIImageData::saveImage(picture, out, c.quality), out);
        auto size = UIImage::pixelSizeOfImageAtPath(out);
        ASSERT_TRUE(size) << c.w << "x" << c.h << " q" << c.quality;
        EXPECT_EQ(*size, (CGSize{double(c.outW), double(c.outH)})) << c.w << "x" << c.h << " q" << c.quality;
    }
}

TEST_F(MediaTest, LowerQualityGivesSmallerFiles) {
    const std::string src = scratch() + "/src.png";
    modeltest::writePNG(src, 800, 600);
    auto picture = UIImage::imageWithContentsOfFile(src);
    const std::string full = scratch() + "/full.jpg", optimised = scratch() + "/optimised.jpg";
    // The third argument is a bool here, not a quality. Read as numbers, 0 and 1 would both mean
    // full quality, as the table above shows, and the two files would not differ in size.
    UIImageData::saveImage(picture, full, false);
    UIImageData::saveImage(picture, optimised, true);
    EXPECT_LT(fs::file_size(optimised), fs::file_size(full));
}

TEST_F(MediaTest, CreateDirReplacesAPlainFile) {
    const std::string path = scratch() + "/stands-here";
    { std::ofstream(path) << "x"; }
    // The file stream was closed at the end of its block, so the file is complete on disk. A
    // folder cannot be made while a file holds the name, so the file has to go first.
    UIImageData::createDir(path);
    EXPECT_TRUE(fs::is_directory(path));
    UIImageData::createDir(path);  // already a folder: kept
    EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(MediaTest, ImageBodyThumbnailFitsWithin160By270) {
    // The sizes follow the fit rule with a 160x270 box: 1000x100 is limited by its width, factor
    // 0.16, giving 160x16, and 4000x3000 gets 0.04, giving 160x120. 100x100 already fits and keeps
    // its size.
    struct Case {
        int w, h;
        double thumbW, thumbH;
        bool png;
    } cases[] = {
        {100, 100, 100, 100, false},
        {320, 540, 160, 270, false},
        {1000, 100, 160, 16, true},
        {4000, 3000, 160, 120, false},
    };
    for (const auto& c : cases) {
        const std::string src = scratch() + (c.png ? "/photo.png" : "/photo.jpg");
        c.png ? modeltest::writePNG(src, c.w, c.h) : modeltest::writeJPEG(src, c.w, c.h);
        auto image = KQChatImage::initWithFile(src, "photo");
        ASSERT_TRUE(image->localPath());
        EXPECT_EQ(image->size(), (CGSize{double(c.w), double(c.h)}));
        auto body = KQImageMessageBody::initWithImage(image, image);
        auto thumb = body->thumbnailImage();
        ASSERT_TRUE(thumb);
        // The image is also passed as the thumbnail argument, yet the body holds a separate
        // object, so scaling does not touch the full picture.
        EXPECT_NE(thumb, image);
        EXPECT_EQ(body->thumbnailSize(), (CGSize{c.thumbW, c.thumbH})) << c.w << "x" << c.h;
        EXPECT_EQ(body->thumbnailDisplayName(), "thumbnail_photo");
        ASSERT_TRUE(body->thumbnailLocalPath());
        EXPECT_EQ(fs::path(*body->thumbnailLocalPath()).parent_path().string(), DirectoryUtils::chatBufferDir());
        // The recorded length must match the scaled file on disk, not the source picture.
        EXPECT_EQ(body->thumbnailFileLength(), std::int64_t(fs::file_size(*body->thumbnailLocalPath())));
        EXPECT_EQ(body->size(), (CGSize{double(c.w), double(c.h)}));
    }
}

TEST_F(MediaTest, ImageThatDoesNotDecodeHasNoThumbnail) {
    // Data that is no picture is still stored and gets a local path; only the size shows that
    // decoding failed. A path alone is thus no proof of a usable image.
    auto image = KQChatImage::initWithData(platform::dataFromString("not a picture"), "junk");
    ASSERT_TRUE(image->localPath());
    EXPECT_EQ(image->size(), (CGSize{0, 0}));
    auto body = KQImageMessageBody::initWithImage(image, nullptr);
    EXPECT_FALSE(body->thumbnailImage());
    EXPECT_EQ(body->thumbnailSize(), (CGSize{0, 0}));
    EXPECT_FALSE(body->thumbnailLocalPath());
}

TEST_F(MediaTest, ImageFromPictureIsStoredAsJPEGAndOptimisedBeforeUpload) {
    const std::string src = scratch() + "/p.png";
    modeltest::writePNG(src, 640, 480);
    auto image = KQChatImage::initWithUIImage(UIImage::imageWithContentsOfFile(src), "p");
    ASSERT_TRUE(image->localPath());
    EXPECT_EQ(image->size(), (CGSize{640, 480}));
    // Taken before the optimisation, which rewrites the file at the same local path; afterwards
    // the old length could no longer be read from disk.
    const auto before = image->fileLength();
    auto options = std::make_shared<KQChatImageOptions>();
    // Quality 0.5 also scales both sides, so 640x480 becomes 320x240. The options have to be set
    // before the save that uses them.
    options->setCompressionQuality(0.5);
    image->setImageOptions(options);
    image->saveOptimizedImageToDisk();
    EXPECT_EQ(UIImage::pixelSizeOfImageAtPath(*image->localPath()), (CGSize{320, 240}));
    EXPECT_LT(std::int64_t(fs::file_size(*image->localPath())), before);
    // No temporary copies are left behind.
    for (const auto& entry : fs::directory_iterator(platform::Home::tmpPath())) ADD_FAILURE() << entry.path();
}

// Sizes are those of the thumbnail box, not of the clip: 480x640 gets the factor 0.140625 and
// becomes 67.5x90. The clip turned by -90 degrees is stored as 640x480 but measured as shown, so
// it gives the same result.
TEST_F(MediaTest, VideoAdoptedFromFileTakesFirstFrameSizeAndDuration) {
    struct Case {
        int w, h, frames;
        double rotation;
        CGSize size;
        std::int64_t duration;
    } cases[] = {
        {640, 480, 99, 0, {120, 90}, 9},     // 9.9 s cut to 9
        {480, 640, 20, 0, {67.5, 90}, 2},
        {640, 480, 20, -90, {67.5, 90}, 2},  // stored sideways, shown upright
    };
    for (const auto& c : cases) {
        const std::string src = scratch() + "/clip.mp4";
        // At 10 frames per second, 99 frames last 9.9 s and 20 frames last 2 s.
        modeltest::writeMP4(src, c.w, c.h, c.frames, 10, c.rotation);
        auto video = KQChatVideo::initWithFile(src, "clip");
        EXPECT_TRUE(video->shouldGenerateThumbnail());
        EXPECT_TRUE(modeltest::fileExists(src)) << "the source stays";
        ASSERT_TRUE(video->localPath());
        EXPECT_EQ(modeltest::fileExists(*video->localPath()), true);
        auto body = KQVideoMessageBody::initWithChatObject(video);
        EXPECT_EQ(body->size(), c.size) << c.w << "x" << c.h << " rot " << c.rotation;
        EXPECT_EQ(body->duration(), c.duration);
        ASSERT_TRUE(body->thumbnailLocalPath());
        // The name comes from the stored copy's file name, not from the source or the display name
        // "clip".
        const std::string expected =
            "thumbnail_" + fs::path(*video->localPath()).stem().string() + ".jpg";
        EXPECT_EQ(fs::path(*body->thumbnailLocalPath()).filename().string(), expected);
        auto thumb = UIImage::pixelSizeOfImageAtPath(*body->thumbnailLocalPath());
        ASSERT_TRUE(thumb);
        // The body keeps the fractional width 67.5 while a file has whole pixels, so the picture
        // is 68 wide. The heights in the table are whole already and need no rounding.
        EXPECT_EQ(thumb->width, std::round(c.size.width));
        EXPECT_EQ(thumb->height, c.size.height);
    }
}

TEST_F(MediaTest, VideoFromDataOrUnreadableFileTakesNothingFromTheFile) {
    const std::string src = scratch() + "/clip.mp4";
    modeltest::writeMP4(src, 320, 240, 10, 10);
    // These are the bytes of a valid clip, so the missing size, duration and thumbnail come from
    // the way it was handed in, not from its content.
    auto fromData = KQChatVideo::initWithData(*platform::readFileData(src), "clip");
    EXPECT_FALSE(fromData->shouldGenerateThumbnail());
    auto body = KQVideoMessageBody::initWithChatObject(fromData);
    EXPECT_EQ(body->size(), (CGSize{0, 0}));
    EXPECT_EQ(body->duration(), 0);
    EXPECT_FALSE(body->thumbnailLocalPath());

    const std::string junk = scratch() + "/junk.mp4";
    { std::ofstream(junk) << "no video here"; }
    auto unreadable = KQChatVideo::initWithFile(junk, "junk");
    auto junkBody = KQVideoMessageBody::initWithChatObject(unreadable);
    EXPECT_EQ(junkBody->size(), (CGSize{0, 0}));
    EXPECT_EQ(junkBody->duration(), 0);
    ASSERT_TRUE(junkBody->thumbnailLocalPath());
    // An unreadable file still leaves a thumbnail path, but the file behind it is empty. Code that
    // shows thumbnails cannot take the path as a sign that there is a picture.
    EXPECT_EQ(fs::file_size(*junkBody->thumbnailLocalPath()), 0u);
}

}  // namespace
