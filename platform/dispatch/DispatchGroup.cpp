/*
 * Counts the members of a group in a state shared by all copies of the handle. The leave that
 * brings the count to zero queues the stored notices, then wakes the waiting threads. A block
 * added with async enters before it is queued and leaves after it has run, and its copy of the
 * handle keeps the state alive.
 */
#include "platform/dispatch/DispatchGroup.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/ClockWait.h"
#include "platform/dispatch/DispatchQueue.h"

namespace platform {

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> notices;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count == 0) return;
        if (--state_->count > 0) return;
        // Queued before the count reads zero outside the lock: whoever sees the group empty
        // (a wait that returns) finds its notices already on their queues.
        for (auto& [queue, fn] : state_->notices) queue->async(std::move(fn));
        state_->notices.clear();
    }
    state_->cv.notify_all();
}

void DispatchGroup::notify(std::shared_ptr<DispatchQueue> queue, std::function<void()> fn) {
    if (!queue) queue = DispatchQueue::main();
    {
        std::lock_guard lock(state_->mutex);
        // Tested and stored under one lock, so the last leave cannot come between and miss the
        // notice.
        if (state_->count > 0) {
            state_->notices.emplace_back(std::move(queue), std::move(fn));
            return;
        }
    }
    queue->async(std::move(fn));
}

bool DispatchGroup::wait(Duration timeout) {
    auto& s = *state_;
    // A group entered again before the waiter gets the mutex keeps it waiting.
    return waitWithClock(s.mutex, s.cv, timeout, [&s] { return s.count == 0; });
}

void DispatchGroup::waitForever() {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    s.cv.wait(lock, [&s] { return s.count == 0; });
}

void DispatchGroup::async(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> fn) {
    // Entered before queueing, so a wait or notify made right after this call already counts the
    // block.
    enter();
    (queue ? queue : DispatchQueue::main())->async([group = *this, fn = std::move(fn)]() mutable {
        fn();
        // Frees the captures before the leave, so they are gone when a waiter sees the group
        // empty.
        fn = nullptr;
        group.leave();
    });
}

}  // namespace platform
