/*
 * Reads and writes the conversation chatter under the lock inherited from the base, handing out
 * copies.
 */
#include "ChatService/KQChatManager/types/KQReceipt.h"

std::optional<std::string> KQReceipt::conversationChatter() const {
    platform::MutexLock lock(fieldsLock_);
    return conversationChatter_;
}
void KQReceipt::setConversationChatter(const std::optional<std::string>& v) {
    platform::MutexLock lock(fieldsLock_);
    conversationChatter_ = v;
}
