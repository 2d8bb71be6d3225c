/*
 * Lets threads wait on their own condition variable against a clock that may jump or be replaced.
 * Each timed waiter registers a guard in one process-wide registry, whose clock observer re-bases
 * the deadlines and notifies the waiters. The lock order is the registry mutex first, then the
 * waiter's mutex, so a guard must be made and destroyed with the waiter's mutex free.
 */
#include "platform/dispatch/ClockWait.h"

#include <algorithm>
#include <unordered_set>

#include "platform/NeverDestroyed.h"

namespace platform {

namespace {

struct WakeRegistry {
    std::mutex mutex;
    std::unordered_set<ClockWakeGuard*> guards;

    WakeRegistry() {
        // Runs on the thread that moved the time, before `advance` or `install` returns.
        Clock::addObserver([this] {
            std::lock_guard lock(mutex);
            for (auto* g : guards) g->wake();
        });
    }
};

WakeRegistry& registry() {
    static NeverDestroyed<WakeRegistry> r;  // the clock keeps its observer
    return *r;
}

}  // namespace

std::size_t clockWaiterCount() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.guards.size();
}

TimePoint deadlineAfter(TimePoint now, Duration d) {
    if (d <= Duration::zero()) return now;
    // Compares before adding: with 5 ticks of room, a delay of 7 gives TimePoint::max(), which
    // sleep treats as no deadline.
    const auto room = TimePoint::max() - now;
    return d >= room ? TimePoint::max() : now + d;
}

ClockDeadline::ClockDeadline(Duration timeout) : clock_(Clock::current()) {
    deadline_ = deadlineAfter(clock_->now(), timeout);
}

void ClockDeadline::follow() {
    auto current = Clock::current();
    if (current == clock_) return;
    if (deadline_ != TimePoint::max()) {
        // Measured on the old clock: a deadline of 100 read at 70 leaves 30, so a new clock at 500
        // gives 530.
        const Duration left = deadline_ - clock_->now();
        deadline_ = deadlineAfter(current->now(), left);
    }
    clock_ = std::move(current);
}

bool ClockDeadline::sleep(std::unique_lock<std::mutex>& lock, std::condition_variable& cv) {
    follow();
    const auto now = clock_->now();
    if (now >= deadline_) return false;
    if (clock_->isManual() || deadline_ == TimePoint::max()) {
        cv.wait(lock);
    } else {
        // Sliced so a far deadline cannot overflow the library's own time arithmetic.
        cv.wait_for(lock, std::min<Duration>(deadline_ - now, std::chrono::hours(24)));
    }
    // True only means awake, perhaps spuriously or after one slice; the caller must test its
    // condition again.
    return true;
}

ClockWakeGuard::ClockWakeGuard(std::mutex& mutex, std::condition_variable& cv, ClockDeadline& deadline)
    : mutex_(mutex), cv_(cv), deadline_(deadline) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    deadline_.follow();  // a clock installed since the deadline was read
    r.guards.insert(this);
}

ClockWakeGuard::~ClockWakeGuard() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.guards.erase(this);
}

void ClockWakeGuard::wake() {
    // Taking the waiter's mutex keeps the notice from falling between its time check and its
    // sleep, where it would be lost.
    std::lock_guard lock(mutex_);
    deadline_.follow();
    cv_.notify_all();
}

}  // namespace platform
