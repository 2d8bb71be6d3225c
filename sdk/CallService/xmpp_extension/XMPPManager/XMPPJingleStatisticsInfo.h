#pragma once
// The process's call statistics written into the "statistics" element of every Jingle IQ
// sent: the SDK version, the network type, this device's role and the type of the latest
// call, and the moment it was answered. Every accessor takes the object's lock.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Mutex.h"

class XMPPJingleStatisticsInfo {
public:
    static std::shared_ptr<XMPPJingleStatisticsInfo> sharedInstance();

    std::string version() const;
    void setVersion(std::string value);
    std::string mk_networkType() const;
    void setMk_networkType(std::string value);
    std::string callIdentity() const;
    void setCallIdentity(std::string value);
    std::string callType() const;
    void setCallType(std::string value);
    // Seconds since 1970 on the clock; nullopt when not answered.
    std::optional<double> callStartTime() const;
    void setCallStartTime(std::optional<double> value);

    // The values of the element as they are now.
    struct Values {
        std::string network, version, identity, type;
        std::optional<double> callStartTime;
    };
    Values values() const;

private:
    mutable platform::Mutex mutex_;
    std::string version_ GUARDED_BY(mutex_);
    std::string networkType_ GUARDED_BY(mutex_);
    std::string callIdentity_ GUARDED_BY(mutex_);
    std::string callType_ GUARDED_BY(mutex_);
    std::optional<double> callStartTime_ GUARDED_BY(mutex_);
};

// "audio" 0, "video" 1, "content" 2, else "".
std::string XMPPJingleCallTypeName(std::int64_t callType);
