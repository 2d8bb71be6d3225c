#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/dispatch/ThreadPool.h"
#include "Helpers.h"

using platform::ThreadPool;

namespace {

// Starts threads as usual after failing the first `failures` attempts.
ThreadPool::ThreadStarter failingFirst(std::shared_ptr<std::atomic<int>> failures) {
    return [failures](std::function<void()> body) {
        if (failures->fetch_sub(1) > 0) return false;
        return ThreadPool::startDetachedThread(std::move(body));
    };
}

// A job whose thread could not be started still runs: alone in the pool, and when the only
// worker is blocked waiting for that very job.
TEST(ThreadPool, JobRunsWhenStartingItsThreadFails) {
    {
        auto failures = std::make_shared<std::atomic<int>>(3);
        ThreadPool pool(failingFirst(failures));
        std::promise<void> ran;
        pool.submit([&] { ran.set_value(); });
        EXPECT_EQ(ran.get_future().wait_for(dispatchtest::kPrompt), std::future_status::ready);
        EXPECT_LE(failures->load(), 0);
    }
    {
        auto failures = std::make_shared<std::atomic<int>>(0);
        ThreadPool pool(failingFirst(failures));
        std::promise<void> second;
        auto secondRan = second.get_future().share();
        std::promise<bool> first;
        pool.submit([&] { first.set_value(secondRan.wait_for(dispatchtest::kPrompt) == std::future_status::ready); });
        failures->store(2);  // the next two thread starts fail
        pool.submit([&] { second.set_value(); });
        EXPECT_TRUE(first.get_future().get());
    }
}

// Concurrent jobs blocked on what only a serial queue's drain would do fill the pool: the
// drain still gets a thread, and the cap on concurrent jobs holds while it runs.
TEST(ThreadPool, SerialDrainRunsWhenBlockedJobsFillThePool) {
    constexpr std::size_t kMax = 4;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0, mostRunning = 0, finished = 0;
    bool released = false;
    ThreadPool pool(ThreadPool::startDetachedThread, kMax);  // joined before the above go
    auto blocked = [&] {
        std::unique_lock lock(mutex);
        mostRunning = std::max(mostRunning, ++running);
        changed.notify_all();
        const bool woken = changed.wait_for(lock, dispatchtest::kPrompt, [&] { return released; });
        --running;
        finished += woken;
        changed.notify_all();
    };
    for (std::size_t i = 0; i < kMax + 2; ++i) pool.submit(blocked);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, dispatchtest::kPrompt, [&] { return running == kMax; }));
    }
    pool.submitOvercommit([&] {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, dispatchtest::kPrompt, [&] { return finished == kMax + 2; }));
    EXPECT_EQ(mostRunning, kMax);
}

// Past the workers started at once, threads start after a grace: jobs that can only finish
// together (each waits until all run) still all get a thread, in both lanes.
TEST(ThreadPool, JobsBeyondTheEagerWorkersThatWaitForEachOtherAllRun) {
    constexpr std::size_t kJobs = ThreadPool::kEagerThreads * 3;
    for (const bool overcommit : {false, true}) {
        SCOPED_TRACE(overcommit ? "overcommit lane" : "regular lane");
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t running = 0, finished = 0;
        ThreadPool pool;  // joined before the above go
        auto together = [&] {
            std::unique_lock lock(mutex);
            ++running;
            changed.notify_all();
            finished += changed.wait_for(lock, dispatchtest::kPrompt, [&] { return running == kJobs; });
            changed.notify_all();
        };
        for (std::size_t i = 0; i < kJobs; ++i) overcommit ? pool.submitOvercommit(together) : pool.submit(together);
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, dispatchtest::kPrompt, [&] { return running == kJobs; }));
        EXPECT_GE(pool.threadCount(), kJobs);  // all running at once, one thread each
        changed.wait_for(lock, dispatchtest::kPrompt, [&] { return finished == kJobs; });
        EXPECT_EQ(finished, kJobs);
    }
}

}  // namespace
