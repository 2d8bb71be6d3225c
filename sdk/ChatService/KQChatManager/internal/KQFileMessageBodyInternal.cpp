/*
 * Forwards a file body's name, local path and length to its chat object, while the url, secret, id
 * and download state live in the body itself. When the chat object is missing or is not a file,
 * the forwarding getters give nothing or 0 and the setters do nothing.
 */
#include "ChatService/KQChatManager/internal/KQFileMessageBodyInternal.h"

#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/IKQChatFile.h"

namespace {
// The cast gives null for a null object as well as for one of another kind, so callers need a
// single check.
std::shared_ptr<IKQChatFile> content(const std::shared_ptr<IKQChatObject>& object) {
    return std::dynamic_pointer_cast<IKQChatFile>(object);
}
}  // namespace

std::optional<std::string> KQFileMessageBodyInternal::displayName() const {
    auto c = content(chatObject_);
    return c ? c->displayName() : std::nullopt;
}
void KQFileMessageBodyInternal::setDisplayName(const std::optional<std::string>& displayName) {
    if (auto c = content(chatObject_)) c->setDisplayName(displayName);
}
std::optional<std::string> KQFileMessageBodyInternal::localPath() const {
    auto c = content(chatObject_);
    return c ? c->localPath() : std::nullopt;
}
void KQFileMessageBodyInternal::setLocalPath(const std::optional<std::string>& localPath) {
    if (auto c = content(chatObject_)) c->setLocalPath(localPath);
}
std::int64_t KQFileMessageBodyInternal::fileLength() const {
    auto c = content(chatObject_);
    return c ? c->fileLength() : 0;
}
void KQFileMessageBodyInternal::setFileLength(std::int64_t fileLength) {
    if (auto c = content(chatObject_)) c->setFileLength(fileLength);
}

std::optional<std::string> KQFileMessageBodyInternal::uuid() const {
    // An id set earlier wins. Otherwise a url ending in /abc gives abc, which is kept even if the
    // remote path changes afterwards.
    if ((!uuid_ || uuid_->empty()) && remotePath_) uuid_ = KQModelJSON::lastPathComponent(*remotePath_);
    return uuid_;
}

std::string KQFileMessageBodyInternal::description() const {
    return KQModelJSON::extendDescription(KQMessageBodyInternal::description(), [this](platform::Value& o) {
        o["type"] = messageBodyTypeToString(messageBodyType());
        if (auto v = displayName()) o["filename"] = *v;
        if (auto v = localPath()) o["local"] = *v;
        if (remotePath_) o["url"] = *remotePath_;
        if (secretKey_) o["secret"] = *secretKey_;
        // Written even when it is 0, unlike the optional fields above, which are left out when
        // absent.
        o["file_length"] = fileLength();
    });
}
