// A mutex the thread-safety analysis knows, its scoped lock, and a condition variable that
// waits under that lock. Fields guarded by a Mutex say so with GUARDED_BY.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/ThreadAnnotations.h"

namespace platform {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    // Tells the analysis the lock is held where it cannot see it (a predicate run under it).
    void assertHeld() const ASSERT_CAPABILITY(this) {}

    std::mutex& native() { return mutex_; }

private:
    std::mutex mutex_;
};

// Holds the mutex for its scope; unlock() and lock() release and take it again inside it.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() {
        if (held_) mutex_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() RELEASE() {
        mutex_.unlock();
        held_ = false;
    }
    void lock() ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }
    Mutex& mutex() const { return mutex_; }

private:
    Mutex& mutex_;
    bool held_ = true;
};

class CondVar {
public:
    // Waits with the lock held on entry and on return.
    void wait(MutexLock& lock) {
        std::unique_lock<std::mutex> native(lock.mutex().native(), std::adopt_lock);
        cv_.wait(native);
        native.release();
    }
    template <class Pred>
    void wait(MutexLock& lock, Pred pred) {
        while (!pred()) wait(lock);
    }
    // False when the time ran out with the predicate still false.
    template <class Rep, class Period, class Pred>
    bool waitFor(MutexLock& lock, std::chrono::duration<Rep, Period> timeout, Pred pred) {
        std::unique_lock<std::mutex> native(lock.mutex().native(), std::adopt_lock);
        const bool met = cv_.wait_for(native, timeout, pred);
        native.release();
        return met;
    }
    void notifyOne() { cv_.notify_one(); }
    void notifyAll() { cv_.notify_all(); }

private:
    std::condition_variable cv_;
};

}  // namespace platform
