#pragma once
// The in-memory cache of messages still in flight, keyed by message id. Thread-safe.
#include <memory>
#include <string>
#include <vector>

class KQMessage;

class KQMessagePool {
public:
    // Stores the message under its id (replacing an entry of the same id); a message without
    // id is not stored.
    static void addMessageToPool(const std::shared_ptr<KQMessage>& message);
    static void removeMessageWithMessageId(const std::string& messageId);
    static std::shared_ptr<KQMessage> messageWithMessageId(const std::string& messageId);
    static std::vector<std::shared_ptr<KQMessage>> allMessages();
    static void removeAllMessages();
};
