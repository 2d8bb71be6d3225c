#include "ChatService/KQChatManager/internal/KQMessagePool.h"

#include <mutex>
#include <unordered_map>

#include "ChatService/KQChatManager/types/KQMessage.h"

namespace {
std::mutex& poolLock() {
    static std::mutex lock;
    return lock;
}
std::unordered_map<std::string, std::shared_ptr<KQMessage>>& pool() {
    static std::unordered_map<std::string, std::shared_ptr<KQMessage>> messages;
    return messages;
}
}  // namespace

void KQMessagePool::addMessageToPool(const std::shared_ptr<KQMessage>& message) {
    if (!message) return;
    auto id = message->messageId();
    if (!id) return;
    std::lock_guard<std::mutex> guard(poolLock());
    pool()[*id] = message;
}

void KQMessagePool::removeMessageWithMessageId(const std::string& messageId) {
    std::lock_guard<std::mutex> guard(poolLock());
    pool().erase(messageId);
}

std::shared_ptr<KQMessage> KQMessagePool::messageWithMessageId(const std::string& messageId) {
    std::lock_guard<std::mutex> guard(poolLock());
    auto it = pool().find(messageId);
    return it == pool().end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<KQMessage>> KQMessagePool::allMessages() {
    std::lock_guard<std::mutex> guard(poolLock());
    std::vector<std::shared_ptr<KQMessage>> out;
    out.reserve(pool().size());
    for (auto& [id, message] : pool()) out.push_back(message);
    return out;
}

void KQMessagePool::removeAllMessages() {
    std::lock_guard<std::mutex> guard(poolLock());
    pool().clear();
}
