// Timers, `after`, semaphore and group time-outs against a manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Helpers.h"
#include "platform/Clock.h"
#include "platform/dispatch/ClockWait.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/DispatchTimer.h"

using platform::DispatchGroup;
using platform::DispatchQueue;
using platform::DispatchSemaphore;
using platform::DispatchTimer;
using platform::ScopedManualClock;
using platform::seconds;
using namespace dispatchtest;

// The blocks are queued out of deadline order on purpose. They run on q, not on the test thread,
// so each clock step is followed by a flush before `fired` is read.
TEST(ClockDriven, AfterFiresOnceTheClockReachesItsDeadlineInDeadlineOrder) {
    ScopedManualClock clock;
    auto q = DispatchQueue::serial("after");
    std::vector<int> fired;  // touched only on q
    q->after(seconds(3), [&] { fired.push_back(3); });
    q->after(seconds(1), [&] { fired.push_back(1); });
    q->after(seconds(2), [&] { fired.push_back(2); });

    clock->advanceSeconds(0.999);
    flush(q);
    EXPECT_TRUE(fired.empty());
    // The clock now stands at exactly 1 s, which shows that a deadline counts as reached when the
    // clock equals it.
    clock->advanceSeconds(0.001);
    flush(q);
    EXPECT_EQ(fired, (std::vector<int>{1}));
    // From 1 s to 11 s. The blocks due at 2 s and 3 s must still run in deadline order, not in the
    // order they were queued.
    clock->advanceSeconds(10);  // both remaining deadlines pass in one jump
    flush(q);
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
}

TEST(ClockDriven, AfterKeepsItsQueueAlive) {
    ScopedManualClock clock;
    std::promise<std::string> ran;
    {
        auto q = DispatchQueue::serial("short-lived");
        // The local handle is gone before the deadline, so the pending block alone has to keep the
        // queue alive.
        q->after(seconds(5), [&ran] { ran.set_value(DispatchQueue::current()->label()); });
    }
    clock->advanceSeconds(5);
    // The promise holds its value, so it does not matter if the block has already run. No queue
    // handle is left to flush, hence the wait bounded by real time.
    auto label = ran.get_future();
    ASSERT_EQ(label.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(label.get(), "short-lived");
}

TEST(ClockDriven, RepeatingTimerFollowsTheClockAndHonoursSuspendAndCancel) {
    ScopedManualClock clock;
    auto q = DispatchQueue::serial("timer");
    auto timer = DispatchTimer::create(q);
    int runs = 0;               // touched only on q
    bool cancelHandlerRan = false;
    bool handlerOnQueue = true;
    timer->setEventHandler([&] {
        ++runs;
        handlerOnQueue = handlerOnQueue && q->isCurrent();
    });
    timer->setCancelHandler([&] { cancelHandlerRan = true; });
    // First tick at 2 s, then one each second: 3, 4, 5 and so on. The clock steps below are chosen
    // against this grid.
    timer->setTimer(seconds(2), seconds(1));

    // The steps build on each other: the clock keeps its position, and `runs` is the total so far,
    // not the number added by the step.
    struct Step {
        const char* what;
        std::function<void()> act;
        int runs;
    };
    // Clock after each advance: 1.9, 2.0, 3.0, 3.9, 7.5, 8.0, 10.0 and 15.0 s. The jump to 7.5
    // passes the ticks at 4, 5, 6 and 7 but adds one run, and the next comes at 8, not at 8.5.
    // While suspended the ticks at 9 and 10 pass, and resume delivers them as one.
    const std::vector<Step> steps = {
        {"created suspended", [&] { clock->advanceSeconds(1.9); }, 0},
        {"resumed before its start", [&] { timer->resume(); }, 0},
        {"start reached", [&] { clock->advanceSeconds(0.1); }, 1},
        {"one interval", [&] { clock->advanceSeconds(1); }, 2},
        {"short of the next tick", [&] { clock->advanceSeconds(0.9); }, 2},
        {"3.6 s jump coalesces", [&] { clock->advanceSeconds(3.6); }, 3},
        {"back on the grid", [&] { clock->advanceSeconds(0.5); }, 4},
        {"suspended while ticks pass", [&] { timer->suspend(); clock->advanceSeconds(2); }, 4},
        {"resume delivers one missed tick", [&] { timer->resume(); }, 5},
        {"cancelled", [&] { timer->cancel(); clock->advanceSeconds(5); }, 5},
    };
    for (const auto& step : steps) {
        step.act();
        // Lets the handler finish on q before its counters are read here.
        flush(q);
        EXPECT_EQ(runs, step.runs) << step.what;
    }
    EXPECT_TRUE(handlerOnQueue);
    EXPECT_TRUE(cancelHandlerRan);
}

TEST(ClockDriven, OneShotTimerFiresOnceAndRearmsWhenSetAgain) {
    ScopedManualClock clock;
    auto q = DispatchQueue::serial("oneshot");
    auto timer = DispatchTimer::create(q);
    int runs = 0;
    timer->setEventHandler([&] { ++runs; });
    // A zero interval makes the timer fire once.
    timer->setTimer(seconds(5), platform::Duration::zero());
    timer->resume();
    clock->advanceSeconds(4);
    flush(q);
    EXPECT_EQ(runs, 0);
    clock->advanceSeconds(1);
    flush(q);
    EXPECT_EQ(runs, 1);
    clock->advanceSeconds(60);
    flush(q);
    EXPECT_EQ(runs, 1);

    // The clock stands at 65 s, so the new deadline is 67 s: nothing at 66.5, the second run at
    // 67. The timer is still resumed and needs no further call.
    timer->setTimer(seconds(2), platform::Duration::zero());  // counted from now
    clock->advanceSeconds(1.5);
    flush(q);
    EXPECT_EQ(runs, 1);
    clock->advanceSeconds(0.5);
    flush(q);
    EXPECT_EQ(runs, 2);
}

TEST(ClockDriven, ReleasedTimerStopsAndACancellingHandlerFreesItself) {
    ScopedManualClock clock;
    auto q = DispatchQueue::serial("released");
    // Shared ownership lets the handler hold the counter itself. It is atomic because the
    // handler's thread and the test thread both use it.
    auto runs = std::make_shared<std::atomic<int>>(0);

    auto dropped = DispatchTimer::create(q);
    dropped->setEventHandler([runs] { ++*runs; });
    dropped->setTimer(seconds(1), seconds(1));
    dropped->resume();
    // This was the last handle: the handler captures just the counter, so nothing else keeps the
    // timer alive.
    dropped.reset();

    // The usual countdown: the handler holds its timer and cancels it on the last tick.
    auto countdown = DispatchTimer::create(q);
    std::weak_ptr<DispatchTimer> weakCountdown = countdown;
    auto left = std::make_shared<int>(3);
    // The handler owns the timer that owns the handler. This cycle keeps the countdown running
    // after the local handle is reset, until cancel() breaks it.
    countdown->setEventHandler([countdown, left] {
        if (--*left == 0) countdown->cancel();
    });
    countdown->setTimer(seconds(1), seconds(1));
    countdown->resume();
    countdown.reset();

    // The countdown ends on the third tick. The two further seconds would push `left` to -1 if the
    // timer went on after its cancel.
    for (int i = 0; i < 5; ++i) {
        clock->advanceSeconds(1);
        flush(q);
    }
    EXPECT_EQ(runs->load(), 0);
    EXPECT_EQ(*left, 0);
    EXPECT_TRUE(weakCountdown.expired()) << "cancel must release the handler and its timer";
}

TEST(ClockDriven, SemaphoreTimesOutOnlyWhenTheClockPassesTheDeadline) {
    struct Case {
        const char* what;
        double advance;
        bool signal;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"signalled just before the deadline", 599.9, true, true},
        {"clock passes the deadline", 600.1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedManualClock clock;
        DispatchSemaphore sem(0);
        // Taken before the thread starts, so that the new waiter can be recognised by the count
        // going up by one.
        const auto waiters = platform::clockWaiterCount();
        // The lambda copies the semaphore, and the copies share one state: the signal given on
        // `sem` below wakes the wait on the copy.
        auto result = std::async(std::launch::async, [sem]() mutable { return sem.wait(seconds(600)); });
        // The clock may move only once the wait is registered. Otherwise its 600 s would start
        // from the advanced time and the second case would not time out.
        ASSERT_TRUE(clockWaitersReach(waiters + 1));
        clock->advanceSeconds(c.advance);
        if (c.signal) sem.signal();
        ASSERT_EQ(result.wait_for(kPrompt), std::future_status::ready);
        EXPECT_EQ(result.get(), c.expected);
    }
}

// The count of 1 serves the first wait, and the second fails without blocking. Two signals then
// cover the last two waits. The clock never moves, so a negative or short time-out must not hide
// an available count.
TEST(ClockDriven, SemaphoreWithoutTimeLeftOnlyTakesWhatIsThere) {
    ScopedManualClock clock;
    DispatchSemaphore sem(1);
    EXPECT_TRUE(sem.wait(platform::Duration::zero()));
    EXPECT_FALSE(sem.wait(platform::Duration::zero()));
    sem.signal();
    sem.signal();
    EXPECT_TRUE(sem.wait(seconds(-1)));
    EXPECT_TRUE(sem.wait(seconds(1)));
}

// A continuation wait holds no thread: it runs once, on its queue, with true for a signal
// (one taken from the count, oldest continuation first) or false once the clock passes its
// deadline; a signal after the time-out is kept for the next wait.
TEST(ClockDriven, SemaphoreContinuationRunsOnceOnItsQueueBySignalOrTimeOut) {
    ScopedManualClock clock;
    auto q = DispatchQueue::serial("continuations");
    std::vector<std::string> log;  // touched only on q
    // Builds a continuation that records its label and outcome. The label is copied because the
    // continuation runs after this call has returned.
    auto note = [&log](std::string what) {
        return [&log, what](bool signalled) { log.push_back(what + (signalled ? " signalled" : " timed out")); };
    };
    DispatchSemaphore sem(1);

    sem.waitAsync(seconds(10), q, note("counted"));
    flush(q);
    EXPECT_EQ(log, (std::vector<std::string>{"counted signalled"})) << "the count is taken at once";

    // Both wait with a count of zero, with deadlines at 10 s and 20 s. The single signal goes to
    // the older one.
    sem.waitAsync(seconds(10), q, note("first"));
    sem.waitAsync(seconds(20), q, note("second"));
    sem.signal();
    flush(q);
    EXPECT_EQ(log.back(), "first signalled");
    // This passes the 10 s deadline of the wait already signalled, which must not run a second
    // time as timed out.
    clock->advanceSeconds(19.9);
    flush(q);
    EXPECT_EQ(log.size(), 2u);
    clock->advanceSeconds(0.1);
    flush(q);
    EXPECT_EQ(log.back(), "second timed out");
    sem.signal();  // nobody waits: counted
    clock->advanceSeconds(100);
    flush(q);
    EXPECT_EQ(log.size(), 3u) << "each continuation ran once";
    // Takes the signal kept from above, which shows that the timed-out continuation did not
    // swallow it.
    EXPECT_TRUE(sem.wait(platform::Duration::zero()));

    // A signal racing the deadline: exactly one outcome per wait.
    std::atomic<int> runs{0};
    // Either outcome is right in a round, so only the number of runs is checked. The continuation
    // captures just `runs`, as it may still be queued when `raced` goes out of scope.
    for (int i = 0; i < 200; ++i) {
        DispatchSemaphore raced(0);
        raced.waitAsync(seconds(1), q, [&runs](bool) { ++runs; });
        std::thread signaller([raced]() mutable { raced.signal(); });
        clock->advanceSeconds(1);
        signaller.join();
    }
    flush(q);
    EXPECT_EQ(runs.load(), 200);
}

TEST(ClockDriven, WaitStartedUnderOneClockCarriesItsTimeLeftToTheNext) {
    DispatchSemaphore sem(0);
    // Declared outside the block because the wait must outlive the first clock, and the future of
    // std::async blocks in its destructor until the task is done.
    std::future<bool> result;
    {
        ScopedManualClock first;
        const auto waiters = platform::clockWaiterCount();
        result = std::async(std::launch::async, [sem]() mutable { return sem.wait(seconds(100)); });
        ASSERT_TRUE(clockWaitersReach(waiters + 1));
        first->advanceSeconds(40);
    }
    // Back on the system clock, 60 s of real time would be left: a fresh manual clock takes
    // the wait over with its remaining time.
    ScopedManualClock second;
    // Of the 100 s, 40 passed under the first clock. 59 s stays short of the remaining 60 and
    // leaves a second of room for real time spent between the clocks, and 2 s more goes past it.
    second->advanceSeconds(59);
    EXPECT_NE(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    second->advanceSeconds(2);
    ASSERT_EQ(result.wait_for(kPrompt), std::future_status::ready);
    EXPECT_FALSE(result.get());
}

TEST(ClockDriven, GroupWaitAndNotify) {
    ScopedManualClock clock;
    auto work = DispatchQueue::concurrent("group-work");
    auto notices = DispatchQueue::serial("group-notices");
    DispatchGroup group;
    DispatchSemaphore gate(0);
    std::atomic<int> done{0};
    std::vector<std::string> log;  // touched only on `notices`

    // A group with nothing in it notifies without waiting for an enter.
    group.notify(notices, [&] { log.push_back("empty at once"); });
    flush(notices);
    EXPECT_EQ(log, (std::vector<std::string>{"empty at once"}));

    for (int i = 0; i < 3; ++i) {
        // The gate holds all three tasks inside the group until the test signals it, so the group
        // is certain to be busy during the first wait.
        group.async(work, [&done, gate]() mutable {
            gate.waitForever();
            ++done;
        });
    }
    group.notify(notices, [&] { log.push_back("all done: " + std::to_string(done.load())); });

    const auto waiters = platform::clockWaiterCount();
    auto firstWait = std::async(std::launch::async, [group]() mutable { return group.wait(seconds(5)); });
    ASSERT_TRUE(clockWaitersReach(waiters + 1));
    clock->advanceSeconds(6);
    ASSERT_EQ(firstWait.wait_for(kPrompt), std::future_status::ready);
    EXPECT_FALSE(firstWait.get());
    flush(notices);
    // The timed-out wait must not set off the notification, as the tasks are still inside.
    EXPECT_EQ(log.size(), 1u);

    for (int i = 0; i < 3; ++i) gate.signal();
    // The manual clock stands still, so this wait cannot time out by itself. The helper limits it
    // in real time instead.
    EXPECT_TRUE(finishesWithin([group]() mutable { EXPECT_TRUE(group.wait(seconds(5))); }));
    flush(notices);
    EXPECT_EQ(log, (std::vector<std::string>{"empty at once", "all done: 3"}));

    // If this call lowered the count to -1, the enter below would bring it back to 0 and the next
    // wait would wrongly succeed.
    group.leave();  // unbalanced: ignored, the group stays usable
    group.enter();
    EXPECT_FALSE(group.wait(platform::Duration::zero()));
    group.leave();
    EXPECT_TRUE(group.wait(platform::Duration::zero()));
}
