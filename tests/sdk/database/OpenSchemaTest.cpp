// Opening and closing the account database, the schema as the engine keeps it, the upgrade
// of an old file, the database directory, and the queue under several threads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <sqlite3.h>

#include "ChatService/KQChatManager/types/KQConversation.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/database/KQDatabaseQueue.h"
#include "platform/foundation/Home.h"
#include "sdk/database/DatabaseFixture.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using dbtest::DatabaseTest;
using dbtest::makeMessage;

namespace {

// The statements as sqlite_master keeps them (the engine drops "IF NOT EXISTS").
const std::map<std::string, std::string> kSchema = {
    {"MessageV1",
     "CREATE TABLE 'MessageV1' ('messageId' VARCHAR NOT NULL UNIQUE, 'conversationChatter' VARCHAR, 'mfrom' "
     "VARCHAR, 'mto' VARCHAR, 'isGroup' INTEGER, 'groupSenderName' VARCHAR, 'requireBeforeSend' INTEGER, "
     "'requireOnServer' INTEGER, 'deliveryState' INTEGER, 'messageBodies' VARCHAR, 'ext' VARCHAR, 'mtimestamp' LONG "
     "LONG, 'isRead' INTEGER, 'isReadAcked' INTEGER, 'isDeliveredAcked' INTEGER, 'isAnonymous' INTEGER)"},
    {"MessageV1_index", "CREATE INDEX MessageV1_index ON MessageV1 (messageId,conversationChatter,mtimestamp)"},
    {"MessageV1_chatter_time", "CREATE INDEX MessageV1_chatter_time ON MessageV1 (conversationChatter,mtimestamp)"},
    {"Conversation",
     "CREATE TABLE 'Conversation' ('chatter' VARCHAR PRIMARY KEY NOT NULL UNIQUE, 'isGroupConversation' "
     "INTEGER,'enableUnreadMessagesCountEvent' BOOL, 'extention' VARCHAR)"},
    {"Group",
     "CREATE TABLE 'Group' ('groupId' VARCHAR PRIMARY KEY NOT NULL UNIQUE, 'groupSubject' VARCHAR, "
     "'groupDescription' VARCHAR, 'groupStyle' INTEGER, 'maxUsersCount' INTEGER, 'owner' VARCHAR, 'admins' VARCHAR, "
     "'members' VARCHAR, 'outcasts' VARCHAR, 'occupantsMap' VARCHAR)"},
    {"Chatroom",
     "CREATE TABLE 'Chatroom' ('chatroomId' VARCHAR PRIMARY KEY NOT NULL UNIQUE, 'chatroomSubject' VARCHAR, "
     "'chatroomDescription' VARCHAR, 'chatroomStyle' INTEGER, 'maxUsersCount' INTEGER, 'owner' VARCHAR, 'admins' "
     "VARCHAR, 'members' VARCHAR, 'outcasts' VARCHAR, 'occupantsMap' VARCHAR)"},
    {"Receipt",
     "CREATE TABLE 'Receipt' ('receiptId' VARCHAR NOT NULL, 'from' VARCHAR, 'to' VARCHAR, 'timestamp' LONG LONG, "
     "'isGroup' INTEGER, 'isAnonymous' INTEGER, 'type' INTEGER)"},
    {"Profile",
     "CREATE TABLE 'Profile' ('account' VARCHAR PRIMARY KEY NOT NULL UNIQUE, 'ignoredGroupIds' VARCHAR, 'blackList' "
     "VARCHAR)"},
    {"Buddy",
     "CREATE TABLE 'Buddy' ('username' VARCHAR PRIMARY KEY NOT NULL UNIQUE, 'followState' INTEGER, "
     "'isPendingApproval' INTEGER)"},
    {"Robot",
     "CREATE TABLE 'Robot' ('username' VARCHAR PRIMARY KEY NOT NULL UNIQUE, 'nickname' VARCHAR, 'activated' "
     "INTEGER)"},
};

// The indexes that the engine makes itself for UNIQUE and PRIMARY KEY have no SQL text, so the
// filter leaves them out and named tables and indexes remain.
std::map<std::string, std::string> schemaOf(SQLite::Database& db) {
    std::map<std::string, std::string> out;
    SQLite::Statement q(db, "SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL");
    while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).getString();
    return out;
}

TEST_F(DatabaseTest, NewFileHasTheExactSchemaAndVersionOne) {
    const std::string dir = library() + "/tessavoDB";
    EXPECT_EQ(db().dbPath(), dir + "/alice.db");
    // The whole map is compared, so an extra table or index fails as much as a missing or reworded
    // one.
    EXPECT_EQ(schemaOf(*raw()), kSchema);
    EXPECT_EQ(db().dbVersion(), 1u);
    // The version is read from the file too, next to the manager's own answer.
    EXPECT_EQ(count("PRAGMA user_version"), 1);
    // A manager makes the settings file as it starts, owner-only (the shared one started before
    // this test's home was made).
    std::filesystem::remove(dir + "/tessavoConfig.plist");
    // This is a second manager beside the shared one, made for its start-up work.
    DXDBManager started;
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/tessavoConfig.plist").c_str(), &st), 0);
    // The mask drops the file type and leaves the permission bits: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DatabaseTest, OpeningLowerCasesSwitchesAndCloses) {
    // The fixture has alice open, so the test closes her file first and starts from a closed
    // manager.
    DXDBManager::closeTessavoDatabase();
    EXPECT_EQ(DXDBManager::openTessavoDatabaseWithAccount("Alice"), nullptr);
    EXPECT_EQ(db().loginAccount(), "alice");
    EXPECT_TRUE(fs::exists(library() + "/tessavoDB/alice.db"));
    // The queue is held on to for two checks: opening the same account must return this very
    // object, and opening another must make it unusable.
    auto queue = db().databaseQueue();
    ASSERT_TRUE(db().insertMessage(makeMessage("m1", "bob", 1), "bob", "alice"));
    EXPECT_FALSE(db().insertMessage(makeMessage("m2", "bob", 1), "bob", "Alice"));  // not the open account

    // The same account again keeps the queue.
    EXPECT_EQ(DXDBManager::openTessavoDatabaseWithAccount("ALICE"), nullptr);
    EXPECT_EQ(db().databaseQueue(), queue);

    // Another account closes the first.
    EXPECT_EQ(DXDBManager::openTessavoDatabaseWithAccount("bob"), nullptr);
    EXPECT_EQ(db().dbPath(), library() + "/tessavoDB/bob.db");
    // The old queue object still exists through this pointer, but it refuses blocks once its
    // database is closed.
    EXPECT_FALSE(queue->inDatabase([](KQDatabase&) {}));
    // The message is in alice's file, and bob's is the open one.
    EXPECT_EQ(db().fetchMessageForID("m1"), nullptr);

    DXDBManager::closeTessavoDatabase();
    EXPECT_EQ(db().dbPath(), std::nullopt);
    EXPECT_EQ(db().loginAccount(), std::nullopt);
    // With nothing open, writes fail and counts are 0, without an exception reaching the caller.
    EXPECT_FALSE(db().insertMessage(makeMessage("m3", "bob", 1), "bob", "bob"));
    EXPECT_EQ(db().unreadMessagesCount(), 0u);
}

// Departure: an account that is not a plain file name is refused with 1500.
TEST_F(DatabaseTest, RefusedAccountsGiveTheirErrorAndKeepTheOpenFile_DepartureUnsafeNames) {
    struct Case {
        std::optional<std::string> account;
        std::int64_t code;
    };
    // A missing and an empty account share one code; names that could lead to another path share
    // the other. The last name is built with its length, because a plain literal would end at the
    // NUL and leave just "a", a valid name.
    for (const Case& c : std::vector<Case>{{std::nullopt, 1026},
                                           {"", 1026},
                                           {"../evil", 1500},
                                           {"a/b", 1500},
                                           {"..", 1500},
                                           {".", 1500},
                                           {std::string("a\0b", 3), 1500}}) {
        auto error = DXDBManager::openTessavoDatabaseWithAccount(c.account);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->errorCode(), c.code) << c.account.value_or("(none)");
        // This is checked after each refusal: a bad name must not close the account that is
        // already open.
        EXPECT_EQ(db().loginAccount(), "alice");
    }
    // From the database directory, "../evil" would have ended up here.
    EXPECT_FALSE(fs::exists(library() + "/evil.db"));
}

// A file of an earlier version: the old "Message" table with fewer columns, a Conversation
// table without "extention", and a MessageV1 row whose id the old table holds too.
TEST(DatabaseUpgradeTest, OldFileIsUpgraded) {
    kqtest::ScopedTempHome home;
    const std::string dir = platform::Home::libraryPath() + "/tessavoDB";
    fs::create_directories(dir);
    {
        SQLite::Database old(dir + "/carol.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // This table lacks several columns of the current one, among them the group sender name
        // and the extension, and it does not make ids unique. No version is set either, so the
        // file reads as version 0.
        old.exec("CREATE TABLE 'Message' ('messageId' VARCHAR, 'conversationChatter' VARCHAR, 'mfrom' VARCHAR, "
                 "'mto' VARCHAR, 'messageBodies' VARCHAR, 'mtimestamp' LONG LONG, 'isRead' INTEGER)");
        old.exec("INSERT INTO Message VALUES ('o1','bob','bob','carol','[{\"messageBodyType\":1,\"text\":\"hi\"}]',5,1)");
        // This id is also put into MessageV1 below with the chatter "kept", so the upgrade meets a
        // conflict when it carries the old rows over.
        old.exec("INSERT INTO Message VALUES ('dup','bob','bob','carol','',6,0)");
        old.exec("CREATE TABLE 'Conversation' ('chatter' VARCHAR PRIMARY KEY NOT NULL UNIQUE, 'isGroupConversation' "
                 "INTEGER,'enableUnreadMessagesCountEvent' BOOL)");
        old.exec("INSERT INTO Conversation VALUES ('bob',0,1)");
        // Having both tables in the file makes the upgrade merge into an existing table instead of
        // filling a new one.
        old.exec(kSchema.at("MessageV1"));
        old.exec("INSERT INTO MessageV1 (messageId, conversationChatter, mtimestamp) VALUES ('dup','kept',9)");
    }
    ASSERT_EQ(DXDBManager::openTessavoDatabaseWithAccount("carol"), nullptr);
    auto& db = *DXDBManager::sharedInstance();
    // A separate read-only handle looks at the file itself, beside what the manager reports.
    SQLite::Database check(dir + "/carol.db", SQLite::OPEN_READONLY);
    EXPECT_EQ(check.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE name='Message'").getInt(), 0);
    auto o1 = db.fetchMessageForID("o1");
    ASSERT_NE(o1, nullptr);
    EXPECT_EQ(o1->conversationChatter(), "bob");
    EXPECT_EQ(o1->timestamp(), 5);
    EXPECT_TRUE(o1->isRead());
    // The body text has to arrive in a form that still decodes, not just as copied characters.
    EXPECT_EQ(o1->messageBodies().size(), 1u);
    EXPECT_EQ(o1->groupSenderName(), "");      // a column the old table lacks reads as ""
    EXPECT_EQ(db.fetchMessageForID("dup")->conversationChatter(), "kept");  // the stored row stays
    // The added column reads as empty text for the earlier row, and the conversation below reports
    // that as no extension.
    EXPECT_EQ(check.execAndGet("SELECT extention FROM Conversation WHERE chatter='bob'").getString(), "");
    auto conversation = db.fetchConversationForChatter("bob", "carol");
    ASSERT_NE(conversation, nullptr);
    EXPECT_EQ(conversation->ext(), std::nullopt);
    EXPECT_EQ(db.dbVersion(), 1u);
    DXDBManager::closeTessavoDatabase();
}

TEST(DatabaseDirectoryTest, EarlierEntriesMoveOnlyWhenTheDirectoryIsMade) {
    kqtest::ScopedTempHome home;
    const std::string old = platform::Home::documentsPath() + "/tessavoDB";
    fs::create_directories(old);
    std::ofstream(old + "/dave.db") << "x";
    // No account is opened here; asking for the directory path is enough to make the directory and
    // move the entries.
    auto& db = *DXDBManager::sharedInstance();
    auto dir = db.dbDirectoryPath();
    ASSERT_TRUE(dir);
    EXPECT_TRUE(fs::exists(*dir + "/dave.db"));
    EXPECT_FALSE(fs::exists(old + "/dave.db"));
    // The entries are moved out one by one, and the emptied old directory stays.
    EXPECT_TRUE(fs::is_directory(old));
    std::ofstream(old + "/later.db") << "y";
    // The directory exists by now, so this second call moves nothing and later.db stays where it
    // was written.
    db.dbDirectoryPath();
    EXPECT_FALSE(fs::exists(*dir + "/later.db"));
    // The host-list cache lives in the same folder.
    EXPECT_EQ(fs::path(KQConfigManager::sdkDnsPath()).parent_path(), fs::path(*dir));
}

TEST_F(DatabaseTest, NestedBlockIsRefusedAndTheQueueStaysUsable) {
    auto queue = db().databaseQueue();
    // Both flags start as true, so they can end as false only if the calls inside the block ran
    // and were refused.
    bool nestedResult = true;
    bool nestedQueue = true;
    // The outer block still succeeds. A nested call gets false back instead of waiting for the
    // block it is running in, which would never end.
    ASSERT_TRUE(queue->inDatabase([&](KQDatabase&) {
        nestedResult = db().insertMessage(makeMessage("n1", "bob", 1), "bob", "alice");
        nestedQueue = queue->inDatabase([](KQDatabase&) {});
    }));
    EXPECT_FALSE(nestedResult);
    EXPECT_FALSE(nestedQueue);
    EXPECT_EQ(db().fetchMessageForID("n1"), nullptr);
    // The same message is accepted now, so the refusal left nothing locked behind.
    EXPECT_TRUE(db().insertMessage(makeMessage("n1", "bob", 1), "bob", "alice"));
}

TEST_F(DatabaseTest, SeveralWriterThreadsShareTheQueue) {
    constexpr int kThreads = 8;
    constexpr int kEach = 50;
    std::vector<std::thread> threads;
    // The threads count their failures in an atomic, and the main thread checks the sum once they
    // are joined.
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it while the
        // thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Ids such as "t3-17" are unique across the threads, so a failed insert cannot be
                // due to a duplicate.
                const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
                // Eight threads write to three chatters (threads 0, 3 and 6 to c0), so several
                // work on the same conversation at once.
                if (!db().insertMessage(makeMessage(id, "c" + std::to_string(t % 3), i), "c" + std::to_string(t % 3),
                                        "alice"))
                    ++failures;
                if (!db().updateMessageForIDToRead(id, true)) ++failures;
                // A read is mixed in between the writes, so the queue has to serve both; its
                // result is not checked.
                db().fetchAllConversationsForAccount("alice");
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // 8 threads with 50 messages each make 400 rows, and all of them are marked read.
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1"), kThreads * kEach);
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1 WHERE isRead=1"), kThreads * kEach);
}

// A list operation is one transaction: one commit for the whole list, whatever the rows give.
TEST_F(DatabaseTest, ListOperationsCommitOnce) {
    int commits = 0;
    auto queue = db().databaseQueue();
    queue->inDatabase([&](KQDatabase& handle) {
        // The hook belongs to one connection, so it is set from inside the queue on the handle
        // that the manager writes with. Returning 0 lets the commit go on; any other value would
        // turn it into a rollback.
        sqlite3_commit_hook(
            handle.handle(),
            [](void* counter) {
                ++*static_cast<int*>(counter);
                return 0;
            },
            &commits);
    });
    ASSERT_TRUE(db().insertMessage(makeMessage("dup", "bob", 1), "bob", "alice"));
    // The single insert before this commits as well, so the counter starts again for the list.
    commits = 0;
    DXDBManager::MessageList list;
    for (int i = 0; i < 20; ++i) list.push_back(makeMessage("l" + std::to_string(i), "bob", i));
    // The list ends with an id that is already stored. The row is passed over, and the 20 new ones
    // must still be committed.
    list.push_back(makeMessage("dup", "bob", 99));
    EXPECT_TRUE(db().insertMessages(list, "alice"));
    // One commit covers the 21 messages of the list; row-by-row writing would have counted many.
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1"), 21);
    EXPECT_EQ(db().fetchMessageForID("dup")->timestamp(), 1);
    // The hook holds the address of a local variable, so it is taken off before the test returns
    // and later commits on this connection cannot write there.
    queue->inDatabase([](KQDatabase& handle) { sqlite3_commit_hook(handle.handle(), nullptr, nullptr); });
}

}  // namespace
