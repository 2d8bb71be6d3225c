#pragma once
// The push-service client stand-in: notification registration, set-up with the launch
// options, and the registration id, recorded. The id is made at set-up; the completion runs
// on the main queue. Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace platform::services {

class JPUSHRegisterDelegate {
public:
    virtual ~JPUSHRegisterDelegate() = default;
};

// Alert, badge and sound.
inline constexpr int kJPushNotificationTypesAll = 7;

class JPUSHService {
public:
    static void registerForRemoteNotificationConfig(int types, const std::shared_ptr<JPUSHRegisterDelegate>& delegate);
    static void registerForRemoteNotificationTypes(int types);
    static void setupWithOption(const Value& launchOptions, const std::string& appKey, const std::string& channel,
                                bool apsForProduction, const std::string& advertisingIdentifier);
    // nullopt before set-up.
    static void registrationIDCompletionHandler(std::function<void(int resCode, std::optional<std::string>)> completion);
};

// The device's advertising identifier (one per process), as a UUID text.
std::string advertisingIdentifier();

}  // namespace platform::services
