#pragma once
// A conversation as the app sees it: a facade over its record (KQConversationInternal),
// attached after plain construction with setInternal. Every operation forwards to the
// record; without one the reads give "", 0, on, none and the operations NO, 0 or nothing.
// Thread-safe.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/internal/KQConversationInternal.h"
#include "ChatService/KQChatManager/types/IKQMessageBody.h"
#include "platform/Mutex.h"
#include "platform/Value.h"

class KQMessage;

// What every engine class reaches a conversation's record through.
class IKQConversation {
public:
    virtual ~IKQConversation() = default;
    virtual std::shared_ptr<KQConversationInternal> internal() const = 0;
    virtual void setInternal(const std::shared_ptr<KQConversationInternal>& internal) = 0;
};

class KQConversation : public IKQConversation {
public:
    using MessagePtr = std::shared_ptr<KQMessage>;
    using MessageList = std::vector<std::shared_ptr<KQMessage>>;
    using IdList = std::vector<std::string>;

    std::shared_ptr<KQConversationInternal> internal() const override;
    void setInternal(const std::shared_ptr<KQConversationInternal>& internal) override;

    // Keyed archive: "chatter", "type", "enableUnreadMessagesCountEvent", "ext",
    // "unreadMessagesCount", "latestMessage" (the message's own archive). Decoding makes a
    // new record from "chatter" and "type"; nullptr when the coder is not a dictionary.
    static std::shared_ptr<KQConversation> initWithCoder(const platform::Value& coder);
    void encodeWithCoder(platform::Value& coder) const;
    // Equal chatters.
    bool isEqual(const KQConversation& other) const;

    // ---- read through to the record -------------------------------------------------------
    std::string chatter() const;
    bool isGroup() const;
    KQConversationType conversationType() const;
    bool enableUnreadMessagesCountEvent() const;
    // Only when it differs from the record's: updateUnreadMessagesCountEventToEnable.
    void setEnableUnreadMessagesCountEvent(bool v);
    std::optional<platform::Value> ext() const;
    // updateConversationExt (stored and, while signed in, written to the row).
    void setExt(const std::optional<platform::Value>& ext);
    MessagePtr latestMessage() const;
    std::uint64_t unreadMessagesCount() const;
    MessagePtr latestMessageFromOthers() const;

    // ---- plain stored properties ----------------------------------------------------------
    bool isMessageLoading() const { return isMessageLoading_; }
    bool enableReceiveMessage() const { return enableReceiveMessage_; }
    void setEnableReceiveMessage(bool v) { enableReceiveMessage_ = v; }
    MessageList messages() const;
    void setMessages(const MessageList& messages);

    // ---- removing -------------------------------------------------------------------------
    bool removeMessage(const MessagePtr& message);
    bool removeMessageWithId(const std::string& messageId);
    std::uint64_t removeMessagesWithIds(const IdList& messageIds);
    std::uint64_t removeMessages(const IdList& messageIds);  // removeMessagesWithIds
    // YES when the rows were deleted.
    bool removeAllMessages();

    // ---- loading --------------------------------------------------------------------------
    MessagePtr loadMessageWithId(const std::string& messageId);
    MessagePtr loadMessage(const std::string& messageId);  // loadMessageWithId
    MessageList loadMessagesWithIds(const IdList& messageIds);
    MessageList loadMessages(const IdList& messageIds);  // loadMessagesWithIds
    // nullopt while a load of this object runs, else loadAllMessagesFromDB.
    std::optional<MessageList> loadAllMessages();
    // At most `count` messages strictly older than `before`, oldest first.
    std::optional<MessageList> loadNumbersOfMessages(std::uint64_t count, std::int64_t before);
    // With an id: strictly older than that message's time (an id found nowhere reads as time
    // 0). Without one: up to and including the latest message's time.
    std::optional<MessageList> loadNumbersOfMessages(std::uint64_t count, const std::optional<std::string>& messageId);
    std::optional<MessageList> loadNumbersOfMessages(std::uint64_t count, KQMessageBodyType bodyType,
                                                     std::int64_t before);

    // ---- read flags -----------------------------------------------------------------------
    bool markAllMessagesAsRead(bool asRead);
    bool markMessagesAsRead(bool asRead);  // markAllMessagesAsRead
    bool markMessageWithId(const std::string& messageId, bool asRead);
    bool markMessage(const MessagePtr& message, bool asRead);

private:
    mutable platform::Mutex lock_;  // internal_ and messages_
    std::shared_ptr<KQConversationInternal> internal_ GUARDED_BY(lock_);
    MessageList messages_ GUARDED_BY(lock_);
    std::atomic<bool> isMessageLoading_{false};
    std::atomic<bool> enableReceiveMessage_{false};
};
