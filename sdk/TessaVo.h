#pragma once
// The messaging client's one entry object. The application registers the client with its
// application key, forwards its life-cycle events under the same names and takes the
// managers from it. The facade keeps almost no state of its own: the managers are
// process-wide singletons, created in the order device, push, chat.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/KQError.h"
#include "platform/Error.h"
#include "platform/Mutex.h"
#include "platform/Value.h"
#include "platform/UIApplication.h"

class KQCallManager;
class KQChatManager;
class KQDeviceManager;
class KQPushManager;

class TessaVo {
public:
    // Registration option keys.
    static constexpr const char* kConfigEnableConsoleLogger = "TESSAVO_CONFIG_ENABLECONSOLELOGGER";
    static constexpr const char* kConfigUseHttps = "TESSAVO_CONFIG_USEHTTPS";
    static constexpr const char* kConfigDnsAddress = "TESSAVO_CONFIG_DNSADDRESS";
    static constexpr const char* kConfigDnsServerId = "TESSAVO_CONFIG_DNSSERVERID";
    // Private-server parameter keys (besides the four above).
    static constexpr const char* kAppkey = "TESSAVO_APPKEY";
    static constexpr const char* kApnsCertName = "TESSAVO_APNSCERTNAME";
    static constexpr const char* kApiAddress = "TESSAVO_API_ADDRESS";
    static constexpr const char* kImAddress = "TESSAVO_IM_ADDRESS";
    static constexpr const char* kGroupDomain = "TESSAVO_GROUP_DOMAIN";
    static constexpr const char* kChatDomain = "TESSAVO_CHAT_DOMAIN";
    static constexpr const char* kImPort = "TESSAVO_IM_PORT";
    static constexpr const char* kEnableIPAccess = "TESSAVO_ENABLE_IP_ACCESS";
    static constexpr const char* kPingIntervalWIFI = "TESSAVO_PING_INTERVAL_WIFI";
    static constexpr const char* kPingIntervalWWAN = "TESSAVO_PING_INTERVAL_WWAN";
    // User-defaults dictionary of the one-time copy out of the previous store.
    static constexpr const char* kDbImportKey = "tessavo_db_import";

    using App = std::shared_ptr<platform::UIApplication>;

    // The facade, created (with the managers) on the first call under a class-wide lock.
    static std::shared_ptr<TessaVo> sharedInstance();

    // The managers, fetched on first use and kept.
    std::shared_ptr<KQChatManager> chatManager();
    // The call manager, made on first use; it reads the signed-in account from the chat manager.
    std::shared_ptr<KQCallManager> callManager();
    std::shared_ptr<KQDeviceManager> deviceManager();
    std::shared_ptr<KQPushManager> pushManager();
    // The background task begun on entering the background; UIBackgroundTaskInvalid when none.
    platform::UIBackgroundTaskIdentifier backgroundTaskId() const { return backgroundTaskId_; }

    // A valid key is a non-empty text with exactly one "#" (either side may be empty).
    static bool isValidAppkey(const std::string& appkey);

    // ---- registration ------------------------------------------------------------------
    std::shared_ptr<KQError> registerSDKWithAppKey(const std::string& appkey);
    std::shared_ptr<KQError> registerSDKWithAppKey(const std::string& appkey, const std::string& apnsCertName);
    // Options: any subset of the four option keys; any entry at all also switches IP access on.
    std::shared_ptr<KQError> registerSDKWithAppKey(const std::string& appkey, const std::string& apnsCertName,
                                                   const platform::Value& otherConfig);
    std::shared_ptr<KQError> registerPrivateServerWithParams(const platform::Value& params);

    // Signed in: a new REST token (nullptr on success, the token lands in the login info);
    // otherwise 1002.
    std::shared_ptr<KQError> fetchTokenFromServer();
    std::string sdkVersion() const;
    void enableUncaughtExceptionHandler();
    void enableBackgroundReceiveMessage() {}
    // Zips and uploads the client's log files; the completion (error or nullptr) runs on the
    // main queue.
    void asyncUploadLogToServerWithCompletion(std::function<void(const std::shared_ptr<KQError>&)> completion);

    // ---- application hooks (a null application stands for the shared one) ----------------
    void applicationDidFinishLaunching(const App& application);
    bool applicationWillFinishLaunchingWithOptions(const App& application,
                                                   const std::optional<platform::Value>& launchOptions);
    // Launch: the network state, the options, and the automatic sign-in when it is on.
    bool applicationDidFinishLaunchingWithOptions(const App& application,
                                                  const std::optional<platform::Value>& launchOptions);
    void applicationDidBecomeActive(const App& application);
    void applicationWillResignActive(const App&) {}
    // Begins one background task whose expiry asks the XMPP session to schedule a reconnection.
    void applicationDidEnterBackground(const App& application);
    // Ends the background task; when signed in, nudges the XMPP session 1 s later.
    void applicationWillEnterForeground(const App& application);
    void applicationWillTerminate(const App& application);
    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(const App& application,
                                                                     const platform::Data& deviceToken);
    void applicationDidFailToRegisterForRemoteNotificationsWithError(const App& application,
                                                                     const platform::Error& error);
    void applicationDidReceiveRemoteNotification(const App& application, const platform::Value& userInfo);
    void applicationDidReceiveRemoteNotification(const App& application, const platform::Value& userInfo,
                                                 const std::function<void(std::uint64_t)>& completionHandler);
    // Events the client does not act on (no completion handler is called).
    void applicationDidReceiveLocalNotification(const App&, const platform::Value&) {}
    void applicationPerformFetchWithCompletionHandler(const App&, const std::function<void(std::uint64_t)>&) {}
    void applicationHandleEventsForBackgroundURLSession(const App&, const std::string&,
                                                        const std::function<void()>&) {}
    void applicationDidReceiveMemoryWarning(const App&) {}
    void applicationProtectedDataWillBecomeUnavailable(const App&) {}
    void applicationProtectedDataDidBecomeAvailable(const App&) {}
    bool applicationHandleOpenURL(const App&, const std::string&) { return true; }
    bool applicationOpenURL(const App&, const std::string&, const std::string&, const platform::Value&) {
        return true;
    }

private:
    TessaVo();
    static App orShared(const App& application);
    void _startConsoleLogger();
    void _logHeader();
    void _importConfigInfoToSqlite();

    // The three managers, kept once fetched. Taken alone, for the fields only: a manager is
    // made outside it.
    mutable platform::Mutex managersLock_;
    std::shared_ptr<KQChatManager> chatManager_ GUARDED_BY(managersLock_);
    std::shared_ptr<KQDeviceManager> deviceManager_ GUARDED_BY(managersLock_);
    std::shared_ptr<KQPushManager> pushManager_ GUARDED_BY(managersLock_);
    // The background task under way (ended by the return to the foreground or its expiry).
    std::atomic<platform::UIBackgroundTaskIdentifier> backgroundTaskId_{platform::UIBackgroundTaskInvalid};
    // Between entering the background and coming back to the foreground.
    std::atomic<bool> inBackground_{false};
};
