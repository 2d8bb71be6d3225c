#pragma once
// The main run loop: the only server of DispatchQueue::main(), on the process's main thread
// (the thread that started the process). Programs run it forever; tests run it until a
// condition holds. Called from any other thread, the run functions return at once.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Clock.h"
#include "platform/NeverDestroyed.h"

namespace platform {

class RunLoop {
public:
    static RunLoop& main();
    // True on the process's main thread, where the main queue's blocks run.
    static bool isMainThread();

    // Serves the main queue (and, through it, timers and `after` aimed at it) until stop().
    void run();
    // Serves the main queue until pred() holds (true) or `timeout` of REAL time has passed
    // (false), even when a manual clock is installed, so a broken test fails instead of
    // hanging. pred is checked after every block and at least every few milliseconds.
    bool runUntil(const std::function<bool()>& pred, Duration timeout);
    // Runs the blocks queued at the time of the call, first waiting up to `maxWait` (real
    // time) for one when none is queued. True when it ran any.
    bool runOnce(Duration maxWait = Duration::zero());
    // Makes the innermost run() return; remembered when no run() is active.
    void stop();
    // Wakes a waiting loop (the main queue does this on every new block).
    void wakeUp();
    // Runs on the main thread whenever the loop has run its queued blocks and is about to wait
    // or return (the UI layer's layout pass); it returns true when it did any work, and the
    // loop then looks at its queue again. One hook; null removes it. Main thread only.
    void setBeforeWaitingHook(std::function<bool()> hook);
    // An outside event loop that shares the main thread (GLib's main context under the web
    // engine). While one is set the loop gives it a turn wherever it would run the before-waiting
    // hook (`dispatch`: its ready work without blocking, true when it ran any), and waits through
    // it (`wait`: blocks until `until`, or without limit when `untimed`, until its own events are
    // ready or `wake` is called, then runs them). `wake` may be called from any thread. One;
    // null removes it. Main thread only.
    struct ForeignLoop {
        std::function<bool()> dispatch;
        std::function<void(std::chrono::steady_clock::time_point until, bool untimed)> wait;
        std::function<void()> wake;
    };
    void setForeignLoop(std::shared_ptr<ForeignLoop> loop);
    // How many main-queue blocks the loop has run (counted as each one returns). Main thread.
    std::uint64_t blocksRun() const { return blocksRun_; }

private:
    RunLoop() = default;
    friend class NeverDestroyed<RunLoop>;
    void waitForWake(std::chrono::steady_clock::time_point until, bool untimed);
    bool beforeWaiting();

    std::mutex mutex_;
    std::condition_variable cv_;
    bool wakePending_ = false;
    bool stopRequested_ = false;
    std::function<bool()> beforeWaitingHook_;  // main thread only
    std::shared_ptr<ForeignLoop> foreign_;      // set on the main thread, read under mutex_
    std::uint64_t blocksRun_ = 0;               // main thread only
};

}  // namespace platform
