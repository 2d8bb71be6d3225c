#pragma once
// The account database operations a message or a conversation writes itself back through. The account
// database registers itself here (KQMessage::setDatabase) when it is built; without one every
// write-back reports NO and a message has no conversation.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

class IKQMessageBody;
class KQConversation;
enum KQMessageDeliveryState : int;

class IKQMessageDatabase {
public:
    virtual ~IKQMessageDatabase() = default;
    virtual bool updateMessageForID(const std::string& messageId, KQMessageDeliveryState state) = 0;
    virtual bool updateMessageForID(const std::string& messageId, const std::optional<platform::Value>& ext) = 0;
    virtual bool updateMessageForID(const std::string& messageId,
                                    const std::vector<std::shared_ptr<IKQMessageBody>>& bodies) = 0;
    virtual std::shared_ptr<KQConversation> fetchConversationForChatter(const std::string& chatter,
                                                                        const std::string& loginAccount) = 0;
    virtual bool updateConversationForChatterToUnreadCountEvent(const std::string& chatter, bool enable,
                                                                const std::string& account) = 0;
};
