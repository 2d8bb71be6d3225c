/*
 * Keeps a count under one lock and serves two sorts of waiter: threads blocked on a condition
 * variable and continuations held in a list. A signal goes to the oldest continuation if there is
 * one, and otherwise raises the count and wakes a thread. Signal and timer race for a listed
 * continuation; whichever takes it off the list under the lock runs it, and the other leaves it
 * alone.
 */
#include "platform/dispatch/DispatchSemaphore.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/dispatch/ClockWait.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/TimerScheduler.h"

namespace platform {

namespace {

struct Continuation {
    std::shared_ptr<DispatchQueue> queue;
    std::function<void(bool)> then;
    TimerScheduler::EntryId timer = 0;

    void run(bool signalled) {
        queue->async([then = std::move(then), signalled] { then(signalled); });
    }
};

}  // namespace

// The list holds entries only while the count is zero or below: waitAsync appends only then, and
// signal does not raise the count until the list is empty.
struct DispatchSemaphore::State {
    std::mutex mutex;
    std::condition_variable cv;
    long count;
    std::deque<std::shared_ptr<Continuation>> continuations;  // oldest first
};

DispatchSemaphore::DispatchSemaphore(long count) : state_(std::make_shared<State>()) {
    state_->count = count;
}

void DispatchSemaphore::signal() {
    std::shared_ptr<Continuation> next;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->continuations.empty()) {
            ++state_->count;
        } else {
            // The signal is handed over without touching the count: with count 0 and one
            // continuation listed, the count stays 0.
            next = std::move(state_->continuations.front());
            state_->continuations.pop_front();
        }
    }
    if (!next) {
        state_->cv.notify_one();
        return;
    }
    TimerScheduler::shared().cancel(next->timer);
    next->run(true);
}

bool DispatchSemaphore::wait(Duration timeout) {
    auto& s = *state_;
    // The predicate takes from the count as well as testing it, so it must not be called again
    // once it has returned true.
    return waitWithClock(s.mutex, s.cv, timeout, [&s] {
        if (s.count <= 0) return false;
        --s.count;
        return true;
    });
}

void DispatchSemaphore::waitForever() {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    s.cv.wait(lock, [&s] { return s.count > 0; });
    --s.count;
}

void DispatchSemaphore::waitAsync(Duration timeout, std::shared_ptr<DispatchQueue> queue,
                                  std::function<void(bool signalled)> then) {
    auto waiter = std::make_shared<Continuation>();
    waiter->queue = queue ? std::move(queue) : DispatchQueue::main();
    waiter->then = std::move(then);
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count <= 0) {
            // The timer's action takes the state's lock; the scheduler never calls an action
            // while holding its own, so scheduling under this lock cannot deadlock.
            std::weak_ptr<State> weakState = state_;
            std::weak_ptr<Continuation> weakWaiter = waiter;
            waiter->timer = TimerScheduler::shared().schedule(timeout, Duration::zero(), [weakState, weakWaiter] {
                auto state = weakState.lock();
                auto expired = weakWaiter.lock();
                if (!state || !expired) return;
                {
                    std::lock_guard lock(state->mutex);
                    auto& list = state->continuations;
                    auto it = std::find(list.begin(), list.end(), expired);
                    if (it == list.end()) return;  // a signal took it first
                    list.erase(it);
                }
                expired->run(false);
            });
            // Appended under the lock that also covers scheduling, so a timer firing at once finds
            // the entry when it gets the lock.
            state_->continuations.push_back(std::move(waiter));
            return;
        }
        --state_->count;
    }
    waiter->run(true);
}

}  // namespace platform
