#pragma once
// Group messages received for a group not in memory, held while the group is fetched, and the
// ids found to be no group of the user's; both emptied at sign-off. A sign-off also moves the
// generation on, so a fetch started before it finds its result stale. The fetcher that looks a
// group up is kept here too. Owner: lock_, taken only inside this class; the fetcher is
// called by the caller, never under it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Mutex.h"

class KQGroup;
class XMPPChatdata;

class KQHeldGroupMessages {
public:
    using XMPPChatdataPtr = std::shared_ptr<XMPPChatdata>;
    using Fetcher = std::function<std::shared_ptr<KQGroup>(const std::string& groupId)>;

    struct Hold {
        bool held = false;   // false: the id is known to be no group of the user's (or empty)
        bool fetch = false;  // the first message held for the group: start its fetch
        std::uint64_t generation = 0;
        Fetcher fetcher;     // set when fetch
    };
    Hold hold(const std::string& groupId, const XMPPChatdataPtr& chatdata) EXCLUDES(lock_);
    // The fetch of the group ended (found or not): the messages held for it, or nullopt when
    // a sign-off came in between. A group not found is remembered as no group of the user's.
    std::optional<std::vector<XMPPChatdataPtr>> release(const std::string& groupId, bool found,
                                                        std::uint64_t generation) EXCLUDES(lock_);
    void clear() EXCLUDES(lock_);
    // Everything held, in the order received per group; a fetch under way finds its result
    // stale afterwards, as after clear().
    std::vector<XMPPChatdataPtr> takeAll() EXCLUDES(lock_);
    // Messages are held for the group (later ones wait behind them).
    bool holds(const std::string& groupId) const EXCLUDES(lock_);
    void setFetcher(Fetcher fetcher) EXCLUDES(lock_);

private:
    mutable platform::Mutex lock_;
    std::map<std::string, std::vector<XMPPChatdataPtr>> held_ GUARDED_BY(lock_);
    std::set<std::string> unknownGroupIds_ GUARDED_BY(lock_);
    std::uint64_t generation_ GUARDED_BY(lock_) = 0;
    Fetcher fetcher_ GUARDED_BY(lock_);
};
