/*
 * Implements the forwarding shared by the file content classes: each call goes to the internal
 * object, which holds the values. The bodies stand here rather than in the header because they
 * need the internal types complete. The header declares the instantiations extern, and the ones at
 * the end supply the code.
 */
#include "ChatService/KQChatManager/types/KQChatFileBase.h"

#include "ChatService/KQChatManager/internal/KQChatFileInternal.h"
#include "ChatService/KQChatManager/internal/KQChatImageInternal.h"
#include "ChatService/KQChatManager/internal/KQChatVideoInternal.h"
#include "ChatService/KQChatManager/internal/KQChatVoiceInternal.h"

// internal_ is used without a null check, so a deriving class must pass a real object.
template <class I>
KQChatFileBase<I>::KQChatFileBase(std::shared_ptr<I> internal) : internal_(std::move(internal)) {}

template <class I>
std::optional<std::string> KQChatFileBase<I>::displayName() const { return internal_->displayName(); }
template <class I>
void KQChatFileBase<I>::setDisplayName(const std::optional<std::string>& displayName) {
    internal_->setDisplayName(displayName);
}
template <class I>
std::optional<std::string> KQChatFileBase<I>::localPath() const { return internal_->localPath(); }
template <class I>
void KQChatFileBase<I>::setLocalPath(const std::optional<std::string>& localPath) { internal_->setLocalPath(localPath); }
template <class I>
std::int64_t KQChatFileBase<I>::fileLength() const { return internal_->fileLength(); }
template <class I>
void KQChatFileBase<I>::setFileLength(std::int64_t fileLength) { internal_->setFileLength(fileLength); }
template <class I>
std::shared_ptr<IKQMessageBody> KQChatFileBase<I>::messageBody() const { return internal_->messageBody(); }
template <class I>
void KQChatFileBase<I>::setMessageBody(const std::shared_ptr<IKQMessageBody>& messageBody) {
    internal_->setMessageBody(messageBody);
}
template <class I>
std::string KQChatFileBase<I>::description() const { return internal_->description(); }

// A new content class needs its internal type here and in the header's extern list, or its base
// methods will not link. The adopting helpers are member templates, which these lines do not
// instantiate; that happens where they are called.
template class KQChatFileBase<KQChatFileInternal>;
template class KQChatFileBase<KQChatImageInternal>;
template class KQChatFileBase<KQChatVideoInternal>;
template class KQChatFileBase<KQChatVoiceInternal>;
