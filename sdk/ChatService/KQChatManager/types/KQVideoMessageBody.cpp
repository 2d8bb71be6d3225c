/*
 * Presents a video body whose clip and cover picture properties are forwarded to an internal
 * object. The thumbnail file id is the exception: it lives in the body itself and is derived from
 * the thumbnail remote path when first needed. Bodies come from a content object or, through
 * KQMessage, from a server dictionary.
 */
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"

#include "ChatService/KQChatManager/internal/KQVideoMessageBodyInternal.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQMessage.h"

KQVideoMessageBody::KQVideoMessageBody() : KQFileMessageBodyBase(std::make_shared<KQVideoMessageBodyInternal>()) {}

std::shared_ptr<KQVideoMessageBody> KQVideoMessageBody::initWithChatObject(const std::shared_ptr<IKQChatObject>& chatObject) {
    // The default constructor first makes an internal without content object; it is replaced here
    // before the body is handed to anyone.
    auto body = std::make_shared<KQVideoMessageBody>();
    body->internal_ = std::make_shared<KQVideoMessageBodyInternal>(chatObject);
    return body;
}

KQMessageBodyType KQVideoMessageBody::messageBodyType() const { return KQMessageBodyTypeVideo; }
std::int64_t KQVideoMessageBody::duration() const { return internal_->duration(); }
void KQVideoMessageBody::setDuration(std::int64_t value) { internal_->setDuration(value); }
platform::CGSize KQVideoMessageBody::size() const { return internal_->size(); }
void KQVideoMessageBody::setSize(platform::CGSize value) { internal_->setSize(value); }
std::optional<std::string> KQVideoMessageBody::thumbnailLocalPath() const { return internal_->thumbnailLocalPath(); }
void KQVideoMessageBody::setThumbnailLocalPath(const std::optional<std::string>& value) { internal_->setThumbnailLocalPath(value); }
std::optional<std::string> KQVideoMessageBody::thumbnailRemotePath() const { return internal_->thumbnailRemotePath(); }
void KQVideoMessageBody::setThumbnailRemotePath(const std::optional<std::string>& value) { internal_->setThumbnailRemotePath(value); }
std::optional<std::string> KQVideoMessageBody::thumbnailSecretKey() const { return internal_->thumbnailSecretKey(); }
void KQVideoMessageBody::setThumbnailSecretKey(const std::optional<std::string>& value) { internal_->setThumbnailSecretKey(value); }
KQAttachmentDownloadStatus KQVideoMessageBody::thumbnailDownloadStatus() const { return internal_->thumbnailDownloadStatus(); }
void KQVideoMessageBody::setThumbnailDownloadStatus(KQAttachmentDownloadStatus value) { internal_->setThumbnailDownloadStatus(value); }

// A remote path ending in "/abc" gives "abc", which is then kept: a later change of the remote
// path no longer alters the id. Setting the id to nullopt or an empty string makes the next call
// derive it again. Without a remote path the stored nullopt or empty string is returned as it is.
std::optional<std::string> KQVideoMessageBody::thumbnailUuid() const {
    if (!thumbnailUuid_ || thumbnailUuid_->empty()) {
        if (auto remote = thumbnailRemotePath()) thumbnailUuid_ = KQModelJSON::lastPathComponent(*remote);
    }
    return thumbnailUuid_;
}

std::shared_ptr<KQVideoMessageBody> KQVideoMessageBody::videoMessageBodyFromBodyDict(const platform::Value& bodyDict, const std::string& chatter) {
    // The shared parser returns a general body, so the cast restores the concrete type; a nullptr
    // result stays nullptr.
    return std::dynamic_pointer_cast<KQVideoMessageBody>(
        KQMessage::_messageBodyFromServerDict(bodyDict, chatter, "video", true));
}
