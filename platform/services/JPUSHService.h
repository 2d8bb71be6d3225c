#pragma once
// The push-service client stand-in: notification registration, set-up with the launch
// options, and the registration id, recorded. The id is made at set-up; the completion runs
// on the main queue. Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace platform::services {

// The client's notification-centre delegate (system 10 and later). pushTrigger: the
// notification came as a remote push (not a local notification).
class JPUSHRegisterDelegate {
public:
    virtual ~JPUSHRegisterDelegate() = default;
    // A notification arriving while the app is active; the completion takes the presentation
    // options (alert 4, badge 1, sound 2).
    virtual void jpushNotificationCenterWillPresentNotification(const Value& /*userInfo*/, bool /*pushTrigger*/,
                                                                std::function<void(int)> completion) {
        if (completion) completion(0);
    }
    // The member opened a notification.
    virtual void jpushNotificationCenterDidReceiveNotificationResponse(const Value& /*userInfo*/, bool /*pushTrigger*/,
                                                                       std::function<void()> completion) {
        if (completion) completion();
    }
};

// The client's notifications (posted on the default centre by the client).
inline constexpr const char* kJPFNetworkDidSetupNotification = "kJPFNetworkDidSetupNotification";
inline constexpr const char* kJPFNetworkDidCloseNotification = "kJPFNetworkDidCloseNotification";
inline constexpr const char* kJPFNetworkDidRegisterNotification = "kJPFNetworkDidRegisterNotification";
inline constexpr const char* kJPFNetworkDidLoginNotification = "kJPFNetworkDidLoginNotification";
inline constexpr const char* kJPFNetworkDidReceiveMessageNotification = "kJPFNetworkDidReceiveMessageNotification";
inline constexpr const char* kJPFServiceErrorNotification = "kJPFServiceErrorNotification";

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
    // The delegate given at notification registration (system 10 and later); null without.
    static std::shared_ptr<JPUSHRegisterDelegate> registeredDelegate();
    // The id made at set-up; nullopt before.
    static std::optional<std::string> registrationID();

    // Recorded: the device token, a payload handed over, a local notification to show in the
    // foreground, and the tags and alias (the callback gets 0 on the main queue).
    static void registerDeviceToken(const std::string& token);
    static void handleRemoteNotification(const Value& payload);
    static void showLocalNotificationAtFront(const Value& userInfo, const std::optional<std::string>& identifierKey);
    static void setTags(const std::vector<std::string>& tags, const std::optional<std::string>& alias,
                        std::function<void(int resCode, const std::vector<std::string>& tags,
                                           const std::optional<std::string>& alias)> callback);
};

// The device's advertising identifier (one per process), as a UUID text.
std::string advertisingIdentifier();

}  // namespace platform::services
