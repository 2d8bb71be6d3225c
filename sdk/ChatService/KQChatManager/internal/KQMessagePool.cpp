/*
 * Keeps messages in memory by message id, so that different parts of the program can share one
 * object per message. The store is split into shards, each with its own lock, and the static pool
 * methods all work on the singleton's store. Operations over the whole store lock one shard after
 * another, so their result need not match any single moment while other threads write. Lists
 * loaded from the database pass through handleMessagesFromDB, which prefers objects already
 * pooled.
 */
#include "ChatService/KQChatManager/internal/KQMessagePool.h"

#include "ChatService/KQChatManager/types/KQMessage.h"
#include "platform/dispatch/DispatchQueue.h"

// ---- store -------------------------------------------------------------------------------

KQMessageCache::Shard& KQMessageCache::shardFor(std::string_view key) const {
    // The same key gives the same shard each time, so everything done to one id is ordered by one
    // lock.
    return shards_[Hash{}(key) % kShards];
}

void KQMessageCache::setObject(const std::string& key, const MessagePtr& message) {
    Shard& shard = shardFor(key);
    platform::MutexLock guard(shard.lock);
    // Replaces an object already stored under the key; objectForKeyOrSet keeps it instead.
    shard.map.insert_or_assign(key, message);
}

KQMessageCache::MessagePtr KQMessageCache::objectForKey(std::string_view key) const {
    const Shard& shard = shardFor(key);
    platform::MutexLock guard(shard.lock);
    auto it = shard.map.find(key);
    return it == shard.map.end() ? nullptr : it->second;
}

void KQMessageCache::removeObjectForKey(std::string_view key) {
    Shard& shard = shardFor(key);
    platform::MutexLock guard(shard.lock);
    if (auto it = shard.map.find(key); it != shard.map.end()) shard.map.erase(it);
}

void KQMessageCache::removeObjectForKey(std::string_view key, const MessagePtr& message) {
    Shard& shard = shardFor(key);
    platform::MutexLock guard(shard.lock);
    // Removes the entry only while it still holds this very object, so a newer message stored
    // under the same id survives.
    if (auto it = shard.map.find(key); it != shard.map.end() && it->second == message) shard.map.erase(it);
}

void KQMessageCache::removeAllObjects() {
    for (auto& shard : shards_) {
        platform::MutexLock guard(shard.lock);
        shard.map.clear();  // keeps the buckets for the next sign-in
    }
}

std::vector<KQMessageCache::MessagePtr> KQMessageCache::allObjects() const {
    std::vector<MessagePtr> out;
    forEach([&](const MessagePtr& m) { out.push_back(m); });
    return out;
}

KQMessageCache::MessagePtr KQMessageCache::objectForKeyOrSet(const std::string& key, const MessagePtr& message) {
    Shard& shard = shardFor(key);
    platform::MutexLock guard(shard.lock);
    // Lookup and insertion happen under one lock, so of two threads adding the same id, both get
    // the object of whichever came first.
    auto [it, inserted] = shard.map.try_emplace(key, message);
    return it->second;
}

void KQMessageCache::removeObjectsIf(const std::function<bool(const KQMessage&)>& predicate) {
    for (auto& shard : shards_) {
        // Declared before the guard on purpose: locals are destroyed in reverse order, so the lock
        // is released first and the messages after it.
        std::vector<MessagePtr> dropped;  // released outside the lock
        platform::MutexLock guard(shard.lock);
        for (auto it = shard.map.begin(); it != shard.map.end();) {
            // The predicate runs with the shard locked, so it should be brief and must not change
            // this cache, which would upset the iteration.
            if (it->second && predicate(*it->second)) {
                dropped.push_back(std::move(it->second));
                it = shard.map.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void KQMessageCache::forEach(const std::function<void(const MessagePtr&)>& visit) const {
    for (auto& shard : shards_) {
        platform::MutexLock guard(shard.lock);
        // Visitors run under the shard's lock and must not add or remove entries. Code that needs
        // to do so can work on the copy from allObjects.
        for (const auto& [key, message] : shard.map) visit(message);
    }
}

std::size_t KQMessageCache::count() const {
    std::size_t n = 0;
    for (auto& shard : shards_) {
        platform::MutexLock guard(shard.lock);
        n += shard.map.size();
    }
    return n;
}

// ---- pool --------------------------------------------------------------------------------

namespace {
std::shared_ptr<platform::DispatchQueue>& poolQueue() {
    static auto queue = platform::DispatchQueue::serial("KQMessagePool");
    return queue;
}
}  // namespace

KQMessagePool::KQMessagePool() : messageCache_(std::make_unique<KQMessageCache>()) {}

std::shared_ptr<KQMessagePool> KQMessagePool::sharedInstance() {
    // Never destroyed: queued enumerations and messages released at exit may still reach it.
    static auto* instance = new std::shared_ptr<KQMessagePool>(new KQMessagePool());
    return *instance;
}

namespace {
// The singleton's store, without a reference count change per call.
KQMessageCache& cache() {
    // The reference is looked up once and stays valid because the singleton is never destroyed.
    static KQMessageCache& store = KQMessagePool::sharedInstance()->messageCache();
    return store;
}
}  // namespace

void KQMessagePool::addMessageToPool(const MessagePtr& message) {
    // A null message or one without an id is ignored, as there is no key to store it under.
    if (!message) return;
    auto id = message->messageId();
    if (!id) return;
    cache().setObject(*id, message);
}

KQMessagePool::MessagePtr KQMessagePool::messageWithMessageId(std::string_view messageId) {
    return cache().objectForKey(messageId);
}

void KQMessagePool::removeMessageWithMessageId(std::string_view messageId) {
    cache().removeObjectForKey(messageId);
}

KQMessagePool::MessageList KQMessagePool::allCachedMessages() { return cache().allObjects(); }

void KQMessagePool::enumerateObjectsWithBlock(MessageBlock block, CompletionBlock completion) {
    auto pool = sharedInstance();
    // The list is copied here, in the caller's thread, before queuing: messages added later are
    // not visited, and those removed meanwhile still are, kept alive by the copy.
    poolQueue()->async([pool, messages = pool->messageCache().allObjects(), block = std::move(block),
                        completion = std::move(completion)] {
        if (block)
            for (const auto& m : messages) block(pool, m);
        // Runs after the last message on the same queue, and also when no block was given.
        if (completion) completion(pool);
    });
}

void KQMessagePool::clearPool() { cache().removeAllObjects(); }

void KQMessagePool::removeAllMessagesForChatter(const std::string& chatter) {
    cache().removeObjectsIf(
        [&](const KQMessage& m) { return m.conversationChatter() == chatter; });
}

void KQMessagePool::markAllMessagesForChatter(const std::string& chatter, bool asRead) {
    cache().forEach([&](const MessagePtr& m) {
        // Changes the pooled objects themselves, so everyone holding one of them sees the new
        // state.
        if (m && m->conversationChatter() == chatter) m->setIsRead(asRead);
    });
}

KQMessagePool::MessageList KQMessagePool::handleMessagesFromDB(const MessageList& messages) {
    MessageList merged(messages);
    auto& store = cache();
    for (auto& message : merged) {
        if (!message) continue;
        auto id = message->messageId();
        if (!id) continue;
        // Swaps the loaded object for the pooled one, or pools it if the id is new. If "m1" is
        // already pooled, the caller gets that object with its current state and not the fresh
        // copy; an id listed twice ends up as the same object in both places. Null entries and
        // messages without an id stay as they are, so order and length match the input.
        message = store.objectForKeyOrSet(*id, message);
    }
    return merged;
}
