/*
 * Presents a picture and its thumbnail as one attachment body. The constructor supplies an empty
 * internal object, which the init functions replace with one built from a content object or from
 * images. Picture and thumbnail properties forward to that object, beside the file properties the
 * base class forwards. The thumbnail's file id is the exception: the body keeps it itself and
 * derives it from the remote path when none is set.
 */
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"

#include "ChatService/KQChatManager/internal/KQImageMessageBodyInternal.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "ChatService/KQChatManager/types/KQMessage.h"

KQImageMessageBody::KQImageMessageBody() : KQFileMessageBodyBase(std::make_shared<KQImageMessageBodyInternal>()) {}

std::shared_ptr<KQImageMessageBody> KQImageMessageBody::initWithChatObject(const std::shared_ptr<IKQChatObject>& chatObject) {
    auto body = std::make_shared<KQImageMessageBody>();
    // Swapped in before the body is handed out. A property set before this line would vanish with
    // the old internal object.
    body->internal_ = std::make_shared<KQImageMessageBodyInternal>(chatObject);
    return body;
}

KQMessageBodyType KQImageMessageBody::messageBodyType() const { return KQMessageBodyTypeImage; }
std::shared_ptr<KQChatImage> KQImageMessageBody::image() const { return internal_->image(); }
std::shared_ptr<KQChatImage> KQImageMessageBody::thumbnailImage() const { return internal_->thumbnailImage(); }
platform::CGSize KQImageMessageBody::size() const { return internal_->size(); }
void KQImageMessageBody::setSize(platform::CGSize value) { internal_->setSize(value); }
std::optional<std::string> KQImageMessageBody::thumbnailDisplayName() const { return internal_->thumbnailDisplayName(); }
void KQImageMessageBody::setThumbnailDisplayName(const std::optional<std::string>& value) { internal_->setThumbnailDisplayName(value); }
std::optional<std::string> KQImageMessageBody::thumbnailLocalPath() const { return internal_->thumbnailLocalPath(); }
void KQImageMessageBody::setThumbnailLocalPath(const std::optional<std::string>& value) { internal_->setThumbnailLocalPath(value); }
std::int64_t KQImageMessageBody::thumbnailFileLength() const { return internal_->thumbnailFileLength(); }
void KQImageMessageBody::setThumbnailFileLength(std::int64_t value) { internal_->setThumbnailFileLength(value); }
platform::CGSize KQImageMessageBody::thumbnailSize() const { return internal_->thumbnailSize(); }
void KQImageMessageBody::setThumbnailSize(platform::CGSize value) { internal_->setThumbnailSize(value); }
std::optional<std::string> KQImageMessageBody::thumbnailRemotePath() const { return internal_->thumbnailRemotePath(); }
// Changes the path alone: an id that thumbnailUuid has already derived from an earlier path stays
// until setThumbnailUuid replaces or clears it.
void KQImageMessageBody::setThumbnailRemotePath(const std::optional<std::string>& value) { internal_->setThumbnailRemotePath(value); }
std::optional<std::string> KQImageMessageBody::thumbnailSecretKey() const { return internal_->thumbnailSecretKey(); }
void KQImageMessageBody::setThumbnailSecretKey(const std::optional<std::string>& value) { internal_->setThumbnailSecretKey(value); }
KQAttachmentDownloadStatus KQImageMessageBody::thumbnailDownloadStatus() const { return internal_->thumbnailDownloadStatus(); }
void KQImageMessageBody::setThumbnailDownloadStatus(KQAttachmentDownloadStatus value) { internal_->setThumbnailDownloadStatus(value); }

std::optional<std::string> KQImageMessageBody::thumbnailUuid() const {
    // A missing id and an empty one are treated alike. With no id set and a remote path of
    // "files/abc", the first call stores and returns "abc", and later calls return it without
    // looking at the path. With no remote path either, the missing or empty id is returned as it
    // is, and the next call tries again.
    if (!thumbnailUuid_ || thumbnailUuid_->empty()) {
        if (auto remote = thumbnailRemotePath()) thumbnailUuid_ = KQModelJSON::lastPathComponent(*remote);
    }
    return thumbnailUuid_;
}

// The parser is told to expect "img", and the cast gives nullptr both for its nullptr and for a
// body of another class.
std::shared_ptr<KQImageMessageBody> KQImageMessageBody::imageMessageBodyFromBodyDict(const platform::Value& bodyDict, const std::string& chatter) {
    return std::dynamic_pointer_cast<KQImageMessageBody>(
        KQMessage::_messageBodyFromServerDict(bodyDict, chatter, "img", true));
}

std::shared_ptr<KQImageMessageBody> KQImageMessageBody::initWithImage(const std::shared_ptr<KQChatImage>& image,
                                                                      const std::shared_ptr<KQChatImage>& thumbnailImage) {
    auto body = std::make_shared<KQImageMessageBody>();
    // Both images go to the internal object unchanged, so a null thumbnail, or one that is the
    // image itself, is dealt with there and not here. The body's own thumbnailUuid_ is untouched
    // by the swap and starts out unset.
    body->internal_ = std::make_shared<KQImageMessageBodyInternal>(image, thumbnailImage);
    return body;
}
