#pragma once
// One robot account: user name, display name and whether it can be talked to.
#include <atomic>
#include <memory>
#include <string>

#include "platform/Mutex.h"
#include "platform/Value.h"

class KQRobot {
public:
    // From the initial values (not activated, empty names): "username" sets username, "name"
    // nickname, "activated" activated (its integer value non-zero); each only when present.
    static std::shared_ptr<KQRobot> robotWithDictionary(const platform::Value& dictionary);

    bool activated() const { return activated_; }
    void setActivated(bool v) { activated_ = v; }
    std::string username() const;
    void setUsername(const std::string& v);
    std::string nickname() const;
    void setNickname(const std::string& v);

private:
    std::atomic<bool> activated_{false};
    mutable platform::Mutex lock_;
    std::string username_ GUARDED_BY(lock_);
    std::string nickname_ GUARDED_BY(lock_);
};
