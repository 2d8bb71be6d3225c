#pragma once
// The SMS verification client stand-in: the zone list of the text-message service, a
// verification code sent by text message or voice call, the check of a typed code, and a
// small data cache. It speaks JSON to the service at the root set with setServiceRoot()
// (the published package reaches its own service; ours is configured). Registration is
// recorded in the service call log (the secret as "(set)"); the secret never leaves the
// process.
//
// Every completion runs once, on the main queue. A failure below the service (not
// configured, no answer, an answer that is not the service's) is the error kErrorNoService or
// kErrorBadAnswer; the service's refusals carry its own code (456 missing phone or zone, 457
// a number that does not fit the zone, 466 no code, 467 too many wrong codes, 468 a wrong
// code, 469 no valid code, 477 too many codes). Called on the main thread; the exchanges run
// on the global queue.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace platform::services {

enum SMSGetCodeMethod { SMSGetCodeMethodSMS = 0, SMSGetCodeMethodVoice = 1 };

struct SMSSDKError {
    int code = 0;
    std::string description;
};

class SMSSDK {
public:
    using ErrorHandler = std::function<void(std::shared_ptr<SMSSDKError>)>;
    // The zones ({"zone", "rule"} each) on success, null with an error.
    using ZoneHandler = std::function<void(std::shared_ptr<SMSSDKError>, const Value& zones)>;

    static constexpr int kErrorNoService = -1;
    static constexpr int kErrorBadAnswer = -2;
    // Seconds one exchange may take.
    static constexpr double kTimeoutSeconds = 20;
    // The data cache, in the app's Caches folder.
    static constexpr const char* kCacheFileName = "SMSSDKDataCache.json";

    static void registerApp(const std::string& appKey, const std::string& appSecret);
    // "http://127.0.0.1:PORT/" or an https address; anything else leaves the client without a
    // service.
    static void setServiceRoot(const std::string& root);

    static void getZone(ZoneHandler result);
    // Method 0 text message, 1 voice call; any other sends nothing and fails. The custom
    // identifier is not used by this service.
    static void getVerificationCodeByMethod(int method, const std::string& phoneNumber, const std::string& zone,
                                            const std::string& customIdentifier, ErrorHandler result);
    static void commitVerificationCode(const std::string& code, const std::string& phoneNumber,
                                       const std::string& zone, ErrorHandler result);

    // The data cache: an object stored under a key (and an optional domain), kept across runs.
    static void setCacheObject(const Value& object, const std::string& key, const std::string& domain = "");
    static std::optional<Value> cacheObject(const std::string& key, const std::string& domain = "");

    // Readers of the service's answers (peer input). The error of an answer, nullptr for
    // success: status 200 with {"status": 200}.
    static std::shared_ptr<SMSSDKError> errorOfAnswer(long httpStatus, const std::string& body);
    // The zones of a zone-list answer: entries whose "zone" is 1 to 4 digits and whose "rule"
    // is a text of at most kMaxRuleLength bytes, others left out; nullopt when the answer is
    // not a successful zone list.
    static constexpr std::size_t kMaxRuleLength = 512;
    static std::optional<Value> zonesOfAnswer(long httpStatus, const std::string& body);
};

}  // namespace platform::services
