#pragma once
// A counter that tests wait on: one side bumps it, the other waits until it reaches a value
// (bounded by a real-time safety limit so a broken test fails instead of hanging).
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kqtest {

class Counter {
public:
    // Notifies under the lock: a waiter on the stack may return and destroy the counter as
    // soon as the lock is free.
    void increment() {
        std::lock_guard lock(mutex_);
        ++value_;
        cv_.notify_all();
    }
    int value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    bool waitFor(int atLeast, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return value_ >= atLeast; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int value_ = 0;
};

// A gate handlers block on until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace kqtest
