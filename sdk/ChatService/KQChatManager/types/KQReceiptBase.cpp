/*
 * Locked accessors for the optional strings of an acknowledgement. A getter copies the value out
 * while the lock is held, so a caller keeps no reference into a field that another thread may be
 * replacing.
 */
#include "ChatService/KQChatManager/types/KQReceiptBase.h"

std::optional<std::string> KQReceiptBase::chatId() const {
    platform::MutexLock lock(fieldsLock_);
    return chatId_;
}
void KQReceiptBase::setChatId(const std::optional<std::string>& v) {
    platform::MutexLock lock(fieldsLock_);
    chatId_ = v;
}
std::optional<std::string> KQReceiptBase::from() const {
    platform::MutexLock lock(fieldsLock_);
    return from_;
}
void KQReceiptBase::setFrom(const std::optional<std::string>& v) {
    platform::MutexLock lock(fieldsLock_);
    from_ = v;
}
std::optional<std::string> KQReceiptBase::to() const {
    platform::MutexLock lock(fieldsLock_);
    return to_;
}
void KQReceiptBase::setTo(const std::optional<std::string>& v) {
    platform::MutexLock lock(fieldsLock_);
    to_ = v;
}
