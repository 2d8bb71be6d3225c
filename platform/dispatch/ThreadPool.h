#pragma once
// The elastic worker pool behind every dispatch queue. A job never waits for a busy thread:
// when no worker is idle a new one starts (up to kMaxThreads), so tasks that block for a long
// time on a semaphore cannot starve the task that would wake them. Idle workers retire.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class ThreadPool {
public:
    // Safety net against runaway thread creation; jobs beyond it wait for a free worker.
    static constexpr std::size_t kMaxThreads = 512;
    // Real time, not the one clock: retiring threads is housekeeping, and a manual clock
    // that never moves must not pin every thread forever.
    static constexpr auto kIdleRetire = std::chrono::seconds(10);

    static ThreadPool& shared();

    void submit(std::function<void()> job);

    // Live worker threads and idle ones, for diagnostics and benchmarks.
    std::size_t threadCount() const;
    std::size_t idleCount() const;

private:
    ThreadPool() = default;
    void workerLoop();

    // An idle worker's own wake-up; the most recently idle worker is woken first (warm cache).
    struct Idle {
        std::condition_variable cv;
        bool woken = false;
    };

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::shared_ptr<Idle>> idle_;  // a stack
    std::size_t threads_ = 0;
};

}  // namespace platform
