/*
 * Records registrations and share requests in the service call log and answers a share request
 * with an outcome chosen beforehand. Registration runs its callbacks synchronously, masking
 * credentials before anything is recorded. The outcome lives in one mutex-guarded static; a share
 * request copies it and posts the handler to the main queue, so the handler does not run inside
 * the call.
 */
#include "platform/services/ShareSDK.h"

#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/services/ServiceCallLog.h"

namespace platform::services {

void ShareSDK::registerApp(const std::string& appKey, const std::vector<int>& activePlatforms, Connector onImport,
                           Configurator onConfiguration) {
    Value connectors = Value::object(), configurations = Value::object();
    for (int platform : activePlatforms) {
        const std::string key = std::to_string(platform);
        // A platform listed twice is asked twice, and its last answer stands.
        connectors[key] = onImport ? onImport(platform) : std::string();
        Value config = onConfiguration ? onConfiguration(platform) : Value();
        // Masks text by key name: {"AppSecret": "abc"} is recorded as {"AppSecret": "(set)"}, and
        // an empty string as "(missing)". A null configuration is recorded as it is.
        if (config.is_object())
            for (auto& [k, v] : config.items())
                if (v.is_string() && (k.find("Secret") != std::string::npos || k.find("Key") != std::string::npos))
                    v = ServiceCallLog::secret(v.get<std::string>());
        configurations[key] = std::move(config);
    }
    ServiceCallLog::record("ShareSDK.registerApp", Value{{"appKey", appKey},
                                                         {"activePlatforms", activePlatforms},
                                                         {"connectors", std::move(connectors)},
                                                         {"configurations", std::move(configurations)}});
}

namespace {

struct Outcome {
    std::mutex mutex;
    ShareSDK::ShareState state = ShareSDK::ShareState::Success;
    std::optional<platform::Error> error;
};

Outcome& nextOutcome() {
    static Outcome outcome;
    return outcome;
}

}  // namespace

void ShareSDK::setNextOutcome(ShareState state, std::optional<platform::Error> error) {
    std::lock_guard lock(nextOutcome().mutex);
    nextOutcome().state = state;
    nextOutcome().error = std::move(error);
}

void ShareSDK::showShareActionSheet(const Value& parameters, ShareHandler handler) {
    ServiceCallLog::record("ShareSDK.showShareActionSheet", parameters);
    ShareState state;
    std::optional<platform::Error> error;
    {
        // The outcome is read, not used up: later requests report it too until it is set again.
        std::lock_guard lock(nextOutcome().mutex);
        state = nextOutcome().state;
        error = nextOutcome().error;
    }
    if (!handler) return;
    // State and error are captured by value, so a later setNextOutcome does not alter an answer
    // already under way.
    DispatchQueue::main()->async([handler = std::move(handler), state, error] { handler(state, error); });
}

}  // namespace platform::services
