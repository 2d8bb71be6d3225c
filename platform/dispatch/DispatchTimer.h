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

#include "platform/Clock.h"
#include "platform/Mutex.h"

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
    void fired(unsigned generation) EXCLUDES(mutex_);
    void deliverLocked() REQUIRES(mutex_);
    void deliver() EXCLUDES(mutex_);

    const std::shared_ptr<DispatchQueue> queue_;
    mutable Mutex mutex_;
    std::shared_ptr<std::function<void()>> eventHandler_ GUARDED_BY(mutex_);
    std::function<void()> cancelHandler_ GUARDED_BY(mutex_);
    std::uint64_t entry_ GUARDED_BY(mutex_) = 0;  // scheduler entry, 0 when none
    // Bumped by setTimer, so late fires of an old setting are dropped.
    unsigned generation_ GUARDED_BY(mutex_) = 0;
    unsigned suspendCount_ GUARDED_BY(mutex_) = 1;
    bool cancelled_ GUARDED_BY(mutex_) = false;
    bool firePending_ GUARDED_BY(mutex_) = false;     // fired while suspended
    bool deliveryQueued_ GUARDED_BY(mutex_) = false;  // a handler run is on the queue
};

}  // namespace platform
