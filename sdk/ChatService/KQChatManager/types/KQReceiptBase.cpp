#include "ChatService/KQChatManager/types/KQReceiptBase.h"

std::optional<std::string> KQReceiptBase::chatId() const {
    std::lock_guard lock(fieldsLock_);
    return chatId_;
}
void KQReceiptBase::setChatId(const std::optional<std::string>& v) {
    std::lock_guard lock(fieldsLock_);
    chatId_ = v;
}
std::optional<std::string> KQReceiptBase::from() const {
    std::lock_guard lock(fieldsLock_);
    return from_;
}
void KQReceiptBase::setFrom(const std::optional<std::string>& v) {
    std::lock_guard lock(fieldsLock_);
    from_ = v;
}
std::optional<std::string> KQReceiptBase::to() const {
    std::lock_guard lock(fieldsLock_);
    return to_;
}
void KQReceiptBase::setTo(const std::optional<std::string>& v) {
    std::lock_guard lock(fieldsLock_);
    to_ = v;
}
