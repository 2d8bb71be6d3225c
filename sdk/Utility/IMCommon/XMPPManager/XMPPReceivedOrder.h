#pragma once
// The order and the uniqueness of received chat: drops a stanza the same sender sent with the
// same id among the last ones that passed, and gives each accepted one-to-one chat the time it
// is sorted by. Its own lock guards all of it (the stream's events use it on xmpp_queue, a
// sign-in or sign-off clears it from its own thread); it calls nothing outside.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/Mutex.h"
#include "xmpp/XMPPMessage.h"

class XMPPReceivedOrder {
public:
    // Ids remembered by the duplicate filter.
    static constexpr std::size_t kLastMessagesCount = 10;
    // Conversations whose last live time is kept before the stale ones are let go.
    static constexpr std::size_t kMaxLiveTimeConversations = 1024;

    // True when the same sender sent a stanza with this id among the last kLastMessagesCount
    // that passed; otherwise the stanza is remembered (the oldest forgotten).
    bool isDuplicate(const XMPPMessage& message) EXCLUDES(mutex_);
    // The time an accepted one-to-one chat stamped `time` is sorted by: stanzas of one base
    // time (a batch of stored messages) keep their order as base, base + 1, ...; with
    // `afterLive` (a live stanza, or one the service stamped as it stored it) never a time
    // below its conversation's last + 1.
    // A conversation this process has no live time for yet starts after its latest stored
    // message: the times an earlier process gave a burst may run ahead of the clock.
    std::int64_t chatTime(const XMPPMessage& message, std::int64_t time, bool afterLive) EXCLUDES(mutex_);
    // The time of the latest message stored in the conversation between two bare JIDs (the
    // sender's and the receiver's), nullopt when none; called outside the lock.
    using StoredTimeLookup =
        std::function<std::optional<std::int64_t>(const std::string& sender, const std::string& receiver)>;
    void setStoredTimeLookup(StoredTimeLookup lookup) EXCLUDES(mutex_);
    // Forgets the remembered ids (a new session).
    void clear() EXCLUDES(mutex_);

private:
    std::int64_t liveTimeInConversation(const std::string& conversation, std::int64_t time,
                                        std::optional<std::int64_t> stored) REQUIRES(mutex_);

    platform::Mutex mutex_;
    // (sender, id) of the last stanzas that passed the duplicate filter, oldest first.
    std::deque<std::pair<std::string, std::string>> lastMessages_ GUARDED_BY(mutex_);
    // Base time of the last accepted one-to-one chat and how many in a row shared it after
    // the first.
    std::int64_t baseTime_ GUARDED_BY(mutex_) = -1;
    std::int64_t sameTimeCount_ GUARDED_BY(mutex_) = 0;
    // Time given to the last live stanza of each conversation.
    std::map<std::string, std::int64_t> lastLiveTimes_ GUARDED_BY(mutex_);
    StoredTimeLookup storedTimeLookup_ GUARDED_BY(mutex_);
};
