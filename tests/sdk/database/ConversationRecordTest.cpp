// A conversation and its record against the real account database and the message pool:
// inserts, read flags, removals with files, pages, loads by id, flags and extension, archive,
// and the unread-count events as a recorded list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "ChatService/KQChatManager/internal/KQMessagePool.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "sdk/database/DatabaseFixture.h"

namespace fs = std::filesystem;
using namespace dbtest;
using platform::Value;

namespace {

// Records every unread-count event with the count the record reads at that moment.
class EventRecorder : public ConversationDelegate {
public:
    // Answers yes for the unread-count event and no for other event names, so a sender that asks
    // first has just one callback to deliver here.
    bool respondsTo(std::string_view event) const override { return event == kDidUnreadMessagesChanged; }
    // Reads the count back from the record instead of receiving it, so the entry shows what a
    // delegate would see inside the callback. That makes the order of steps in the record matter:
    // a count changed after the event was sent would show up here as the old number. An expired
    // record is logged as unread=-1.
    void didUnreadMessagesChanged() override {
        auto r = record.lock();
        std::lock_guard lock(mutex);
        events.push_back("unread=" + std::to_string(r ? r->unreadMessagesCount() : -1));
    }
    // Hands over the list and leaves an empty one behind under the same lock. Each check therefore
    // covers just the events since the previous take(), and a test that skips a take() carries old
    // entries into its next comparison.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
    // Weak, so the recorder does not keep the record alive; the callback has to lock it first.
    std::weak_ptr<KQConversationInternal> record;
    // Guards events, which the callback appends to and take() empties, possibly from different
    // threads.
    std::mutex mutex;
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;
using Messages = std::vector<std::shared_ptr<KQMessage>>;

// Gives each test a conversation with bob whose record reports to a recorder. Tests drive the
// conversation or its record, then compare up to four places that must agree: the row, the pooled
// object, the count and latest message in memory, and the recorded events.
class ConversationTest : public DatabaseTest {
protected:
    // The pool is reached through static calls and outlives a single test, so it is emptied here
    // and again in the destructor; otherwise a message such as b0 left by one test could be
    // returned as the live object in the next.
    ConversationTest() {
        KQMessagePool::clearPool();
        conversation = makeConversation("bob");
        conversation->internal()->setDelegate(recorder);
        recorder->record = conversation->internal();
    }
    ~ConversationTest() override { KQMessagePool::clearPool(); }

    // Builds the objects without storing a Conversation row and without attaching the recorder, so
    // events of another chatter's conversation made here do not appear in the recorder's list.
    std::shared_ptr<KQConversation> makeConversation(const std::string& chatter) {
        auto c = std::make_shared<KQConversation>();
        c->setInternal(KQConversationInternal::initWithChatter(chatter, KQConversationTypeChat));
        return c;
    }
    KQConversationInternal& record() { return *conversation->internal(); }
    // `count` unread text messages b<first>.. of bob at times 100, 110, ...
    Messages insertSeries(int count, int first = 0) {
        Messages list;
        // Index i gives id b<i>, time 100 + 10 * i and text t<i>: insertSeries(3) makes b0 at 100,
        // b1 at 110 and b2 at 120, so the last one becomes the latest message.
        for (int i = first; i < first + count; ++i)
            list.push_back(makeMessage("b" + std::to_string(i), "bob", 100 + 10 * i, textBody("t" + std::to_string(i))));
        EXPECT_TRUE(record().insertMessages(list, true));
        // Drops the event of this setup insert, so that the caller's first take() shows just what
        // its own steps caused.
        recorder->take();
        return list;
    }
    // An empty account name stands for nobody signed in. The database itself stays open, so
    // count() can still inspect the rows afterwards.
    void signOut() { KQModelSetSignedInAccountSource([] { return std::string(); }); }

    std::shared_ptr<EventRecorder> recorder = std::make_shared<EventRecorder>();
    std::shared_ptr<KQConversation> conversation;
};

// Every refused insert must leave no trace: no row, no pooled message, no event. The first case
// pins down that chatters are compared with their case, so "Bob" is not accepted for bob.
TEST_F(ConversationTest, InsertRefusesOtherChattersAndNeedsASignedInUser) {
    struct Case {
        const char* name;
        std::string chatter;
        bool signedIn;
    } cases[] = {
        {"chatter differing in case", "Bob", true},
        {"other chatter", "bobby", true},
        {"not signed in", "bob", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.signedIn) signOut();
        EXPECT_FALSE(record().insertMessage(makeMessage("x", c.chatter, 5), true));
        EXPECT_FALSE(record().insertMessage(nullptr, true));
        // Signs alice in again after each case, so that a sign-out cannot be the reason a later
        // case is refused.
        KQModelSetSignedInAccountSource([] { return std::string("alice"); });
        EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1 WHERE messageId='x'"), 0);
        EXPECT_EQ(KQMessagePool::messageWithMessageId("x"), nullptr);
    }
    // An empty list is refused even though alice is signed in at this point.
    EXPECT_FALSE(record().insertMessages({}, true));
    signOut();
    EXPECT_FALSE(record().insertMessages({makeMessage("y", "bob", 5)}, true));
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1"), 0);
    EXPECT_TRUE(recorder->take().empty());
}

// Follows four inserts that differ in time, read flag and arguments, then a duplicate. The second
// argument decides whether memory (latest message, pool, count) follows the row; the third decides
// whether the event is sent.
TEST_F(ConversationTest, InsertUpdatesLatestUnreadPoolAndEvents) {
    auto first = makeMessage("m1", "bob", 200);
    ASSERT_TRUE(record().insertMessage(first, true));
    EXPECT_EQ(KQMessagePool::messageWithMessageId("m1"), first);
    EXPECT_EQ(conversation->latestMessage(), first);

    auto older = makeMessage("m0", "bob", 150);
    older->setIsRead(true);
    // Time 150 is below m1's 200, so the latest message stays, and as the message is read the
    // count stays 1.
    ASSERT_TRUE(record().insertMessage(older, true));
    EXPECT_EQ(conversation->latestMessage(), first);

    auto sameTime = makeMessage("m2", "bob", 200);
    ASSERT_TRUE(record().insertMessage(sameTime, true, false));
    EXPECT_EQ(conversation->latestMessage(), sameTime);  // an equal time: the newer insert wins

    auto quiet = makeMessage("m3", "bob", 300);
    ASSERT_TRUE(record().insertMessage(quiet, false));  // stored only
    // m3 at 300 is newer than the latest message at 200, but with false as the second argument
    // neither the latest message nor the pool learns of it.
    EXPECT_EQ(conversation->latestMessage(), sameTime);
    EXPECT_EQ(KQMessagePool::messageWithMessageId("m3"), nullptr);

    // A read message sends the event without changing the count; sendEvent NO sends none.
    EXPECT_EQ(recorder->take(), (Events{"unread=1", "unread=1"}));
    // m1 and m2 make the 2: m0 was read and m3 never reached memory, which is why the count is
    // below the four stored rows.
    EXPECT_EQ(conversation->unreadMessagesCount(), 2u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1 WHERE conversationChatter='bob'"), 4);

    // A duplicate id fails twice in the database and changes nothing.
    EXPECT_FALSE(record().insertMessage(makeMessage("m1", "bob", 900), true));
    // The rejected message carried time 900, so it would have become the latest one had memory
    // been changed before the write succeeded.
    EXPECT_EQ(conversation->latestMessage(), sameTime);
    EXPECT_TRUE(recorder->take().empty());
}

TEST_F(ConversationTest, InsertingAListCountsItsUnreadAndReportsOnce) {
    auto a = makeMessage("a", "bob", 10);
    auto b = makeMessage("b", "bob", 30);
    auto c = makeMessage("c", "bob", 20);
    auto read = makeMessage("r", "bob", 5);
    read->setIsRead(true);
    // Three of the four are unread, so the count goes from 0 to 3 in one step with a single event,
    // not one event per message.
    ASSERT_TRUE(record().insertMessages({a, b, c, read}, true));
    EXPECT_EQ(conversation->unreadMessagesCount(), 3u);
    EXPECT_EQ(recorder->take(), (Events{"unread=3"}));
    // The latest is picked by time, not by place in the list: b at 30 wins although c at 20 and r
    // at 5 follow it.
    EXPECT_EQ(conversation->latestMessage(), b);
    EXPECT_EQ(KQMessagePool::messageWithMessageId("c"), c);

    ASSERT_TRUE(record().insertMessages({makeMessage("q", "bob", 99)}, false));
    EXPECT_EQ(conversation->unreadMessagesCount(), 3u);
    EXPECT_TRUE(recorder->take().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1"), 5);
}

TEST_F(ConversationTest, MarkAllSetsRowsPoolAndCount) {
    auto list = insertSeries(3);
    auto other = makeMessage("o1", "carol", 1);
    // Pooled but not stored, carol's message shows that marking bob's messages walks the pool by
    // conversation and leaves others alone.
    KQMessagePool::addMessageToPool(other);

    EXPECT_TRUE(conversation->markAllMessagesAsRead(true));
    EXPECT_EQ(conversation->unreadMessagesCount(), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1 WHERE isRead=0"), 0);
    for (const auto& m : list) EXPECT_TRUE(m->isRead());
    EXPECT_FALSE(other->isRead());
    EXPECT_EQ(recorder->take(), (Events{"unread=0"}));

    // Nothing unread: NO at once.
    EXPECT_FALSE(conversation->markMessagesAsRead(true));
    EXPECT_TRUE(recorder->take().empty());

    // Unread again: the count is every stored message, read or not.
    auto readOne = makeMessage("r1", "bob", 1);
    readOne->setIsRead(true);
    // Stored without touching memory, so the count is still 0 here; marking everything unread
    // below then gives 3 + 1 = 4.
    ASSERT_TRUE(record().insertMessage(readOne, false));
    EXPECT_TRUE(conversation->markAllMessagesAsRead(false));
    EXPECT_EQ(conversation->unreadMessagesCount(), 4u);
    EXPECT_EQ(recorder->take(), (Events{"unread=4"}));
    for (const auto& m : list) EXPECT_FALSE(m->isRead());

    signOut();
    // Without an account the call fails before the count is changed, so the 4 from the previous
    // step stays.
    EXPECT_FALSE(conversation->markAllMessagesAsRead(true));
    EXPECT_EQ(conversation->unreadMessagesCount(), 4u);
}

// Marking one message has to find it, check its chatter and current flag, write the row and then
// change the object and count. The test goes through a success, the refusals and a failed write.
TEST_F(ConversationTest, MarkOneChangesMemoryOnlyWithTheRow) {
    insertSeries(2);
    KQMessagePool::clearPool();  // read back from the database and pooled
    EXPECT_TRUE(conversation->markMessageWithId("b0", true));
    auto pooled = KQMessagePool::messageWithMessageId("b0");
    ASSERT_NE(pooled, nullptr);
    EXPECT_TRUE(pooled->isRead());
    EXPECT_EQ(count("SELECT isRead FROM MessageV1 WHERE messageId='b0'"), 1);
    // The object read from the database was put in the pool, so a later load returns that same
    // pointer and sees the new flag.
    EXPECT_EQ(conversation->loadMessageWithId("b0"), pooled);

    EXPECT_FALSE(conversation->markMessage(pooled, true));  // already read
    EXPECT_FALSE(conversation->markMessageWithId("missing", true));
    EXPECT_FALSE(conversation->markMessageWithId("", true));
    auto foreign = makeMessage("c1", "carol", 1);
    // Stored directly, so the id does exist in the table; the refusal below comes from the message
    // belonging to carol, not from a missing row.
    ASSERT_TRUE(db().insertMessage(foreign, "carol", "alice"));
    EXPECT_FALSE(conversation->markMessageWithId("c1", true));
    // Two unread minus b0 gives 1, and the single event shows that none of the four refused calls
    // reported anything.
    EXPECT_EQ(conversation->unreadMessagesCount(), 1u);
    EXPECT_EQ(recorder->take(), (Events{"unread=1"}));

    EXPECT_TRUE(conversation->markMessage(pooled, false));
    EXPECT_EQ(conversation->unreadMessagesCount(), 2u);
    EXPECT_EQ(recorder->take(), (Events{"unread=2"}));

    // A failed write changes nothing in memory.
    ASSERT_NE(conversation->loadMessageWithId("b1"), nullptr);
    // With the database closed the write cannot succeed. b1 was loaded just before, so it is in
    // the pool and its flag can be checked without a database.
    DXDBManager::closeTessavoDatabase();
    EXPECT_FALSE(conversation->markMessageWithId("b1", true));
    EXPECT_FALSE(KQMessagePool::messageWithMessageId("b1")->isRead());
    EXPECT_EQ(conversation->unreadMessagesCount(), 2u);
    EXPECT_TRUE(recorder->take().empty());
    // A null result means the database opened; anything else would stop the test here.
    ASSERT_EQ(DXDBManager::openTessavoDatabaseWithAccount("alice"), nullptr);
}

// Removal works on the row, the pool, the count and the latest message together. When the removed
// message was the latest, the newest remaining row takes its place, and that change is reported
// even if the count stays the same.
TEST_F(ConversationTest, RemovingTheLatestPromotesTheNextNewestStored) {
    auto list = insertSeries(3);  // b0 100, b1 110, b2 120, all unread
    list[1]->setIsRead(true);
    ASSERT_TRUE(db().updateMessageForIDToRead("b1", true));
    // b1 is made read by hand in the object, the row and the count, because none of these direct
    // changes updates the others. From 2 unread, removing b2 then gives 1.
    record().setUnreadMessagesCount(2);

    EXPECT_TRUE(conversation->removeMessage(list[2]));
    EXPECT_EQ(conversation->latestMessage(), list[1]);  // the live object of the stored row
    EXPECT_EQ(KQMessagePool::messageWithMessageId("b2"), nullptr);
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1"), 2);
    EXPECT_EQ(recorder->take(), (Events{"unread=1"}));

    // A read message that is the latest: the event for the new latest message.
    EXPECT_TRUE(conversation->removeMessageWithId("b1"));
    EXPECT_EQ(conversation->latestMessage(), list[0]);
    // b1 was read, so the count remains 1; the event is there because b0 became the latest
    // message.
    EXPECT_EQ(recorder->take(), (Events{"unread=1"}));

    // A read message that is not the latest: no event.
    auto oldRead = makeMessage("old", "bob", 1);
    oldRead->setIsRead(true);
    ASSERT_TRUE(record().insertMessage(oldRead, false));
    KQMessagePool::clearPool();  // found in the database
    EXPECT_TRUE(conversation->removeMessageWithId("old"));
    EXPECT_TRUE(recorder->take().empty());

    EXPECT_FALSE(conversation->removeMessageWithId("old"));  // found nowhere
    // Refused because the message belongs to carol, whatever its id.
    EXPECT_FALSE(conversation->removeMessage(makeMessage("c1", "carol", 5)));
    // Returns how many were removed, so the unknown and the empty id are skipped without stopping
    // the rest: 1 of 3. With b0 gone no row is left, hence the null latest message below.
    EXPECT_EQ(conversation->removeMessagesWithIds({"b0", "nothing", ""}), 1u);
    EXPECT_EQ(conversation->latestMessage(), nullptr);
    EXPECT_EQ(recorder->take(), (Events{"unread=0"}));
}

// The count is forced to 0 while two unread rows exist, so two removals would take it to -2. Both
// readers must give 0; in the unsigned one a negative value would wrap round to a huge number.
TEST_F(ConversationTest, UnreadCountNeverReadsNegative) {
    insertSeries(2);
    record().setUnreadMessagesCount(0);
    EXPECT_TRUE(conversation->removeMessageWithId("b0"));
    EXPECT_TRUE(conversation->removeMessageWithId("b1"));
    EXPECT_EQ(record().unreadMessagesCount(), 0);
    EXPECT_EQ(conversation->unreadMessagesCount(), 0u);
}

TEST_F(ConversationTest, RemovingAMessageDeletesItsFiles) {
    const fs::path dir = fs::path(library()) / "files";
    fs::create_directories(dir);
    // Creates a one-byte file and returns its full path, ready to be put into a message body.
    auto touch = [&](const std::string& name) {
        std::ofstream(dir / name) << "x";
        return (dir / name).string();
    };
    const std::string picture = touch("p.jpg"), thumb = touch("p-thumb.jpg"), doc = touch("d.pdf");
    const std::string keptThumb = touch("k-thumb.jpg");
    // Covers a body with two files, one with a single file and one with none, so removing f1 must
    // delete exactly three files.
    Value bodies = Value::array({
        {{"messageBodyType", 2}, {"localPath", picture}, {"thumbLocalPath", thumb}},
        {{"messageBodyType", 6}, {"localPath", doc}},
        {{"messageBodyType", 1}, {"text", "hi"}},
    });
    // The picture's own file is missing: its thumbnail is kept and the failure is logged.
    Value missing = Value::array({{{"messageBodyType", 2}, {"localPath", (dir / "gone.jpg").string()},
                                   {"thumbLocalPath", keptThumb}}});
    ASSERT_TRUE(record().insertMessage(makeMessage("f1", "bob", 10, bodies), true));
    ASSERT_TRUE(record().insertMessage(makeMessage("f2", "bob", 11, missing), true));

    // The captured text keeps growing over both removals, so the check that f1 logged no failure
    // has to come before f2 is removed.
    LogCapture log;
    EXPECT_TRUE(conversation->removeMessageWithId("f1"));
    EXPECT_FALSE(fs::exists(picture));
    EXPECT_FALSE(fs::exists(thumb));
    EXPECT_FALSE(fs::exists(doc));
    EXPECT_EQ(log.text().find("remove file failed"), std::string::npos);

    EXPECT_TRUE(conversation->removeMessageWithId("f2"));  // the removal goes on
    EXPECT_TRUE(fs::exists(keptThumb));
    EXPECT_NE(log.text().find("remove file failed:" + (dir / "gone.jpg").string() + "."), std::string::npos);
    // Both rows are gone, so a file that cannot be deleted does not hold back the removal of its
    // message.
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1"), 0);
}

TEST_F(ConversationTest, RemoveAllClearsThisChatterOnly) {
    insertSeries(3);
    auto carol = makeConversation("carol");
    auto c1 = makeMessage("c1", "carol", 5);
    ASSERT_TRUE(carol->internal()->insertMessage(c1, true));
    // Clears whatever was recorded so far, so the event checked below can only come from
    // removeAllMessages().
    recorder->take();

    EXPECT_TRUE(conversation->removeAllMessages());
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1 WHERE conversationChatter='bob'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1 WHERE conversationChatter='carol'"), 1);
    EXPECT_EQ(KQMessagePool::messageWithMessageId("b0"), nullptr);
    EXPECT_EQ(KQMessagePool::messageWithMessageId("c1"), c1);
    EXPECT_EQ(conversation->latestMessage(), nullptr);
    EXPECT_EQ(recorder->take(), (Events{"unread=0"}));

    // Not signed in: nothing deleted, yet the count is cleared and reported.
    record().setUnreadMessagesCount(5);
    signOut();
    // Carol's count was 1 from c1. It drops to 0 even though the call returns false and her row
    // and latest message stay.
    EXPECT_FALSE(carol->removeAllMessages());
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1 WHERE conversationChatter='carol'"), 1);
    EXPECT_EQ(carol->latestMessage(), c1);
    EXPECT_EQ(carol->unreadMessagesCount(), 0u);
}

// Checks paging by time, by body type and by message id. A page holds the newest rows before the
// limit, returned oldest first, and rows whose message is in the pool come back as the pooled
// object.
TEST_F(ConversationTest, PagesAreStrictlyOlderAscendingAndLive) {
    // Times 100..190 with a tie at 150 (b5 stored before b50).
    auto list = insertSeries(10);
    auto tie = makeMessage("b50", "bob", 150, imageBody());
    ASSERT_TRUE(record().insertMessage(tie, true));
    // The row of b3 remains, so a page that includes it must build a new object and pool it.
    KQMessagePool::removeMessageWithMessageId("b3");  // one row no longer live

    auto page = conversation->loadNumbersOfMessages(4, std::int64_t(160));
    ASSERT_TRUE(page);
    // Before 160 lie b0 to b5 and b50; the newest four are b3 at 130, b4 at 140, then b5 and b50
    // at 150. b6 at exactly 160 is left out, and the tie keeps the order of storing.
    EXPECT_EQ(ids(*page), (std::vector<std::string>{"b3", "b4", "b5", "b50"}));
    EXPECT_EQ((*page)[1], list[4]);  // the live objects
    auto again = conversation->loadNumbersOfMessages(4, std::int64_t(160));
    ASSERT_TRUE(again);
    // Compares pointers, so it would fail if b3 were built anew on each load.
    EXPECT_EQ(*again, *page);  // the same objects both times, the reloaded one included

    // Only b0 at 100 is older than 101, so the page is shorter than the 3 asked for.
    EXPECT_EQ(ids(*conversation->loadNumbersOfMessages(3, std::int64_t(101))), (std::vector<std::string>{"b0"}));
    EXPECT_EQ(ids(*conversation->loadNumbersOfMessages(2, KQMessageBodyTypeImage, 1000)),
              (std::vector<std::string>{"b50"}));
    // The type filter applies before the size limit: of the texts before 150, b0 to b4, the newest
    // four remain. b5 at 150 is excluded by the strict limit.
    EXPECT_EQ(ids(*conversation->loadNumbersOfMessages(4, KQMessageBodyTypeText, 150)),
              (std::vector<std::string>{"b1", "b2", "b3", "b4"}));

    // With an id: strictly before that message; without: up to and including the latest.
    EXPECT_EQ(ids(*conversation->loadNumbersOfMessages(2, std::optional<std::string>("b7"))),
              (std::vector<std::string>{"b50", "b6"}));
    // An empty optional starts from the latest message, b9 at 190, and includes it, unlike the
    // call with an id above.
    EXPECT_EQ(ids(*conversation->loadNumbersOfMessages(2, std::optional<std::string>())),
              (std::vector<std::string>{"b8", "b9"}));

    auto all = conversation->loadAllMessages();
    ASSERT_TRUE(all);
    // The ten of the series plus b50.
    EXPECT_EQ(all->size(), 11u);
    EXPECT_EQ(all->front(), list[0]);
    EXPECT_FALSE(conversation->isMessageLoading());

    signOut();
    EXPECT_FALSE(conversation->loadNumbersOfMessages(4, std::int64_t(160)));
    EXPECT_FALSE(conversation->loadAllMessages());
    EXPECT_TRUE(conversation->loadMessagesWithIds({"b1"}).empty());
}

TEST_F(ConversationTest, APageEndingAtOrAfterTheLatestMessageReplacesIt) {
    // Written straight to the database, so the record knows nothing of s1 and s2, and the latest
    // message set by hand below is what the pages are compared with.
    ASSERT_TRUE(db().insertMessages({makeMessage("s1", "bob", 10), makeMessage("s2", "bob", 20)}, "bob", "alice"));
    auto stale = makeMessage("s0", "bob", 20);
    record().setLatestMessage(stale);
    // The page holds s1 at 10, older than the 20 of the current latest message, so that one is
    // kept.
    auto page = conversation->loadNumbersOfMessages(1, std::int64_t(15));
    EXPECT_EQ(conversation->latestMessage(), stale);  // s1 is older
    page = conversation->loadNumbersOfMessages(1, std::int64_t(100));
    ASSERT_TRUE(page);
    // s2 has time 20 as well, so an equal time is enough for the stored message to replace the one
    // in memory.
    EXPECT_EQ(conversation->latestMessage(), page->back());  // s2, same time
}

TEST_F(ConversationTest, TheMessageBeingSentComesBackWithItsState) {
    auto sending = makeMessage("out1", "bob", 500, textBody("hello"), "alice", "bob");
    ASSERT_TRUE(record().insertMessage(sending, true));
    // The row keeps the earlier state, so a page that returned a freshly read object would lose
    // this one. Each way of loading below must therefore give back the same pointer.
    sending->setDeliveryState(KQMessageDeliveryStateDelivering);  // in memory only

    auto page = conversation->loadNumbersOfMessages(10, std::int64_t(1000));
    ASSERT_TRUE(page && page->size() == 1);
    EXPECT_EQ(page->front(), sending);
    EXPECT_EQ(page->front()->deliveryState(), KQMessageDeliveryStateDelivering);
    EXPECT_EQ(conversation->loadMessageWithId("out1"), sending);
    // Unknown ids are left out of the result rather than returned as null entries.
    EXPECT_EQ(conversation->loadMessagesWithIds({"missing", "out1"}), (Messages{sending}));

    // Search results go through the pool the same way.
    auto found = db().searchMessagesWithCriteria("hell", std::string("bob"));
    ASSERT_TRUE(found && found->size() == 1);
    // The search itself returns objects made from rows; handleMessagesFromDB swaps them for the
    // pooled ones, so callers of a search need this step to see in-memory state.
    EXPECT_EQ(KQMessagePool::handleMessagesFromDB(*found).front(), sending);
}

// Three threads take part: one occupies the database queue, one runs the first load, which waits
// behind it, and the test thread tries a second load meanwhile. The second must return at once
// with nothing.
TEST_F(ConversationTest, LoadAllAgainWhileALoadRunsGivesNothing) {
    insertSeries(2);
    // Hold the database queue so the first load stays inside the database.
    std::promise<void> entered, release;
    // Shared so that the block on the queue can wait on it through a captured reference until the
    // test thread sets the promise.
    auto released = release.get_future().share();
    std::thread holder([&] {
        db().databaseQueue()->inDatabase([&](KQDatabase&) {
            entered.set_value();
            released.wait();
        });
    });
    // Waits until the block really runs on the queue. Without this the first load could get there
    // first and finish, and the loop below would never see it loading.
    entered.get_future().wait();
    // The async policy forces a separate thread; a deferred call would not start until get(), and
    // the loop below would spin forever.
    auto first = std::async(std::launch::async, [&] { return conversation->loadAllMessages(); });
    while (!conversation->isMessageLoading()) std::this_thread::yield();
    // The queue is still held here, so a second load that waited for the database instead of
    // refusing would hang the test.
    EXPECT_FALSE(conversation->loadAllMessages());
    // Has to come before join() and get(), since both the holder and the first load are waiting
    // for it.
    release.set_value();
    holder.join();
    auto result = first.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), 2u);
    EXPECT_FALSE(conversation->isMessageLoading());
    // The loading flag was reset when the first load ended, so loading works again.
    EXPECT_TRUE(conversation->loadAllMessages());
}

// Both flags are written through to the pooled object and the row. An empty id and a missing
// account are refused.
TEST_F(ConversationTest, AcknowledgementFlagsReachPoolAndRow) {
    auto list = insertSeries(1);
    EXPECT_TRUE(record().updateMessageWithIdReadAcked("b0", true));
    EXPECT_TRUE(list[0]->isReadAcked());
    EXPECT_EQ(count("SELECT isReadAcked FROM MessageV1 WHERE messageId='b0'"), 1);
    EXPECT_TRUE(record().updateMessageWithIdDeliveredAcked("b0", true));
    EXPECT_TRUE(list[0]->isDeliveredAcked());
    EXPECT_EQ(count("SELECT isDeliveredAcked FROM MessageV1 WHERE messageId='b0'"), 1);
    EXPECT_FALSE(record().updateMessageWithIdReadAcked("", true));
    signOut();
    EXPECT_FALSE(record().updateMessageWithIdDeliveredAcked("b0", true));
}

TEST_F(ConversationTest, LatestFromOthersAndUnreadCountComeFromTheRows) {
    auto mine = makeMessage("mine", "bob", 300, Value::array(), "alice", "bob");
    auto theirs = makeMessage("theirs", "bob", 200);
    auto older = makeMessage("older", "bob", 100);
    older->setIsRead(true);
    // Stored without going through the record, so the results below can only come from the rows
    // and not from counts kept in memory.
    ASSERT_TRUE(db().insertMessages({mine, theirs, older}, "bob", "alice"));
    KQMessagePool::addMessageToPool(theirs);
    // mine at 300 is newer but was sent by alice, so theirs at 200 is the answer, returned as the
    // pooled object.
    EXPECT_EQ(conversation->latestMessageFromOthers(), theirs);
    // mine and theirs are unread and older is read, so 2: the user's own message counts too as
    // long as its row is unread.
    EXPECT_EQ(record().loadUnreadMessagesCount(), 2u);
    EXPECT_EQ(makeConversation("nobody")->latestMessageFromOthers(), nullptr);
}

TEST_F(ConversationTest, EventFlagAndExtensionArePersisted) {
    // The conversation so far exists in memory; with its row stored, the two setters below write
    // to it, and the fetch reads their values back.
    ASSERT_TRUE(db().insertConversation(conversation, "alice"));
    conversation->setExt(Value{{"pin", true}});
    conversation->setEnableUnreadMessagesCountEvent(false);
    auto stored = db().fetchConversationForChatter("bob", "alice");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->ext(), (Value{{"pin", true}}));
    EXPECT_FALSE(stored->enableUnreadMessagesCountEvent());

    // Events off: nothing reported, the count still kept.
    ASSERT_TRUE(record().insertMessage(makeMessage("m1", "bob", 1), true));
    EXPECT_TRUE(recorder->take().empty());
    EXPECT_EQ(conversation->unreadMessagesCount(), 1u);

    conversation->setExt(Value::object());
    // An empty extension is stored as an empty string, not as the text "{}".
    EXPECT_EQ(raw()->execAndGet("SELECT extention FROM Conversation WHERE chatter='bob'").getString(), "");
    signOut();
    conversation->setEnableUnreadMessagesCountEvent(true);  // memory only
    EXPECT_TRUE(conversation->enableUnreadMessagesCountEvent());
    // The column still holds the 0 written while signed in, so memory and row differ after a
    // change made without an account.
    EXPECT_EQ(count("SELECT enableUnreadMessagesCountEvent FROM Conversation WHERE chatter='bob'"), 0);
}

TEST_F(ConversationTest, ArchiveKeepsTheRecordAndEqualityIsByChatter) {
    ASSERT_TRUE(record().insertMessage(makeMessage("m1", "bob", 42, textBody("hi")), true));
    record().setExt(Value{{"k", "v"}});
    record().setEnableUnreadMessagesCountEvent(false);
    Value coder = Value::object();
    conversation->encodeWithCoder(coder);
    std::vector<std::string> keys;
    for (const auto& [k, v] : coder.items()) keys.push_back(k);
    // Fixes both the set of keys and their order, so adding, renaming or moving a key in the
    // encoder fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"chatter", "type", "enableUnreadMessagesCountEvent", "ext",
                                              "unreadMessagesCount", "latestMessage"}));

    // Goes through JSON text and back, so values that survive only as in-memory objects would be
    // lost and noticed.
    auto decoded = KQConversation::initWithCoder(platform::parseJSON(platform::toJSONString(coder)).value());
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->chatter(), "bob");
    EXPECT_EQ(decoded->conversationType(), KQConversationTypeChat);
    EXPECT_FALSE(decoded->enableUnreadMessagesCountEvent());
    EXPECT_EQ(decoded->ext(), (Value{{"k", "v"}}));
    EXPECT_EQ(decoded->unreadMessagesCount(), 1u);
    ASSERT_NE(decoded->latestMessage(), nullptr);
    EXPECT_EQ(decoded->latestMessage()->messageId(), "m1");
    EXPECT_EQ(decoded->latestMessage()->timestamp(), 42);
    // The decoded conversation is a separate object, equal because its chatter is also bob.
    EXPECT_TRUE(decoded->isEqual(*conversation));
    EXPECT_FALSE(decoded->isEqual(*makeConversation("carol")));

    // An archive with just these two keys still decodes: the latest message is null, and the
    // group's chatter comes back in lower case, "G1" as "g1".
    auto group = KQConversation::initWithCoder(Value{{"chatter", "G1"}, {"type", 1}});
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->chatter(), "g1");
    EXPECT_TRUE(group->isGroup());
    EXPECT_EQ(group->latestMessage(), nullptr);
}

}  // namespace
