// The chat manager's conversation table against a real account database: find or create,
// loading, inserting and removing conversations, unread totals, imports, search, and the
// clearing at sign-out, with the events the delegates see, in order.
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "ChatFixture.h"
#include "ChatService/KQChatManager/internal/KQConversationInternal.h"
#include "ChatService/KQChatManager/internal/KQMessagePool.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/database/DXDBManager.h"
#include "platform/dispatch/RunLoop.h"
#include "support/ChatEventRecorder.h"

using platform::Value;

namespace {

using Events = std::vector<std::string>;

// Records the conversation events in arrival order: "unread", or "list:" with the chatters
// of the list, sorted.
struct ConversationRecorder : kqtest::WordedChatEvents {
    // The base receives the two selectors this recorder is for, and word as the function that
    // turns an event into its text.
    ConversationRecorder()
        : WordedChatEvents({kDidUpdateConversationList, kDidUnreadMessagesCountChanged}, &ConversationRecorder::word) {}
    static std::string word(const Event& e) {
        // With two selectors registered, whatever is not a list update is the unread event. Its
        // count is not recorded, so tests read counts from the conversation.
        if (e.selector != kDidUpdateConversationList) return "unread";
        std::vector<std::string> chatters;
        // Sorting makes the text independent of the order in the table, so expectations can be
        // written alphabetically. A null entry shows as "?" and an empty list gives just "list:".
        for (const auto& c : e.conversations) chatters.push_back(c ? c->chatter() : "?");
        std::sort(chatters.begin(), chatters.end());
        std::string text = "list:";
        for (std::size_t i = 0; i < chatters.size(); ++i) text += (i ? "," : "") + chatters[i];
        return text;
    }
};

// Runs each test signed in as alice with a recorder attached on a serial queue of its own. Tests
// prepare rows through db(), act through chat, then compare events(), the table and the stored
// rows, since these three can differ on purpose.
class ConversationTest : public chattest::ChatTest {
protected:
    // The recorder is attached after the sign-in, so a test starts with no events from the setup
    // itself.
    void SetUp() override {
        chattest::ChatTest::SetUp();
        signIn("alice");
        recorder = std::make_shared<ConversationRecorder>();
        queue = platform::DispatchQueue::serial("conversation-events");
        chat->addDelegate(recorder, queue);
    }
    // The delegate goes first, so the clearing is not recorded. Memory is emptied before the
    // database is closed, so that no conversation of this account stays in the shared manager for
    // the next test.
    void TearDown() override {
        chat->removeDelegate(recorder.get());
        chat->_clearMemoryInfo();
        signOut();
    }

    // Being signed in takes three things to agree: the open account database, the login info and
    // the account source of the model classes. The source reads the login info when it is called,
    // so a test that swaps the login info alone changes what it returns.
    void signIn(const std::string& account) {
        ASSERT_EQ(DXDBManager::openTessavoDatabaseWithAccount(account), nullptr);
        KQConfigManager::shareManager()->setLoginInfo(Value{{"username", account}, {"password", "pw"}, {"token", "tk"}});
        KQModelSetSignedInAccountSource([] { return KQConfigManager::shareManager()->loginAccount(); });
    }
    // Undoes the three parts of signIn. Setting the source to null removes the lambda rather than
    // leaving one that reports an empty login.
    void signOut() {
        DXDBManager::closeTessavoDatabase();
        KQConfigManager::shareManager()->setLoginInfo(Value::object());
        KQModelSetSignedInAccountSource(nullptr);
    }

    // The events delivered so far (every event already handed over has run once the
    // delegate's serial queue has drained).
    Events events() {
        queue->sync([] {});
        // Taking also empties the recorder. That is why tests call events() without using the
        // result: it throws away what their preparation caused.
        return recorder->take();
    }

    std::shared_ptr<DXDBManager> db() { return DXDBManager::sharedInstance(); }

    // A text message from `from` to `to` at `timestamp`, filed under `chatter`.
    static std::shared_ptr<KQMessage> text(const std::string& id, const std::string& chatter, std::int64_t timestamp,
                                           bool read = false, const std::string& from = "bob",
                                           const std::string& to = "alice", const std::string& words = "hello") {
        // The body is a one-element list holding one dictionary. The defaults describe an unread
        // message received by alice from bob, whatever the chatter is, so the sender and the
        // chatter may differ.
        auto m = KQMessage::initMessageWithID(
            id, from, to,
            KQMessage::createMessageBodysFromDicts(Value::array({{{"messageBodyType", 1}, {"text", words}}})));
        m->setConversationChatter(chatter);
        m->setTimestamp(timestamp);
        m->setIsRead(read);
        return m;
    }
    // Stores rows directly, bypassing every in-memory structure.
    void storeRows(const std::string& chatter, int unread, int read = 0) {
        // Unread rows come first and read rows last, with rising timestamps. storeRows("carl", 2,
        // 1) stores carl-0 and carl-1 unread at 1000 and 1001, then carl-2 read at 1002, so the
        // newest message is a read one.
        for (int i = 0; i < unread + read; ++i)
            ASSERT_TRUE(db()->insertMessage(text(chatter + "-" + std::to_string(i), chatter, 1000 + i, i >= unread),
                                            chatter, "alice"));
    }
    // Stores a conversation row that the chat manager's table does not know, to set up cases where
    // database and memory differ.
    void storeConversation(const std::string& chatter, KQConversationType type = KQConversationTypeChat) {
        auto c = std::make_shared<KQConversation>();
        c->setInternal(KQConversationInternal::initWithChatter(chatter, type));
        ASSERT_TRUE(db()->insertConversation(c, "alice"));
    }
    std::vector<std::string> tableChatters() {
        std::vector<std::string> out;
        for (const auto& c : chat->conversations()) out.push_back(c->chatter());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::shared_ptr<ConversationRecorder> recorder;
    std::shared_ptr<platform::DispatchQueue> queue;
};

// ---- find or create -------------------------------------------------------------------------

TEST_F(ConversationTest, FindOrCreateLowerCasesAndAnnouncesOnlyANewConversation) {
    auto first = chat->conversationForChatter("Bob", KQConversationTypeChat);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->chatter(), "bob");
    EXPECT_EQ(chat->conversationForChatter("bob", KQConversationTypeChat), first);
    EXPECT_EQ(chat->conversationForChatter("BOB", true), first);  // found: the type asked for does not matter
    // Three calls in three spellings, one event: the later two found the object already filed.
    EXPECT_EQ(events(), Events{"list:bob"});
    EXPECT_NE(db()->fetchConversationForChatter("bob", "alice"), nullptr);

    // The plain look-up takes the name as given.
    EXPECT_EQ(chat->conversationForChatter("bob"), first);
    EXPECT_EQ(chat->conversationForChatter("Bob"), nullptr);
    EXPECT_EQ(chat->conversationForChatter(""), nullptr);
}

TEST_F(ConversationTest, FindOrCreateReadsBackWhatTheDatabaseKnows) {
    // Rows already stored for a chatter with no conversation row: the new conversation is
    // read back from the database with their count and newest message.
    storeRows("carl", 2, 1);
    // The name is lower-cased before the database is asked, so "Carl" meets the rows filed under
    // "carl". With no conversation row to read a type from, the type passed in is used.
    auto created = chat->conversationForChatter("Carl", KQConversationTypeGroupChat);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->conversationType(), KQConversationTypeGroupChat);
    EXPECT_EQ(created->unreadMessagesCount(), 2);
    ASSERT_NE(created->latestMessage(), nullptr);
    // Of the rows at 1000, 1001 and 1002 the last is the newest, although it is the read one.
    // Latest message and unread count are thus independent.
    EXPECT_EQ(created->latestMessage()->messageId(), "carl-2");

    // Only in the database: returned, filed with append2Chat, announced to nobody.
    storeConversation("dora");
    storeRows("dora", 1);
    // The last argument is append2Chat. With false the caller gets a conversation built from the
    // database, but the table stays without it, as the plain look-up below shows.
    auto unfiled = chat->_conversationForChatter("dora", KQConversationTypeChat, false);
    ASSERT_NE(unfiled, nullptr);
    EXPECT_EQ(unfiled->unreadMessagesCount(), 1);
    EXPECT_EQ(chat->conversationForChatter("dora"), nullptr);
    auto filed = chat->conversationForChatter("dora", KQConversationTypeChat);
    ASSERT_NE(filed, nullptr);
    EXPECT_EQ(chat->conversationForChatter("dora"), filed);
    // Only carl was new to the database. Filing dora, whose row existed, changes the table without
    // an event.
    EXPECT_EQ(events(), Events{"list:carl"});
}

TEST_F(ConversationTest, FindOrCreateRefusesWithoutChatterOrSignedInUser) {
    EXPECT_EQ(chat->conversationForChatter("", KQConversationTypeChat), nullptr);
    // Only the login info is cleared; the database stays open for alice. The refusal therefore
    // comes from the missing user, and the fetch below can still show that no row was written.
    KQConfigManager::shareManager()->setLoginInfo(Value::object());
    EXPECT_EQ(chat->conversationForChatter("bob", KQConversationTypeChat), nullptr);
    EXPECT_TRUE(chat->conversations().empty());
    EXPECT_EQ(db()->fetchConversationForChatter("bob", "alice"), nullptr);
    EXPECT_EQ(events(), Events{});
}

TEST_F(ConversationTest, ConversationTypeFollowsTheMessageType) {
    // The pairs with 3 and -1 lie outside the three mapped values and must fall back to a plain
    // chat instead of being passed on as a type.
    const std::pair<std::int64_t, KQConversationType> cases[] = {
        {0, KQConversationTypeChat}, {1, KQConversationTypeGroupChat}, {2, KQConversationTypeChatRoom},
        {3, KQConversationTypeChat}, {-1, KQConversationTypeChat}};
    for (const auto& [messageType, expected] : cases)
        EXPECT_EQ(KQChatManager::conversationTypeFromMessageType(static_cast<KQMessageType>(messageType)), expected)
            << messageType;
}

// ---- loading --------------------------------------------------------------------------------

TEST_F(ConversationTest, LoadingRefillsTheTableAndAnnouncesOnlyWithAppend2Chat) {
    ASSERT_NE(chat->conversationForChatter("stale", KQConversationTypeChat), nullptr);
    ASSERT_TRUE(db()->deleteConversationForChatter("stale", true, "alice"));  // the table keeps it
    storeConversation("erin");
    storeRows("erin", 3);
    storeConversation("fay");
    // Drops the announcement that creating "stale" caused, so the checks below see the events of
    // the loading alone.
    events();

    auto loaded = chat->loadAllConversationsFromDatabase();
    ASSERT_TRUE(loaded);
    // The load replaces the table rather than adding to it: "stale" has no row any more and
    // disappears, leaving erin and fay.
    EXPECT_EQ(loaded->size(), 2u);
    EXPECT_EQ(tableChatters(), (std::vector<std::string>{"erin", "fay"}));
    // storeConversation wrote no count, so the 3 is worked out from the stored message rows.
    EXPECT_EQ(chat->conversationForChatter("erin")->unreadMessagesCount(), 3);
    EXPECT_EQ(events(), Events{});
    // Once its messages are live (a page was loaded), a conversation read again holds the
    // pool's object as its newest message, not a second copy.
    auto page = chat->conversationForChatter("erin")->loadNumbersOfMessages(20, std::nullopt);
    // Fewer than 20 rows exist, so the page holds the three of erin and ends with the newest. The
    // comparison after the reload is between pointers: an equal message in a second object would
    // fail it.
    ASSERT_TRUE(page && !page->empty());
    ASSERT_TRUE(chat->loadAllConversationsFromDatabase());
    EXPECT_EQ(chat->conversationForChatter("erin")->latestMessage(), page->back());

    ASSERT_TRUE(chat->loadAllConversationsFromDatabaseWithAppend2Chat(true));
    // The reload gives one event for the whole table, not one per conversation.
    EXPECT_EQ(events(), Events{"list:erin,fay"});

    // No database: nothing comes back and the table stays as it was.
    DXDBManager::closeTessavoDatabase();
    // A failed load is told apart from an empty one by the missing result, and it must not wipe
    // what is in memory.
    EXPECT_FALSE(chat->loadAllConversations());
    EXPECT_EQ(tableChatters(), (std::vector<std::string>{"erin", "fay"}));
}

// ---- inserting conversations ----------------------------------------------------------------

TEST_F(ConversationTest, InsertingConversationsWritesOnlyNewOnes) {
    // Builds a conversation that is neither stored nor filed, so every effect seen afterwards
    // comes from the insert call.
    auto make = [](const std::string& chatter) {
        auto c = std::make_shared<KQConversation>();
        c->setInternal(KQConversationInternal::initWithChatter(chatter, KQConversationTypeChat));
        return c;
    };
    auto gus = make("gus");
    EXPECT_TRUE(chat->insertConversationToDB(gus, true));
    // The table keeps the very object passed in, so the caller's pointer and the look-up agree.
    EXPECT_EQ(chat->conversationForChatter("gus"), gus);
    // Already in the table: yes, and nothing is written or announced.
    ASSERT_TRUE(db()->deleteConversationForChatter("gus", false, "alice"));
    // The row was deleted just before, which makes any write visible: had the call stored the
    // second object, the fetch below would find a row. The second object is dropped and the first
    // stays filed.
    EXPECT_TRUE(chat->insertConversationToDB(make("gus"), true));
    EXPECT_EQ(chat->conversationForChatter("gus"), gus);
    EXPECT_EQ(db()->fetchConversationForChatter("gus", "alice"), nullptr);
    EXPECT_FALSE(chat->insertConversationToDB(nullptr, true));
    EXPECT_FALSE(chat->insertConversationToDB(make(""), true));
    EXPECT_EQ(events(), Events{"list:gus"});

    // A list: the new chatters are written and filed, announced once; a row the database
    // refuses (already stored) is not filed.
    storeConversation("ivy");
    // Five go in and two count: gus is already in the table, the empty name is skipped and ivy's
    // row exists, which leaves hal and jo. One refused row does not stop those after it.
    EXPECT_EQ(chat->insertConversationsToDB({make("hal"), make("gus"), make(""), make("ivy"), make("jo")}, true), 2u);
    EXPECT_EQ(tableChatters(), (std::vector<std::string>{"gus", "hal", "jo"}));
    // The event carries the whole table and not just the additions, so gus is listed as well.
    EXPECT_EQ(events(), Events{"list:gus,hal,jo"});
    EXPECT_EQ(chat->insertConversationsToDB({make("kim")}, false), 1u);
    // kim was filed silently by the call before. Being in the table makes this a repeat, so it
    // counts 0 and gives no late announcement even though one is asked for.
    EXPECT_EQ(chat->insertConversationsToDB({make("kim")}, true), 0u);
    EXPECT_EQ(events(), Events{});
}

// ---- removing conversations -----------------------------------------------------------------

TEST_F(ConversationTest, RemovingOneConversationSendsTheEventsInOrder) {
    // Each row sets the arguments and the conversation's state. The unread event needs all four at
    // once: messages deleted, append2Chat on, the conversation's event flag on and a count above
    // zero. The list event depends on append2Chat alone.
    struct Case {
        const char* name;
        bool deleteMessages, append2Chat, eventFlag;
        int unread;
        Events expected;
        // Stands for the database rows and the pooled message together, as both follow
        // deleteMessages.
        bool rowsKept;
    };
    const Case cases[] = {
        {"unread, delete, announce", true, true, true, 2, {"unread", "list:other"}, false},
        {"unread, keep messages", false, true, true, 2, {"list:other"}, true},
        {"all read", true, true, true, 0, {"list:other"}, false},
        {"unread events off", true, true, false, 2, {"list:other"}, false},
        {"not announced", true, false, true, 2, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A second conversation stays behind, so the announced list shows what remains rather than
        // being empty.
        ASSERT_NE(chat->conversationForChatter("other", KQConversationTypeChat), nullptr);
        // One read row is added in each case, so even the "all read" case has a message that can
        // be kept or deleted.
        storeRows("lea", c.unread, 1);
        auto lea = chat->conversationForChatter("lea", KQConversationTypeChat);
        ASSERT_NE(lea, nullptr);
        lea->setEnableUnreadMessagesCountEvent(c.eventFlag);
        // This message is put in the pool but not in the database, which lets the pool be checked
        // separately from the stored rows.
        auto pooled = text("pooled-lea", "lea", 5000);
        KQMessagePool::addMessageToPool(pooled);
        events();

        EXPECT_TRUE(chat->removeConversationByChatter("lea", c.deleteMessages, c.append2Chat));
        EXPECT_EQ(events(), c.expected);
        EXPECT_EQ(chat->conversationForChatter("lea"), nullptr);
        EXPECT_EQ(db()->fetchConversationForChatter("lea", "alice"), nullptr);
        EXPECT_EQ(db()->allMessagesCountForChatter("lea") > 0, c.rowsKept);
        EXPECT_EQ(KQMessagePool::messageWithMessageId("pooled-lea") != nullptr, c.rowsKept);
        // Resets for the next case. Without it the two unread rows of "keep messages" would be
        // counted in "all read". The removal is unannounced and leaves the pool alone, so the pool
        // is cleared on its own.
        chat->removeAllConversationsWithDeleteMessages(true);
        KQMessagePool::clearPool();
    }
    // The database refuses an empty name; no row, no change.
    EXPECT_FALSE(chat->removeConversationByChatter("", true, true));
    EXPECT_EQ(events(), Events{});
}

TEST_F(ConversationTest, RemovingByListSkipsAnEmptyNameAndGoesOn) {
    for (const char* chatter : {"mia", "ned", "ola"}) {
        storeRows(chatter, 1);
        ASSERT_NE(chat->conversationForChatter(chatter, KQConversationTypeChat), nullptr);
    }
    events();
    // The result is 3, the number of names passed, although just mia and ned are conversations. It
    // can't be used to tell how many entries left the table.
    EXPECT_EQ(chat->removeConversationsByChatters({"mia", "", "ned"}, true, true), 3u);
    // The database deleted both; the table must not keep the one after the empty name.
    EXPECT_EQ(db()->fetchConversationForChatter("ned", "alice"), nullptr);
    EXPECT_EQ(tableChatters(), std::vector<std::string>{"ola"});
    // Two unread conversations went, yet there is one unread event and one list event for the
    // batch.
    EXPECT_EQ(events(), (Events{"unread", "list:ola"}));
    EXPECT_EQ(db()->allMessagesCountForChatter("ned"), 0u);
    EXPECT_EQ(db()->allMessagesCountForChatter("ola"), 1u);

    // Unannounced; messages kept: no unread event even for an unread conversation.
    EXPECT_EQ(chat->removeConversationsByChatters({"ola"}, false), 1u);
    // Kept messages do not keep the conversation: it leaves the table while its row count below is
    // still 1.
    EXPECT_TRUE(chat->conversations().empty());
    EXPECT_EQ(db()->allMessagesCountForChatter("ola"), 1u);
    EXPECT_EQ(events(), Events{});
    // An empty list is refused by the database: 0, nothing else.
    EXPECT_EQ(chat->removeConversationsByChatters({}, true, true), 0u);
    EXPECT_EQ(events(), Events{});
}

TEST_F(ConversationTest, RemovingAllClearsThePoolOnlyWhenAnnounced) {
    storeRows("pia", 1);
    ASSERT_NE(chat->conversationForChatter("pia", KQConversationTypeChat), nullptr);
    KQMessagePool::addMessageToPool(text("pooled-pia", "pia", 5000));
    events();

    // With one argument the removal is not announced. Rows and table are emptied, but messages in
    // the pool survive, so a caller that needs the pool emptied has to announce or clear it.
    EXPECT_TRUE(chat->removeAllConversationsWithDeleteMessages(true));
    EXPECT_TRUE(chat->conversations().empty());
    EXPECT_EQ(db()->allMessagesCountForChatter("pia"), 0u);
    EXPECT_NE(KQMessagePool::messageWithMessageId("pooled-pia"), nullptr);
    EXPECT_EQ(events(), Events{});

    // The first removal emptied the table and deleted pia's rows, so pia is created anew here, now
    // with no messages.
    ASSERT_NE(chat->conversationForChatter("pia", KQConversationTypeChat), nullptr);
    events();
    EXPECT_TRUE(chat->removeAllConversationsWithDeleteMessages(true, true));
    EXPECT_EQ(KQMessagePool::messageWithMessageId("pooled-pia"), nullptr);
    // The unread event comes although pia has no unread message left, unlike the removal of a
    // single conversation, which stays silent at zero. The list is empty, hence the bare "list:".
    EXPECT_EQ(events(), (Events{"unread", "list:"}));

    // The table is emptied even when the database refuses.
    ASSERT_NE(chat->conversationForChatter("pia", KQConversationTypeChat), nullptr);
    events();
    DXDBManager::closeTessavoDatabase();
    // Asking for an announcement is not enough: with the database closed the result is false and
    // no event goes out, even though the table is emptied.
    EXPECT_FALSE(chat->removeAllConversationsWithDeleteMessages(false, true));
    EXPECT_TRUE(chat->conversations().empty());
    EXPECT_EQ(events(), Events{});
}

// ---- unread totals and a conversation's messages --------------------------------------------

TEST_F(ConversationTest, UnreadTotalsComeFromTheDatabase) {
    storeRows("quin", 2, 1);
    storeRows("rae", 3);
    // The table knows nothing of these rows; the totals still count them.
    EXPECT_EQ(chat->loadTotalUnreadMessagesCountFromDatabase(), 5u);
    // 2 from quin and 3 from rae make 5; quin's third row is read and does not count.
    EXPECT_EQ(chat->totalUnreadMessagesCount(), 5u);
    EXPECT_EQ(chat->unreadMessagesCountForConversation("quin"), 2u);
    EXPECT_EQ(chat->unreadMessagesCountForConversation("nobody"), 0u);
    // Two chatters have unread rows, but neither has a conversation in the table, so this count
    // stays 0 while the message totals do not. The two answers can differ until the conversations
    // are loaded.
    EXPECT_EQ(chat->unreadConversationsCount(), 0u);
    EXPECT_EQ(chat->saveAllConversations(), 0);
}

TEST_F(ConversationTest, RemovingAConversationsMessagesResetsItsLatestAndUnread) {
    struct Case {
        const char* name;
        bool append2Chat, eventFlag;
        // The count held in memory, not the one in the database. It drops to 0 only when the
        // removal is announced and the conversation's event flag is on; in the other cases it
        // stays 2 although the rows are gone.
        std::int64_t unreadAfter;
        Events expected;
    };
    const Case cases[] = {
        {"announced", true, true, 0, {"unread"}},
        {"not announced", false, true, 2, {}},
        {"events off", true, false, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeRows("sam", 2);
        auto sam = chat->conversationForChatter("sam", KQConversationTypeChat);
        ASSERT_NE(sam, nullptr);
        ASSERT_EQ(sam->unreadMessagesCount(), 2);
        sam->setEnableUnreadMessagesCountEvent(c.eventFlag);
        KQMessagePool::addMessageToPool(text("pooled-sam", "sam", 5000));
        // "samuel" begins with "sam", so a clean-up of the pool that matched by prefix instead of
        // by the whole name would take this one too.
        KQMessagePool::addMessageToPool(text("pooled-samuel", "samuel", 5000));
        events();

        EXPECT_TRUE(chat->removeAllMessagesByChatter("sam", c.append2Chat));
        EXPECT_EQ(events(), c.expected);
        // The latest message is reset in all three cases, whatever happens to the count or the
        // event.
        EXPECT_EQ(sam->latestMessage(), nullptr);
        EXPECT_EQ(sam->unreadMessagesCount(), c.unreadAfter);
        EXPECT_EQ(db()->allMessagesCountForChatter("sam"), 0u);
        EXPECT_EQ(chat->conversationForChatter("sam"), sam);  // the conversation stays
        EXPECT_EQ(KQMessagePool::messageWithMessageId("pooled-sam"), nullptr);
        EXPECT_NE(KQMessagePool::messageWithMessageId("pooled-samuel"), nullptr);
        // The next case stores the same ids for sam again and expects exactly 2 unread, so rows,
        // conversation and pool have to be gone first.
        chat->removeAllConversationsWithDeleteMessages(true);
        KQMessagePool::clearPool();
    }
    EXPECT_FALSE(chat->removeAllMessagesByChatter(""));
}

// ---- imports, search, replacing a stored message ---------------------------------------------

TEST_F(ConversationTest, ImportingAMessageFilesItUnderTheOtherParty) {
    struct Case {
        const char* name;
        std::string from, to;
        std::int64_t messageType;
        std::string chatter;
        KQConversationType conversationType;
    };
    // In a plain chat the other party is whoever is not alice: the sender Bob when received, the
    // recipient Uma when sent. "ALICE" must be recognised as the account despite its case. For
    // groups and chatrooms it is the recipient, G100 or R200, no matter who wrote.
    const Case cases[] = {
        {"received", "Bob", "ALICE", 0, "bob", KQConversationTypeChat},
        {"sent", "alice", "Uma", 0, "uma", KQConversationTypeChat},
        {"group", "Bob", "G100", 1, "g100", KQConversationTypeGroupChat},
        {"chatroom", "bob", "R200", 2, "r200", KQConversationTypeChatRoom},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The conversation chatter is left empty, so the value checked below has to be worked out
        // by the import. Ids run from imp-1 to imp-4 with rising timestamps.
        auto m = text("imp-" + std::to_string(++n), "", 3000 + n, false, c.from, c.to);
        m->setMessageType(static_cast<KQMessageType>(c.messageType));
        if (c.messageType) m->setGroupSenderName(std::string("Bob"));
        EXPECT_TRUE(chat->importMessage(m, true));
        EXPECT_EQ(m->conversationChatter(), c.chatter);
        // The sender's name within a group is lower-cased like the chatter.
        if (c.messageType) EXPECT_EQ(m->groupSenderName(), "bob");
        auto conversation = chat->conversationForChatter(c.chatter);
        ASSERT_NE(conversation, nullptr);
        EXPECT_EQ(conversation->conversationType(), c.conversationType);
        EXPECT_EQ(conversation->unreadMessagesCount(), 1);
        // Conversation and pool both hold the imported object itself, so a later change to it,
        // such as a new delivery state, is seen through either.
        EXPECT_EQ(conversation->latestMessage(), m);
        EXPECT_EQ(KQMessagePool::messageWithMessageId(*m->messageId()), m);
        // The new conversation is announced before the unread count it gains.
        const Events got = events();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1], "unread");
        // The list grows with each case, for instance "list:bob,uma" after the second, so the
        // chatter is searched for in the text instead of comparing the whole.
        EXPECT_NE(got[0].find(c.chatter), std::string::npos) << got[0];
    }

    // Without append2Chat: the row and the conversation row only.
    auto quiet = text("imp-quiet", "", 4000, false, "xena", "alice");
    EXPECT_TRUE(chat->insertMessageToDB(quiet));
    EXPECT_EQ(chat->conversationForChatter("xena"), nullptr);
    EXPECT_NE(db()->fetchConversationForChatter("xena", "alice"), nullptr);
    EXPECT_NE(db()->fetchMessageForID("imp-quiet"), nullptr);
    EXPECT_EQ(KQMessagePool::messageWithMessageId("imp-quiet"), nullptr);
    EXPECT_EQ(events(), Events{});
    EXPECT_FALSE(chat->insertMessageToDB(nullptr, true));
}

TEST_F(ConversationTest, ImportingListsWithAndWithoutAnnouncement) {
    // Unannounced import: each chatter gets its conversation (a chatroom one a group one),
    // in-memory counts stay as they were, no event.
    auto vic = chat->conversationForChatter("vic", KQConversationTypeChat);
    ASSERT_NE(vic, nullptr);
    // Drops vic's announcement, so that the silence of the import can be checked.
    events();
    auto room = text("l-1", "Room1", 10, false, "bob", "room1");
    room->setMessageType(KQMessageTypeChatRoom);
    auto later = text("l-2", "room1", 11);  // a chat message: the first of the chatter decides
    // Four messages give 3: l-3 has no chatter and is left out. "Room1" and "room1" fall into the
    // same conversation, whose type comes from l-1 as the first of the two.
    EXPECT_EQ(chat->insertMessagesToDB({room, text("l-3", "", 12), text("l-4", "vic", 13), later}), 3);
    auto roomConversation = chat->conversationForChatter("room1");
    ASSERT_NE(roomConversation, nullptr);
    EXPECT_EQ(roomConversation->conversationType(), KQConversationTypeGroupChat);
    // The stored count is 1 while the one in memory is still 0. After an unannounced import the
    // two agree again only once the conversation is refreshed.
    EXPECT_EQ(vic->unreadMessagesCount(), 0);
    EXPECT_EQ(db()->unreadMessagesCountForChatter("vic"), 1u);
    EXPECT_EQ(db()->fetchMessageForID("l-3"), nullptr);
    EXPECT_EQ(events(), Events{});
    // Nothing to write, or a write the database refuses, imports nothing.
    EXPECT_EQ(chat->saveMessages({text("l-5", "", 14)}), 0);
    // The open database still belongs to alice, so a write on behalf of another user is refused.
    // The login info is put back right after the call, as the imports below depend on it.
    KQConfigManager::shareManager()->setLoginInfo(Value{{"username", "someone"}});
    EXPECT_EQ(chat->saveMessages({text("l-6", "vic", 14)}), 0);
    KQConfigManager::shareManager()->setLoginInfo(Value{{"username", "alice"}});
    EXPECT_EQ(db()->fetchMessageForID("l-6"), nullptr);

    // Into one conversation: three unread messages raise the count by 3 with one event,
    // after the new conversation's announcement.
    EXPECT_TRUE(chat->insertMessagesToDB({text("w-1", "walt", 20), text("w-2", "walt", 21), text("w-3", "walt", 22)},
                                         "Walt", true));
    auto walt = chat->conversationForChatter("walt");
    ASSERT_NE(walt, nullptr);
    // The messages are unread and were counted into a new conversation: 0 plus 3.
    EXPECT_EQ(walt->unreadMessagesCount(), 3);
    EXPECT_EQ(walt->latestMessage()->messageId(), "w-3");
    // room1 was filed silently by the import before and shows up in this list for the first time,
    // as the event carries the whole table.
    EXPECT_EQ(events(), (Events{"list:room1,vic,walt", "unread"}));
    EXPECT_FALSE(chat->insertMessagesToDB({}, "walt", true));
    // Unlike the import above, which skips a message without a chatter, an empty target name makes
    // the whole call fail.
    EXPECT_FALSE(chat->insertMessagesToDB({text("w-4", "walt", 23)}, "", true));
}

TEST_F(ConversationTest, SearchReturnsTheLiveObjects) {
    storeConversation("yan");
    storeRows("yan", 2);  // "hello" twice
    // Stored under another chatter and with a capital H, so it counts for the search over all
    // conversations and for matching without regard to case, but not for a search in yan.
    ASSERT_TRUE(db()->insertMessage(text("y-other", "zed", 50, false, "zed", "alice", "Hello there"), "zed", "alice"));
    // Loading yan-0 through the conversation makes it live before the search, which then has to
    // return this object rather than build one from the row.
    auto live = chat->conversationForChatter("yan", KQConversationTypeChat)->internal()->loadMessageWithId("yan-0");
    ASSERT_NE(live, nullptr);
    // The row keeps its old state. Reading Failed from the search result later can thus only come
    // from the object in memory.
    live->setDeliveryState(KQMessageDeliveryStateFailed);  // memory only

    auto all = chat->searchMessagesWithCriteria("hello");
    ASSERT_EQ(all.size(), 3u);
    auto again = chat->searchMessagesWithCriteria("HELLO");
    ASSERT_EQ(again.size(), 3u);
    // The vectors are compared by pointer, which also requires both searches to return the same
    // order.
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], again[i]);  // one object per id
    const auto it = std::find(all.begin(), all.end(), live);
    ASSERT_NE(it, all.end());
    EXPECT_EQ((*it)->deliveryState(), KQMessageDeliveryStateFailed);

    auto one = chat->searchMessagesWithCriteria("hello", "zed");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]->messageId(), "y-other");
    // An empty chatter does not mean "all conversations"; that search is the call with one
    // argument. Empty search words find nothing either.
    EXPECT_TRUE(chat->searchMessagesWithCriteria("hello", "").empty());
    EXPECT_TRUE(chat->searchMessagesWithCriteria("").empty());
}

TEST_F(ConversationTest, ReplacingAStoredMessageUpdatesPoolAndConversation) {
    // Stored behind the manager's back, so neither a conversation nor a pooled object exists when
    // the replacement arrives.
    ASSERT_TRUE(db()->insertMessage(text("r-1", "xavi", 100), "xavi", "alice"));
    // Same id and timestamp with other words, so the search for "edited" shows that the stored row
    // was rewritten.
    auto replacement = text("r-1", "xavi", 100, false, "xavi", "alice", "edited");
    EXPECT_TRUE(chat->updateMessageToDB(replacement));
    EXPECT_EQ(KQMessagePool::messageWithMessageId("r-1"), replacement);
    EXPECT_EQ(chat->searchMessagesWithCriteria("edited").size(), 1u);
    // The conversation is made and read back with the row as its latest message; the
    // replacement, not newer than that, leaves it. The replaced row is one unread message,
    // not two (the count is taken from the stored rows).
    auto xavi = chat->conversationForChatter("xavi");
    ASSERT_NE(xavi, nullptr);
    ASSERT_NE(xavi->latestMessage(), nullptr);
    EXPECT_EQ(xavi->latestMessage()->messageId(), "r-1");
    EXPECT_EQ(xavi->unreadMessagesCount(), 1);
    // The conversation is announced before its unread event, the same order as for an import.
    EXPECT_EQ(events(), (Events{"list:xavi", "unread"}));
    // Replacing the same unread row again leaves the count as it is (the event still goes
    // out, as for any unread replacement).
    EXPECT_TRUE(chat->updateMessageToDB(text("r-1", "xavi", 100, false, "xavi", "alice", "edited")));
    EXPECT_EQ(xavi->unreadMessagesCount(), 1);
    EXPECT_EQ(events(), (Events{"unread"}));

    // An older, read message: the latest stays, no count, no event.
    auto older = text("r-0", "xavi", 50, true, "xavi");
    ASSERT_TRUE(db()->insertMessage(older, "xavi", "alice"));
    // At timestamp 50 it is older than r-1 at 100, so it does not become the latest message; being
    // read, it adds nothing to the count.
    EXPECT_TRUE(chat->updateMessageToDB(older));
    EXPECT_EQ(xavi->latestMessage()->messageId(), "r-1");
    EXPECT_EQ(xavi->unreadMessagesCount(), 1);
    // Unread with the events off: counted, not announced.
    xavi->setEnableUnreadMessagesCountEvent(false);
    const std::int64_t before = xavi->unreadMessagesCount();
    // r-2 was not stored before, and the call still succeeds. At 200 it is newer than r-1 at 100
    // and becomes the latest message, and the count goes from 1 to 2 without an event.
    EXPECT_TRUE(chat->updateMessageToDB(text("r-2", "xavi", 200, false, "xavi")));
    EXPECT_EQ(xavi->unreadMessagesCount(), before + 1);
    EXPECT_EQ(xavi->latestMessage()->messageId(), "r-2");
    EXPECT_EQ(events(), Events{});
    EXPECT_FALSE(chat->updateMessageToDB(nullptr));
}

// ---- sign-out -------------------------------------------------------------------------------

TEST_F(ConversationTest, SignOutStoresTheMessageBeingSentAsFailedAndEmptiesTableAndPool) {
    // The chatter is left empty; the import files both messages under tom, the recipient, because
    // alice is the sender.
    auto sending = text("s-1", "", 2000, true, "alice", "tom");
    sending->setDeliveryState(KQMessageDeliveryStateDelivering);
    // The counterpart that is already delivered: sign-out must turn only the unfinished message
    // into a failed one, not every message in the pool.
    auto sent = text("s-2", "", 2001, true, "alice", "tom");
    sent->setDeliveryState(KQMessageDeliveryStateDelivered);
    ASSERT_TRUE(chat->insertMessageToDB(sending, true));
    ASSERT_TRUE(chat->insertMessageToDB(sent, true));
    ASSERT_EQ(KQMessagePool::messageWithMessageId("s-1"), sending);
    ASSERT_FALSE(chat->conversations().empty());

    KQChatManager::ErrorPtr error;
    chat->logoffWithUnbindDeviceToken(false, &error);
    ASSERT_EQ(error, nullptr);
    EXPECT_TRUE(chat->conversations().empty());
    EXPECT_TRUE(KQMessagePool::allCachedMessages().empty());  // nothing carried into the next sign-in
    EXPECT_FALSE(db()->loginAccount().has_value());
    // The object this test holds is changed as well as the row, so code that still keeps a pointer
    // to the message does not go on seeing it as being sent.
    EXPECT_EQ(sending->deliveryState(), KQMessageDeliveryStateFailed);

    // Sign-out has closed the database, so the account is opened again to read what was stored.
    signIn("alice");
    auto stored = db()->fetchMessageForID("s-1");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->deliveryState(), KQMessageDeliveryStateFailed);
    EXPECT_EQ(db()->fetchMessageForID("s-2")->deliveryState(), KQMessageDeliveryStateDelivered);
}

// ---- several queues at once -----------------------------------------------------------------

TEST_F(ConversationTest, TableAndPoolHoldUpUnderChatMainAndGlobalQueues) {
    // 60 rounds over 6 chatters make 10 messages per chatter in each lane, so 30 per chatter and
    // 180 over the three lanes.
    constexpr int kLanes = 3, kRounds = 60, kChatters = 6;
    // Each lane appends to its own vectors, so these need no lock. They are read after the three
    // lanes have raised the atomic counter.
    std::vector<std::shared_ptr<KQConversation>> seen[kLanes];
    std::vector<std::shared_ptr<KQMessage>> inserted[kLanes];
    std::atomic<int> done{0};
    auto work = [&](int lane) {
        for (int r = 0; r < kRounds; ++r) {
            const std::string chatter = "peer" + std::to_string(r % kChatters);
            // Even rounds ask in capitals, odd ones in small letters. As 6 is even too, peer0,
            // peer2 and peer4 are requested in capitals here, while the import below names them in
            // small letters.
            auto conversation = chat->conversationForChatter(r % 2 ? chatter : "PEER" + std::to_string(r % kChatters),
                                                             KQConversationTypeChat);
            seen[lane].push_back(conversation);
            // Lane and round make the id unique, for instance c2-17, so no two imports touch the
            // same row.
            auto m = text("c" + std::to_string(lane) + "-" + std::to_string(r), "", 1000 + r, false, chatter);
            // A failed import is merely not collected here; the comparison with 180 at the end is
            // what reports it.
            if (chat->importMessage(m, true)) inserted[lane].push_back(m);
            chat->searchMessagesWithCriteria("hello", chatter);
            chat->conversations();
            chat->unreadMessagesCountForConversation(chatter);
            // Lane-own scratch conversations come and go.
            const std::string scratch = "scratch" + std::to_string(lane);
            chat->conversationForChatter(scratch, KQConversationTypeChat);
            chat->removeConversationByChatter(scratch, true, true);
        }
        ++done;
    };
    chat->chatQueue()->async([&] { work(0); });
    // This lane runs on the main queue and so makes progress only while runUntil below turns the
    // main run loop; a plain wait on the counter would never see it reach 3.
    platform::DispatchQueue::main()->async([&] { work(1); });
    platform::DispatchQueue::global()->async([&] { work(2); });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return done == kLanes; }, std::chrono::seconds(120)));

    // One object per chatter, whichever queue asked first and in whatever case.
    for (int lane = 0; lane < kLanes; ++lane)
        for (int r = 0; r < kRounds; ++r)
            EXPECT_EQ(seen[lane][r], chat->conversationForChatter("peer" + std::to_string(r % kChatters)));
    // No increment lost: each conversation counts every message imported into it.
    for (int i = 0; i < kChatters; ++i) {
        const std::string chatter = "peer" + std::to_string(i);
        // Both sides should be 30. The left one was raised message by message from three queues,
        // while the right one is counted from the rows, so a lost increment shows up as a smaller
        // number on the left.
        EXPECT_EQ(chat->conversationForChatter(chatter)->unreadMessagesCount(),
                  static_cast<std::int64_t>(db()->unreadMessagesCountForChatter(chatter)))
            << chatter;
    }
    // The pool hands out the imported objects themselves.
    std::size_t total = 0;
    for (int lane = 0; lane < kLanes; ++lane) {
        total += inserted[lane].size();
        // The pool must not have swapped an imported object for a copy read from the database by
        // one of the searches that ran at the same time.
        for (const auto& m : inserted[lane]) EXPECT_EQ(KQMessagePool::messageWithMessageId(*m->messageId()), m);
    }
    EXPECT_EQ(total, std::size_t(kLanes * kRounds));
    // The search goes over all conversations and also gives 180: the scratch conversations never
    // held a message.
    EXPECT_EQ(chat->searchMessagesWithCriteria("hello").size(), total);
}

}  // namespace
