#pragma once
// One roster entry of the session manager's roster cache. Records are shared between
// xmpp_queue (which changes them under the manager's buddyListLock) and the chat manager's
// queue (which reads them), so every field sits behind the record's own lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "platform/Mutex.h"

class XMPPBuddyData;
using XMPPBuddyDataPtr = std::shared_ptr<XMPPBuddyData>;

class XMPPBuddyData {
public:
    static XMPPBuddyDataPtr data() { return std::make_shared<XMPPBuddyData>(); }
    // A new record with the same fields.
    XMPPBuddyDataPtr copy() const;

    std::string nickname() const;
    void setNickname(std::string v);
    // The bare JID.
    std::string jid() const;
    void setJid(std::string v);
    // The primary resource's resource, nullopt when there is none.
    std::optional<std::string> resource() const;
    void setResource(std::optional<std::string> v);
    bool isOnline() const;
    void setIsOnline(bool v);
    bool isPendingApproval() const;
    void setIsPendingApproval(bool v);
    // The primary resource's latest presence, in milliseconds since 1970.
    std::int64_t lastResourceUpdateTime() const;
    void setLastResourceUpdateTime(std::int64_t v);
    std::vector<std::string> groups() const;
    void setGroups(std::vector<std::string> v);
    // 0 none, 1 to, 2 from, 3 both (the values of KQBuddyFollowState).
    std::int64_t subscriptionState() const;
    void setSubscriptionState(std::int64_t v);

    // Same JID.
    bool isEqual(const XMPPBuddyData& other) const { return this == &other || hasJid(other.jid()); }
    // The JID compared in place (the cache's look-ups run this over every record).
    bool hasJid(std::string_view jid) const {
        platform::MutexLock lock(lock_);
        return jid_ == jid;
    }

private:
    mutable platform::Mutex lock_;
    std::string nickname_ GUARDED_BY(lock_);
    std::string jid_ GUARDED_BY(lock_);
    std::optional<std::string> resource_ GUARDED_BY(lock_);
    bool isOnline_ GUARDED_BY(lock_) = false;
    bool isPendingApproval_ GUARDED_BY(lock_) = false;
    std::int64_t lastResourceUpdateTime_ GUARDED_BY(lock_) = 0;
    std::vector<std::string> groups_ GUARDED_BY(lock_);
    std::int64_t subscriptionState_ GUARDED_BY(lock_) = 0;
};
