/*
 * Generates the locked getter and setter of each field of a roster record from one macro, and
 * copies whole records. An accessor holds the lock for its own field only, so two calls in a row
 * can straddle another thread's change; copy() reads every field under one hold and so gives a
 * consistent snapshot.
 */
#include "Utility/IMCommon/XMPPManager/XMPPBuddyData.h"

// Getters return by value: a reference would outlive the lock.
#define KQ_BUDDY_DATA_FIELD(Type, getter, setter, field) \
    Type XMPPBuddyData::getter() const {                \
        platform::MutexLock lock(lock_);                    \
        return field;                                   \
    }                                                   \
    void XMPPBuddyData::setter(Type v) {                \
        platform::MutexLock lock(lock_);                    \
        field = std::move(v);                           \
    }

KQ_BUDDY_DATA_FIELD(std::string, nickname, setNickname, nickname_)
KQ_BUDDY_DATA_FIELD(std::string, jid, setJid, jid_)
KQ_BUDDY_DATA_FIELD(std::optional<std::string>, resource, setResource, resource_)
KQ_BUDDY_DATA_FIELD(bool, isOnline, setIsOnline, isOnline_)
KQ_BUDDY_DATA_FIELD(bool, isPendingApproval, setIsPendingApproval, isPendingApproval_)
KQ_BUDDY_DATA_FIELD(std::int64_t, lastResourceUpdateTime, setLastResourceUpdateTime, lastResourceUpdateTime_)
KQ_BUDDY_DATA_FIELD(std::vector<std::string>, groups, setGroups, groups_)
KQ_BUDDY_DATA_FIELD(std::int64_t, subscriptionState, setSubscriptionState, subscriptionState_)

#undef KQ_BUDDY_DATA_FIELD

XMPPBuddyDataPtr XMPPBuddyData::copy() const {
    auto out = data();
    platform::MutexLock lock(lock_);
    // Nobody else has the new record yet, so taking this second lock cannot deadlock.
    platform::MutexLock outLock(out->lock_);
    out->nickname_ = nickname_;
    out->jid_ = jid_;
    out->resource_ = resource_;
    out->isOnline_ = isOnline_;
    out->isPendingApproval_ = isPendingApproval_;
    out->lastResourceUpdateTime_ = lastResourceUpdateTime_;
    out->groups_ = groups_;
    out->subscriptionState_ = subscriptionState_;
    return out;
}
