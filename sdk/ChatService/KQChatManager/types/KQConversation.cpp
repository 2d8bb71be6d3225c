#include "ChatService/KQChatManager/types/KQConversation.h"

std::shared_ptr<KQConversationInternal> KQConversation::internal() const {
    std::lock_guard lock(lock_);
    return internal_;
}
void KQConversation::setInternal(const std::shared_ptr<KQConversationInternal>& internal) {
    std::lock_guard lock(lock_);
    internal_ = internal;
}
std::string KQConversation::chatter() const {
    auto r = internal();
    return r ? r->chatter() : std::string();
}
KQConversationType KQConversation::conversationType() const {
    auto r = internal();
    return r ? r->conversationType() : KQConversationTypeChat;
}
bool KQConversation::enableUnreadMessagesCountEvent() const {
    auto r = internal();
    return r ? r->enableUnreadMessagesCountEvent() : true;
}
void KQConversation::setEnableUnreadMessagesCountEvent(bool v) {
    auto r = internal();
    if (r && r->enableUnreadMessagesCountEvent() != v) r->updateUnreadMessagesCountEventToEnable(v);
}
std::optional<platform::Value> KQConversation::ext() const {
    auto r = internal();
    return r ? r->ext() : std::nullopt;
}
std::shared_ptr<KQMessage> KQConversation::latestMessage() const {
    auto r = internal();
    return r ? r->latestMessage() : nullptr;
}
std::int64_t KQConversation::unreadMessagesCount() const {
    auto r = internal();
    return r ? r->unreadMessagesCount() : 0;
}
