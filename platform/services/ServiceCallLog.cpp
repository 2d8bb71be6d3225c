/*
 * Keeps one process-wide list of recorded calls and one observer, both guarded by the same mutex.
 * Writers append under the lock, and readers get copies, so a returned list does not change as
 * later calls arrive.
 */
#include "platform/services/ServiceCallLog.h"

#include <mutex>

#include "platform/NeverDestroyed.h"

namespace platform::services {

namespace {

struct State {
    std::mutex mutex;
    std::vector<ServiceCall> calls;
    std::function<void(const ServiceCall&)> observer;
};

State& state() {
    static NeverDestroyed<State> s;
    return *s;
}

}  // namespace

void ServiceCallLog::record(std::string name, Value arguments) {
    // Arguments that are not an object are replaced by an empty one.
    ServiceCall call{std::move(name), arguments.is_object() ? std::move(arguments) : Value::object()};
    std::function<void(const ServiceCall&)> observer;
    {
        std::lock_guard lock(state().mutex);
        state().calls.push_back(call);
        // Copied under the lock and called after its release, so an observer may itself use the
        // log without deadlocking.
        observer = state().observer;
    }
    if (observer) observer(call);
}

std::vector<ServiceCall> ServiceCallLog::calls() {
    std::lock_guard lock(state().mutex);
    return state().calls;
}

std::vector<std::string> ServiceCallLog::names() {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.name);
    return out;
}

void ServiceCallLog::clear() {
    std::lock_guard lock(state().mutex);
    // The observer stays set.
    state().calls.clear();
}

void ServiceCallLog::setObserver(std::function<void(const ServiceCall&)> observer) {
    std::lock_guard lock(state().mutex);
    state().observer = std::move(observer);
}

}  // namespace platform::services
