#include "ChatService/KQChatManager/internal/KQConversationInternal.h"

#include "ChatService/KQChatManager/internal/IKQMessageDatabase.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQMessage.h"

std::shared_ptr<KQConversationInternal> KQConversationInternal::initWithChatter(const std::string& chatter,
                                                                                KQConversationType type) {
    auto record = std::make_shared<KQConversationInternal>();
    record->chatter_ = KQModelJSON::lowercased(chatter);
    record->conversationType_ = type;
    return record;
}

std::string KQConversationInternal::chatter() const {
    std::lock_guard lock(lock_);
    return chatter_;
}
KQConversationType KQConversationInternal::conversationType() const {
    std::lock_guard lock(lock_);
    return conversationType_;
}
bool KQConversationInternal::enableUnreadMessagesCountEvent() const {
    std::lock_guard lock(lock_);
    return enableUnreadMessagesCountEvent_;
}
void KQConversationInternal::setEnableUnreadMessagesCountEvent(bool v) {
    std::lock_guard lock(lock_);
    enableUnreadMessagesCountEvent_ = v;
}

void KQConversationInternal::updateUnreadMessagesCountEventToEnable(bool v) {
    std::string chatter;
    {
        std::lock_guard lock(lock_);
        if (enableUnreadMessagesCountEvent_ == v) return;
        enableUnreadMessagesCountEvent_ = v;
        chatter = chatter_;
    }
    const std::string account = KQModelSignedInAccount();
    if (account.empty()) return;
    if (auto db = KQMessage::database())
        db->updateConversationForChatterToUnreadCountEvent(chatter, v, KQModelJSON::lowercased(account));
}

std::optional<platform::Value> KQConversationInternal::ext() const {
    std::lock_guard lock(lock_);
    return ext_;
}
void KQConversationInternal::setExt(const std::optional<platform::Value>& ext) {
    std::lock_guard lock(lock_);
    ext_ = ext;
}
std::shared_ptr<KQMessage> KQConversationInternal::latestMessage() const {
    std::lock_guard lock(lock_);
    return latestMessage_;
}
void KQConversationInternal::setLatestMessage(const std::shared_ptr<KQMessage>& message) {
    std::lock_guard lock(lock_);
    latestMessage_ = message;
}
std::int64_t KQConversationInternal::unreadMessagesCount() const {
    std::lock_guard lock(lock_);
    return unreadMessagesCount_;
}
void KQConversationInternal::setUnreadMessagesCount(std::int64_t count) {
    std::lock_guard lock(lock_);
    unreadMessagesCount_ = count;
}
