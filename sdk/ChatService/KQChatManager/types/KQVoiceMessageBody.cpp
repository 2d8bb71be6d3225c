#include "ChatService/KQChatManager/types/KQVoiceMessageBody.h"

#include "ChatService/KQChatManager/internal/KQVoiceMessageBodyInternal.h"
#include "ChatService/KQChatManager/types/KQMessage.h"

KQVoiceMessageBody::KQVoiceMessageBody() : internal_(std::make_shared<KQVoiceMessageBodyInternal>()) {}

std::shared_ptr<KQVoiceMessageBody> KQVoiceMessageBody::initWithChatObject(const std::shared_ptr<IKQChatObject>& chatObject) {
    auto body = std::make_shared<KQVoiceMessageBody>();
    body->internal_ = std::make_shared<KQVoiceMessageBodyInternal>(chatObject);
    return body;
}

KQMessageBodyType KQVoiceMessageBody::messageBodyType() const { return KQMessageBodyTypeVoice; }
std::shared_ptr<IKQChatObject> KQVoiceMessageBody::chatObject() const { return internal_->chatObject(); }
std::shared_ptr<KQMessage> KQVoiceMessageBody::message() const { return internal_->message(); }
void KQVoiceMessageBody::setMessage(const std::shared_ptr<KQMessage>& message) { internal_->setMessage(message); }
std::string KQVoiceMessageBody::description() const { return internal_->description(); }
std::optional<std::string> KQVoiceMessageBody::displayName() const { return internal_->displayName(); }
void KQVoiceMessageBody::setDisplayName(const std::optional<std::string>& value) { internal_->setDisplayName(value); }
std::optional<std::string> KQVoiceMessageBody::localPath() const { return internal_->localPath(); }
void KQVoiceMessageBody::setLocalPath(const std::optional<std::string>& value) { internal_->setLocalPath(value); }
std::optional<std::string> KQVoiceMessageBody::remotePath() const { return internal_->remotePath(); }
void KQVoiceMessageBody::setRemotePath(const std::optional<std::string>& value) { internal_->setRemotePath(value); }
std::optional<std::string> KQVoiceMessageBody::secretKey() const { return internal_->secretKey(); }
void KQVoiceMessageBody::setSecretKey(const std::optional<std::string>& value) { internal_->setSecretKey(value); }
std::optional<std::string> KQVoiceMessageBody::uuid() const { return internal_->uuid(); }
void KQVoiceMessageBody::setUuid(const std::optional<std::string>& value) { internal_->setUuid(value); }
KQAttachmentDownloadStatus KQVoiceMessageBody::attachmentDownloadStatus() const { return internal_->attachmentDownloadStatus(); }
void KQVoiceMessageBody::setAttachmentDownloadStatus(KQAttachmentDownloadStatus value) { internal_->setAttachmentDownloadStatus(value); }
std::int64_t KQVoiceMessageBody::fileLength() const { return internal_->fileLength(); }
void KQVoiceMessageBody::setFileLength(std::int64_t value) { internal_->setFileLength(value); }
std::int64_t KQVoiceMessageBody::duration() const { return internal_->duration(); }
void KQVoiceMessageBody::setDuration(std::int64_t value) { internal_->setDuration(value); }

std::shared_ptr<KQVoiceMessageBody> KQVoiceMessageBody::voiceMessageBodyFromBodyDict(const platform::Value& bodyDict, const std::string& chatter) {
    return std::dynamic_pointer_cast<KQVoiceMessageBody>(
        KQMessage::_messageBodyFromServerDict(bodyDict, chatter, "audio", false));
}
