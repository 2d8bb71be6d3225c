/*
 * Passes each call on an attachment body straight to its internal object, so the body adds no
 * lock, default or check of its own. The template parameter is the internal type, which lets a
 * derived body reach its extra properties through the same internal_ pointer without a cast. The
 * internal headers are included here because the forwarding calls need complete types, and the
 * instantiations at the end produce the code that other files link against.
 */
#include "ChatService/KQChatManager/types/KQFileMessageBodyBase.h"

#include "ChatService/KQChatManager/internal/KQFileMessageBodyInternal.h"
#include "ChatService/KQChatManager/internal/KQImageMessageBodyInternal.h"
#include "ChatService/KQChatManager/internal/KQVideoMessageBodyInternal.h"
#include "ChatService/KQChatManager/internal/KQVoiceMessageBodyInternal.h"

// The derived constructor supplies the internal object. It must not be null, because the
// forwarding methods dereference it without a test.
template <class I>
KQFileMessageBodyBase<I>::KQFileMessageBodyBase(std::shared_ptr<I> internal) : internal_(std::move(internal)) {}

template <class I>
std::shared_ptr<IKQChatObject> KQFileMessageBodyBase<I>::chatObject() const { return internal_->chatObject(); }
template <class I>
std::shared_ptr<KQMessage> KQFileMessageBodyBase<I>::message() const { return internal_->message(); }
template <class I>
void KQFileMessageBodyBase<I>::setMessage(const std::shared_ptr<KQMessage>& message) { internal_->setMessage(message); }
template <class I>
std::string KQFileMessageBodyBase<I>::description() const { return internal_->description(); }
template <class I>
std::optional<std::string> KQFileMessageBodyBase<I>::displayName() const { return internal_->displayName(); }
template <class I>
void KQFileMessageBodyBase<I>::setDisplayName(const std::optional<std::string>& value) { internal_->setDisplayName(value); }
template <class I>
std::optional<std::string> KQFileMessageBodyBase<I>::localPath() const { return internal_->localPath(); }
template <class I>
void KQFileMessageBodyBase<I>::setLocalPath(const std::optional<std::string>& value) { internal_->setLocalPath(value); }
template <class I>
std::optional<std::string> KQFileMessageBodyBase<I>::remotePath() const { return internal_->remotePath(); }
template <class I>
void KQFileMessageBodyBase<I>::setRemotePath(const std::optional<std::string>& value) { internal_->setRemotePath(value); }
template <class I>
std::optional<std::string> KQFileMessageBodyBase<I>::secretKey() const { return internal_->secretKey(); }
template <class I>
void KQFileMessageBodyBase<I>::setSecretKey(const std::optional<std::string>& value) { internal_->setSecretKey(value); }
template <class I>
std::optional<std::string> KQFileMessageBodyBase<I>::uuid() const { return internal_->uuid(); }
template <class I>
void KQFileMessageBodyBase<I>::setUuid(const std::optional<std::string>& value) { internal_->setUuid(value); }
template <class I>
KQAttachmentDownloadStatus KQFileMessageBodyBase<I>::attachmentDownloadStatus() const {
    return internal_->attachmentDownloadStatus();
}
template <class I>
void KQFileMessageBodyBase<I>::setAttachmentDownloadStatus(KQAttachmentDownloadStatus value) {
    internal_->setAttachmentDownloadStatus(value);
}
template <class I>
std::int64_t KQFileMessageBodyBase<I>::fileLength() const { return internal_->fileLength(); }
template <class I>
void KQFileMessageBodyBase<I>::setFileLength(std::int64_t value) { internal_->setFileLength(value); }

// These match the extern declarations in the header and must stay below the member definitions,
// since an explicit instantiation covers only members defined before it. An attachment body with a
// new internal type needs its own line here and the include above; without them its base class
// methods are undefined at link time.
template class KQFileMessageBodyBase<KQFileMessageBodyInternal>;
template class KQFileMessageBodyBase<KQImageMessageBodyInternal>;
template class KQFileMessageBodyBase<KQVideoMessageBodyInternal>;
template class KQFileMessageBodyBase<KQVoiceMessageBodyInternal>;
