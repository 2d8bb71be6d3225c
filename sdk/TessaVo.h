#pragma once
// The messaging client's one entry object. The application registers the client with its
// application key, forwards its life-cycle events under the same names and takes the
// managers from it. The facade keeps almost no state of its own: the managers are
// process-wide singletons, created in the order device, push, chat.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/KQError.h"
#include "platform/Error.h"
#include "platform/Value.h"
#include "platform/ui/UIApplication.h"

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

    // The facade, created (with the managers) on the first call under a class-wide lock.
    static std::shared_ptr<TessaVo> sharedInstance();

    // A valid key is a non-empty text with exactly one "#" (either side may be empty).
    static bool isValidAppkey(const std::string& appkey);

    // ---- registration ------------------------------------------------------------------
    std::shared_ptr<KQError> registerSDKWithAppKey(const std::string& appkey);
    std::shared_ptr<KQError> registerSDKWithAppKey(const std::string& appkey, const std::string& apnsCertName);
    // Options: any subset of the four option keys; any entry at all also switches IP access on.
    std::shared_ptr<KQError> registerSDKWithAppKey(const std::string& appkey, const std::string& apnsCertName,
                                                   const platform::Value& otherConfig);
    std::shared_ptr<KQError> registerPrivateServerWithParams(const platform::Value& params);

    std::string sdkVersion() const;
    void enableUncaughtExceptionHandler();
    void enableBackgroundReceiveMessage() {}

private:
    TessaVo();
    void _startConsoleLogger();
    void _logHeader();
    void _importConfigInfoToSqlite();
};
