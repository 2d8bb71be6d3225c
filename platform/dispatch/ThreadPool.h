#pragma once
// The elastic worker pool behind every dispatch queue. A job never waits long for a busy
// thread: when no worker is idle a new one starts (up to kMaxThreads), so tasks that block for
// a long time on a semaphore cannot starve the task that would wake them. Idle workers retire.
// The first kEagerThreads start at once; past them the spawner starts one only when a job is
// still waiting after kSpawnGrace, so a burst of short jobs is taken by the workers finishing
// theirs instead of starting a thread per job.
// Serial queues drain through the overcommit lane: its jobs go first and may start threads
// past the cap, so a pool full of blocked concurrent jobs still runs the queue that would wake
// them; at most kMaxThreads concurrent jobs run at once whatever the lane's threads do.
// When a thread cannot be started, the pool's own spawner thread keeps trying (with growing
// pauses) while a job waits with no idle worker, so no job is left behind.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class ThreadPool {
public:
    // Safety net against runaway thread creation; jobs beyond it wait for a free worker.
    static constexpr std::size_t kMaxThreads = 512;
    // Threads the overcommit lane may start past the cap.
    static constexpr std::size_t kOvercommitThreads = 64;
    // Real time, not the one clock: retiring threads is housekeeping, and a manual clock
    // that never moves must not pin every thread forever.
    static constexpr auto kIdleRetire = std::chrono::seconds(10);
    // Pauses between attempts to start a thread after one failed (real time, as above).
    static constexpr auto kFirstRetry = std::chrono::milliseconds(1);
    static constexpr auto kLongestRetry = std::chrono::seconds(1);
    // Workers started as soon as a job finds none idle.
    static constexpr std::size_t kEagerThreads = 4;
    // How long a job waits for a finishing worker before the spawner starts a thread for it
    // (real time, as above).
    static constexpr auto kSpawnGrace = std::chrono::milliseconds(2);

    // Starts a detached thread running the function; false when no thread could be started.
    using ThreadStarter = std::function<bool(std::function<void()>)>;
    static bool startDetachedThread(std::function<void()> body);

    static ThreadPool& shared();

    // A pool of its own (tests give a starter that fails on demand). Its destructor waits
    // for running jobs to end.
    explicit ThreadPool(ThreadStarter starter = startDetachedThread, std::size_t maxThreads = kMaxThreads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void submit(std::function<void()> job);
    // A serial queue's drain.
    void submitOvercommit(std::function<void()> job);

    // Live worker threads and idle ones, for diagnostics and benchmarks.
    std::size_t threadCount() const;
    std::size_t idleCount() const;

private:
    void workerLoop();
    void spawnerLoop();
    // Hands queued work to an idle worker or starts one; false when a start failed. Called
    // with the lock held; releases it.
    bool dispatchLocked(std::unique_lock<std::mutex>& lock, bool overcommit);
    // Starts one worker; false when the start failed. Called with the lock held; releases it.
    bool startWorkerLocked(std::unique_lock<std::mutex>& lock);
    bool needsWorkerLocked() const;
    bool regularRunnableLocked() const { return !jobs_.empty() && regularActive_ < maxThreads_; }

    // An idle worker's own wake-up; the most recently idle worker is woken first (warm cache).
    struct Idle {
        std::condition_variable cv;
        bool woken = false;
    };

    ThreadStarter starter_;
    const std::size_t maxThreads_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    std::deque<std::function<void()>> overcommitJobs_;
    std::size_t regularActive_ = 0;  // workers running a job of jobs_
    std::vector<std::shared_ptr<Idle>> idle_;  // a stack
    std::size_t threads_ = 0;
    std::size_t starting_ = 0;  // counted in threads_, not yet taking jobs (started or woken)
    bool stopping_ = false;
    bool spawnWanted_ = false;        // the spawner has work: a job found no worker
    std::condition_variable spawnerCv_;
    std::condition_variable exitCv_;  // threads_ reached 0 while stopping
    std::thread spawner_;
};

}  // namespace platform
