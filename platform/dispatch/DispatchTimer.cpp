/*
 * Turns scheduler ticks into event handler runs on the timer's queue. A tick passes through fired,
 * which drops it if stale or remembers it while suspended, and then through a queued block that
 * checks the state again before calling the handler. One mutex guards this state, and the handler
 * runs outside it. Scheduler and queued blocks hold the timer weakly, so neither keeps it alive.
 */
#include "platform/dispatch/DispatchTimer.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/TimerScheduler.h"

namespace platform {

std::shared_ptr<DispatchTimer> DispatchTimer::create(std::shared_ptr<DispatchQueue> queue) {
    return std::make_shared<DispatchTimer>(Private{}, queue ? std::move(queue) : DispatchQueue::main());
}

DispatchTimer::DispatchTimer(Private, std::shared_ptr<DispatchQueue> queue)
    : queue_(std::move(queue)) {}

DispatchTimer::~DispatchTimer() {
    if (entry_) TimerScheduler::shared().cancel(entry_);
}

void DispatchTimer::setTimer(Duration start, Duration interval, Duration /*leeway*/) {
    MutexLock lock(mutex_);
    if (cancelled_) return;
    if (entry_) TimerScheduler::shared().cancel(entry_);
    // The action carries its own number: after a second setTimer the current one is 2, and a tick
    // still carrying 1 is ignored.
    const unsigned generation = ++generation_;
    firePending_ = false;
    std::weak_ptr<DispatchTimer> weak = weak_from_this();
    entry_ = TimerScheduler::shared().schedule(start, interval, [weak, generation] {
        if (auto self = weak.lock()) self->fired(generation);
    });
}

void DispatchTimer::setEventHandler(std::function<void()> handler) {
    MutexLock lock(mutex_);
    if (cancelled_) return;
    eventHandler_ = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
}

void DispatchTimer::setCancelHandler(std::function<void()> handler) {
    MutexLock lock(mutex_);
    if (cancelled_) return;
    cancelHandler_ = std::move(handler);
}

void DispatchTimer::resume() {
    MutexLock lock(mutex_);
    // Suspensions nest: a new timer stands at 1, one suspend makes it 2, and two resumes are then
    // needed. A resume at 0 is ignored, which keeps the unsigned count from wrapping.
    if (cancelled_ || suspendCount_ == 0) return;
    if (--suspendCount_ == 0 && firePending_) {
        firePending_ = false;
        deliverLocked();
    }
}

void DispatchTimer::suspend() {
    MutexLock lock(mutex_);
    if (!cancelled_) ++suspendCount_;
}

void DispatchTimer::cancel() {
    std::function<void()> cancelHandler;
    {
        MutexLock lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        if (entry_) TimerScheduler::shared().cancel(entry_);
        entry_ = 0;
        eventHandler_.reset();  // a running handler keeps its own reference
        cancelHandler.swap(cancelHandler_);
    }
    if (cancelHandler) queue_->async(std::move(cancelHandler));
}

bool DispatchTimer::isCancelled() const {
    MutexLock lock(mutex_);
    return cancelled_;
}

void DispatchTimer::fired(unsigned generation) {
    MutexLock lock(mutex_);
    if (cancelled_ || generation != generation_) return;
    if (suspendCount_ > 0) {
        firePending_ = true;
        return;
    }
    deliverLocked();
}

void DispatchTimer::deliverLocked() {
    if (deliveryQueued_) return;  // coalesce with the run already queued
    deliveryQueued_ = true;
    std::weak_ptr<DispatchTimer> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->deliver();
    });
}

void DispatchTimer::deliver() {
    std::shared_ptr<std::function<void()>> handler;
    {
        MutexLock lock(mutex_);
        // Cleared before the handler runs, so a tick that comes during a long handler queues
        // another run instead of being lost.
        deliveryQueued_ = false;
        if (cancelled_) return;
        if (suspendCount_ > 0) {
            // Suspended after this run was queued: the fire is kept for the resume that brings the
            // count to 0.
            firePending_ = true;
            return;
        }
        handler = eventHandler_;
    }
    if (handler && *handler) (*handler)();
}

}  // namespace platform
