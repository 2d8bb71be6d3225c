/*
 * Keeps one process-wide set of call statistics behind a single lock, where callers set fields one
 * at a time and read back copies, singly or all together through values().
 */
#include "CallService/xmpp_extension/XMPPManager/XMPPJingleStatisticsInfo.h"

#include <cstdint>

std::shared_ptr<XMPPJingleStatisticsInfo> XMPPJingleStatisticsInfo::sharedInstance() {
    // The shared_ptr lives on the heap and is never deleted, so threads still running at process
    // exit can go on using the object.
    static auto& instance = *new std::shared_ptr<XMPPJingleStatisticsInfo>(std::make_shared<XMPPJingleStatisticsInfo>());
    return instance;
}

// Each getter copies its field while the lock is held; returning a reference would let it be read
// outside the lock.
#define KQ_STAT_ACCESSORS(getter, setter, field)            \
    std::string XMPPJingleStatisticsInfo::getter() const {   \
        platform::MutexLock lock(mutex_);                         \
        return field;                                         \
    }                                                         \
    void XMPPJingleStatisticsInfo::setter(std::string value) { \
        platform::MutexLock lock(mutex_);                         \
        field = std::move(value);                             \
    }
KQ_STAT_ACCESSORS(version, setVersion, version_)
KQ_STAT_ACCESSORS(mk_networkType, setMk_networkType, networkType_)
KQ_STAT_ACCESSORS(callIdentity, setCallIdentity, callIdentity_)
KQ_STAT_ACCESSORS(callType, setCallType, callType_)
#undef KQ_STAT_ACCESSORS

std::optional<double> XMPPJingleStatisticsInfo::callStartTime() const {
    platform::MutexLock lock(mutex_);
    return callStartTime_;
}

void XMPPJingleStatisticsInfo::setCallStartTime(std::optional<double> value) {
    platform::MutexLock lock(mutex_);
    callStartTime_ = value;
}

XMPPJingleStatisticsInfo::Values XMPPJingleStatisticsInfo::values() const {
    platform::MutexLock lock(mutex_);
    // The braces fill Values by position, so this order must follow its declaration: network,
    // version, identity, type, callStartTime.
    return {networkType_, version_, callIdentity_, callType_, callStartTime_};
}

std::string XMPPJingleCallTypeName(std::int64_t callType) {
    switch (callType) {
        case 0: return "audio";
        case 1: return "video";
        case 2: return "content";
        default: return "";
    }
}
