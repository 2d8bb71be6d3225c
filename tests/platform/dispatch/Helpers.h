#pragma once
// Helpers of the queue tests: deadlocks fail a test instead of hanging the suite.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/dispatch/ClockWait.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"

namespace dispatchtest {

// Runs fn on its own thread; false when it has not finished within `limit` of real time.
// A stuck thread is left behind so the test can report the failure.
inline bool finishesWithin(std::function<void()> fn, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([fn = std::move(fn), done] {
        fn();
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

// Returns once every block queued on q before the call has run.
inline void flush(const std::shared_ptr<platform::DispatchQueue>& q) {
    q->sync([] {});
}

// Real-time bound for waits on work that must happen promptly.
constexpr auto kPrompt = std::chrono::seconds(20);

// Returns true once at least `n` threads sit in a timed wait whose deadline is fixed, so a
// manual clock advanced afterwards cannot come before the wait began.
inline bool clockWaitersReach(std::size_t n) {
    return platform::RunLoop::main().runUntil([n] { return platform::clockWaiterCount() >= n; }, kPrompt);
}

}  // namespace dispatchtest
