#pragma once
// The record behind a conversation: chatter (lower-cased), type, unread count, whether
// unread-count changes are reported, the extension dictionary and the newest message.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Value.h"

class KQMessage;

enum KQConversationType : std::int64_t {
    KQConversationTypeChat = 0,
    KQConversationTypeGroupChat = 1,
    KQConversationTypeChatRoom = 2,
};

class KQConversationInternal {
public:
    // The chatter lower-cased, unread count 0, unread-count events on.
    static std::shared_ptr<KQConversationInternal> initWithChatter(const std::string& chatter,
                                                                   KQConversationType type);

    std::string chatter() const;
    KQConversationType conversationType() const;

    bool enableUnreadMessagesCountEvent() const;
    void setEnableUnreadMessagesCountEvent(bool v);
    // When it differs: stores it and, while someone is signed in, updates the conversation
    // row's flag in the account database.
    void updateUnreadMessagesCountEventToEnable(bool v);

    std::optional<platform::Value> ext() const;
    void setExt(const std::optional<platform::Value>& ext);
    std::shared_ptr<KQMessage> latestMessage() const;
    void setLatestMessage(const std::shared_ptr<KQMessage>& message);
    std::int64_t unreadMessagesCount() const;
    void setUnreadMessagesCount(std::int64_t count);

private:
    mutable std::mutex lock_;
    std::string chatter_;
    KQConversationType conversationType_ = KQConversationTypeChat;
    bool enableUnreadMessagesCountEvent_ = true;
    std::optional<platform::Value> ext_;
    std::shared_ptr<KQMessage> latestMessage_;
    std::int64_t unreadMessagesCount_ = 0;
};
