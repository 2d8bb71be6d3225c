/*
 * Lets one thread wait, with a time limit, for another to signal and leave a value. Each object
 * serves one wait: its end removes the semaphore, after which signal() returns false and a further
 * wait returns 0 at once.
 */
#include "Utility/utils/KQSemaphore.h"

#include <chrono>

KQSemaphore::KQSemaphore() : semaphore_(platform::DispatchSemaphore(0)) {}

std::int8_t KQSemaphore::waitWithTimeout(std::uint64_t seconds) {
    // Blocking on a copy leaves mutex_ free; holding it here would keep signal() out until the
    // time-out.
    std::optional<platform::DispatchSemaphore> semaphore;
    {
        platform::MutexLock lock(mutex_);
        semaphore = semaphore_;
    }
    if (!semaphore) return 0;
    // Capped so the nanosecond count cannot overflow.
    auto limit = std::chrono::seconds(std::min<std::uint64_t>(seconds, 100ull * 365 * 24 * 3600));
    bool signalled = semaphore->wait(std::chrono::duration_cast<platform::Duration>(limit));
    platform::MutexLock lock(mutex_);
    // A signal that landed between the time-out and now still counts.
    if (!signalled) signalled = semaphore->wait(platform::Duration::zero());
    semaphore_.reset();
    return signalled ? 2 : 0;
}

bool KQSemaphore::signal() {
    platform::MutexLock lock(mutex_);
    if (!semaphore_) return false;
    semaphore_->signal();
    return true;
}

std::optional<platform::Value> KQSemaphore::info() const {
    platform::MutexLock lock(mutex_);
    return info_;
}

// Does not wake the waiter; set the info before signal() so that it is there when the wait ends.
void KQSemaphore::setInfo(std::optional<platform::Value> info) {
    platform::MutexLock lock(mutex_);
    info_ = std::move(info);
}
