#pragma once
// A counting semaphore. It is a handle: copies share one semaphore, so a block can capture it
// by value and signal safely after the waiter has timed out and gone.
//
// A wait either blocks the calling thread (wait) or is a continuation (waitAsync): the
// continuation is queued when a signal comes or when a timer of the one clock runs out, and
// no thread is held meanwhile.
#include <functional>
#include <memory>

#include "platform/Clock.h"

namespace platform {

class DispatchQueue;

class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long count = 0);

    // Adds one to the count, waking one waiter.
    void signal();
    // Takes one from the count, waiting up to `timeout` of the one clock for it. True when
    // signalled, false on time-out. With a manual clock it times out only once the clock is
    // advanced past the deadline.
    bool wait(Duration timeout);
    void waitForever();
    // Takes one from the count without blocking: `then(true)` once it could (at once when the
    // count is positive), `then(false)` when `timeout` of the one clock passes first; either
    // way `then` runs exactly once, on `queue`. A signal goes to the continuations first
    // (oldest first), then to threads blocked in `wait`.
    void waitAsync(Duration timeout, std::shared_ptr<DispatchQueue> queue, std::function<void(bool signalled)> then);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
