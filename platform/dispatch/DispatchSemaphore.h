#pragma once
// A counting semaphore. It is a handle: copies share one semaphore, so a block can capture it
// by value and signal safely after the waiter has timed out and gone.
#include <memory>

#include "platform/Clock.h"

namespace platform {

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

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
