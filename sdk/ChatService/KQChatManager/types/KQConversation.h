#pragma once
// A conversation as the app sees it: a facade over its internal record, attached after
// plain construction with setInternal.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/internal/KQConversationInternal.h"
#include "platform/Value.h"

class KQMessage;

class KQConversation {
public:
    std::shared_ptr<KQConversationInternal> internal() const;
    void setInternal(const std::shared_ptr<KQConversationInternal>& internal);

    // Read from the record ("", 0, on, none, nullptr, 0 without one).
    std::string chatter() const;
    KQConversationType conversationType() const;
    bool enableUnreadMessagesCountEvent() const;
    // When it differs from the record's flag, hands it to the record's database update.
    void setEnableUnreadMessagesCountEvent(bool v);
    std::optional<platform::Value> ext() const;
    std::shared_ptr<KQMessage> latestMessage() const;
    std::int64_t unreadMessagesCount() const;

private:
    mutable std::mutex lock_;
    std::shared_ptr<KQConversationInternal> internal_;
};
