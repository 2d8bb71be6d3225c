#include "platform/dispatch/ThreadPool.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace platform {

ThreadPool& ThreadPool::shared() {
    static ThreadPool* pool = new ThreadPool;  // never destroyed: workers outlive main()
    return *pool;
}

void ThreadPool::submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!idle_.empty()) {
        auto worker = std::move(idle_.back());
        idle_.pop_back();
        worker->woken = true;
        lock.unlock();
        worker->cv.notify_one();  // outside the lock, so the worker does not block on it
    } else if (threads_ < kMaxThreads) {
        ++threads_;
        lock.unlock();
        try {
            std::thread([this] { workerLoop(); }).detach();
        } catch (const std::system_error&) {
            // Out of threads: the job waits for a worker that is already running.
            std::lock_guard relock(mutex_);
            --threads_;
        }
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
        me->woken = false;
        idle_.push_back(me);
        if (me->cv.wait_for(lock, kIdleRetire, [&] { return me->woken; })) continue;
        // Nobody handed us work in time: leave the idle stack and retire.
        idle_.erase(std::find(idle_.begin(), idle_.end(), me));
        --threads_;
        return;
    }
}

}  // namespace platform
