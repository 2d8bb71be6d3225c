#include <gtest/gtest.h>

#include <atomic>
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
