#include <gtest/gtest.h>

#include <atomic>
#include <future>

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

}  // namespace
