/*
 * Blocks a caller until another thread signals the same text key or the time runs out. wait is
 * file followed by awaitFiled; signal finds the filed semaphore, merges its info into it and wakes
 * the waiter, which then removes its own entry, so the key stays busy from filing until then. A
 * cancel takes the same path with a marker in the info, which awaitFiled turns into a refused or
 * cancelled result.
 */
#include "Utility/IMCommon/KQSemaphoreTracker.h"

KQSemaphoreTracker::~KQSemaphoreTracker() { removeAll(); }

std::shared_ptr<KQSemaphoreWaitInfo> KQSemaphoreTracker::wait(const std::string& key, std::int64_t timeout,
                                                              std::optional<platform::Value> info) {
    // Checked before filing, so a call that cannot wait leaves no entry behind.
    if (timeout <= 0 || key.empty()) return nullptr;
    return awaitFiled(key, file(key, std::move(info)), timeout);
}

std::shared_ptr<KQSemaphore> KQSemaphoreTracker::file(const std::string& key, std::optional<platform::Value> info) {
    if (key.empty()) return nullptr;
    auto semaphore = std::make_shared<KQSemaphore>();
    semaphore->setInfo(std::move(info));
    platform::MutexLock lock(mutex_);
    // The first wait keeps the key. The second caller gets nullptr, which awaitFiled reports as
    // refused.
    if (semaphoreDictionary_.count(key)) return nullptr;
    semaphoreDictionary_[key] = semaphore;
    return semaphore;
}

std::shared_ptr<KQSemaphoreWaitInfo> KQSemaphoreTracker::awaitFiled(const std::string& key,
                                                                    const std::shared_ptr<KQSemaphore>& semaphore,
                                                                    std::int64_t timeout) {
    // Nobody will wait on this entry, and left in the table it would keep the key busy.
    if (timeout <= 0 || key.empty()) {
        if (semaphore) {
            platform::MutexLock lock(mutex_);
            auto it = semaphoreDictionary_.find(key);
            if (it != semaphoreDictionary_.end() && it->second == semaphore) semaphoreDictionary_.erase(it);
        }
        return nullptr;
    }
    auto outcome = std::make_shared<KQSemaphoreWaitInfo>();
    if (!semaphore) {
        outcome->setResult(KQSemaphoreWaitInfo::kRefusedOrCancelled);
        return outcome;
    }
    std::int8_t result = semaphore->waitWithTimeout(static_cast<std::uint64_t>(timeout));
    outcome->setResult(result);
    // After a time-out the info is dropped, even the one given when filing, so it cannot pass for
    // an answer.
    outcome->setInfo(result == KQSemaphoreWaitInfo::kSignalled ? semaphore->info() : std::nullopt);
    if (outcome->info() && outcome->info()->is_object() && outcome->info()->contains(kCancelMarker)) {
        outcome->setInfo(std::nullopt);
        outcome->setResult(KQSemaphoreWaitInfo::kRefusedOrCancelled);
    }
    platform::MutexLock lock(mutex_);
    auto it = semaphoreDictionary_.find(key);
    // The entry is compared, not just the key. If A files k, removeAll empties the table and B
    // files k, then A on waking finds B's semaphore there and must leave it.
    if (it != semaphoreDictionary_.end() && it->second == semaphore) semaphoreDictionary_.erase(it);
    return outcome;
}

bool KQSemaphoreTracker::signal(const std::string& key, std::optional<platform::Value> info) {
    platform::MutexLock lock(mutex_);
    auto it = semaphoreDictionary_.find(key);
    // An answer that comes after its waiter timed out and left finds no entry and is dropped.
    if (it == semaphoreDictionary_.end()) return false;
    return signalLocked(*it->second, info);
}

// Lock order: the table's lock, then the semaphore's own. The waiter takes the table's lock
// only after its semaphore has ended, so a signal under the table's lock cannot reach a
// semaphore its waiter has already freed, and cannot deadlock with it.
bool KQSemaphoreTracker::signalLocked(KQSemaphore& semaphore, const std::optional<platform::Value>& info) {
    if (info) {
        // New entries win over filed ones: {a:1, b:2} signalled with {b:3, c:4} becomes {a:1, b:3,
        // c:4}. An info that is no object adds nothing but still wakes the waiter.
        platform::Value merged = platform::Value::object();
        if (auto current = semaphore.info(); current && current->is_object()) merged = *current;
        if (info->is_object())
            for (auto& [k, v] : info->items()) merged[k] = v;
        semaphore.setInfo(merged);
    }
    // Has to come after setInfo, since the waiter reads the info as soon as it wakes.
    return semaphore.signal();
}

bool KQSemaphoreTracker::cancel(const std::string& key) {
    return signal(key, platform::Value{{kCancelMarker, kCancelMarker}});
}

void KQSemaphoreTracker::removeAll() {
    // Cancelling and emptying under one hold of the lock: a wait filed meanwhile is either
    // cancelled here or filed after the table is empty, never dropped uncancelled.
    const platform::Value cancelInfo{{kCancelMarker, kCancelMarker}};
    platform::MutexLock lock(mutex_);
    for (auto& [key, semaphore] : semaphoreDictionary_) signalLocked(*semaphore, cancelInfo);
    semaphoreDictionary_.clear();
}

std::size_t KQSemaphoreTracker::count() const {
    platform::MutexLock lock(mutex_);
    return semaphoreDictionary_.size();
}

std::shared_ptr<KQError> KQSemaphoreTracker::errorForWaitInfo(const std::shared_ptr<KQSemaphoreWaitInfo>& info) {
    // A null outcome, which wait gives for an empty key or a time-out of 0 or less, is reported as
    // a time-out too.
    if (!info || info->result() == KQSemaphoreWaitInfo::kTimedOut)
        return KQError::errorWithCodeAndKey(KQErrorServerTimeout, "KQErrorServerTimeout");
    if (info->result() == KQSemaphoreWaitInfo::kRefusedOrCancelled)
        return KQError::errorWithCodeAndKey(KQErrorTooManyOperations, "KQErrorTooManyOperations_Cancelled");
    if (info->info() && info->info()->is_object()) {
        auto it = info->info()->find("error");
        if (it != info->info()->end() && it->is_object()) {
            // Missing parts get defaults: an empty "error" object still counts as a failure, with
            // the general code and no text.
            auto code = it->value("code", std::int64_t{KQErrorFailure});
            auto text = it->value("description", std::string());
            return KQError::errorWithCode(code, text);
        }
    }
    return nullptr;
}
