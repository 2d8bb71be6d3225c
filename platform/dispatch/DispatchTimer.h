#pragma once
// A timer source: its event handler runs on its queue when the timer fires. Created suspended;
// resume() starts it. One-shot when the interval is zero. Deadlines read the one clock, so
// with a manual clock the timer fires once the clock is advanced past them.
//
// Ticks missed while the handler is still queued, or while the timer is suspended, coalesce
// into one run. Destroying the last handle stops the timer without its cancel handler; a
// handler that captures its own timer keeps it alive until cancel().
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Clock.h"

namespace platform {

class DispatchQueue;

class DispatchTimer : public std::enable_shared_from_this<DispatchTimer> {
public:
    // Null queue = main queue.
    static std::shared_ptr<DispatchTimer> create(std::shared_ptr<DispatchQueue> queue);
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    // First fire `start` from now, then every `interval` (zero = once). The leeway is accepted
    // for the phone's signature; timers fire at their deadline.
    void setTimer(Duration start, Duration interval, Duration leeway = Duration::zero());
    void setEventHandler(std::function<void()> handler);
    void setCancelHandler(std::function<void()> handler);
    void resume();
    void suspend();
    // Stops the timer for good and queues the cancel handler. Handlers are released.
    void cancel();
    bool isCancelled() const;

private:
    struct Private {};

public:
    DispatchTimer(Private, std::shared_ptr<DispatchQueue> queue);

private:
    void fired(unsigned generation);
    void deliverLocked();
    void deliver();

    const std::shared_ptr<DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::shared_ptr<std::function<void()>> eventHandler_;
    std::function<void()> cancelHandler_;
    std::uint64_t entry_ = 0;  // scheduler entry, 0 when none
    unsigned generation_ = 0;  // bumped by setTimer, so late fires of an old setting are dropped
    unsigned suspendCount_ = 1;
    bool cancelled_ = false;
    bool firePending_ = false;    // fired while suspended
    bool deliveryQueued_ = false; // a handler run is on the queue
};

}  // namespace platform
