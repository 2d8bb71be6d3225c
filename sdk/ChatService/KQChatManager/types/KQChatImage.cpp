#include "ChatService/KQChatManager/types/KQChatImage.h"

#include "ChatService/KQChatManager/internal/KQChatImageInternal.h"

KQChatImage::KQChatImage() : internal_(std::make_shared<KQChatImageInternal>()) {}

std::optional<std::string> KQChatImage::displayName() const { return internal_->displayName(); }
void KQChatImage::setDisplayName(const std::optional<std::string>& displayName) { internal_->setDisplayName(displayName); }
std::optional<std::string> KQChatImage::localPath() const { return internal_->localPath(); }
void KQChatImage::setLocalPath(const std::optional<std::string>& localPath) { internal_->setLocalPath(localPath); }
std::int64_t KQChatImage::fileLength() const { return internal_->fileLength(); }
void KQChatImage::setFileLength(std::int64_t fileLength) { internal_->setFileLength(fileLength); }
std::shared_ptr<IKQMessageBody> KQChatImage::messageBody() const { return internal_->messageBody(); }
void KQChatImage::setMessageBody(const std::shared_ptr<IKQMessageBody>& messageBody) {
    internal_->setMessageBody(messageBody);
}
std::string KQChatImage::description() const { return internal_->description(); }

std::shared_ptr<KQChatImage> KQChatImage::initWithData(const platform::Data& data, const std::optional<std::string>& displayName) {
    auto object = std::make_shared<KQChatImage>();
    object->internal_->initWithData(data, displayName);
    return object;
}

std::shared_ptr<KQChatImage> KQChatImage::initWithFile(const std::string& path, const std::optional<std::string>& displayName) {
    auto object = std::make_shared<KQChatImage>();
    object->internal_->initWithFile(path, displayName);
    return object;
}

std::shared_ptr<KQChatImage> KQChatImage::initWithUIImage(const std::shared_ptr<platform::UIImage>& image,
                                                          const std::optional<std::string>& displayName) {
    auto object = std::make_shared<KQChatImage>();
    object->internal_->initWithUIImage(image, displayName);
    return object;
}

platform::CGSize KQChatImage::size() const { return internal_->size(); }
void KQChatImage::setSize(platform::CGSize size) { internal_->setSize(size); }
std::shared_ptr<IChatImageOptions> KQChatImage::imageOptions() const { return internal_->imageOptions(); }
void KQChatImage::setImageOptions(const std::shared_ptr<IChatImageOptions>& options) {
    internal_->setImageOptions(options);
}
void KQChatImage::saveOptimizedImageToDisk() { internal_->saveOptimizedImageToDisk(); }
