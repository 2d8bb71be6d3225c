/*
 * Creates image content objects and forwards picture size, options and re-encoding to the internal
 * object. File properties go through the base to that same object, so after setInternal() all of
 * them act on the replacement.
 */
#include "ChatService/KQChatManager/types/KQChatImage.h"

#include "ChatService/KQChatManager/internal/KQChatImageInternal.h"

KQChatImage::KQChatImage() : KQChatFileBase(std::make_shared<KQChatImageInternal>()) {}

std::shared_ptr<KQChatImage> KQChatImage::initWithData(const platform::Data& data, const std::optional<std::string>& displayName) {
    return adoptingData<KQChatImage>(data, displayName);
}

std::shared_ptr<KQChatImage> KQChatImage::initWithFile(const std::string& path, const std::optional<std::string>& displayName) {
    return adoptingFile<KQChatImage>(path, displayName);
}

std::shared_ptr<KQChatImage> KQChatImage::initWithUIImage(const std::shared_ptr<platform::UIImage>& image,
                                                          const std::optional<std::string>& displayName) {
    auto object = std::make_shared<KQChatImage>();
    // The base has no helper for a decoded picture, so its two steps are repeated here: construct,
    // then adopt.
    object->internal_->initWithUIImage(image, displayName);
    return object;
}

platform::CGSize KQChatImage::size() const { return internal_->size(); }
void KQChatImage::setSize(platform::CGSize size) { internal_->setSize(size); }
std::shared_ptr<IChatImageOptions> KQChatImage::imageOptions() const { return internal_->imageOptions(); }
void KQChatImage::setImageOptions(const std::shared_ptr<IChatImageOptions>& options) {
    internal_->setImageOptions(options);
}
// Set the image options before this call, since their quality is what it encodes with.
void KQChatImage::saveOptimizedImageToDisk() { internal_->saveOptimizedImageToDisk(); }
