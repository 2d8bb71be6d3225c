#pragma once
// Waiting on a condition variable against a deadline of the one clock. With the system clock
// the wait is timed; with a manual clock the waiter sleeps until the clock is advanced (or
// another clock installed), then re-checks. When another clock is installed, the time left
// carries over to it at the moment of the install.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/Clock.h"

namespace platform {

// A deadline `timeout` from now on the clock in force.
class ClockDeadline {
public:
    explicit ClockDeadline(Duration timeout);

    // Sleeps on cv (lock holds its mutex) until notified, the clock moves or the deadline
    // passes. Returns false when the deadline has passed (without sleeping).
    bool sleep(std::unique_lock<std::mutex>& lock, std::condition_variable& cv);
    // Re-bases the deadline onto the clock in force, keeping the time left.
    void follow();

private:
    std::shared_ptr<Clock> clock_;
    TimePoint deadline_;
};

// Keeps a waiter's deadline on the clock in force and wakes it (mutex, cv) whenever the time
// jumps, for the life of the guard. Take it BEFORE locking the mutex, drop it after unlocking.
class ClockWakeGuard {
public:
    ClockWakeGuard(std::mutex& mutex, std::condition_variable& cv, ClockDeadline& deadline);
    ~ClockWakeGuard();
    ClockWakeGuard(const ClockWakeGuard&) = delete;
    ClockWakeGuard& operator=(const ClockWakeGuard&) = delete;

    void wake();

private:
    std::mutex& mutex_;
    std::condition_variable& cv_;
    ClockDeadline& deadline_;
};

// Threads inside a timed wait (semaphore, group) whose deadline is fixed. Tests wait for it to
// rise before advancing a manual clock, so the advance cannot come before the wait began.
std::size_t clockWaiterCount();

// Now + d without overflow; negative d counts as zero.
TimePoint deadlineAfter(TimePoint now, Duration d);

// Waits until pred() holds (true) or the deadline passes (pred() once more). pred runs with
// the mutex held and may consume what it found (e.g. a semaphore count).
template <class Pred>
bool waitWithClock(std::mutex& mutex, std::condition_variable& cv, Duration timeout, Pred pred) {
    ClockDeadline deadline(timeout);
    ClockWakeGuard guard(mutex, cv, deadline);
    std::unique_lock lock(mutex);
    while (!pred()) {
        if (!deadline.sleep(lock, cv)) return pred();
    }
    return true;
}

}  // namespace platform
