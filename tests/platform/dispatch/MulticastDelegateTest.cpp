/*
 * Sends events through a MulticastDelegate to listeners that record what reached them, and checks
 * who was called, how often and on which queue. An event is a lambda given to one of the invoke
 * forms; it is queued on the queue named at registration and calls the listener there, so a test
 * has to flush that queue, or run the main loop, before reading results. To act while an event is
 * still in flight, a test first parks the serial queue on a semaphore, and must signal it before
 * flushing, since the flush waits behind the parked block.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Helpers.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/MulticastDelegate.h"
#include "platform/dispatch/RunLoop.h"

using platform::DelegateBase;
using platform::DispatchQueue;
using platform::DispatchSemaphore;
using platform::MulticastDelegate;
using platform::RunLoop;
using namespace dispatchtest;

namespace {

// Both events have empty bodies, so a listener overrides only what it cares about and any other
// event that reaches it does nothing.
class ChatListener : public DelegateBase {
public:
    virtual void didReceive(int /*value*/) {}
    virtual void didFail() {}
};

// Handles didReceive only, and records where each event ran.
class Recorder : public ChatListener {
public:
    // The queue is kept only to be compared with the one a call runs on. It has to be the queue
    // the recorder is registered with, or each delivery counts as off-queue.
    explicit Recorder(std::shared_ptr<DispatchQueue> expectedQueue) : expected_(std::move(expectedQueue)) {}
    bool respondsTo(std::string_view event) const override { return event == "didReceive"; }
    void didReceive(int value) override {
        // Deliveries write on the queue's thread while the test may read from its own, so the list
        // and the counter share one lock.
        std::lock_guard lock(mutex_);
        got_.push_back(value);
        if (!expected_->isCurrent()) ++offQueue_;
    }
    // Returns a copy, so the caller compares it after the lock is released.
    std::vector<int> got() const {
        std::lock_guard lock(mutex_);
        return got_;
    }
    int offQueue() const {
        std::lock_guard lock(mutex_);
        return offQueue_;
    }

private:
    std::shared_ptr<DispatchQueue> expected_;
    mutable std::mutex mutex_;
    std::vector<int> got_;
    int offQueue_ = 0;
};

// Handles nothing it was asked about (the default).
class Silent : public ChatListener {};

}  // namespace

TEST(MulticastDelegate, DeliversOnEachDelegatesQueueAndRemovesEveryRegistration) {
    auto q1 = DispatchQueue::serial("d1");
    auto q2 = DispatchQueue::serial("d2");
    auto one = std::make_shared<Recorder>(q1);
    auto two = std::make_shared<Recorder>(q2);
    MulticastDelegate<ChatListener> delegates;
    delegates.addDelegate(one, q1);
    delegates.addDelegate(two, q2);
    delegates.addDelegate(two, q2);  // twice: hears everything twice
    // Registrations are counted, not distinct delegates: one for the first and two for the second
    // make 3.
    EXPECT_EQ(delegates.count(), 3u);

    delegates.invoke([](ChatListener& d) { d.didReceive(7); });
    flush(q1);
    flush(q2);
    EXPECT_EQ(one->got(), (std::vector<int>{7}));
    EXPECT_EQ(two->got(), (std::vector<int>{7, 7}));
    EXPECT_EQ(one->offQueue() + two->offQueue(), 0);

    // One call drops both registrations of the same object, taking the count from 3 to 1. The next
    // event, 8, shows that no second registration was left behind.
    delegates.removeDelegate(two.get());
    EXPECT_EQ(delegates.count(), 1u);
    delegates.invoke([](ChatListener& d) { d.didReceive(8); });
    flush(q1);
    flush(q2);
    EXPECT_EQ(one->got(), (std::vector<int>{7, 8}));
    EXPECT_EQ(two->got(), (std::vector<int>{7, 7}));

    delegates.removeAllDelegates();
    EXPECT_EQ(delegates.count(), 0u);
}

TEST(MulticastDelegate, DelegateReleasedWhileAnEventIsQueuedIsNotCalled) {
    auto q = DispatchQueue::serial("held");
    DispatchSemaphore gate(0);
    q->async([gate]() mutable { gate.waitForever(); });  // holds the event in the queue

    struct Counting : ChatListener {
        // The counter lives outside the delegate, so it can still be read once the delegate is
        // destroyed.
        std::shared_ptr<std::atomic<int>> calls;
        void didReceive(int) override { ++*calls; }
    };
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto delegate = std::make_shared<Counting>();
    delegate->calls = calls;
    MulticastDelegate<ChatListener> delegates;
    delegates.addDelegate(delegate, q);
    delegates.invoke([](ChatListener& d) { d.didReceive(1); });
    // This is the last strong reference, dropped while the event waits behind the gate. Neither
    // the registration nor the queued call may keep the object alive.
    delegate.reset();
    gate.signal();
    flush(q);
    EXPECT_EQ(calls->load(), 0);
    // A dead delegate is no longer counted, though nothing removed it explicitly.
    EXPECT_EQ(delegates.count(), 0u);
}

TEST(MulticastDelegate, TellsWhetherALiveDelegateRespondsToAnEvent) {
    auto q = DispatchQueue::serial("responds");
    MulticastDelegate<ChatListener> delegates;
    auto silent = std::make_shared<Silent>();
    delegates.addDelegate(silent, q);
    EXPECT_FALSE(delegates.hasDelegateThatRespondsTo("didReceive"));

    auto recorder = std::make_shared<Recorder>(q);
    delegates.addDelegate(recorder, q);
    EXPECT_TRUE(delegates.hasDelegateThatRespondsTo("didReceive"));
    EXPECT_FALSE(delegates.hasDelegateThatRespondsTo("didFail"));

    // The registration stays in place, but its object is gone, so its answer no longer counts.
    recorder.reset();
    EXPECT_FALSE(delegates.hasDelegateThatRespondsTo("didReceive"));
}

// The filtered forms: one delivers only where respondsTo names the event, the other
// everywhere but where ignores names it; neither queues anything to a delegate it skips.
TEST(MulticastDelegate, FilteredFormsDeliverOnlyWhereTheEventIsWanted) {
    // Inherits a yes from respondsTo and also ignores the same event, which separates the two
    // filters: the first form reaches it, the second does not.
    struct Ignoring : Recorder {
        using Recorder::Recorder;
        bool ignores(std::string_view event) const override { return event == "didReceive"; }
    };
    // Overrides neither filter, so the first form passes it over and the second delivers to it.
    struct Counting : ChatListener {
        std::atomic<int> calls{0};
        void didReceive(int) override { ++calls; }
    };
    auto q = DispatchQueue::serial("filtered");
    auto responding = std::make_shared<Recorder>(q);
    auto ignoring = std::make_shared<Ignoring>(q);
    auto plain = std::make_shared<Counting>();
    MulticastDelegate<ChatListener> delegates;
    delegates.addDelegate(responding, q);
    delegates.addDelegate(ignoring, q);
    delegates.addDelegate(plain, q);

    // Each lambda calls didReceive whatever event is named, so the number identifies the call that
    // got through. 1 reaches the two recorders, 2 reaches responding and plain, 3 reaches nobody,
    // and 4 reaches all three.
    delegates.invokeIfRespondsTo("didReceive", [](ChatListener& d) { d.didReceive(1); });
    delegates.invokeSkipping("didReceive", [](ChatListener& d) { d.didReceive(2); });
    delegates.invokeIfRespondsTo("didFail", [](ChatListener& d) { d.didReceive(3); });
    delegates.invokeSkipping("didFail", [](ChatListener& d) { d.didReceive(4); });
    flush(q);
    EXPECT_EQ(responding->got(), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(ignoring->got(), (std::vector<int>{1, 4}));  // responds to didReceive, ignores it
    EXPECT_EQ(plain->calls.load(), 2);                       // 2 and 4

    // Nothing is queued to a skipped delegate: a held queue has no block for it.
    auto held = DispatchQueue::serial("held.filtered");
    DispatchSemaphore gate(0);
    held->async([gate]() mutable { gate.waitForever(); });
    auto skipped = std::make_shared<Silent>();
    MulticastDelegate<ChatListener> only;
    only.addDelegate(skipped, held);
    // The lambda owns a second reference to the delegate. Had it been queued, the parked queue
    // would still hold it and the count below would exceed 1.
    only.invokeIfRespondsTo("didReceive", [keep = skipped](ChatListener&) {});
    EXPECT_EQ(skipped.use_count(), 1) << "the call's captures were kept for a delegate that does not respond";
    gate.signal();
    flush(held);
}

TEST(MulticastDelegate, NoQueueMeansTheMainQueue) {
    auto main = DispatchQueue::main();
    auto recorder = std::make_shared<Recorder>(main);
    MulticastDelegate<ChatListener> delegates;
    delegates.addDelegate(recorder, nullptr);
    // Invoking from another thread rules out a delivery that lands on the main thread merely
    // because the caller was there. The join returns before the main loop runs, so invoke must not
    // wait for the delivery.
    std::thread([&] { delegates.invoke([](ChatListener& d) { d.didReceive(3); }); }).join();
    // A flush would not do here: sync on the main queue from the main thread runs in place and
    // leaves queued blocks waiting. Only running the loop delivers the event.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return !recorder->got().empty(); }, kPrompt));
    EXPECT_EQ(recorder->offQueue(), 0);
}
