/*
 * Keeps a locked map from chatter to conversation and answers with snapshots: a list is a copy of
 * shared pointers in chatter order, so a caller can walk it after the lock is gone while the
 * conversations stay shared. Filing, replacing and removing take their resulting list under the
 * same lock as the change, so it cannot show another thread's later change.
 */
#include "ChatService/KQChatManager/internal/KQConversationTable.h"

#include "ChatService/KQChatManager/types/KQConversation.h"

KQConversationTable::List KQConversationTable::listLocked() const {
    List list;
    list.reserve(conversations_.size());
    for (const auto& [chatter, conversation] : conversations_) list.push_back(conversation);
    return list;
}

KQConversationTable::List KQConversationTable::list() const {
    platform::MutexLock lock(lock_);
    return listLocked();
}

KQConversationTable::ConversationPtr KQConversationTable::find(const std::string& chatter) const {
    platform::MutexLock lock(lock_);
    auto it = conversations_.find(chatter);
    return it == conversations_.end() ? nullptr : it->second;
}

bool KQConversationTable::contains(const std::string& chatter) const {
    platform::MutexLock lock(lock_);
    return conversations_.contains(chatter);
}

KQConversationTable::Filed KQConversationTable::file(const std::string& chatter, const ConversationPtr& conversation) {
    platform::MutexLock lock(lock_);
    // try_emplace leaves an existing entry alone: if two threads file the same chatter, the second
    // gets the first one's conversation back, with inserted false and an empty list.
    auto [it, inserted] = conversations_.try_emplace(chatter, conversation);
    Filed filed{it->second, inserted, {}};
    if (inserted) filed.list = listLocked();
    return filed;
}

KQConversationTable::List KQConversationTable::replaceAll(const List& conversations) {
    // Built before locking, since chatter() is called on each conversation. With a repeated
    // chatter the later conversation wins.
    std::map<std::string, ConversationPtr> table;
    for (const auto& conversation : conversations)
        if (conversation && !conversation->chatter().empty()) table[conversation->chatter()] = conversation;
    platform::MutexLock lock(lock_);
    // The old entries end up in the local table, which outlives the lock, so conversations
    // released here are destroyed after unlocking.
    conversations_.swap(table);
    return listLocked();
}

KQConversationTable::Removed KQConversationTable::remove(const std::vector<std::string>& chatters) {
    platform::MutexLock lock(lock_);
    Removed result;
    for (const auto& chatter : chatters) {
        auto it = conversations_.find(chatter);
        if (it == conversations_.end()) continue;
        result.removed.push_back(it->second);
        conversations_.erase(it);
    }
    result.remaining = listLocked();
    return result;
}

void KQConversationTable::clear() {
    platform::MutexLock lock(lock_);
    conversations_.clear();
}
