#include "platform/dispatch/ThreadPool.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "platform/NeverDestroyed.h"

namespace platform {

namespace {

// Pool workers and other detached threads outlive main() and may still be in OpenSSL (a TLS
// stream closing, a hash) while the process exits: OpenSSL must not tear its state down under
// them from an atexit handler, and a thread ending after that teardown would find its
// per-thread state's destructor gone. Set before any other use of OpenSSL in the process.
[[maybe_unused]] const bool kOpenSslKeptAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

bool ThreadPool::startDetachedThread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

ThreadPool& ThreadPool::shared() {
    static NeverDestroyed<ThreadPool> pool;  // workers outlive main()
    return *pool;
}

ThreadPool::ThreadPool(ThreadStarter starter, std::size_t maxThreads)
    : starter_(std::move(starter)), maxThreads_(maxThreads) {
    spawner_ = std::thread([this] { spawnerLoop(); });
}

ThreadPool::~ThreadPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (auto& worker : idle_) {
        worker->woken = true;
        ++starting_;
        worker->cv.notify_one();
    }
    idle_.clear();
    spawnerCv_.notify_all();
    lock.unlock();
    spawner_.join();
    lock.lock();
    exitCv_.wait(lock, [&] { return threads_ == 0; });
}

void ThreadPool::submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (regularActive_ >= maxThreads_) return;  // a finishing job takes it
    dispatchLocked(lock, false);
}

void ThreadPool::submitOvercommit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    overcommitJobs_.push_back(std::move(job));
    dispatchLocked(lock, true);
}

bool ThreadPool::dispatchLocked(std::unique_lock<std::mutex>& lock, bool overcommit) {
    if (!idle_.empty()) {
        auto worker = std::move(idle_.back());
        idle_.pop_back();
        worker->woken = true;
        ++starting_;
        lock.unlock();
        worker->cv.notify_one();  // outside the lock, so the worker does not block on it
        return true;
    }
    if (threads_ >= maxThreads_ + (overcommit ? kOvercommitThreads : 0)) {
        lock.unlock();
        return true;
    }
    if (threads_ >= kEagerThreads) {
        // A worker that finishes within the grace takes the job; else the spawner starts one.
        spawnWanted_ = true;
        lock.unlock();
        spawnerCv_.notify_one();
        return true;
    }
    return startWorkerLocked(lock);
}

bool ThreadPool::startWorkerLocked(std::unique_lock<std::mutex>& lock) {
    ++threads_;
    ++starting_;
    lock.unlock();
    if (starter_([this] { workerLoop(); })) return true;
    lock.lock();
    --threads_;
    --starting_;
    // No thread now: the spawner tries again until the job has a worker.
    spawnWanted_ = true;
    spawnerCv_.notify_one();
    lock.unlock();
    return false;
}

// Whether a queued job may have nobody to run it: more jobs than threads on their way to
// take one (started, or woken from idle), and room for another thread.
bool ThreadPool::needsWorkerLocked() const {
    const std::size_t runnable = overcommitJobs_.size() + (regularRunnableLocked() ? jobs_.size() : 0);
    const std::size_t cap = maxThreads_ + (overcommitJobs_.empty() ? 0 : kOvercommitThreads);
    return !stopping_ && idle_.empty() && runnable > starting_ && threads_ < cap;
}

void ThreadPool::spawnerLoop() {
    pthread_setname_np(pthread_self(), "kq.pool.spawn");
    std::unique_lock lock(mutex_);
    std::chrono::milliseconds pause = kSpawnGrace;
    for (;;) {
        spawnerCv_.wait(lock, [&] { return stopping_ || spawnWanted_; });
        if (stopping_) return;
        // The grace (or the pause after a failed start): a worker finishing meanwhile takes the job.
        spawnerCv_.wait_for(lock, pause, [&] { return stopping_; });
        if (stopping_) return;
        if (!needsWorkerLocked()) {
            spawnWanted_ = false;
            pause = kSpawnGrace;
            continue;
        }
        if (startWorkerLocked(lock)) {
            pause = kSpawnGrace;
        } else {
            pause = std::clamp<std::chrono::milliseconds>(pause * 2, kFirstRetry, kLongestRetry);
        }
        lock.lock();
    }
}

std::size_t ThreadPool::threadCount() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

std::size_t ThreadPool::idleCount() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

void ThreadPool::workerLoop() {
    pthread_setname_np(pthread_self(), "kq.pool");
    auto me = std::make_shared<Idle>();
    std::unique_lock lock(mutex_);
    --starting_;
    for (;;) {
        if (!overcommitJobs_.empty()) {
            auto job = std::move(overcommitJobs_.front());
            overcommitJobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // release captures outside the lock
            lock.lock();
            continue;
        }
        if (regularRunnableLocked()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            ++regularActive_;
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            --regularActive_;
            continue;
        }
        if (stopping_) break;
        me->woken = false;
        idle_.push_back(me);
        if (me->cv.wait_for(lock, kIdleRetire, [&] { return me->woken; })) {
            --starting_;
            continue;
        }
        // Nobody handed us work in time: leave the idle stack and retire.
        idle_.erase(std::find(idle_.begin(), idle_.end(), me));
        break;
    }
    if (--threads_ == 0) exitCv_.notify_all();
}

}  // namespace platform
