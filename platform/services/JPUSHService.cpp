/*
 * Records the app's push calls in ServiceCallLog and keeps two pieces of state behind one mutex:
 * the registration ID and the registered delegate. Setup with a non-empty app key creates the ID;
 * until then the getter returns nullopt and the completion handler reports 1011. Device tokens,
 * payloads and tags are recorded but not kept here. Callbacks are queued on the main dispatch
 * queue instead of being run inside the call.
 */
#include "platform/services/JPUSHService.h"

#include <mutex>

#include "platform/NeverDestroyed.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UUID.h"
#include "platform/services/ServiceCallLog.h"

namespace platform::services {

namespace {

struct State {
    std::mutex mutex;
    std::optional<std::string> registrationId;
    // Held weakly, so registering does not keep the delegate alive; its owner must.
    std::weak_ptr<JPUSHRegisterDelegate> delegate;
};

State& state() {
    static NeverDestroyed<State> s;
    return *s;
}

}  // namespace

void JPUSHService::registerForRemoteNotificationConfig(int types, const std::shared_ptr<JPUSHRegisterDelegate>& delegate) {
    ServiceCallLog::record("JPUSHService.registerForRemoteNotificationConfig",
                           Value{{"types", types}, {"delegate", delegate != nullptr}});
    std::lock_guard lock(state().mutex);
    state().delegate = delegate;
}

std::shared_ptr<JPUSHRegisterDelegate> JPUSHService::registeredDelegate() {
    std::lock_guard lock(state().mutex);
    // Gives null when nothing was registered or the delegate has since been destroyed; otherwise
    // the returned pointer keeps it alive while the caller uses it.
    return state().delegate.lock();
}

std::optional<std::string> JPUSHService::registrationID() {
    std::lock_guard lock(state().mutex);
    return state().registrationId;
}

void JPUSHService::registerDeviceToken(const std::string& token) {
    ServiceCallLog::record("JPUSHService.registerDeviceToken", Value{{"token", token}});
}

void JPUSHService::handleRemoteNotification(const Value& payload) {
    ServiceCallLog::record("JPUSHService.handleRemoteNotification", Value{{"payload", payload}});
}

void JPUSHService::showLocalNotificationAtFront(const Value& userInfo, const std::optional<std::string>& identifierKey) {
    ServiceCallLog::record("JPUSHService.showLocalNotificationAtFront",
                           Value{{"userInfo", userInfo}, {"identifierKey", identifierKey ? Value(*identifierKey) : Value()}});
}

void JPUSHService::setTags(const std::vector<std::string>& tags, const std::optional<std::string>& alias,
                           std::function<void(int, const std::vector<std::string>&, const std::optional<std::string>&)>
                               callback) {
    ServiceCallLog::record("JPUSHService.setTags", Value{{"tags", tags}, {"alias", alias ? Value(*alias) : Value()}});
    // The lambda captures copies, because the references passed in may be gone by the time the
    // main queue runs it. The callback gets code 0 with the same tags and alias.
    if (callback) DispatchQueue::main()->async([callback, tags, alias] { callback(0, tags, alias); });
}

void JPUSHService::registerForRemoteNotificationTypes(int types) {
    ServiceCallLog::record("JPUSHService.registerForRemoteNotificationTypes", Value{{"types", types}});
}

void JPUSHService::setupWithOption(const Value& launchOptions, const std::string& appKey, const std::string& channel,
                                   bool apsForProduction, const std::string& advertisingIdentifier) {
    ServiceCallLog::record("JPUSHService.setupWithOption", Value{{"launchOptions", launchOptions},
                                                                 {"appKey", ServiceCallLog::secret(appKey)},
                                                                 {"channel", channel},
                                                                 {"apsForProduction", apsForProduction},
                                                                 {"advertisingIdentifier", advertisingIdentifier}});
    std::lock_guard lock(state().mutex);
    // The ID is made once and kept for the life of the process: a second setup, even with another
    // key, leaves it unchanged, and an empty key creates none.
    if (!appKey.empty() && !state().registrationId) state().registrationId = makeUUIDString().substr(0, 18);
}

void JPUSHService::registrationIDCompletionHandler(std::function<void(int, std::optional<std::string>)> completion) {
    ServiceCallLog::record("JPUSHService.registrationIDCompletionHandler", Value::object());
    std::optional<std::string> id;
    {
        // The ID is copied under the lock and the lock released before the completion is queued.
        // The completion therefore sees the ID as it was at this call, so a setup that follows
        // before it runs does not change the answer.
        std::lock_guard lock(state().mutex);
        id = state().registrationId;
    }
    if (completion) DispatchQueue::main()->async([completion, id] { completion(id ? 0 : 1011, id); });
}

std::string advertisingIdentifier() {
    // Made at the first call and the same for the rest of the process; a new process gets another.
    static NeverDestroyed<std::string> id(makeUUIDString());
    return *id;
}

}  // namespace platform::services
