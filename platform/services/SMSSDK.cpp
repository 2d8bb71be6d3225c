/*
 * Sends each verification request as one HTTP exchange and turns the answer into an error object
 * or null. The public calls build a body and pass it to exchange(), which copies the registration,
 * blocks a global-queue worker on the request and brings the answer back to the main queue, where
 * errorOf() sorts it. Registration and service root share one mutex. The data cache is independent
 * of this: a JSON file, guarded by its own mutex.
 */
#include "platform/services/SMSSDK.h"

#include "platform/Mutex.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"
#include "platform/net/HTTPRequest.h"
#include "platform/services/ServiceCallLog.h"

namespace platform::services {

namespace {

// What registration and configuration set; read by every exchange.
struct Registration {
    platform::Mutex mutex;
    std::string appKey GUARDED_BY(mutex);
    std::string root GUARDED_BY(mutex);
};

// Allocated once and never deleted, so work still running at process exit does not meet a
// destroyed mutex.
Registration& registration() {
    static auto* r = new Registration;
    return *r;
}

// Serialises the data cache's read-modify-write of its file.
platform::Mutex& cacheMutex() {
    static auto* m = new platform::Mutex;
    return *m;
}

std::shared_ptr<SMSSDKError> makeError(int code, std::string description) {
    return std::make_shared<SMSSDKError>(SMSSDKError{code, std::move(description)});
}

bool acceptableRoot(const std::string& root) {
    if (root.empty() || root.back() != '/' || !net::HTTPRequest::isValidURL(root)) return false;
    return root.rfind("https://", 0) == 0 || root.rfind("http://127.0.0.1:", 0) == 0 ||
           root.rfind("http://localhost:", 0) == 0 || root.rfind("http://[::1]:", 0) == 0;
}

// `failed` starts as true, so a default Answer already means that no service was reached.
struct Answer {
    long status = 0;
    std::string body;
    bool failed = true;
};

// One exchange with the service on the global queue; `done` gets the answer on the main queue.
void exchange(const std::string& method, const std::string& path, const Value& body,
              std::function<void(const Answer&)> done) {
    std::string root, appKey;
    {
        auto& r = registration();
        platform::MutexLock lock(r.mutex);
        root = r.root;
        appKey = r.appKey;
    }
    // The failure is queued rather than reported at once, so `done` does not run inside the
    // caller's own call.
    if (root.empty()) {
        DispatchQueue::main()->async([done] { done(Answer{}); });
        return;
    }
    Value payload = body;
    payload["appkey"] = appKey;
    // Everything the worker needs is captured by value. A later registerApp() or setServiceRoot()
    // therefore leaves an exchange that has already started unchanged.
    DispatchQueue::global()->async([method, url = root + path, payload, appKey, done] {
        net::HTTPRequest request(url);
        request.setRequestMethod(method);
        request.setTimeOutSeconds(SMSSDK::kTimeoutSeconds);
        request.addRequestHeader("appkey", appKey);
        // A GET sends no body, so there the app key travels in the header alone; a POST carries it
        // in both places.
        if (method == "POST") {
            request.addRequestHeader("Content-Type", "application/json");
            request.setPostBody(dataFromString(toJSONString(payload)));
        }
        request.startSynchronous();
        Answer answer{request.responseStatusCode(), request.responseString(), request.failed()};
        DispatchQueue::main()->async([done, answer] { done(answer); });
    });
}

// A transport failure is handled first, because status and body say nothing when no answer came. A
// null result means success.
std::shared_ptr<SMSSDKError> errorOf(const Answer& answer) {
    if (answer.failed) return makeError(SMSSDK::kErrorNoService, "The verification service cannot be reached");
    return SMSSDK::errorOfAnswer(answer.status, answer.body);
}

std::string cachePath() { return Home::cachesPath() + "/" + SMSSDK::kCacheFileName; }

// Call with cacheMutex() held. A missing file, broken JSON or a top-level value that is not an
// object all read as an empty cache, so callers can index the result without checks.
Value readCache() {
    const auto data = readFileData(cachePath());
    if (!data) return Value::object();
    auto parsed = parseJSON(stringFromData(*data));
    return parsed && parsed->is_object() ? *parsed : Value::object();
}

}  // namespace

// The secret is not stored with the key; it is used just for the masked log entry. The inner scope
// releases the mutex before logging.
void SMSSDK::registerApp(const std::string& appKey, const std::string& appSecret) {
    {
        auto& r = registration();
        platform::MutexLock lock(r.mutex);
        r.appKey = appKey;
    }
    ServiceCallLog::record("SMSSDK.registerApp", Value{{"appKey", appKey}, {"appSecret", ServiceCallLog::secret(appSecret)}});
}

void SMSSDK::setServiceRoot(const std::string& root) {
    auto& r = registration();
    platform::MutexLock lock(r.mutex);
    // An unacceptable root also clears the one set before, so later exchanges fail with
    // kErrorNoService instead of going to the old service.
    r.root = acceptableRoot(root) ? root : std::string();
}

void SMSSDK::getZone(ZoneHandler result) {
    exchange("GET", "sms/zones", Value::object(), [result](const Answer& answer) {
        // Errors of the exchange are reported first. An answer that passes this test can still
        // lack a usable zone list, which gives kErrorBadAnswer below. The handler is called
        // without a check, so it must not be empty.
        if (auto error = errorOf(answer)) {
            result(error, Value());
            return;
        }
        auto zones = zonesOfAnswer(answer.status, answer.body);
        if (!zones) result(makeError(kErrorBadAnswer, "The verification service answered no zone list"), Value());
        else result(nullptr, *zones);
    });
}

void SMSSDK::getVerificationCodeByMethod(int method, const std::string& phoneNumber, const std::string& zone,
                                         const std::string& /*customIdentifier*/, ErrorHandler result) {
    // An unknown method is refused before any exchange, but still answers through the main queue
    // like the other outcomes.
    if (method != SMSGetCodeMethodSMS && method != SMSGetCodeMethodVoice) {
        DispatchQueue::main()->async([result] { result(makeError(kErrorBadAnswer, "Unknown code method")); });
        return;
    }
    const Value body{{"phone", phoneNumber}, {"zone", zone}, {"method", method == SMSGetCodeMethodSMS ? "text" : "voice"}};
    exchange("POST", "sms/code", body, [result](const Answer& answer) { result(errorOf(answer)); });
}

// The code is compared by the service, not here. A null error is the sign that it was accepted.
void SMSSDK::commitVerificationCode(const std::string& code, const std::string& phoneNumber, const std::string& zone,
                                    ErrorHandler result) {
    const Value body{{"phone", phoneNumber}, {"zone", zone}, {"code", code}};
    exchange("POST", "sms/verify", body, [result](const Answer& answer) { result(errorOf(answer)); });
}

void SMSSDK::setCacheObject(const Value& object, const std::string& key, const std::string& domain) {
    // Held from the read to the write. Two writers that both read the old file would otherwise
    // each save their own entry, and the later write would drop the earlier one.
    platform::MutexLock lock(cacheMutex());
    Value cache = readCache();
    // An existing entry under the same name is replaced. With the default empty domain, the key
    // "zones" is stored as "/zones"; cacheObject must build the name in the same way.
    cache[domain + "/" + key] = object;
    writeFileAtomically(cachePath(), dataFromString(toJSONString(cache)));
}

std::optional<Value> SMSSDK::cacheObject(const std::string& key, const std::string& domain) {
    platform::MutexLock lock(cacheMutex());
    const Value cache = readCache();
    const auto found = cache.find(domain + "/" + key);
    // A missing entry gives nullopt, while a stored null comes back as a Value holding null, so
    // callers can tell the two apart.
    if (found == cache.end()) return std::nullopt;
    return *found;
}

}  // namespace platform::services
