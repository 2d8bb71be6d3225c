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
};

State& state() {
    static NeverDestroyed<State> s;
    return *s;
}

}  // namespace

void JPUSHService::registerForRemoteNotificationConfig(int types, const std::shared_ptr<JPUSHRegisterDelegate>& delegate) {
    ServiceCallLog::record("JPUSHService.registerForRemoteNotificationConfig",
                           Value{{"types", types}, {"delegate", delegate != nullptr}});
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
    if (!appKey.empty() && !state().registrationId) state().registrationId = makeUUIDString().substr(0, 18);
}

void JPUSHService::registrationIDCompletionHandler(std::function<void(int, std::optional<std::string>)> completion) {
    ServiceCallLog::record("JPUSHService.registrationIDCompletionHandler", Value::object());
    std::optional<std::string> id;
    {
        std::lock_guard lock(state().mutex);
        id = state().registrationId;
    }
    if (completion) DispatchQueue::main()->async([completion, id] { completion(id ? 0 : 1011, id); });
}

std::string advertisingIdentifier() {
    static NeverDestroyed<std::string> id(makeUUIDString());
    return *id;
}

}  // namespace platform::services
