#include "ChatService/KQChatManager/types/KQChatVoice.h"

#include "ChatService/KQChatManager/internal/KQChatVoiceInternal.h"

KQChatVoice::KQChatVoice() : internal_(std::make_shared<KQChatVoiceInternal>()) {}

std::optional<std::string> KQChatVoice::displayName() const { return internal_->displayName(); }
void KQChatVoice::setDisplayName(const std::optional<std::string>& displayName) { internal_->setDisplayName(displayName); }
std::optional<std::string> KQChatVoice::localPath() const { return internal_->localPath(); }
void KQChatVoice::setLocalPath(const std::optional<std::string>& localPath) { internal_->setLocalPath(localPath); }
std::int64_t KQChatVoice::fileLength() const { return internal_->fileLength(); }
void KQChatVoice::setFileLength(std::int64_t fileLength) { internal_->setFileLength(fileLength); }
std::shared_ptr<IKQMessageBody> KQChatVoice::messageBody() const { return internal_->messageBody(); }
void KQChatVoice::setMessageBody(const std::shared_ptr<IKQMessageBody>& messageBody) {
    internal_->setMessageBody(messageBody);
}
std::string KQChatVoice::description() const { return internal_->description(); }

std::shared_ptr<KQChatVoice> KQChatVoice::initWithData(const platform::Data& data, const std::optional<std::string>& displayName) {
    auto object = std::make_shared<KQChatVoice>();
    object->internal_->initWithData(data, displayName);
    return object;
}

std::shared_ptr<KQChatVoice> KQChatVoice::initWithFile(const std::string& path, const std::optional<std::string>& displayName) {
    auto object = std::make_shared<KQChatVoice>();
    object->internal_->initWithFile(path, displayName);
    return object;
}

std::int64_t KQChatVoice::duration() const { return internal_->duration(); }
void KQChatVoice::setDuration(std::int64_t duration) { internal_->setDuration(duration); }
