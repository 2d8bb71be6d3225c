#pragma once
// A group of blocks or of enter/leave pairs, with completion notices. It is a handle: copies
// share one group, so blocks may capture it by value.
#include <functional>
#include <memory>

#include "platform/Clock.h"

namespace platform {

class DispatchQueue;

class DispatchGroup {
public:
    DispatchGroup();

    void enter();
    // Ends one enter(); extra leaves are ignored.
    void leave();
    // Queues fn on queue (null = main queue) once the group is empty; at once if it already is.
    void notify(std::shared_ptr<DispatchQueue> queue, std::function<void()> fn);
    // Waits up to `timeout` of the one clock for the group to empty; false on time-out.
    bool wait(Duration timeout);
    void waitForever();
    // Runs fn on queue (null = main queue) as a member of the group.
    void async(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> fn);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
