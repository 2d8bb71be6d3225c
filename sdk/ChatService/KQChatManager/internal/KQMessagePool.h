#pragma once
// The process-wide pool of live messages: one KQMessage object per message id, so every part
// of the engine and every screen asking for a message gets the same object.
//
// Thread-safe. The store is a hash map split into shards, each behind its own mutex; every
// operation completes before it returns (a removal then an addition of the same id leaves the
// new entry; a read sees every write issued before it). Only the enumeration runs its
// callbacks later, on the pool's own serial queue, over the entries present at the call.
// Entries stay until removed or until clearPool (nothing evicts them).
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Mutex.h"

class KQMessage;

// The pool's store: message id -> message, strong references.
class KQMessageCache {
public:
    using MessagePtr = std::shared_ptr<KQMessage>;

    void setObject(const std::string& key, const MessagePtr& message);
    MessagePtr objectForKey(std::string_view key) const;
    void removeObjectForKey(std::string_view key);
    // Removes the entry only while it holds `message`.
    void removeObjectForKey(std::string_view key, const MessagePtr& message);
    void removeAllObjects();
    std::vector<MessagePtr> allObjects() const;
    // The stored object for the key, or `message` stored under it when there is none.
    MessagePtr objectForKeyOrSet(const std::string& key, const MessagePtr& message);
    // Drops the entries the predicate selects.
    void removeObjectsIf(const std::function<bool(const KQMessage&)>& predicate);
    // Calls `visit` on every entry; the shard being visited is locked (the callback must
    // not use the cache).
    void forEach(const std::function<void(const MessagePtr&)>& visit) const;
    std::size_t count() const;

private:
    // Transparent hashing: look-ups by string_view make no temporary string.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    using Map = std::unordered_map<std::string, MessagePtr, Hash, std::equal_to<>>;
    struct alignas(64) Shard {
        mutable platform::Mutex lock;
        Map map GUARDED_BY(lock);
    };
    static constexpr std::size_t kShards = 16;
    Shard& shardFor(std::string_view key) const;

    mutable std::array<Shard, kShards> shards_;
};

class KQMessagePool {
public:
    using MessagePtr = std::shared_ptr<KQMessage>;
    using MessageList = std::vector<MessagePtr>;
    using MessageBlock = std::function<void(const std::shared_ptr<KQMessagePool>&, const MessagePtr&)>;
    using CompletionBlock = std::function<void(const std::shared_ptr<KQMessagePool>&)>;

    // The singleton, made once on first use.
    static std::shared_ptr<KQMessagePool> sharedInstance();

    // Stores the message under its current id, replacing an entry of that id; nothing for no
    // message or a message without id.
    static void addMessageToPool(const MessagePtr& message);
    static MessagePtr messageWithMessageId(std::string_view messageId);
    static void removeMessageWithMessageId(std::string_view messageId);
    // Every pooled message, in no order.
    static MessageList allCachedMessages();
    // Calls `block` for each message pooled at the call and then `completion`, on the pool's
    // queue; returns at once. Either may be empty.
    static void enumerateObjectsWithBlock(MessageBlock block, CompletionBlock completion);
    static void clearPool();
    // The messages whose conversationChatter equals `chatter` exactly.
    static void removeAllMessagesForChatter(const std::string& chatter);
    static void markAllMessagesForChatter(const std::string& chatter, bool asRead);
    // The list with every message whose id is pooled replaced by the pooled object (same
    // length and order); the others are added to the pool. Null entries stay as they are.
    static MessageList handleMessagesFromDB(const MessageList& messages);

    KQMessageCache& messageCache() const { return *messageCache_; }

private:
    KQMessagePool();
    std::unique_ptr<KQMessageCache> messageCache_;
};
