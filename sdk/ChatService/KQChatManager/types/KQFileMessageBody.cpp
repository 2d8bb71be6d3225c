#include "ChatService/KQChatManager/types/KQFileMessageBody.h"

#include "ChatService/KQChatManager/internal/KQFileMessageBodyInternal.h"
#include "ChatService/KQChatManager/types/KQMessage.h"

KQFileMessageBody::KQFileMessageBody() : internal_(std::make_shared<KQFileMessageBodyInternal>()) {}

std::shared_ptr<KQFileMessageBody> KQFileMessageBody::initWithChatObject(const std::shared_ptr<IKQChatObject>& chatObject) {
    auto body = std::make_shared<KQFileMessageBody>();
    body->internal_ = std::make_shared<KQFileMessageBodyInternal>(chatObject);
    return body;
}

KQMessageBodyType KQFileMessageBody::messageBodyType() const { return KQMessageBodyTypeFile; }
std::shared_ptr<IKQChatObject> KQFileMessageBody::chatObject() const { return internal_->chatObject(); }
std::shared_ptr<KQMessage> KQFileMessageBody::message() const { return internal_->message(); }
void KQFileMessageBody::setMessage(const std::shared_ptr<KQMessage>& message) { internal_->setMessage(message); }
std::string KQFileMessageBody::description() const { return internal_->description(); }
std::optional<std::string> KQFileMessageBody::displayName() const { return internal_->displayName(); }
void KQFileMessageBody::setDisplayName(const std::optional<std::string>& value) { internal_->setDisplayName(value); }
std::optional<std::string> KQFileMessageBody::localPath() const { return internal_->localPath(); }
void KQFileMessageBody::setLocalPath(const std::optional<std::string>& value) { internal_->setLocalPath(value); }
std::optional<std::string> KQFileMessageBody::remotePath() const { return internal_->remotePath(); }
void KQFileMessageBody::setRemotePath(const std::optional<std::string>& value) { internal_->setRemotePath(value); }
std::optional<std::string> KQFileMessageBody::secretKey() const { return internal_->secretKey(); }
void KQFileMessageBody::setSecretKey(const std::optional<std::string>& value) { internal_->setSecretKey(value); }
std::optional<std::string> KQFileMessageBody::uuid() const { return internal_->uuid(); }
void KQFileMessageBody::setUuid(const std::optional<std::string>& value) { internal_->setUuid(value); }
KQAttachmentDownloadStatus KQFileMessageBody::attachmentDownloadStatus() const { return internal_->attachmentDownloadStatus(); }
void KQFileMessageBody::setAttachmentDownloadStatus(KQAttachmentDownloadStatus value) { internal_->setAttachmentDownloadStatus(value); }
std::int64_t KQFileMessageBody::fileLength() const { return internal_->fileLength(); }
void KQFileMessageBody::setFileLength(std::int64_t value) { internal_->setFileLength(value); }

std::shared_ptr<KQFileMessageBody> KQFileMessageBody::fileMessageBodyFromBodyDict(const platform::Value& bodyDict, const std::string& chatter) {
    return std::dynamic_pointer_cast<KQFileMessageBody>(
        KQMessage::_messageBodyFromServerDict(bodyDict, chatter, "file", false));
}
