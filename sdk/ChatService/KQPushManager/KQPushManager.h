#pragma once
// Connects the device's push token with the messaging service: keeps the token (user
// defaults "kKQDeviceToken"), registers it as a device over REST, binds it to the signed-in
// user with growing random retry delays, unbinds it at sign-off; receives the application's
// push hooks; holds the push display options and the push-ignored group ids.
//
// push_queue (serial) runs the asynchronous registrations and binds, the rebind timer and the
// bound flag's accessors; isBindDevice, setIsBindDevice and unbindDeviceWithError wait for it
// and must not be called from it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQPushManager/KQPushManagerDelegate.h"
#include "ChatService/KQPushManager/KQPushNotificationOptions.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/MulticastDelegate.h"
#include "platform/Error.h"
#include "platform/Mutex.h"
#include "platform/UIApplication.h"
#include "platform/Value.h"

class KQPushManager {
public:
    using Delegates = platform::MulticastDelegate<KQPushManagerDelegate>;
    using StringList = std::vector<std::string>;
    using Queue = std::shared_ptr<platform::DispatchQueue>;
    using App = std::shared_ptr<platform::UIApplication>;

    static constexpr const char* kDeviceTokenDefaultsKey = "kKQDeviceToken";
    static constexpr const char* kRemoteNotificationKey = "UIApplicationLaunchOptionsRemoteNotificationKey";

    static std::shared_ptr<KQPushManager> sharedInstance();
    ~KQPushManager();

    // ---- delegates ----------------------------------------------------------------------
    // nullptr queue: the main queue.
    void addDelegate(const std::weak_ptr<KQPushManagerDelegate>& delegate, Queue queue);
    void removeDelegate(const KQPushManagerDelegate* delegate);
    std::shared_ptr<Delegates> delegates() const { return delegates_; }
    Queue pushQueue() const { return push_queue_; }

    // ---- application hooks --------------------------------------------------------------
    void applicationDidFinishLaunching(const App& app);
    bool applicationWillFinishLaunchingWithOptions(const App& app, const std::optional<platform::Value>& options);
    // A remote notification in the options goes to the delegates; returns true.
    bool applicationDidFinishLaunchingWithOptions(const App& app, const std::optional<platform::Value>& options);
    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(const App& app, const platform::Data& token);
    void applicationDidFailToRegisterForRemoteNotificationsWithError(const App& app, const platform::Error& error);
    void applicationDidReceiveRemoteNotification(const App& app, const platform::Value& userInfo);
    // The handler is not called here: the application that forwards the event calls it.
    void applicationDidReceiveRemoteNotification(const App& app, const platform::Value& userInfo,
                                                 const std::function<void(std::uint64_t)>& completionHandler);
    void applicationDidEnterBackground(const App& app);
    void applicationWillEnterForeground(const App& app);

    // ---- device token -------------------------------------------------------------------
    bool isDeviceTokenReady() const { return isDeviceTokenReady_; }
    std::string deviceToken() const;
    // A non-empty token is saved in the user defaults.
    bool hasRegisteredDevice() const { return _hasRegisteredDevice(); }
    bool registerDeviceToken(const std::string& token, std::shared_ptr<KQError>* error);
    void asyncRegisterDeviceToken(const std::string& token);
    void asyncRegisterDeviceToken(const std::string& token,
                                  std::function<void(const std::string&, std::shared_ptr<KQError>)> completion,
                                  Queue queue);

    // ---- binding ------------------------------------------------------------------------
    bool isBindDevice() const;
    void setIsBindDevice(bool bound);
    bool bindDeviceWithError(std::shared_ptr<KQError>* error);
    void asyncBindDevice();
    void asyncBindDevice(std::function<void(std::shared_ptr<KQError>)> completion, Queue queue);
    bool unbindDeviceWithError(std::shared_ptr<KQError>* error);
    // On the global queue; then didUnbindDeviceWithError to the delegates, or the completion.
    void asyncUnbindDevice();
    void asyncUnbindDevice(std::function<void(std::shared_ptr<KQError>)> completion, Queue queue);
    // Re-arms the repeating rebind timer on push_queue (queued there when called elsewhere).
    void rebindAfterTimeInterval(double seconds);
    void cancelRebinding();
    std::uint64_t bindDeviceRetryTime() const { return bindDeviceRetryTime_; }
    bool hasRebindTimer() const;
    // After a sign-off: no ignored groups, fresh options, not bound, settings not fetched,
    // no pending rebind. The token, the registration mark and the retry count stay.
    void clearPushManager();

    // ---- push options and ignored groups ------------------------------------------------
    std::shared_ptr<KQPushNotificationOptions> pushNotificationOptions() const;
    std::optional<StringList> ignoredGroupIds() const;
    bool hasFetchedPushConfigFromServer() const { return hasFetchedPushConfigFromServer_; }
    std::optional<StringList> loadIgnoredGroupIdsFromDatabase();
    std::optional<StringList> fetchIgnoreGroupIdsWithError(std::shared_ptr<KQError>* error);
    // On the global queue; then didFetchIgnoreGroupIds to the delegates, or the completion.
    void asyncFetchIgnoreGroupIds();
    void asyncFetchIgnoreGroupIds(std::function<void(const std::optional<StringList>&, std::shared_ptr<KQError>)> completion,
                                  Queue queue);
    // Writes the group's ignore flag to the user record; the new ignored list, nullopt (list
    // kept) on a failure ("error.UpdateApnsFailed" with the REST error's code or 0).
    std::optional<StringList> ignoreGroupPushNotification(const std::string& groupId, bool isIgnore,
                                                          std::shared_ptr<KQError>* error);
    // On the global queue; then didIgnoreGroupPushNotification to the delegates, or the completion.
    void asyncIgnoreGroupPushNotification(const std::string& groupId, bool isIgnore);
    void asyncIgnoreGroupPushNotification(
        const std::string& groupId, bool isIgnore,
        std::function<void(const std::optional<StringList>&, std::shared_ptr<KQError>)> completion, Queue queue);
    // Writes the set values of `options` to the user record; the options in force after the
    // reply, the current options for a refused call, nullptr for a REST failure.
    std::shared_ptr<KQPushNotificationOptions> updateServerPushNotification(
        const std::shared_ptr<KQPushNotificationOptions>& options, std::shared_ptr<KQError>* error);
    // Applies a user record to the current options (changed in place) and returns them.
    std::shared_ptr<KQPushNotificationOptions> setPushNotificationOptionsWithDict(const platform::Value& user);
    // Rebuilds the ignored list from a user record and stores it; nullopt (list kept) for none.
    std::optional<StringList> updateIgnoredGroupIds(const std::optional<platform::Value>& user);

    // ---- private steps ------------------------------------------------------------------
    static std::string _extractTokenFromRawData(const platform::Data& token);
    void _saveDeviceTokenToDisk();
    static std::string _deviceTokenFromDisk();
    bool _hasRegisteredDevice() const;
    // Whole seconds: 1-6 for the first retry, 6-60 for the second, 60-600 later.
    double _getBindDeviceDelay();
    // Draws a whole number uniformly from [low, high]; tests inject their own (nullptr: the
    // default generator).
    using RandomSource = std::function<std::uint64_t(std::uint64_t low, std::uint64_t high)>;
    void setRandomSource(RandomSource source);
    void _handleRemoteNotification(const platform::Value& userInfo);
    void registerNotifications() {}
    void unregisterNotifications() {}

private:
    KQPushManager();
    static void* pushQueueTag();
    bool onPushQueue() const;
    void cancelRebindingOnQueue();

    // Lock order: the two locks below are never held together, nor across a request, a
    // delegate call or a call into another manager. A caller may hold its own locks (the chat
    // manager's sign-in locks) when it calls in: this class never calls back under them.
    // One add or remove at a time; the list itself is set once, at construction.
    platform::Mutex delegatesLock_;
    const std::shared_ptr<Delegates> delegates_;
    Queue push_queue_;

    mutable platform::Mutex lock_;
    std::string deviceToken_ GUARDED_BY(lock_);
    std::shared_ptr<platform::DispatchTimer> rebindTimer_ GUARDED_BY(lock_);
    std::shared_ptr<KQPushNotificationOptions> pushOptions_ GUARDED_BY(lock_);
    std::optional<StringList> ignoredGroupIds_ GUARDED_BY(lock_);
    RandomSource randomSource_ GUARDED_BY(lock_);

    std::atomic<bool> isDeviceTokenReady_{false};
    std::atomic<bool> isRegister_{false};
    std::atomic<bool> isBindDevice_{false};
    std::atomic<std::uint64_t> bindDeviceRetryTime_{0};
    std::atomic<bool> hasFetchedPushConfigFromServer_{false};
};
