#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Helpers.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

using platform::DispatchGroup;
using platform::DispatchQueue;
using platform::DispatchSemaphore;
using namespace dispatchtest;

TEST(DispatchQueue, SerialQueueRunsBlocksAloneInOrderFromManyThreads) {
    auto q = DispatchQueue::serial("order");
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::pair<int, int>> log;  // written only on q: a race here means overlap
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto block = [&, t, i] {
                    if (inside.fetch_add(1) != 0) ++overlaps;
                    log.emplace_back(t, i);
                    inside.fetch_sub(1);
                };
                // Every 50th goes through sync, which must keep its place in the FIFO.
                if (i % 50 == 0)
                    q->sync(block);
                else
                    q->async(block);
            }
        });
    }
    for (auto& p : posters) p.join();
    flush(q);

    EXPECT_EQ(overlaps.load(), 0);
    ASSERT_EQ(log.size(), std::size_t(kThreads * kPerThread));
    std::vector<int> next(kThreads, 0);
    for (auto [t, i] : log) {
        EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
        next[t] = i + 1;
    }
}

TEST(DispatchQueue, SyncRunsOnTheCallingThreadAfterEarlierBlocks) {
    auto q = DispatchQueue::serial("sync-order");
    DispatchSemaphore gate(0);
    std::vector<int> log;
    q->async([&log, gate]() mutable {
        gate.waitForever();
        log.push_back(1);
    });
    std::thread::id ranOn;
    std::thread caller([&] {
        q->sync([&] {
            log.push_back(2);
            ranOn = std::this_thread::get_id();
        });
    });
    const auto callerId = caller.get_id();
    gate.signal();
    caller.join();
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    EXPECT_EQ(ranOn, callerId);
}

// sync onto a queue the thread is already inside must run in place, however it got there.
TEST(DispatchQueue, SyncOntoAQueueYouAreInsideRunsInPlace) {
    using Path = std::function<void(const std::shared_ptr<DispatchQueue>& a,
                                    const std::function<void()>& inner)>;
    auto b = DispatchQueue::serial("b");
    auto c = DispatchQueue::concurrent("c");
    const std::vector<std::pair<std::string, Path>> paths = {
        {"async block syncs its own queue",
         [](auto& a, auto& inner) {
             DispatchSemaphore done(0);
             a->async([a, inner, done]() mutable {
                 a->sync(inner);
                 done.signal();
             });
             done.waitForever();
         }},
        {"sync inside sync", [](auto& a, auto& inner) { a->sync([&] { a->sync(inner); }); }},
        {"through a nested sync of another serial queue",
         [b](auto& a, auto& inner) { a->sync([&] { b->sync([&] { a->sync(inner); }); }); }},
        {"through a concurrent queue and a serial one",
         [b, c](auto& a, auto& inner) {
             a->sync([&] { c->sync([&] { b->sync([&] { a->sync(inner); }); }); });
         }},
    };
    for (const auto& entry : paths) {
        const auto& path = entry.second;  // a plain reference: lambdas below capture it
        SCOPED_TRACE(entry.first);
        auto a = DispatchQueue::serial("a");
        std::atomic<bool> ran{false}, wasCurrent{false}, currentIsA{false};
        auto inner = [&] {
            wasCurrent = a->isCurrent();
            currentIsA = DispatchQueue::current() == a;
            ran = true;
        };
        EXPECT_TRUE(finishesWithin([&] { path(a, inner); })) << "deadlocked";
        EXPECT_TRUE(ran);
        EXPECT_TRUE(wasCurrent);
        EXPECT_TRUE(currentIsA);
    }
}

TEST(DispatchQueue, ConcurrentQueueRunsBlocksTogetherAndABarrierAlone) {
    auto c = DispatchQueue::concurrent("conc");
    constexpr int kWidth = 4;
    std::latch allRunning(kWidth);
    std::atomic<int> active{0};
    std::atomic<int> activeAtBarrier{-1};
    std::atomic<bool> barrierDone{false};
    std::atomic<int> startedBeforeBarrierEnded{0};
    DispatchSemaphore barrierGate(0);
    DispatchGroup group;

    for (int i = 0; i < kWidth; ++i) {
        group.async(c, [&] {
            ++active;
            allRunning.arrive_and_wait();  // only returns if all kWidth run at once
            --active;
        });
    }
    group.enter();
    c->barrierAsync([&, barrierGate, group]() mutable {
        activeAtBarrier = active.load();
        barrierGate.waitForever();
        barrierDone = true;
        group.leave();
    });
    for (int i = 0; i < kWidth; ++i) {
        group.async(c, [&] {
            if (!barrierDone) ++startedBeforeBarrierEnded;
        });
    }
    barrierGate.signal();
    ASSERT_TRUE(finishesWithin([group]() mutable { group.waitForever(); })) << "deadlocked";
    EXPECT_EQ(activeAtBarrier.load(), 0);
    EXPECT_EQ(startedBeforeBarrierEnded.load(), 0);
}

// A queue of width 2 runs two blocks at once, never three, and every block in the end;
// a `sync` waits for a free place like an `async` block.
TEST(DispatchQueue, ConcurrentQueueOfLimitedWidthRunsAtMostThatManyAtOnce) {
    auto c = DispatchQueue::concurrent("narrow", 2);
    EXPECT_EQ(c->width(), 2u);
    std::latch bothRunning(2);
    std::atomic<int> active{0};
    std::atomic<int> most{0};
    std::atomic<int> ran{0};
    DispatchGroup group;
    auto track = [&] {
        const int now = ++active;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
    };
    for (int i = 0; i < 2; ++i) {
        group.async(c, [&] {
            track();
            bothRunning.arrive_and_wait();  // only returns if both run at once
            --active;
            ++ran;
        });
    }
    for (int i = 0; i < 200; ++i) {
        group.async(c, [&] {
            track();
            std::this_thread::yield();
            --active;
            ++ran;
        });
    }
    ASSERT_TRUE(finishesWithin([c, &track, &active, &ran] {
        c->sync([&] {
            track();
            --active;
            ++ran;
        });
    }));
    ASSERT_TRUE(finishesWithin([group]() mutable { group.waitForever(); })) << "deadlocked";
    EXPECT_EQ(ran.load(), 203);
    EXPECT_EQ(most.load(), 2);
}

TEST(DispatchQueue, TagsAndCurrentFollowTheInnermostQueue) {
    static const char kKey = 0;
    int aValue = 1, cValue = 3;
    auto a = DispatchQueue::serial("tag-a");
    auto b = DispatchQueue::serial("tag-b");
    auto c = DispatchQueue::concurrent("tag-c");
    a->setSpecific(&kKey, &aValue);
    c->setSpecific(&kKey, &cValue);

    struct Seen {
        void* tag = nullptr;
        std::shared_ptr<DispatchQueue> current;
    };
    auto look = [] { return Seen{DispatchQueue::getCurrentSpecific(&kKey), DispatchQueue::current()}; };
    Seen inA, inBInsideA, inC, onPlainThread;
    a->sync([&] {
        inA = look();
        b->sync([&] { inBInsideA = look(); });
    });
    c->sync([&] { inC = look(); });
    std::thread([&] { onPlainThread = look(); }).join();

    EXPECT_EQ(inA.tag, &aValue);
    EXPECT_EQ(inA.current, a);
    EXPECT_EQ(inBInsideA.tag, nullptr);  // b has no tag; a's does not leak into it
    EXPECT_EQ(inBInsideA.current, b);
    EXPECT_EQ(inC.tag, &cValue);
    EXPECT_EQ(inC.current, nullptr);  // not a serial queue
    EXPECT_EQ(onPlainThread.tag, nullptr);
    EXPECT_EQ(onPlainThread.current, nullptr);
    EXPECT_EQ(DispatchQueue::current(), DispatchQueue::main());  // the test runs on the main thread

    a->setSpecific(&kKey, nullptr);
    a->sync([&] { inA = look(); });
    EXPECT_EQ(inA.tag, nullptr);
}

// A thread's TLS destructors run in the reverse order of first use, and at exit the main
// thread's run before static destructors: a block dispatched from a destructor that runs
// after the thread's own queue bookkeeping is gone must still run, and know where it runs.
TEST(DispatchQueue, SyncFromADestructorRunAfterTheThreadsOwnTlsDestructors) {
    auto q = DispatchQueue::serial("late");
    std::atomic<int> ran{0};
    struct LateSyncer {
        std::shared_ptr<DispatchQueue> queue;
        std::atomic<int>* ran = nullptr;
        ~LateSyncer() {
            if (queue) queue->sync([this] { *ran += queue->isCurrent() ? 1 : 100; });
        }
    };
    std::thread([&] {
        // Constructed before this thread's first dispatch: destroyed after its bookkeeping.
        thread_local LateSyncer late;
        late.queue = q;
        late.ran = &ran;
        q->sync([] {});
    }).join();
    EXPECT_EQ(ran, 1);
}

// Many tasks block on semaphores while the task that wakes them waits behind them in the
// same pool: a fixed-size pool deadlocks (the waits time out) here.
TEST(DispatchQueue, GlobalPoolGrowsPastTasksBlockedOnALaterOne) {
    constexpr int kBlocked = 200;
    auto global = DispatchQueue::global();
    DispatchSemaphore wake(0);
    DispatchGroup group;
    std::atomic<int> woken{0};
    for (int i = 0; i < kBlocked; ++i) {
        group.async(global, [&, wake]() mutable {
            if (wake.wait(std::chrono::seconds(60))) ++woken;
        });
    }
    group.async(global, [wake]() mutable {
        for (int i = 0; i < kBlocked; ++i) wake.signal();
    });
    EXPECT_TRUE(group.wait(std::chrono::seconds(120)));
    EXPECT_EQ(woken.load(), kBlocked);
}
