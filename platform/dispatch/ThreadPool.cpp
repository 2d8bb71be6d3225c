#include "platform/dispatch/ThreadPool.h"

#include <pthread.h>

#include <thread>

namespace platform {

ThreadPool& ThreadPool::shared() {
    static ThreadPool* pool = new ThreadPool;  // never destroyed: workers outlive main()
    return *pool;
}

void ThreadPool::submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ > 0) {
        --idle_;
        ++wakeups_;
        cv_.notify_one();
    } else if (threads_ < kMaxThreads) {
        ++threads_;
        std::thread([this] { workerLoop(); }).detach();
    }
}

std::size_t ThreadPool::threadCount() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

std::size_t ThreadPool::idleCount() const {
    std::lock_guard lock(mutex_);
    return idle_;
}

void ThreadPool::workerLoop() {
    pthread_setname_np(pthread_self(), "kq.pool");
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // release captures outside the lock
            lock.lock();
            continue;
        }
        ++idle_;
        if (cv_.wait_for(lock, kIdleRetire, [this] { return wakeups_ > 0; })) {
            --wakeups_;  // idle_ was taken down by the submitter
            continue;
        }
        --idle_;
        --threads_;
        return;
    }
}

}  // namespace platform
