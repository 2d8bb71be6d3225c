#include "ChatService/KQChatManager/types/KQChatFile.h"

#include "ChatService/KQChatManager/internal/KQChatFileInternal.h"

KQChatFile::KQChatFile() : internal_(std::make_shared<KQChatFileInternal>()) {}

std::optional<std::string> KQChatFile::displayName() const { return internal_->displayName(); }
void KQChatFile::setDisplayName(const std::optional<std::string>& displayName) { internal_->setDisplayName(displayName); }
std::optional<std::string> KQChatFile::localPath() const { return internal_->localPath(); }
void KQChatFile::setLocalPath(const std::optional<std::string>& localPath) { internal_->setLocalPath(localPath); }
std::int64_t KQChatFile::fileLength() const { return internal_->fileLength(); }
void KQChatFile::setFileLength(std::int64_t fileLength) { internal_->setFileLength(fileLength); }
std::shared_ptr<IKQMessageBody> KQChatFile::messageBody() const { return internal_->messageBody(); }
void KQChatFile::setMessageBody(const std::shared_ptr<IKQMessageBody>& messageBody) {
    internal_->setMessageBody(messageBody);
}
std::string KQChatFile::description() const { return internal_->description(); }

std::shared_ptr<KQChatFile> KQChatFile::initWithData(const platform::Data& data, const std::optional<std::string>& displayName) {
    auto object = std::make_shared<KQChatFile>();
    object->internal_->initWithData(data, displayName);
    return object;
}

std::shared_ptr<KQChatFile> KQChatFile::initWithFile(const std::string& path, const std::optional<std::string>& displayName) {
    auto object = std::make_shared<KQChatFile>();
    object->internal_->initWithFile(path, displayName);
    return object;
}
