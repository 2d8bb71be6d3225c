/*
 * Holds the full image and the thumbnail of an image message, and makes the thumbnail from the
 * image's local file when none is supplied. The size, name, path and length accessors pass
 * straight through to the two image objects, so a change made here is seen by whoever else holds
 * them. Either image may be null: getters then return an empty value and setters do nothing.
 */
#include "ChatService/KQChatManager/internal/KQImageMessageBodyInternal.h"

#include <cmath>

#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "Utility/Category/UIImage+Data.h"

KQImageMessageBodyInternal::KQImageMessageBodyInternal(std::shared_ptr<KQChatImage> image,
                                                       std::shared_ptr<KQChatImage> thumbnailImage)
    : KQFileMessageBodyInternal(image), image_(std::move(image)), thumbnailImage_(std::move(thumbnailImage)) {
    // A thumbnail that is the image object itself is replaced as well, since setting its size or
    // path would change the full image too. Generation can fail, so the thumbnail may still be
    // null afterwards.
    if (!thumbnailImage_ || thumbnailImage_ == image_) thumbnailImage_ = generateThumbnailImage(image_);
    if (thumbnailImage_) thumbnailImage_->setMessageBody(messageBody());
}

// The cast gives null for a chat object that is not a KQChatImage, which leaves the body with
// neither image nor thumbnail.
KQImageMessageBodyInternal::KQImageMessageBodyInternal(std::shared_ptr<IKQChatObject> chatObject)
    : KQImageMessageBodyInternal(std::dynamic_pointer_cast<KQChatImage>(chatObject), nullptr) {}

// Returns nullptr as soon as a step fails: no image, no local path, an unreadable size, a failed
// decode or a failed resize.
std::shared_ptr<KQChatImage> KQImageMessageBodyInternal::generateThumbnailImage(
    const std::shared_ptr<KQChatImage>& image) {
    if (!image) return nullptr;
    auto path = image->localPath();
    if (!path) return nullptr;
    // The fit is computed from the header, so the decoder may skip detail the thumbnail
    // cannot show (JPEG decoding at 1/2, 1/4 or 1/8 scale).
    auto pixelSize = platform::UIImage::pixelSizeOfImageAtPath(*path);
    if (!pixelSize) return nullptr;
    const double factor = UIImageData::_calculateInSampleSize({160, 270}, *pixelSize);
    // One factor scales both sides, so the proportions are kept: with a factor of 0.5, 1000 x 800
    // becomes 500 x 400.
    const platform::CGSize target{pixelSize->width * factor, pixelSize->height * factor};
    auto picture = platform::UIImage::imageWithContentsOfFile(*path, target);
    if (!picture) return nullptr;
    // The decoded picture may still be larger than the target, so it is resized to the exact
    // measure here.
    auto fitted = picture->resizedImage(target);
    if (!fitted) return nullptr;
    // An image named "cat.jpg" gives "thumbnail_cat.jpg"; one without a name gives just
    // "thumbnail_".
    return KQChatImage::initWithUIImage(fitted, "thumbnail_" + image->displayName().value_or(""));
}

platform::CGSize KQImageMessageBodyInternal::size() const { return image_ ? image_->size() : platform::CGSize{}; }
void KQImageMessageBodyInternal::setSize(platform::CGSize size) {
    if (image_) image_->setSize(size);
}
std::optional<std::string> KQImageMessageBodyInternal::thumbnailDisplayName() const {
    return thumbnailImage_ ? thumbnailImage_->displayName() : std::nullopt;
}
void KQImageMessageBodyInternal::setThumbnailDisplayName(const std::optional<std::string>& name) {
    if (thumbnailImage_) thumbnailImage_->setDisplayName(name);
}
std::optional<std::string> KQImageMessageBodyInternal::thumbnailLocalPath() const {
    return thumbnailImage_ ? thumbnailImage_->localPath() : std::nullopt;
}
void KQImageMessageBodyInternal::setThumbnailLocalPath(const std::optional<std::string>& path) {
    if (thumbnailImage_) thumbnailImage_->setLocalPath(path);
}
platform::CGSize KQImageMessageBodyInternal::thumbnailSize() const {
    return thumbnailImage_ ? thumbnailImage_->size() : platform::CGSize{};
}
void KQImageMessageBodyInternal::setThumbnailSize(platform::CGSize size) {
    if (thumbnailImage_) thumbnailImage_->setSize(size);
}
std::int64_t KQImageMessageBodyInternal::thumbnailFileLength() const {
    // A result of 0 can mean no thumbnail as well as a length of 0.
    return thumbnailImage_ ? thumbnailImage_->fileLength() : 0;
}
void KQImageMessageBodyInternal::setThumbnailFileLength(std::int64_t length) {
    if (thumbnailImage_) thumbnailImage_->setFileLength(length);
}

// Adds the image's fields to the JSON text the file body produces. Optional values that are not
// set leave their key out, while the sizes and the thumbnail's length are written even when there
// is no image.
std::string KQImageMessageBodyInternal::description() const {
    return KQModelJSON::extendDescription(KQFileMessageBodyInternal::description(), [this](platform::Value& o) {
        o["type"] = messageBodyTypeToString(messageBodyType());
        if (auto v = thumbnailDisplayName()) o["thumbnail_displayname"] = *v;
        if (auto v = thumbnailLocalPath()) o["thumbnail_local"] = *v;
        if (thumbnailRemotePath_) o["thumb"] = *thumbnailRemotePath_;
        if (thumbnailSecretKey_) o["thumb_secret"] = *thumbnailSecretKey_;
        const auto ts = thumbnailSize();
        o["thumbnail_size"] = {{"thumbnail_size_width", KQModelJSON::number(ts.width)},
                               {"thumbnail_size_height", KQModelJSON::number(ts.height)}};
        o["thumbnail_file_length"] = thumbnailFileLength();
        const auto s = size();
        o["size"] = {{"width", KQModelJSON::number(s.width)}, {"height", KQModelJSON::number(s.height)}};
    });
}
