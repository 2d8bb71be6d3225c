/*
 * Plain storage shared through one instance: a setter replaces the value and notifies nobody, so
 * readers have to ask again. hasOffline is false until set.
 */
#pragma once
// Push state: userInfo and hasOffline. Main thread only.
#include <memory>

#include "platform/Value.h"

class PushSingleTon {
public:
    static std::shared_ptr<PushSingleTon> defaultPushSingleTon();

    const platform::Value& userInfo() const { return userInfo_; }
    void setUserInfo(platform::Value v) { userInfo_ = std::move(v); }
    bool hasOffline() const { return hasOffline_; }
    void setHasOffline(bool v) { hasOffline_ = v; }

private:
    platform::Value userInfo_;
    bool hasOffline_ = false;
};
