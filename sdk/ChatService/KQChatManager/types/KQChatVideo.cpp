#include "ChatService/KQChatManager/types/KQChatVideo.h"

#include "ChatService/KQChatManager/internal/KQChatVideoInternal.h"

KQChatVideo::KQChatVideo() : internal_(std::make_shared<KQChatVideoInternal>()) {}

std::optional<std::string> KQChatVideo::displayName() const { return internal_->displayName(); }
void KQChatVideo::setDisplayName(const std::optional<std::string>& displayName) { internal_->setDisplayName(displayName); }
std::optional<std::string> KQChatVideo::localPath() const { return internal_->localPath(); }
void KQChatVideo::setLocalPath(const std::optional<std::string>& localPath) { internal_->setLocalPath(localPath); }
std::int64_t KQChatVideo::fileLength() const { return internal_->fileLength(); }
void KQChatVideo::setFileLength(std::int64_t fileLength) { internal_->setFileLength(fileLength); }
std::shared_ptr<IKQMessageBody> KQChatVideo::messageBody() const { return internal_->messageBody(); }
void KQChatVideo::setMessageBody(const std::shared_ptr<IKQMessageBody>& messageBody) {
    internal_->setMessageBody(messageBody);
}
std::string KQChatVideo::description() const { return internal_->description(); }

std::shared_ptr<KQChatVideo> KQChatVideo::initWithData(const platform::Data& data, const std::optional<std::string>& displayName) {
    auto object = std::make_shared<KQChatVideo>();
    object->internal_->initWithData(data, displayName);
    return object;
}

std::shared_ptr<KQChatVideo> KQChatVideo::initWithFile(const std::string& path, const std::optional<std::string>& displayName) {
    auto object = std::make_shared<KQChatVideo>();
    object->internal_->initWithFile(path, displayName);
    return object;
}

std::int64_t KQChatVideo::duration() const { return internal_->duration(); }
void KQChatVideo::setDuration(std::int64_t duration) { internal_->setDuration(duration); }
platform::CGSize KQChatVideo::size() const { return internal_->size(); }
void KQChatVideo::setSize(platform::CGSize size) { internal_->setSize(size); }
bool KQChatVideo::shouldGenerateThumbnail() const { return internal_->shouldGenerateThumbnail(); }
void KQChatVideo::setShouldGenerateThumbnail(bool should) { internal_->setShouldGenerateThumbnail(should); }
