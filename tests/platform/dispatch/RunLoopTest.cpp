#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Helpers.h"
#include "platform/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"

using platform::DispatchQueue;
using platform::RunLoop;
using platform::ScopedManualClock;
using platform::seconds;
using namespace dispatchtest;

TEST(RunLoop, RunUntilServesTheMainQueueUntilThePredicateHolds) {
    std::atomic<bool> ran{false}, onMainThread{false}, mainIsCurrent{false};
    std::thread poster([&] {
        DispatchQueue::main()->async([&] {
            onMainThread = RunLoop::isMainThread();
            mainIsCurrent = DispatchQueue::main()->isCurrent();
            ran = true;
        });
    });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return ran.load(); }, kPrompt));
    poster.join();
    EXPECT_TRUE(onMainThread);
    EXPECT_TRUE(mainIsCurrent);

    // Off the main thread the loop is not run and the main queue is not current.
    std::atomic<bool> workerSees{true};
    std::thread([&] {
        workerSees = RunLoop::isMainThread() || DispatchQueue::main()->isCurrent() ||
                     RunLoop::main().runUntil([] { return false; }, seconds(60));
    }).join();
    EXPECT_FALSE(workerSees);
}

TEST(RunLoop, RunUntilTimesOutInRealTimeEvenUnderAManualClock) {
    ScopedManualClock clock;  // never advanced: a loop waiting on it would hang
    EXPECT_FALSE(RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(30)));
}

TEST(RunLoop, MainQueueTimersFireWhileTheLoopRuns) {
    ScopedManualClock clock;
    bool fired = false;  // main thread only
    DispatchQueue::main()->after(seconds(30), [&] { fired = true; });
    clock->advanceSeconds(29);
    RunLoop::main().runOnce();
    EXPECT_FALSE(fired);
    // Advanced from a block the loop runs, so the loop must pick up the timer it queues.
    DispatchQueue::main()->async([&] { clock->advanceSeconds(1); });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return fired; }, kPrompt));
}

TEST(RunLoop, MainSyncFromAQueueRunsOnTheMainThreadAndMaySyncBackInPlace) {
    auto a = DispatchQueue::serial("to-main");
    std::atomic<bool> done{false}, onMain{false}, backInPlace{false};
    a->async([&] {
        DispatchQueue::main()->sync([&] {
            onMain = RunLoop::isMainThread();
            a->sync([&] { backInPlace = a->isCurrent(); });  // a waits for us: must not block
        });
        done = true;
    });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, kPrompt));
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(backInPlace);

    // On the main thread itself, main-queue sync runs in place even outside the loop.
    bool inPlace = false;
    DispatchQueue::main()->sync([&] { inPlace = true; });
    EXPECT_TRUE(inPlace);
}

TEST(RunLoop, RunReturnsAfterStopAndRunOnceTakesOnlyWhatWasQueued) {
    std::thread([] { DispatchQueue::main()->async([] { RunLoop::main().stop(); }); }).join();
    RunLoop::main().run();  // hangs if stop() is lost

    std::vector<int> log;
    DispatchQueue::main()->async([&] {
        log.push_back(1);
        DispatchQueue::main()->async([&] { log.push_back(2); });
    });
    EXPECT_TRUE(RunLoop::main().runOnce());
    EXPECT_EQ(log, (std::vector<int>{1}));
    EXPECT_TRUE(RunLoop::main().runOnce());
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    EXPECT_FALSE(RunLoop::main().runOnce());
}

// An outside loop (as GLib's under the web engine): it gets a turn before every wait, the run
// loop waits through it, and a block posted from another thread ends that wait at once.
TEST(RunLoop, ForeignLoopGetsTurnsAndWaitsAreWokenThroughIt) {
    struct Fake {
        std::mutex mutex;
        std::condition_variable cv;
        bool woken = false;
        int turns = 0, waits = 0, overslept = 0;
    };
    auto fake = std::make_shared<Fake>();
    auto foreign = std::make_shared<RunLoop::ForeignLoop>();
    foreign->dispatch = [fake] {
        ++fake->turns;
        return false;
    };
    foreign->wait = [fake](std::chrono::steady_clock::time_point until, bool untimed) {
        std::unique_lock lock(fake->mutex);
        ++fake->waits;
        fake->cv.notify_all();
        // An untimed wait that nothing wakes would hang the loop: give up after 5 s and say so.
        const auto limit = untimed ? std::chrono::steady_clock::now() + std::chrono::seconds(5) : until;
        if (!fake->cv.wait_until(lock, limit, [&] { return fake->woken; }) && untimed) ++fake->overslept;
        fake->woken = false;
    };
    foreign->wake = [fake] {
        std::lock_guard lock(fake->mutex);
        fake->woken = true;
        fake->cv.notify_all();
    };
    RunLoop::main().setForeignLoop(foreign);
    std::thread poster([fake] {
        {
            std::unique_lock lock(fake->mutex);  // until run() waits through the outside loop
            fake->cv.wait(lock, [&] { return fake->waits > 0; });
        }
        DispatchQueue::main()->async([] { RunLoop::main().stop(); });
    });
    RunLoop::main().run();
    poster.join();
    RunLoop::main().setForeignLoop(nullptr);
    EXPECT_GT(fake->turns, 0);
    EXPECT_GT(fake->waits, 0);
    EXPECT_EQ(fake->overslept, 0) << "the wake-up did not reach the outside loop's wait";
}
