// The message pool: one live object per id, the per-chatter operations, the database merge,
// the enumeration and use from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "ChatService/KQChatManager/internal/KQMessagePool.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "platform/dispatch/DispatchQueue.h"
#include "sdk/model/ModelFixtures.h"

namespace {

// Checks which object the shared pool hands out when several messages carry the same id, comparing
// pointers rather than contents. Adding a message replaces the entry for its id, whereas merging
// database rows keeps the entry already there, and much of the testing turns on that difference.
// The pool is reached through static calls and is shared by the whole process, so the checks on
// emptiness and total size need it to be empty when a test starts. The last two tests add a second
// thread of control: the pool's own queue, and then four competing threads.
class MessagePoolTest : public modeltest::ModelTest {};

// Each call makes a new object, even for an id used before, so pointer equality shows which of
// several equal messages survived. The per-chatter operations go by the conversation chatter set
// here, not by the sender or receiver.
std::shared_ptr<KQMessage> message(const std::string& id, const std::string& chatter = "bob") {
    auto m = KQMessage::initMessageWithID(id, "bob", "alice", {});
    m->setConversationChatter(chatter);
    return m;
}

TEST_F(MessagePoolTest, KeepsOneObjectPerIdAndTheLastWriteWins) {
    // Null and a message without an id have no key to be stored under; both are ignored without an
    // error.
    KQMessagePool::addMessageToPool(nullptr);
    KQMessagePool::addMessageToPool(KQMessage::init());  // no id
    EXPECT_TRUE(KQMessagePool::allCachedMessages().empty());

    auto first = message("m1");
    auto second = message("m1");
    KQMessagePool::addMessageToPool(first);
    EXPECT_EQ(KQMessagePool::messageWithMessageId("m1"), first);
    KQMessagePool::addMessageToPool(second);
    EXPECT_EQ(KQMessagePool::messageWithMessageId("m1"), second);

    // A removal followed by an addition of the same id leaves the new entry.
    KQMessagePool::removeMessageWithMessageId("m1");
    KQMessagePool::addMessageToPool(first);
    EXPECT_EQ(KQMessagePool::messageWithMessageId("m1"), first);
    EXPECT_EQ(KQMessagePool::allCachedMessages().size(), 1u);

    // The key is the id at the time of adding: an id change needs a new entry.
    first->setMessageId("server-1");
    // Changing the id on the object does not move its entry. Code that takes over a server id has
    // to add the message again, and the old key stays until it is removed.
    EXPECT_EQ(KQMessagePool::messageWithMessageId("m1"), first);
    EXPECT_EQ(KQMessagePool::messageWithMessageId("server-1"), nullptr);

    KQMessagePool::clearPool();
    EXPECT_TRUE(KQMessagePool::allCachedMessages().empty());
    EXPECT_EQ(KQMessagePool::messageWithMessageId("m1"), nullptr);
}

TEST_F(MessagePoolTest, PerChatterOperationsCompareTheChatterExactly) {
    auto bob = message("b1", "bob");
    // "bobby" would be caught by a prefix match and "Bob" by one that ignores case; neither may be
    // touched by an operation on "bob".
    auto bobby = message("b2", "bobby");
    auto upper = message("b3", "Bob");
    auto carol = message("c1", "carol");
    for (const auto& m : {bob, bobby, upper, carol}) KQMessagePool::addMessageToPool(m);

    KQMessagePool::markAllMessagesForChatter("bob", true);
    EXPECT_TRUE(bob->isRead());
    EXPECT_FALSE(bobby->isRead());
    EXPECT_FALSE(upper->isRead());
    EXPECT_FALSE(carol->isRead());
    KQMessagePool::markAllMessagesForChatter("bob", false);
    EXPECT_FALSE(bob->isRead());

    KQMessagePool::removeAllMessagesForChatter("bob");
    EXPECT_EQ(KQMessagePool::messageWithMessageId("b1"), nullptr);
    EXPECT_EQ(KQMessagePool::messageWithMessageId("b2"), bobby);
    EXPECT_EQ(KQMessagePool::messageWithMessageId("b3"), upper);
    EXPECT_EQ(KQMessagePool::messageWithMessageId("c1"), carol);
}

TEST_F(MessagePoolTest, DatabaseListKeepsOrderAndLengthWithLiveObjectsWinning) {
    auto live = message("m2");
    // The live object carries a state the stored row does not have. If the row won the merge, the
    // progress of the sending would be lost.
    live->setDeliveryState(KQMessageDeliveryStateDelivering);
    KQMessagePool::addMessageToPool(live);

    auto stored1 = message("m1");
    auto stored2 = message("m2");  // the row of the message being sent
    auto stored3 = message("m3");
    // The null row is passed on in its place, so the result has the same length as the input and
    // callers can match the two by index.
    auto merged = KQMessagePool::handleMessagesFromDB({stored1, stored2, nullptr, stored3});
    ASSERT_EQ(merged.size(), 4u);
    EXPECT_EQ(merged[0], stored1);
    EXPECT_EQ(merged[1], live);
    EXPECT_EQ(merged[1]->deliveryState(), KQMessageDeliveryStateDelivering);
    EXPECT_EQ(merged[2], nullptr);
    EXPECT_EQ(merged[3], stored3);
    // The ones not live before are now.
    EXPECT_EQ(KQMessagePool::messageWithMessageId("m1"), stored1);
    EXPECT_EQ(KQMessagePool::messageWithMessageId("m3"), stored3);

    // A second read of the same rows gives the same objects.
    auto again = KQMessagePool::handleMessagesFromDB({message("m1"), message("m2"), message("m3")});
    EXPECT_EQ(again, (std::vector<std::shared_ptr<KQMessage>>{stored1, live, stored3}));
}

TEST_F(MessagePoolTest, EnumerationRunsLaterOnThePoolQueueOverTheEntriesOfTheCall) {
    KQMessagePool::addMessageToPool(message("m1"));
    KQMessagePool::addMessageToPool(message("m2"));
    // Holds the first callback back until the pool has been changed below. The promises and the
    // list are shared pointers because the callbacks copy them and may outlive this function if an
    // assertion ends it early.
    auto gate = std::make_shared<std::promise<void>>();
    auto blocker = gate->get_future().share();
    auto done = std::make_shared<std::promise<std::vector<std::string>>>();
    auto seen = std::make_shared<std::vector<std::string>>();
    const auto caller = std::this_thread::get_id();
    auto pool = KQMessagePool::sharedInstance();
    KQMessagePool::enumerateObjectsWithBlock(
        [=](const std::shared_ptr<KQMessagePool>& p, const std::shared_ptr<KQMessage>& m) {
            blocker.wait();
            EXPECT_EQ(p, pool);
            EXPECT_NE(std::this_thread::get_id(), caller);
            // Waiting operations may be called from the callback.
            EXPECT_EQ(KQMessagePool::messageWithMessageId(*m->messageId()) != nullptr, *m->messageId() == "m2");
            seen->push_back(*m->messageId());
        },
        [=](const std::shared_ptr<KQMessagePool>&) { done->set_value(*seen); });
    // Returned before any callback ran; later changes do not reach the enumeration.
    KQMessagePool::removeMessageWithMessageId("m1");
    KQMessagePool::addMessageToPool(message("m3"));
    gate->set_value();
    auto result = done->get_future();
    // The time limit turns a deadlock in the callbacks into a failed test instead of one that
    // hangs.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto ids = result.get();
    // Sorted because the order of the enumeration is not part of what is tested.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"m1", "m2"}));
}

TEST_F(MessagePoolTest, ThreadsLoadingTheSameRowsShareOneObjectPerId) {
    constexpr int kThreads = 4;
    constexpr int kIds = 500;
    // Sized before the threads start, and each thread appends only to its own inner list, so the
    // results need no lock.
    std::vector<std::vector<std::shared_ptr<KQMessage>>> results(kThreads);
    // The threads spin on this flag until all have been created, so they reach the same rows at
    // about the same time and really compete.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kIds; ++i) {
                // Each thread reads its own copy of every row, and meanwhile churns other ids.
                auto merged = KQMessagePool::handleMessagesFromDB({message("row" + std::to_string(i))});
                // Whichever thread brings a row in first sets the object; the others must get that
                // one back in place of their own copy.
                results[t].push_back(merged.front());
                const std::string churn = "t" + std::to_string(t) + "-" + std::to_string(i);
                KQMessagePool::addMessageToPool(message(churn));
                // The id contains the thread number, such as "t2-17", so no other thread can
                // remove it between the addition and this lookup.
                EXPECT_NE(KQMessagePool::messageWithMessageId(churn), nullptr);
                KQMessagePool::removeMessageWithMessageId(churn);
                // Goes through the pool's messages while other threads add and remove entries;
                // with chatter "bob" on all of them, every entry matches.
                if (i % 50 == 0) KQMessagePool::markAllMessagesForChatter("bob", true);
            }
        });
    }
    go = true;
    // The results may be read only after all threads have been joined.
    for (auto& th : threads) th.join();
    for (int i = 0; i < kIds; ++i) {
        auto live = KQMessagePool::messageWithMessageId("row" + std::to_string(i));
        ASSERT_NE(live, nullptr);
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t][i], live) << i;
    }
    // Each thread has removed its own churn entries, and the four loads of each row share one
    // entry, so exactly 500 remain.
    EXPECT_EQ(KQMessagePool::allCachedMessages().size(), std::size_t(kIds));
}

}  // namespace
