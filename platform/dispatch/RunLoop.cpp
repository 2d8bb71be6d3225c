/*
 * Runs the main queue's blocks on the main thread and sleeps when there is nothing to do. Each
 * turn of run and runUntil clears the wake flag, looks for a block, then lets the outside loop and
 * the hook work, and waits only if none of them did anything. Other threads end a wait through
 * wakeUp or stop, which set their flag under the mutex before notifying, so a wake sent just
 * before the sleep still counts.
 */
#include "platform/dispatch/RunLoop.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/NeverDestroyed.h"

namespace platform {

namespace {

// Predicates may depend on work of other threads that does not pass through the main queue.
constexpr auto kPredicatePoll = std::chrono::milliseconds(5);

// A zero or negative timeout gives the present moment, and one too long for the clock is capped at
// its maximum, since the plain sum would overflow.
std::chrono::steady_clock::time_point realDeadline(Duration timeout) {
    const auto now = std::chrono::steady_clock::now();
    if (timeout <= Duration::zero()) return now;
    const auto room = std::chrono::steady_clock::time_point::max() - now;
    return timeout >= room ? std::chrono::steady_clock::time_point::max()
                           : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
}

}  // namespace

RunLoop& RunLoop::main() {
    static NeverDestroyed<RunLoop> loop;  // queues wake it at exit
    return *loop;
}

bool RunLoop::isMainThread() { return gettid() == getpid(); }

void RunLoop::wakeUp() {
    std::shared_ptr<ForeignLoop> foreign;
    {
        std::lock_guard lock(mutex_);
        wakePending_ = true;
        foreign = foreign_;
    }
    cv_.notify_all();
    if (foreign) foreign->wake();
}

void RunLoop::stop() {
    std::shared_ptr<ForeignLoop> foreign;
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
        foreign = foreign_;
    }
    cv_.notify_all();
    if (foreign) foreign->wake();
}

void RunLoop::setForeignLoop(std::shared_ptr<ForeignLoop> loop) {
    std::lock_guard lock(mutex_);
    foreign_ = std::move(loop);
}

void RunLoop::waitForWake(std::chrono::steady_clock::time_point until, bool untimed) {
    std::unique_lock lock(mutex_);
    auto woken = [this] { return wakePending_ || stopRequested_; };
    if (auto foreign = foreign_) {
        // A wake after this check reaches the outside loop's own waker, so none is missed.
        if (woken()) return;
        // The outside loop sleeps without the mutex, because wakeUp and stop need it before they
        // can call wake.
        lock.unlock();
        foreign->wait(until, untimed);
        return;
    }
    if (untimed)
        cv_.wait(lock, woken);
    else
        cv_.wait_until(lock, until, woken);
}

void RunLoop::setBeforeWaitingHook(std::function<bool()> hook) { beforeWaitingHook_ = std::move(hook); }

bool RunLoop::beforeWaiting() {
    std::shared_ptr<ForeignLoop> foreign;
    {
        std::lock_guard lock(mutex_);
        foreign = foreign_;
    }
    const bool foreignRan = foreign && foreign->dispatch();
    if (!beforeWaitingHook_) return foreignRan;
    auto hook = beforeWaitingHook_;  // the hook may replace itself
    // The hook stands first so that it runs even when the outside loop did work; the other way
    // round, short-circuiting would skip it.
    return hook() || foreignRan;
}

void RunLoop::run() {
    if (!isMainThread()) return;
    auto queue = DispatchQueue::main();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            wakePending_ = false;  // cleared before looking, so no new block is missed
            // The request is used up here, so a later run starts afresh, while a stop made before
            // run ends it before any block runs.
            if (stopRequested_) {
                stopRequested_ = false;
                return;
            }
        }
        while (queue->runOneMainItem()) {
            ++blocksRun_;
            std::lock_guard lock(mutex_);
            if (stopRequested_) break;
        }
        if (beforeWaiting()) continue;
        waitForWake({}, true);
    }
}

bool RunLoop::runUntil(const std::function<bool()>& pred, Duration timeout) {
    if (!isMainThread()) return pred();
    auto queue = DispatchQueue::main();
    const auto deadline = realDeadline(timeout);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            wakePending_ = false;
        }
        if (pred()) return true;
        if (queue->runOneMainItem()) {
            ++blocksRun_;
            continue;
        }
        if (beforeWaiting()) continue;
        const auto now = std::chrono::steady_clock::now();
        // One last look, as the predicate may have turned true since the check at the top of this
        // turn.
        if (now >= deadline) return pred();
        // Sleeps in short steps so the predicate is tested again without a wake: with 12 ms left
        // and no wakes, about 5, 5 and 2 ms.
        waitForWake(std::min(deadline, now + kPredicatePoll), false);
    }
}

bool RunLoop::runOnce(Duration maxWait) {
    if (!isMainThread()) return false;
    auto queue = DispatchQueue::main();
    {
        std::lock_guard lock(mutex_);
        wakePending_ = false;
    }
    // The count is fixed before running, so blocks queued by these blocks wait for a later call:
    // with 3 queued, and the first adding one, 3 run and 1 stays.
    std::size_t n = queue->mainQueuedCount();
    if (n == 0 && maxWait > Duration::zero()) {
        waitForWake(realDeadline(maxWait), false);
        n = queue->mainQueuedCount();
    }
    bool ran = false;
    for (std::size_t i = 0; i < n && queue->runOneMainItem(); ++i) {
        ++blocksRun_;
        ran = true;
    }
    if (beforeWaiting()) ran = true;
    return ran;
}

}  // namespace platform
