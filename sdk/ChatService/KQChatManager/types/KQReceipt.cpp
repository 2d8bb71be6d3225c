#include "ChatService/KQChatManager/types/KQReceipt.h"

std::optional<std::string> KQReceipt::conversationChatter() const {
    std::lock_guard lock(fieldsLock_);
    return conversationChatter_;
}
void KQReceipt::setConversationChatter(const std::optional<std::string>& v) {
    std::lock_guard lock(fieldsLock_);
    conversationChatter_ = v;
}
