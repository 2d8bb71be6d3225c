#pragma once
// The account database operations a message or a conversation works through. The account
// database registers itself here (KQMessage::setDatabase) when it is built; without one every
// write-back reports NO and a message has no conversation. An operation a store does not
// override answers as without a database (NO, nothing, 0).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/types/IKQMessageBody.h"
#include "platform/Value.h"

class KQConversation;
class KQMessage;
enum KQMessageDeliveryState : int;

class IKQMessageDatabase {
public:
    using MessagePtr = std::shared_ptr<KQMessage>;
    using MessageList = std::vector<std::shared_ptr<KQMessage>>;

    virtual ~IKQMessageDatabase() = default;
    virtual bool updateMessageForID(const std::string& messageId, KQMessageDeliveryState state) = 0;
    virtual bool updateMessageForID(const std::string& messageId, const std::optional<platform::Value>& ext) = 0;
    virtual bool updateMessageForID(const std::string& messageId,
                                    const std::vector<std::shared_ptr<IKQMessageBody>>& bodies) = 0;
    virtual std::shared_ptr<KQConversation> fetchConversationForChatter(const std::string& chatter,
                                                                        const std::string& loginAccount) = 0;
    virtual bool updateConversationForChatterToUnreadCountEvent(const std::string& chatter, bool enable,
                                                                const std::string& account) = 0;

    // The conversation record's operations.
    virtual bool insertMessage(const MessagePtr&, const std::string& /*chatter*/, const std::string& /*account*/) {
        return false;
    }
    virtual bool insertMessages(const MessageList&, const std::string& /*chatter*/, const std::string& /*account*/) {
        return false;
    }
    // The row written without waiting for it: `stored` gets the write's success once it is
    // committed, possibly on another thread. A store that cannot defer writes it at once.
    virtual void insertMessageThen(const MessagePtr& message, const std::string& chatter, const std::string& account,
                                   std::function<void(bool ok)> stored) {
        const bool ok = insertMessage(message, chatter, account);
        if (stored) stored(ok);
    }
    // A received message's row, written without waiting unless a row of its id is there
    // already (a repeat, also among the writes not yet committed); `done` gets the outcome once
    // it is committed, possibly on another thread.
    enum class ReceivedRow { kStored, kRepeat, kFailed };
    virtual void insertReceivedMessageThen(const MessagePtr& message, const std::string& chatter,
                                           const std::string& account, std::function<void(ReceivedRow)> done);
    virtual bool updateMessageForIDToRead(const std::string& /*messageId*/, bool /*isRead*/) { return false; }
    virtual bool updateAllMessagesForChatterToRead(const std::string& /*chatter*/, bool /*isRead*/,
                                                   const std::string& /*account*/) {
        return false;
    }
    virtual bool updateMessageForIDToReadAcked(const std::string& /*messageId*/, bool /*isReadAcked*/) {
        return false;
    }
    virtual bool updateMessageForIDToDelivered(const std::string& /*messageId*/, bool /*isDelivered*/) {
        return false;
    }
    // The read- or delivered-acknowledged flag set, without waiting where the store can.
    virtual void updateMessageAckedThen(const std::string& messageId, bool read) {
        read ? updateMessageForIDToReadAcked(messageId, true) : updateMessageForIDToDelivered(messageId, true);
    }
    virtual bool updateConversationForChatterToExt(const std::string& /*chatter*/,
                                                   const std::optional<platform::Value>& /*ext*/,
                                                   const std::string& /*account*/) {
        return false;
    }
    virtual bool deleteMessageForID(const std::string& /*messageId*/) { return false; }
    virtual bool deleteAllMessagesForChatter(const std::string& /*chatter*/, const std::string& /*account*/) {
        return false;
    }
    virtual MessagePtr fetchMessageForID(const std::string& /*messageId*/) { return nullptr; }
    virtual MessagePtr fetchLatestMessageForChatter(const std::string& /*chatter*/, const std::string& /*account*/) {
        return nullptr;
    }
    virtual MessagePtr fetchLatestReceiveMessageForChatter(const std::string& /*chatter*/,
                                                           const std::string& /*account*/) {
        return nullptr;
    }
    virtual std::optional<MessageList> fetchMessagesForChatter(const std::string& /*chatter*/,
                                                               std::int64_t /*timestamp*/, std::int64_t /*limit*/,
                                                               const std::string& /*account*/) {
        return std::nullopt;
    }
    // The same page; a row whose id `live` answers with a message becomes that message
    // without being read further.
    using LiveLookup = std::function<MessagePtr(const std::string& messageId)>;
    virtual std::optional<MessageList> fetchMessagesForChatter(const std::string& chatter, std::int64_t timestamp,
                                                               std::int64_t limit, const std::string& account,
                                                               const LiveLookup& /*live*/) {
        return fetchMessagesForChatter(chatter, timestamp, limit, account);
    }
    virtual std::optional<MessageList> fetchMessagesForChatter(const std::string& /*chatter*/,
                                                               std::int64_t /*timestamp*/, std::int64_t /*limit*/,
                                                               KQMessageBodyType /*bodyType*/,
                                                               const std::string& /*account*/) {
        return std::nullopt;
    }
    virtual std::optional<MessageList> fetchAllMessagesForChatter(const std::string& /*chatter*/,
                                                                  const std::string& /*account*/) {
        return std::nullopt;
    }
    virtual std::uint64_t allMessagesCountForChatter(const std::string& /*chatter*/) { return 0; }
    virtual std::uint64_t unreadMessagesCountForChatter(const std::string& /*chatter*/) { return 0; }
};
