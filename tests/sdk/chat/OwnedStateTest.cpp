// The chat manager's owned parts on their own: the send tracker's wake-ups and server-id
// swap, the held group messages across a sign-off, the chatroom claims and the download limit.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChatService/KQChatManager/internal/KQChatroomTable.h"
#include "ChatService/KQChatManager/internal/KQDownloadQueue.h"
#include "ChatService/KQChatManager/internal/KQHeldGroupMessages.h"
#include "ChatService/KQChatManager/internal/KQSendTracker.h"
#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQMessage.h"

namespace {

using Semaphore = KQSendTracker::Semaphore;

// Starts at zero, so a wait succeeds only after a signal.
Semaphore semaphore() { return std::make_shared<platform::DispatchSemaphore>(0); }

// Whether the semaphore was signalled (taking the signal).
bool signalled(const Semaphore& s) { return s->wait(platform::Duration::zero()); }

TEST(SendTracker, WakesOnlyTheTasksWhoseStatusMatches) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> statuses;  // of tasks a, b, c
        // The statuses to wake; an empty list selects any status.
        std::vector<std::int64_t> select;
        // The status given to the woken tasks; without a value they keep the one they have.
        std::optional<std::int64_t> newStatus;
        // Limits the wake to one id; an empty text puts no limit on it.
        std::string onlyId;
        std::vector<bool> woken;
        std::vector<std::int64_t> after;
    };
    // In the third case the statuses 1 and 2 select all of a, b and c, but the id leaves only b:
    // it alone is woken and goes to -1, while a stays at 1 and c at 2.
    const std::vector<Case> cases = {
        {"resend after reconnect", {1, 2, 3}, {1}, std::nullopt, "", {true, false, false}, {1, 2, 3}},
        {"disconnect gives up resent", {1, 2, 2}, {2}, -1, "", {false, true, true}, {1, -1, -1}},
        {"failed stanza of one id", {1, 1, 2}, {1, 2}, -1, "b", {false, true, false}, {1, -1, 2}},
        {"answer of any status", {2, 1, 1}, {}, 3, "a", {true, false, false}, {3, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KQSendTracker tracker;
        const std::vector<std::string> ids = {"a", "b", "c"};
        std::vector<Semaphore> waits;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            waits.push_back(semaphore());
            tracker.addWaiting(ids[i], waits.back());
            // Set once the wait is in place, so that wake sees exactly the case's numbers.
            tracker.setStatus(ids[i], c.statuses[i]);
        }
        tracker.wake(c.select, c.newStatus, c.onlyId);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // The zero-length wait returns at once for a task that was not woken, so the test
            // can't hang on it.
            EXPECT_EQ(signalled(waits[i]), c.woken[i]) << ids[i];
            EXPECT_EQ(tracker.status(ids[i]), c.after[i]) << ids[i];
        }
    }
}

TEST(SendTracker, AnEndedWaitLeavesANewerSendOfTheSameIdInPlace) {
    KQSendTracker tracker;
    auto first = semaphore(), second = semaphore();
    tracker.addWaiting("m1", first);
    tracker.addWaiting("m1", second);  // a second send of the same id
    tracker.setStatus("m1", 1);
    // The wait to end is named by id and semaphore together. The id alone would not tell the two
    // sends apart.
    tracker.removeWaiting("m1", first);
    EXPECT_EQ(tracker.status("m1"), 0);  // the status goes with the ended task
    // The status has to be set again, since a wake for status 1 would pass over the 0 left by the
    // removal.
    tracker.setStatus("m1", 1);
    tracker.wake({1}, std::nullopt);
    EXPECT_TRUE(signalled(second));
    EXPECT_FALSE(signalled(first));
}

TEST(SendTracker, TheServerIdNamesTheLocalIdUntilTheSwapEndsAndCarriesAnEarlierRefusal) {
    KQSendTracker tracker;
    EXPECT_FALSE(tracker.takeAnswer("local"));
    // The refusal comes before anything links "server" to a local id. It is kept under the server
    // id and joined to the answer once recordServerId makes the link.
    tracker.recordRefusal("server", KQError::errorWithCode(KQErrorFailure, "refused"));
    tracker.recordServerId("local", "server");
    EXPECT_EQ(tracker.localIdFor("server"), "local");
    auto answer = tracker.takeAnswer("local");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->serverId, "server");
    ASSERT_TRUE(answer->refusal);
    EXPECT_EQ(answer->refusal->errorCode(), KQErrorFailure);
    EXPECT_FALSE(tracker.takeAnswer("local"));      // taken once
    EXPECT_EQ(tracker.localIdFor("server"), "local");  // still swapping
    // Ends the link between the ids. From here on the server id stands for itself, as an id that
    // was never recorded does.
    tracker.finishIdSwap("server");
    EXPECT_EQ(tracker.localIdFor("server"), "server");
    EXPECT_EQ(tracker.localIdFor("other"), "other");
}

TEST(SendTracker, IdOrderRunsOneBlockAtATimeAndNestsWithoutWaiting) {
    KQSendTracker tracker;
    // inside counts the blocks running at this moment and most keeps the highest count seen, so
    // two overlapping blocks would leave 2 in it.
    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> threads;
    // Four threads with 50 calls each give 200 outer blocks competing for the same order.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                tracker.runInIdOrder([&] {
                    const int now = ++inside;
                    if (now > most) most = now;
                    bool nested = false;
                    // A nested call that waited for its turn would wait for the block it is in,
                    // and the joins below would never return.
                    tracker.runInIdOrder([&] { nested = true; });  // already there: runs directly
                    EXPECT_TRUE(nested);
                    --inside;
                });
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(most.load(), 1);
}

TEST(HeldGroupMessages, TheFirstMessageStartsTheFetchAndASignOffMakesItStale) {
    KQHeldGroupMessages held;
    int fetched = 0;
    // Only counts its calls. The holder doesn't run it: hold hands it back and the caller starts
    // the fetch, which is why the count is 1 after the explicit call.
    held.setFetcher([&](const std::string&) {
        ++fetched;
        return nullptr;
    });
    // The result also carries a generation, which the fetch must hand back to release so that a
    // sign-off in between can be noticed.
    auto first = held.hold("g1", nullptr);
    EXPECT_TRUE(first.held);
    EXPECT_TRUE(first.fetch);
    ASSERT_TRUE(first.fetcher);
    first.fetcher("g1");
    EXPECT_EQ(fetched, 1);
    auto second = held.hold("g1", nullptr);
    EXPECT_TRUE(second.held);
    EXPECT_FALSE(second.fetch);  // one fetch per group
    EXPECT_FALSE(held.hold("", nullptr).held);

    // A sign-off between: the fetch's result is dropped, and nothing is learnt from it.
    held.clear();
    // The generation is from before the clear, so release gives no list, and "g1" is not marked as
    // a foreign group either.
    EXPECT_FALSE(held.release("g1", false, first.generation));
    auto again = held.hold("g1", nullptr);
    EXPECT_TRUE(again.fetch);
    auto released = held.release("g1", false, again.generation);
    ASSERT_TRUE(released);
    // Only the message held after the clear is released; the two from before it are gone.
    EXPECT_EQ(released->size(), 1u);
    // Found to be no group of the user's: later messages are not held.
    EXPECT_FALSE(held.hold("g1", nullptr).held);
    // The clear also forgets that "g1" was found to be no group of the user's, so its next message
    // is held again.
    held.clear();
    EXPECT_TRUE(held.hold("g1", nullptr).held);
}

TEST(ChatroomTable, ABusyChatroomRefusesASecondJoinOrLeave) {
    KQChatroomTable table;
    auto room = KQChatroom::chatroomWithId("room1");
    ASSERT_TRUE(room);
    // Gives the room a known state, since a busy room would be refused at the first claim.
    room->setIsBusy(false);
    auto join = table.claimForJoin("room1", room);
    EXPECT_FALSE(join.busy);
    EXPECT_EQ(join.chatroom, room);
    EXPECT_TRUE(room->isBusy());
    // Refused by room id: a chatroom obtained anew for the same id does not get past the running
    // join.
    EXPECT_TRUE(table.claimForJoin("room1", KQChatroom::chatroomWithId("room1")).busy);
    EXPECT_TRUE(table.claimForLeave("room1").busy);
    // A refused leave must not leave a mark behind, or the room would count as leaving while it is
    // being joined.
    EXPECT_FALSE(table.isLeaving("room1"));

    // The claim does not end by itself. Whoever took it clears the busy flag when the join is
    // over, and only then can a leave be claimed.
    room->setIsBusy(false);
    auto leave = table.claimForLeave("room1");
    EXPECT_FALSE(leave.busy);
    EXPECT_TRUE(table.isLeaving("room1"));
    EXPECT_FALSE(table.claimForLeave("other").chatroom);  // not joined

    // Leaves pending across a reconnection stay when the joined list is cleared.
    table.clearJoined();
    EXPECT_FALSE(table.joined("room1"));
    // Hands over the pending leaves and empties the list, so each is taken once.
    auto pending = table.takeLeaving();
    EXPECT_EQ(pending.size(), 1u);
    EXPECT_FALSE(table.isLeaving("room1"));
}

TEST(DownloadQueue, AtMostTheLimitRunAndTheRestWaitInArrivalOrder) {
    KQDownloadQueue queue(2);
    std::vector<std::shared_ptr<KQMessage>> m;
    for (int i = 0; i < 4; ++i) m.push_back(std::make_shared<KQMessage>());
    // True means that the download may start now, false that it has to wait. With a limit of 2,
    // the third and fourth messages wait.
    EXPECT_TRUE(queue.add(m[0]));
    EXPECT_TRUE(queue.add(m[1]));
    EXPECT_FALSE(queue.add(m[2]));
    EXPECT_FALSE(queue.add(m[3]));
    EXPECT_EQ(queue.downloadingCount(), 2u);
    EXPECT_EQ(queue.takeNext(), nullptr);  // at the limit
    queue.finished(m[0]);
    // One finished download frees one place, and the longest waiting message gets it. Taking it
    // fills the place again, so the next call gives null.
    EXPECT_EQ(queue.takeNext(), m[2]);
    EXPECT_EQ(queue.takeNext(), nullptr);
    queue.finished(m[1]);
    queue.finished(m[2]);
    // Two places are free by now, but m[3] is the last one waiting, so the queue ends up empty.
    EXPECT_EQ(queue.takeNext(), m[3]);
    EXPECT_TRUE(queue.waiting().empty());
}

}  // namespace
