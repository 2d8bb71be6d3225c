/*
 * Gives a video body its thumbnail, size and duration. When the chat object asks for it and its
 * file exists, the constructor takes a frame, shrinks it, saves it beside the video and records
 * the results. Size and duration go to the chat object, while the thumbnail's path lives in the
 * cover image. The accessors look the video up again on each call and cope with its absence.
 */
#include "ChatService/KQChatManager/internal/KQVideoMessageBodyInternal.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "ChatService/KQChatManager/types/KQChatVideo.h"
#include "Utility/Category/UIImage+Data.h"
#include "Utility/utils/KQLog.h"
#include "platform/media/AVAssetImageGenerator.h"
#include "platform/media/AVURLAsset.h"

namespace fs = std::filesystem;

KQVideoMessageBodyInternal::KQVideoMessageBodyInternal()
    : coverImage_(KQChatImage::initWithFile("", "coverImage")) {}

KQVideoMessageBodyInternal::KQVideoMessageBodyInternal(std::shared_ptr<IKQChatObject> chatObject)
    : KQVoiceMessageBodyInternal(std::move(chatObject)), coverImage_(KQChatImage::initWithFile("", "coverImage")) {
    // Read from the base's member, because the parameter has already been moved from.
    auto video = std::dynamic_pointer_cast<KQChatVideo>(chatObject_);
    if (!video || !video->shouldGenerateThumbnail()) return;
    auto path = video->localPath();
    std::error_code ec;
    // The error_code overload makes a file system error count as no file instead of throwing out
    // of the constructor.
    if (!path || !fs::is_regular_file(*path, ec)) return;

    auto fitted = optimizeImage(generateThumbnailImageWithVideoFile(*path));
    // This is the size of the shrunken thumbnail, not of the video's own picture; without a frame
    // it is zero.
    video->setSize(fitted ? fitted->size() : platform::CGSize{});
    const double seconds = fetchDurationWithVideoFile(*path);
    // Converting a NaN or infinite double to an integer is undefined, so such values become 0
    // first. Fractions are cut off: 12.9 seconds is kept as 12.
    video->setDuration(std::isfinite(seconds) && seconds > 0 ? std::int64_t(seconds) : 0);
    setThumbnailLocalPath(saveImageToDisk(fitted));
}

double KQVideoMessageBodyInternal::fetchDurationWithVideoFile(const std::string& path) {
    auto asset = platform::AVURLAsset::assetWithPath(path);
    if (!asset) return 0;
    return asset->durationSeconds();
}

std::shared_ptr<platform::UIImage> KQVideoMessageBodyInternal::generateThumbnailImageWithVideoFile(
    const std::string& path) {
    // Preset for the case where no asset opens and the generator, which could supply its own text,
    // never runs.
    std::string error = "the file cannot be opened as a media asset";
    auto asset = platform::AVURLAsset::assetWithPath(path);
    std::shared_ptr<platform::UIImage> image;
    if (asset) {
        platform::AVAssetImageGenerator generator(asset);
        // Applies the rotation recorded in the track; without it, a clip filmed in portrait could
        // give a sideways thumbnail.
        generator.setAppliesPreferredTrackTransform(true);
        image = generator.copyCGImageAtTime(0, 60, &error);
    }
    if (!image) KQLog("thumbnailImageGenerationError %s", error.c_str());
    return image;
}

std::shared_ptr<platform::UIImage> KQVideoMessageBodyInternal::optimizeImage(
    const std::shared_ptr<platform::UIImage>& image) {
    // Lets a failed frame pass through as null, which the constructor turns into a zero size.
    if (!image) return nullptr;
    return UIImageData::optimizeImageForJPEG(image, UIImageData::_calculateInSampleSize({120, 90}, image));
}

std::string KQVideoMessageBodyInternal::saveImageToDisk(const std::shared_ptr<platform::UIImage>& image) const {
    const std::string videoPath = localPath().value_or("");
    // For a video at "/v/clip.mp4" the name is "thumbnail_clip.jpg" and the file goes to
    // "/v/thumbnail_clip.jpg".
    const std::string name =
        "thumbnail_" + KQModelJSON::deletingPathExtension(KQModelJSON::lastPathComponent(videoPath)) + ".jpg";
    const std::string path =
        KQModelJSON::appendingPathComponent(fs::path(videoPath).parent_path().string(), name);
    return UIImageData::saveImage(image, path, false);
}

platform::CGSize KQVideoMessageBodyInternal::size() const {
    auto video = std::dynamic_pointer_cast<KQChatVideo>(chatObject_);
    return video ? video->size() : platform::CGSize{};
}
void KQVideoMessageBodyInternal::setSize(platform::CGSize size) {
    // Dropped without notice when the chat object is not a video, in which case size() reports
    // zero.
    if (auto video = std::dynamic_pointer_cast<KQChatVideo>(chatObject_)) video->setSize(size);
}
std::optional<std::string> KQVideoMessageBodyInternal::thumbnailLocalPath() const {
    return coverImage_ ? coverImage_->localPath() : std::nullopt;
}
void KQVideoMessageBodyInternal::setThumbnailLocalPath(const std::optional<std::string>& path) {
    // The path belongs to the cover image, so setCoverImage replaces it too, and with a null cover
    // nothing is stored.
    if (coverImage_) coverImage_->setLocalPath(path);
}

std::string KQVideoMessageBodyInternal::description() const {
    // Starts from the voice body's description, so its entries stay unless a key set here replaces
    // them.
    return KQModelJSON::extendDescription(KQVoiceMessageBodyInternal::description(), [this](platform::Value& o) {
        o["type"] = messageBodyTypeToString(messageBodyType());
        const auto s = size();
        o["size"] = {{"width", KQModelJSON::number(s.width)}, {"height", KQModelJSON::number(s.height)}};
    });
}
