/*
 * Turns the raw push token into hex text, posts it as a device and, once the server accepts it,
 * writes it to the user defaults, where binding later reads it. Binding puts that token and the
 * certificate name on the account's user record, and a failed bind request arms a timer on
 * push_queue that tries again. Registration therefore has to come before binding, and the serial
 * queue keeps the two in that order. Replies carry the user record as the last of their
 * "entities", and the two parsers at the end turn it into the push options and the ignored group
 * list. lock_ guards the token, the timer, the options pointer and that list, while the flags and
 * the retry count are atomics.
 */
#include "ChatService/KQPushManager/KQPushManager.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>
#include <tuple>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/KQOperationForms.h"
#include "Utility/Category/NSDictionary+SafeValue.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XDHttpManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQLog.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPRequest.h"
#include "platform/NeverDestroyed.h"

using platform::Value;

namespace {
constexpr std::int64_t kHttpGet = 0;
constexpr std::int64_t kHttpPut = 1;
constexpr std::int64_t kHttpPost = 3;
constexpr const char* kIgnorePrefix = "notification_ignore_";
// Only the address is used, as a key no other queue-specific value can share; the value itself is
// never read.
const char kPushQueueTagKey = 0;

// Gives the kernel release string from uname, or an empty string when the call fails, so a
// registration body can still be built.
std::string osVersion() {
    struct utsname name {};
    if (uname(&name) != 0) return "";
    return name.release;
}

// "users/<name>", the name percent-encoded as one path segment.
std::string userPath() {
    return "users/" + platform::net::HTTPRequest::percentEncode(KQConfigManager::shareManager()->loginAccount());
}

// The last element of the reply's "entities", when there is one.
std::optional<Value> lastEntity(const std::optional<Value>& reply) {
    if (!reply || !reply->is_object()) return std::nullopt;
    auto it = reply->find("entities");
    if (it == reply->end() || !it->is_array() || it->empty()) return std::nullopt;
    return it->back();
}

// User records may carry a flag as a boolean or as a number, so 1 and true both count as set. Any
// other type is false, including the string "true".
bool isTrue(const Value& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    return false;
}

std::string lowercasedASCII(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}
}  // namespace

// Creates the instance on first use under a function-local lock, so concurrent first callers get
// the same object. The constructor is private, which makes this the one way to obtain it.
std::shared_ptr<KQPushManager> KQPushManager::sharedInstance() {
    static platform::Mutex lock;
    static platform::NeverDestroyed<std::shared_ptr<KQPushManager>> slot;  // queued work may still use it at exit
    auto& instance = *slot;
    platform::MutexLock guard(lock);
    if (!instance) {
        instance = std::shared_ptr<KQPushManager>(new KQPushManager());
        instance->registerNotifications();
    }
    return instance;
}

void* KQPushManager::pushQueueTag() { return const_cast<char*>(&kPushQueueTagKey); }

// The queue is tagged with this object before any work is queued, so onPushQueue can recognise it
// from the first block on.
KQPushManager::KQPushManager()
    : delegates_(std::make_shared<Delegates>()),
      push_queue_(platform::DispatchQueue::serial("push_queue")),
      pushOptions_(std::make_shared<KQPushNotificationOptions>()) {
    push_queue_->setSpecific(pushQueueTag(), this);
}

KQPushManager::~KQPushManager() {
    unregisterNotifications();
    platform::MutexLock lock(lock_);
    if (rebindTimer_) rebindTimer_->cancel();
}

// Tells whether the caller already runs on this object's queue. The cancel and re-arm steps use it
// to choose between acting at once and queueing.
bool KQPushManager::onPushQueue() const {
    return platform::DispatchQueue::getCurrentSpecific(pushQueueTag()) == this;
}

// ---- delegates ----------------------------------------------------------------------------

void KQPushManager::addDelegate(const std::weak_ptr<KQPushManagerDelegate>& delegate, Queue queue) {
    platform::MutexLock lock(delegatesLock_);
    delegates_->addDelegate(delegate, queue ? std::move(queue) : platform::DispatchQueue::main());
}

void KQPushManager::removeDelegate(const KQPushManagerDelegate* delegate) {
    platform::MutexLock lock(delegatesLock_);
    delegates_->removeDelegate(delegate);
}

// ---- application hooks --------------------------------------------------------------------

void KQPushManager::applicationDidFinishLaunching(const App&) {}

bool KQPushManager::applicationWillFinishLaunchingWithOptions(const App&, const std::optional<Value>&) {
    return true;
}

bool KQPushManager::applicationDidFinishLaunchingWithOptions(const App&, const std::optional<Value>& options) {
    if (options && options->is_object()) {
        // An application launched by a notification finds it under this key; an explicit null
        // counts as no notification. It then takes the same path as one received while running.
        auto it = options->find(kRemoteNotificationKey);
        if (it != options->end() && !it->is_null()) _handleRemoteNotification(*it);
    }
    return true;
}

// Registration and bind are queued one after the other on the serial queue, so the bind reads the
// token after the registration has had its chance to save it. Without a login only the
// registration is queued, since a bind would end in KQErrorNotLogin.
void KQPushManager::applicationDidRegisterForRemoteNotificationsWithDeviceToken(const App&,
                                                                                const platform::Data& token) {
    isDeviceTokenReady_ = true;
    asyncRegisterDeviceToken(_extractTokenFromRawData(token));
    if (KQChatManager::sharedInstance()->isLoggedIn()) asyncBindDevice();
}

// Reports through the same delegate call as a registration, with no token and the wrapped error. A
// token saved earlier stays in the user defaults.
void KQPushManager::applicationDidFailToRegisterForRemoteNotificationsWithError(const App&,
                                                                                const platform::Error& error) {
    isDeviceTokenReady_ = false;
    auto wrapped = KQError::errorWithNSError(error);
    KQLog("register deviceToken failed, error:%s", wrapped->description().c_str());
    delegates_->invoke([wrapped](KQPushManagerDelegate& d) { d.didRegisterDeviceWithToken(std::nullopt, wrapped); });
}

void KQPushManager::applicationDidReceiveRemoteNotification(const App&, const Value& userInfo) {
    _handleRemoteNotification(userInfo);
}

void KQPushManager::applicationDidReceiveRemoteNotification(const App&, const Value& userInfo,
                                                            const std::function<void(std::uint64_t)>&) {
    _handleRemoteNotification(userInfo);
}

void KQPushManager::applicationDidEnterBackground(const App&) {}
void KQPushManager::applicationWillEnterForeground(const App&) {}

void KQPushManager::_handleRemoteNotification(const Value& userInfo) {
    delegates_->invoke([userInfo](KQPushManagerDelegate& d) { d.didReceiveRemoteNotification(userInfo); });
}

// ---- device token -------------------------------------------------------------------------

std::string KQPushManager::_extractTokenFromRawData(const platform::Data& token) {
    std::string text;
    text.reserve(token.size() * 2);
    char pair[3];
    for (auto byte : token) {
        // Each byte becomes two lowercase digits with leading zeros, so the bytes 0x0a 0xff give
        // "0aff". The buffer holds the two digits and the terminating null.
        std::snprintf(pair, sizeof pair, "%02x", unsigned(byte));
        text += pair;
    }
    return text;
}

std::string KQPushManager::deviceToken() const {
    platform::MutexLock lock(lock_);
    return deviceToken_;
}

// Copies the token out under the lock and writes it with no lock held. An empty token is not
// written, so the last saved one survives. registerDeviceToken calls this after the server accepts
// the token, which is why a saved token stands for a registered device.
void KQPushManager::_saveDeviceTokenToDisk() {
    const std::string token = deviceToken();
    if (token.empty()) return;
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(kDeviceTokenDefaultsKey, token);
    defaults.synchronize();
}

std::string KQPushManager::_deviceTokenFromDisk() {
    return platform::UserDefaults::standardUserDefaults().stringForKey(kDeviceTokenDefaultsKey).value_or("");
}

bool KQPushManager::_hasRegisteredDevice() const { return !_deviceTokenFromDisk().empty(); }

// Runs the request on the calling thread; the asynchronous forms call it on push_queue. The
// exchange on isRegister_ lets one caller through, and the others get KQErrorTooManyOperations
// without touching the token. An empty token or a failed request clears the mark again, so a later
// attempt can enter.
bool KQPushManager::registerDeviceToken(const std::string& token, std::shared_ptr<KQError>* error) {
    bool expected = false;
    if (!isRegister_.compare_exchange_strong(expected, true)) {
        if (error) *error = KQError::errorWithCodeAndKey(KQErrorTooManyOperations, "KQErrorTooManyOperations_Cancelled");
        return false;
    }
    const std::string saved = _deviceTokenFromDisk();
    {
        platform::MutexLock lock(lock_);
        deviceToken_ = saved;
    }
    // The saved token was accepted by the server before, so the same token needs no new request
    // and the bound flag stays as it is.
    if (!token.empty() && token == saved) {
        if (error) *error = nullptr;
        return true;
    }
    {
        platform::MutexLock lock(lock_);
        deviceToken_ = token;
    }
    // A binding belongs to the token it was made with, so a different token has to be bound again.
    // Left set, the flag would make bindDeviceWithError return early and never send the new token.
    isBindDevice_ = false;
    // No token, no request and no error (an empty token never counts as registered).
    if (token.empty()) {
        isRegister_ = false;
        return false;
    }

    auto config = KQConfigManager::shareManager()->sdkConfig();
    const Value body = {{"model", "ios"},
                        {"name", token},
                        {"token", token},
                        {"sdk_version", config ? config->sdkVersion().value_or("") : std::string()},
                        {"os_version", osVersion()}};
    std::shared_ptr<KQError> restError;
    auto reply = XDHttpManager::shareManager()->httpWithApiAfterAppkey("devices", kHttpPost, Value::object(), body,
                                                                      XDHttpManager::kDefaultTimeout, 1, &restError);
    bool ok = !restError;
    // A reply saying that the device already exists counts as success, as happens when the server
    // knows the token but the user defaults no longer hold it. The token is then saved like a new
    // one.
    if (restError && reply && safeStringValueForKey(*reply, "error") == "duplicate_unique_property_exists") ok = true;
    if (ok) {
        _saveDeviceTokenToDisk();
        if (error) *error = nullptr;
    } else if (error) {
        *error = KQError::errorWithCodeAndKey(restError->errorCode(), "error.UnregisterDevice");
    }
    // After a failure deviceToken_ keeps the new token while the user defaults keep the old one;
    // the next bind goes by the saved one and puts it back in deviceToken_.
    isRegister_ = ok;
    return ok;
}

// The captured shared pointer keeps the instance alive until the block has run. The delegates hear
// of the outcome in both cases, with a null error for success.
void KQPushManager::asyncRegisterDeviceToken(const std::string& token) {
    auto self = sharedInstance();
    push_queue_->async([this, self, token] {
        std::shared_ptr<KQError> error;
        registerDeviceToken(token, &error);
        delegates_->invoke([token, error](KQPushManagerDelegate& d) { d.didRegisterDeviceWithToken(token, error); });
    });
}

// Reports to the completion instead of the delegates, on the given queue or the main queue. The
// registration runs even when the completion is empty.
void KQPushManager::asyncRegisterDeviceToken(const std::string& token,
                                             std::function<void(const std::string&, std::shared_ptr<KQError>)> completion,
                                             Queue queue) {
    push_queue_->async([this, token, completion = std::move(completion), queue = std::move(queue)] {
        std::shared_ptr<KQError> error;
        registerDeviceToken(token, &error);
        if (!completion) return;
        (queue ? queue : platform::DispatchQueue::main())->async([completion, token, error] { completion(token, error); });
    });
}

// ---- binding ------------------------------------------------------------------------------

bool KQPushManager::isBindDevice() const {
    bool bound = false;
    // Waiting for the serial queue means the answer reflects the registrations and binds queued
    // before this call. It can therefore block for as long as their requests take.
    push_queue_->sync([&] { bound = isBindDevice_; });
    return bound;
}

void KQPushManager::setIsBindDevice(bool bound) {
    push_queue_->sync([&] { isBindDevice_ = bound; });
}

// Checks the local preconditions first, then sends the token and certificate name to the user
// record. An already bound device returns true at once, without a request and without writing
// *error. Asynchronous callers and the rebind timer run this on push_queue.
bool KQPushManager::bindDeviceWithError(std::shared_ptr<KQError>* error) {
    if (isBindDevice_) return true;
    // The saved token is used rather than the one in memory, because only a token accepted by the
    // server reaches the user defaults.
    const std::string token = _deviceTokenFromDisk();
    {
        platform::MutexLock lock(lock_);
        deviceToken_ = token;
    }
    auto config = KQConfigManager::shareManager();
    std::shared_ptr<KQError> failure;
    if (!KQChatManager::sharedInstance()->isLoggedIn())
        failure = KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNotLogin");
    else if (token.empty())
        failure = KQError::errorWithCodeAndKey(KQErrorAPNSRegistrationFailure, "KQErrorAPNSRegistrationFailure_Token");
    else if (config->apnsCertName().empty())
        failure = KQError::errorWithCodeAndKey(KQErrorAPNSRegistrationFailure, "KQErrorAPNSRegistrationFailure_Invalid");
    else if (config->restToken().empty())
        failure = KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNotLogin");
    // A failed local check sends nothing and arms no timer, since waiting alone would not supply a
    // login, token or certificate name. A repeating timer that is already armed keeps its interval
    // and checks again at its next tick.
    if (!failure) {
        Value body = {{"device_token", token}, {"notifier_name", config->apnsCertName()}};
        if (auto nick = pushNotificationOptions()->nickname(); nick && !nick->empty()) body["nickname"] = *nick;
        const Value headers = {{"Authorization", config->restToken()}};
        auto reply = XDHttpManager::shareManager()->synchronousWithApiAfterAppkey(
            userPath(), kHttpPut, headers, body, XDHttpManager::kDefaultTimeout, 1, &failure, nullptr);
        if (failure) {
            // Each failed request replaces the timer with one of a newly drawn delay, so the waits
            // grow over the first three failures instead of repeating the first interval.
            rebindAfterTimeInterval(_getBindDeviceDelay());
        } else {
            // The timer repeats, so a success has to stop it. The reply's user record then
            // refreshes the options and the ignored groups, which saves a separate fetch.
            cancelRebinding();
            if (auto user = lastEntity(reply)) {
                setPushNotificationOptionsWithDict(*user);
                updateIgnoredGroupIds(*user);
            }
            hasFetchedPushConfigFromServer_ = true;
        }
    }
    isBindDevice_ = !failure;
    if (error) *error = failure;
    return !failure;
}

void KQPushManager::asyncBindDevice() {
    auto self = sharedInstance();
    push_queue_->async([this, self] {
        // An explicit bind starts the delays over at the shortest range and drops the pending
        // timer. The timer calls bindDeviceWithError directly instead, so the count keeps growing
        // across its attempts.
        bindDeviceRetryTime_ = 0;
        cancelRebinding();
        std::shared_ptr<KQError> error;
        bindDeviceWithError(&error);
        delegates_->invoke([error](KQPushManagerDelegate& d) { d.didBindDeviceWithError(error); });
    });
}

void KQPushManager::asyncBindDevice(std::function<void(std::shared_ptr<KQError>)> completion, Queue queue) {
    push_queue_->async([this, completion = std::move(completion), queue = std::move(queue)] {
        bindDeviceRetryTime_ = 0;
        cancelRebinding();
        std::shared_ptr<KQError> error;
        bindDeviceWithError(&error);
        if (!completion) return;
        (queue ? queue : platform::DispatchQueue::main())->async([completion, error] { completion(error); });
    });
}

// The request runs inside the synchronous block, so it cannot overlap a bind on push_queue. The
// pending rebind is cancelled first; otherwise its timer could bind the device again later. On
// failure the bound flag stays as it was and no retry is armed.
bool KQPushManager::unbindDeviceWithError(std::shared_ptr<KQError>* error) {
    bool ok = false;
    push_queue_->sync([&] {
        cancelRebinding();
        bindDeviceRetryTime_ = 0;
        auto config = KQConfigManager::shareManager();
        const Value body = {{"device_token", ""}, {"notifier_name", ""}};
        const Value headers = {{"Authorization", config->restToken()}};
        std::shared_ptr<KQError> failure;
        XDHttpManager::shareManager()->synchronousWithApiAfterAppkey(userPath(), kHttpPut, headers, body,
                                                                    XDHttpManager::kDefaultTimeout, 1, &failure,
                                                                    nullptr);
        if (!failure) isBindDevice_ = false;
        if (error) *error = failure;
        ok = !failure;
    });
    return ok;
}

void KQPushManager::asyncUnbindDevice() {
    auto self = sharedInstance();
    // The work must run away from push_queue, because unbindDeviceWithError waits for that queue
    // and would deadlock on it. The tuple's members become the arguments of the delegate call.
    kqforms::asyncWithDelegates(
        delegates_,
        [self] {
            std::shared_ptr<KQError> error;
            self->unbindDeviceWithError(&error);
            return std::tuple(error);
        },
        [](KQPushManagerDelegate& d, const std::shared_ptr<KQError>& error) { d.didUnbindDeviceWithError(error); });
}

void KQPushManager::asyncUnbindDevice(std::function<void(std::shared_ptr<KQError>)> completion, Queue queue) {
    auto self = sharedInstance();
    kqforms::asyncWithCompletion(
        [self] {
            std::shared_ptr<KQError> error;
            self->unbindDeviceWithError(&error);
            return std::tuple(error);
        },
        std::move(completion), std::move(queue));
}

void KQPushManager::setRandomSource(RandomSource source) {
    platform::MutexLock lock(lock_);
    randomSource_ = std::move(source);
}

// Uses the retry count to pick the range and increases it in the same step. With a count of 1 it
// draws from 6 to 60 and leaves 2, and from then on the range is 60 to 600.
double KQPushManager::_getBindDeviceDelay() {
    const std::uint64_t tries = bindDeviceRetryTime_++;
    const std::uint64_t low = tries == 0 ? 1 : tries == 1 ? 6 : 60;
    const std::uint64_t high = tries == 0 ? 6 : tries == 1 ? 60 : 600;
    RandomSource source;
    {
        platform::MutexLock lock(lock_);
        // The source is copied so that foreign code runs without lock_ held; a source that called
        // back into this object would otherwise block on it.
        source = randomSource_;
    }
    // An injected source is held to the range: a result of 900 on the third try becomes 600.
    if (source) return static_cast<double>(std::clamp(source(low, high), low, high));
    // One generator per thread needs no lock and is seeded once, at the thread's first draw.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return static_cast<double>(std::uniform_int_distribution<std::uint64_t>(low, high)(random));
}

bool KQPushManager::hasRebindTimer() const {
    platform::MutexLock lock(lock_);
    return rebindTimer_ != nullptr;
}

void KQPushManager::rebindAfterTimeInterval(double seconds) {
    // Off push_queue the cancellation would only be queued and would later cancel the timer
    // made here: cancel and re-arm together on push_queue instead.
    if (!onPushQueue()) {
        auto self = sharedInstance();
        push_queue_->async([this, self, seconds] { rebindAfterTimeInterval(seconds); });
        return;
    }
    // This takes lock_ itself, so it has to finish before the lock below is taken. It also ensures
    // that no earlier timer keeps firing next to the new one.
    cancelRebinding();
    platform::MutexLock lock(lock_);
    auto timer = platform::DispatchTimer::create(push_queue_);
    const auto interval = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds));
    timer->setTimer(interval, interval);
    // The handler holds a plain this, which relies on the shared instance living until the process
    // ends. The timer fires on push_queue, so a failed attempt re-arms directly through the branch
    // above.
    timer->setEventHandler([this] { bindDeviceWithError(nullptr); });
    rebindTimer_ = timer;
    timer->resume();
}

// The swap empties the member under the lock, so hasRebindTimer is false from then on, and the
// cancellation itself runs without the lock. With no timer armed this does nothing.
void KQPushManager::cancelRebindingOnQueue() {
    std::shared_ptr<platform::DispatchTimer> timer;
    {
        platform::MutexLock lock(lock_);
        timer.swap(rebindTimer_);
    }
    if (timer) timer->cancel();
}

void KQPushManager::cancelRebinding() {
    if (onPushQueue()) {
        cancelRebindingOnQueue();
        return;
    }
    // Off push_queue the cancellation waits its turn, so the timer may still fire once or more
    // before it takes effect.
    auto self = sharedInstance();
    push_queue_->async([this, self] { cancelRebindingOnQueue(); });
}

void KQPushManager::clearPushManager() {
    {
        platform::MutexLock lock(lock_);
        ignoredGroupIds_.reset();
        // A new object replaces the old one instead of being reset in place, so options handed out
        // earlier keep their values and later records no longer change them.
        pushOptions_ = std::make_shared<KQPushNotificationOptions>();
    }
    // Stored directly because setIsBindDevice would wait for push_queue and any request running
    // there.
    isBindDevice_ = false;
    hasFetchedPushConfigFromServer_ = false;
    cancelRebinding();
}

// ---- push options and ignored groups ------------------------------------------------------

std::shared_ptr<KQPushNotificationOptions> KQPushManager::pushNotificationOptions() const {
    platform::MutexLock lock(lock_);
    // Callers share the live object and see later changes to it. The lock covers the pointer, not
    // the fields behind it.
    return pushOptions_;
}

std::optional<KQPushManager::StringList> KQPushManager::ignoredGroupIds() const {
    platform::MutexLock lock(lock_);
    return ignoredGroupIds_;
}

// Replaces the list in memory with the stored one for the current account. The database is read
// before the lock is taken, and the fetched-from-server mark is left alone.
std::optional<KQPushManager::StringList> KQPushManager::loadIgnoredGroupIdsFromDatabase() {
    auto ids = DXDBManager::sharedInstance()->fetchIgnoredGroupIdsForAccount(
        KQConfigManager::shareManager()->loginAccount());
    platform::MutexLock lock(lock_);
    ignoredGroupIds_ = ids;
    return ids;
}

// Reads the user record and applies both the options and the ignored groups from it. On success
// *error is not written, so the asynchronous forms start from a null error.
std::optional<KQPushManager::StringList> KQPushManager::fetchIgnoreGroupIdsWithError(std::shared_ptr<KQError>* error) {
    auto config = KQConfigManager::shareManager();
    const Value headers = {{"Authorization", config->restToken()}};
    std::shared_ptr<KQError> restError;
    auto reply = XDHttpManager::shareManager()->httpWithApiAfterAppkey(userPath(), kHttpGet, headers, Value::object(),
                                                                      XDHttpManager::kDefaultTimeout, 1, &restError);
    if (restError) {
        // The server's own error text is preferred; the REST error's description stands in when
        // the reply has none.
        std::string text = reply ? safeStringValueForKey(*reply, "error") : std::string();
        if (text.empty()) text = restError->description();
        if (error) *error = KQError::errorWithCode(restError->errorCode(), text);
        return std::nullopt;
    }
    auto user = lastEntity(reply);
    if (user) setPushNotificationOptionsWithDict(*user);
    // With no user record in the reply the list is kept, and the call returns the list already in
    // memory.
    updateIgnoredGroupIds(user);
    return ignoredGroupIds();
}

void KQPushManager::asyncFetchIgnoreGroupIds() {
    auto self = sharedInstance();
    kqforms::asyncWithDelegates(
        delegates_,
        [self] {
            std::shared_ptr<KQError> error;
            auto ids = self->fetchIgnoreGroupIdsWithError(&error);
            return std::tuple(ids, error);
        },
        [](KQPushManagerDelegate& d, const std::optional<StringList>& ids, const std::shared_ptr<KQError>& error) {
            d.didFetchIgnoreGroupIds(ids, error);
        });
}

void KQPushManager::asyncFetchIgnoreGroupIds(
    std::function<void(const std::optional<StringList>&, std::shared_ptr<KQError>)> completion, Queue queue) {
    auto self = sharedInstance();
    kqforms::asyncWithCompletion(
        [self] {
            std::shared_ptr<KQError> error;
            auto ids = self->fetchIgnoreGroupIdsWithError(&error);
            return std::tuple(ids, error);
        },
        std::move(completion), std::move(queue));
}

// Sends a single flag, for example "notification_ignore_123": true for group 123, and takes the
// resulting list from the server's answer rather than editing it locally.
std::optional<KQPushManager::StringList> KQPushManager::ignoreGroupPushNotification(const std::string& groupId,
                                                                                   bool isIgnore,
                                                                                   std::shared_ptr<KQError>* error) {
    const Value body = {{kIgnorePrefix + groupId, isIgnore}};
    const Value headers = {{"Authorization", KQConfigManager::shareManager()->restToken()}};
    std::shared_ptr<KQError> restError;
    auto reply = XDHttpManager::shareManager()->httpWithApiAfterAppkey(userPath(), kHttpPut, headers, body,
                                                                      XDHttpManager::kDefaultTimeout, 1, &restError);
    auto user = lastEntity(reply);
    // A reply without a user record counts as a failure even when the request succeeded, because
    // there is no list to rebuild from.
    if (restError || !reply || !reply->is_object() || reply->empty() || !user) {
        if (error)
            *error = KQError::errorWithCodeAndKey(restError ? restError->errorCode() : 0, "error.UpdateApnsFailed");
        return std::nullopt;
    }
    auto ids = updateIgnoredGroupIds(user);
    hasFetchedPushConfigFromServer_ = true;
    if (error) *error = nullptr;
    return ids;
}

void KQPushManager::asyncIgnoreGroupPushNotification(const std::string& groupId, bool isIgnore) {
    auto self = sharedInstance();
    kqforms::asyncWithDelegates(
        delegates_,
        [self, groupId, isIgnore] {
            std::shared_ptr<KQError> error;
            auto ids = self->ignoreGroupPushNotification(groupId, isIgnore, &error);
            return std::tuple(ids, error);
        },
        [](KQPushManagerDelegate& d, const std::optional<StringList>& ids, const std::shared_ptr<KQError>& error) {
            d.didIgnoreGroupPushNotification(ids, error);
        });
}

void KQPushManager::asyncIgnoreGroupPushNotification(
    const std::string& groupId, bool isIgnore,
    std::function<void(const std::optional<StringList>&, std::shared_ptr<KQError>)> completion, Queue queue) {
    auto self = sharedInstance();
    kqforms::asyncWithCompletion(
        [self, groupId, isIgnore] {
            std::shared_ptr<KQError> error;
            auto ids = self->ignoreGroupPushNotification(groupId, isIgnore, &error);
            return std::tuple(ids, error);
        },
        std::move(completion), std::move(queue));
}

// Builds a body from the values that are set, so the server receives no entry for an unset status,
// display style, nickname or backup path.
std::shared_ptr<KQPushNotificationOptions> KQPushManager::updateServerPushNotification(
    const std::shared_ptr<KQPushNotificationOptions>& options, std::shared_ptr<KQError>* error) {
    auto config = KQConfigManager::shareManager();
    if (!options) {
        if (error) *error = KQError::errorWithCodeAndKey(KQErrorApnsInvalidOption, "KQErrorApnsInvalidOption");
        return pushNotificationOptions();
    }
    if (config->restToken().empty() && config->loginAccount().empty()) {
        if (error) *error = KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNotLogin");
        return pushNotificationOptions();
    }
    Value body = Value::object();
    const std::int64_t status = options->noDisturbStatus();
    // A negative status means not set and is left out. Status 2 sends false without hours, while 0
    // and 1 send true with the start and end hours.
    if (status >= 0) {
        body["notification_no_disturbing"] = status != 2;
        if (status != 2) {
            body["notification_no_disturbing_start"] = options->noDisturbingStartH();
            body["notification_no_disturbing_end"] = options->noDisturbingEndH();
        }
    }
    if (options->displayStyle() >= 0) body["notification_display_style"] = options->displayStyle();
    if (auto nick = options->nickname(); nick && !nick->empty()) body["nickname"] = *nick;
    // The four backup fields travel together and depend on the paths: without paths, the size,
    // time and type are not sent either.
    if (auto paths = options->backupPaths()) {
        body["backup_data_size"] = options->backupDataSize();
        body["backup_time"] = static_cast<float>(options->backupTimeInterval());
        body["backup_paths"] = *paths;
        body["backup_type"] = options->backupType();
    }
    const Value headers = {{"Authorization", config->restToken()}};
    std::shared_ptr<KQError> restError;
    auto reply = XDHttpManager::shareManager()->httpWithApiAfterAppkey(userPath(), kHttpPut, headers, body,
                                                                      XDHttpManager::kDefaultTimeout, 1, &restError);
    if (restError) {
        if (error) *error = restError;
        return nullptr;
    }
    if (error) *error = nullptr;
    if (auto user = lastEntity(reply)) return setPushNotificationOptionsWithDict(*user);
    return pushNotificationOptions();
}

// Changes the shared options object in place. A missing or empty nickname leaves the current one,
// and a value that is not an object changes nothing.
std::shared_ptr<KQPushNotificationOptions> KQPushManager::setPushNotificationOptionsWithDict(const Value& user) {
    auto options = pushNotificationOptions();
    if (!user.is_object()) return options;
    if (auto it = user.find("nickname"); it != user.end() && it->is_string() && !it->get<std::string>().empty())
        options->setNickname(it->get<std::string>());
    options->setDisplayStyle(safeIntegerValueForKey(user, "notification_display_style"));
    auto flag = user.find("notification_no_disturbing");
    if (flag != user.end() && isTrue(*flag)) {
        // Plain hour accessors while the new status is worked out.
        options->setNoDisturbStatus(1);
        // Writes an hour or minute only when the record has its key, so a partial record keeps the
        // current values of the others.
        auto setIfPresent = [&](const char* key, auto setter) {
            if (user.contains(key))
                (options.get()->*setter)(static_cast<std::uint64_t>(safeIntegerValueForKey(user, key)));
        };
        setIfPresent("notification_no_disturbing_start", &KQPushNotificationOptions::setNoDisturbingStartH);
        setIfPresent("notification_no_disturbing_startM", &KQPushNotificationOptions::setNoDisturbingStartM);
        setIfPresent("notification_no_disturbing_end", &KQPushNotificationOptions::setNoDisturbingEndH);
        setIfPresent("notification_no_disturbing_endM", &KQPushNotificationOptions::setNoDisturbingEndM);
        // Start 0 with end 24 gives status 0 for the whole day, while 22 to 7 gives status 1. The
        // minutes play no part in the choice.
        const bool wholeDay = options->noDisturbingStartH() == 0 && options->noDisturbingEndH() == 24;
        options->setNoDisturbStatus(wholeDay ? 0 : 1);
    } else {
        // A missing or false flag clears both hours as well, so hours from an earlier record do
        // not outlive the status they belonged to.
        options->setNoDisturbingStartH(KQPushNotificationOptions::kUnsetHour);
        options->setNoDisturbingEndH(KQPushNotificationOptions::kUnsetHour);
        options->setNoDisturbStatus(2);
    }
    auto paths = user.find("backup_paths");
    // Backup data is taken over only from a record marked "ios"; for another type the current
    // backup values stay.
    if (paths != user.end() && safeStringValueForKey(user, "backup_type") == "ios") {
        auto size = user.find("backup_data_size");
        // An unsigned number is read directly so that sizes above the signed 64-bit range survive.
        // Other values go through the signed reader, and a negative one such as -5 becomes 0.
        options->setBackupDataSize(size != user.end() && size->is_number_unsigned()
                                       ? size->get<std::uint64_t>()
                                       : static_cast<std::uint64_t>(std::max<std::int64_t>(
                                             0, safeIntegerValueForKey(user, "backup_data_size"))));
        auto time = user.find("backup_time");
        // The time may arrive as a number or as text: "12.5" gives 12.5, and text that does not
        // start with a number gives 0, as does a missing or differently typed value.
        float seconds = 0;
        if (time != user.end() && time->is_number()) seconds = time->get<float>();
        else if (time != user.end() && time->is_string()) seconds = std::strtof(time->get<std::string>().c_str(), nullptr);
        options->setBackupTimeInterval(seconds);
        if (paths->is_string()) {
            options->setBackupPaths(paths->get<std::string>());
        } else if (paths->is_array()) {
            // A list is flattened to one comma-separated string and entries that are not strings
            // are skipped, so ["a", 3, "b"] becomes "a,b".
            std::string joined;
            for (const auto& p : *paths) {
                if (!p.is_string()) continue;
                if (!joined.empty()) joined += ",";
                joined += p.get<std::string>();
            }
            options->setBackupPaths(joined);
        }
        options->setBackupType("ios");
    }
    return options;
}

// Builds the whole list anew instead of merging, so a group whose flag is now false or absent
// drops out. A record with no set flags gives an empty list, which is stored, unlike the nullopt
// for no record.
std::optional<KQPushManager::StringList> KQPushManager::updateIgnoredGroupIds(const std::optional<Value>& user) {
    if (!user || !user->is_object()) return std::nullopt;
    StringList ids;
    const std::size_t prefix = std::char_traits<char>::length(kIgnorePrefix);
    for (auto it = user->begin(); it != user->end(); ++it) {
        // The key is lowercased only for the search; the id is cut from the original key, so its
        // letter case is kept.
        if (lowercasedASCII(it.key()).find(kIgnorePrefix) == std::string::npos) continue;
        // Skips groups that are not ignored and a key with nothing after the prefix. The prefix
        // has 20 characters, so "notification_ignore_123" yields "123".
        if (!isTrue(it.value()) || it.key().size() <= prefix) continue;
        ids.push_back(it.key().substr(prefix));
    }
    {
        platform::MutexLock lock(lock_);
        ignoredGroupIds_ = ids;
    }
    // Runs after lock_ is released, so readers of the list do not wait for the database. The list
    // is filed under the current login account, from which loadIgnoredGroupIdsFromDatabase reads
    // it back.
    DXDBManager::sharedInstance()->updateIgnoredGroupIds(ids, KQConfigManager::shareManager()->loginAccount());
    return ids;
}
