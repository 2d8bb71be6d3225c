#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Utility/IMCommon/KQSemaphoreTracker.h"
#include "platform/Clock.h"

using platform::Value;

namespace {

// Runs a wait on another thread; the test drives it with signals or the manual clock.
class KeyedWait : public ::testing::Test {
protected:
    std::future<std::shared_ptr<KQSemaphoreWaitInfo>> startWait(const std::string& key,
                                                               std::optional<Value> info = std::nullopt) {
        auto before = tracker.count();
        auto f = std::async(std::launch::async, [this, key, info] { return tracker.wait(key, 40, info); });
        untilTrue([&] { return tracker.count() > before; });
        return f;
    }
    // Spins (yielding) until the condition holds; a real-time bound keeps a broken test finite.
    static void untilTrue(const std::function<bool()>& condition) {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        ASSERT_TRUE(condition());
    }
    platform::ScopedManualClock clock;
    KQSemaphoreTracker tracker;
};

TEST_F(KeyedWait, SignalWakesTheWaiterWithMergedInfo) {
    auto f = startWait("join_group_action_acme#chat_g1", Value{{"a", 1}, {"b", 0}});
    EXPECT_TRUE(tracker.signal("join_group_action_acme#chat_g1", Value{{"b", 2}, {"c", 3}}));
    auto outcome = f.get();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), KQSemaphoreWaitInfo::kSignalled);
    EXPECT_EQ(*outcome->info(), (Value{{"a", 1}, {"b", 2}, {"c", 3}}));
    EXPECT_EQ(tracker.count(), 0u);
    EXPECT_EQ(KQSemaphoreTracker::errorForWaitInfo(outcome), nullptr);
    // After the end nothing is waiting under the key any more.
    EXPECT_FALSE(tracker.signal("join_group_action_acme#chat_g1", std::nullopt));
}

TEST_F(KeyedWait, SignalWithoutInfoKeepsTheInitialInfo) {
    for (auto initial : {std::optional<Value>(), std::optional<Value>(Value{{"x", "y"}})}) {
        auto f = startWait("k", initial);
        EXPECT_TRUE(tracker.signal("k", std::nullopt));
        auto outcome = f.get();
        EXPECT_EQ(outcome->result(), KQSemaphoreWaitInfo::kSignalled);
        EXPECT_EQ(outcome->info(), initial);
    }
}

TEST_F(KeyedWait, EarlySignalIsDroppedAndTheLaterWaitTimesOut) {
    EXPECT_FALSE(tracker.signal("fetch_buddyList_action", Value{{"r", 1}}));
    auto f = startWait("fetch_buddyList_action");
    // The clock moves until the waiter's 40 s have passed on it.
    while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        clock->advanceSeconds(41);
        std::this_thread::yield();
    }
    auto outcome = f.get();
    EXPECT_EQ(outcome->result(), KQSemaphoreWaitInfo::kTimedOut);
    EXPECT_FALSE(outcome->info());
    EXPECT_EQ(tracker.count(), 0u);
    EXPECT_EQ(KQSemaphoreTracker::errorForWaitInfo(outcome)->errorCode(), KQErrorServerTimeout);
}

TEST_F(KeyedWait, SecondWaitOnABusyKeyIsRefusedAtOnce) {
    auto first = startWait("fetch_blockedList_action");
    auto second = tracker.wait("fetch_blockedList_action", 40, Value{{"a", 1}});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->result(), KQSemaphoreWaitInfo::kRefusedOrCancelled);
    EXPECT_FALSE(second->info());
    EXPECT_EQ(KQSemaphoreTracker::errorForWaitInfo(second)->errorCode(), KQErrorTooManyOperations);
    EXPECT_EQ(tracker.count(), 1u);  // the first is unaffected
    EXPECT_TRUE(tracker.signal("fetch_blockedList_action", Value{{"ok", true}}));
    EXPECT_EQ(first.get()->result(), KQSemaphoreWaitInfo::kSignalled);
}

TEST_F(KeyedWait, CancelAndRemoveAllEndWaitsWithResultOne) {
    auto a = startWait("a");
    EXPECT_TRUE(tracker.cancel("a"));
    auto outcome = a.get();
    EXPECT_EQ(outcome->result(), KQSemaphoreWaitInfo::kRefusedOrCancelled);
    EXPECT_FALSE(outcome->info());

    auto b = startWait("b");
    auto c = startWait("c");
    tracker.removeAll();
    for (auto* f : {&b, &c}) {
        auto o = f->get();
        EXPECT_EQ(o->result(), KQSemaphoreWaitInfo::kRefusedOrCancelled);
        EXPECT_EQ(KQSemaphoreTracker::errorForWaitInfo(o)->errorCode(), KQErrorTooManyOperations);
    }
    EXPECT_EQ(tracker.count(), 0u);
}

// Waits filed while removeAll runs: each one is either cancelled by it or left in the table
// for the next removeAll; none may be dropped from the table still waiting (only a time-out
// would end it). The clock never moves, so any outcome other than "cancelled" is such a loss.
TEST_F(KeyedWait, RemoveAllNeverDropsAWaitFiledMeanwhile) {
    constexpr int kWaiters = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> lost{0}, ended{0};
    std::vector<std::thread> waiters;
    for (int t = 0; t < kWaiters; ++t) {
        waiters.emplace_back([&, t] {
            const std::string key = "join_group_action_" + std::to_string(t);
            while (!stop) {
                auto outcome = tracker.wait(key, 40, std::nullopt);
                if (outcome->result() != KQSemaphoreWaitInfo::kRefusedOrCancelled) ++lost;
            }
            ++ended;
        });
    }
    const auto busy = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < busy) tracker.removeAll();
    stop = true;
    // A wait still in the table ends at the next removeAll; a dropped one only at its time-out.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ended < kWaiters && std::chrono::steady_clock::now() < limit) tracker.removeAll();
    clock->advanceSeconds(41);  // frees a dropped wait, which then counts as lost
    for (auto& w : waiters) w.join();
    EXPECT_EQ(lost.load(), 0);
}

TEST_F(KeyedWait, NoTimeOutOrNoKeyFilesNothing) {
    EXPECT_EQ(tracker.wait("k", 0, std::nullopt), nullptr);
    EXPECT_EQ(tracker.wait("k", -5, std::nullopt), nullptr);
    EXPECT_EQ(tracker.wait("", 40, std::nullopt), nullptr);
    EXPECT_EQ(tracker.count(), 0u);
}

// A wait filed before its request goes out keeps an answer that comes before it blocks; the
// filed key is busy for others meanwhile, and removeAll cancels it as it does a running wait.
TEST_F(KeyedWait, AWaitFiledAheadKeepsAnEarlyAnswer) {
    auto filed = tracker.file("fetch_blockedList_action", Value{{"a", 1}});
    ASSERT_TRUE(filed);
    EXPECT_EQ(tracker.file("fetch_blockedList_action", std::nullopt), nullptr);
    auto busy = tracker.wait("fetch_blockedList_action", 40, std::nullopt);
    EXPECT_EQ(busy->result(), KQSemaphoreWaitInfo::kRefusedOrCancelled);
    EXPECT_TRUE(tracker.signal("fetch_blockedList_action", Value{{"b", 2}}));
    auto outcome = tracker.awaitFiled("fetch_blockedList_action", filed, 40);  // returns without the clock moving
    EXPECT_EQ(outcome->result(), KQSemaphoreWaitInfo::kSignalled);
    EXPECT_EQ(outcome->info(), (Value{{"a", 1}, {"b", 2}}));
    EXPECT_EQ(tracker.count(), 0u);

    filed = tracker.file("k", std::nullopt);
    tracker.removeAll();
    EXPECT_EQ(tracker.awaitFiled("k", filed, 40)->result(), KQSemaphoreWaitInfo::kRefusedOrCancelled);

    // Nothing could be filed: the wait reports the busy key at once.
    EXPECT_EQ(tracker.awaitFiled("k", nullptr, 40)->result(), KQSemaphoreWaitInfo::kRefusedOrCancelled);
    // No time-out: the filed wait is dropped and the key is free again.
    filed = tracker.file("k", std::nullopt);
    EXPECT_EQ(tracker.awaitFiled("k", filed, 0), nullptr);
    EXPECT_EQ(tracker.count(), 0u);
    EXPECT_EQ(tracker.file("", std::nullopt), nullptr);
}

}  // namespace
