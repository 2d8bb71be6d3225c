// The chatter-and-time index of the message table: files made before it gain it at opening
// with their rows unchanged, and the page, newest-message and count statements read it.
#include <gtest/gtest.h>

#include <filesystem>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "platform/foundation/Home.h"
#include "sdk/database/DatabaseFixture.h"

namespace fs = std::filesystem;
using namespace dbtest;

namespace {

// Every row of the message table, all columns, in storage order.
std::vector<std::string> dump(SQLite::Database& db) {
    // A row becomes its column texts joined by "|", the rowid first, so comparing two dumps also
    // compares storage ids and order. A NULL column reads as empty text and looks the same as a
    // stored "".
    std::vector<std::string> rows;
    SQLite::Statement q(db, "SELECT rowid, * FROM MessageV1 ORDER BY rowid");
    while (q.executeStep()) {
        std::string row;
        for (int c = 0; c < q.getColumnCount(); ++c) row += q.getColumn(c).getString() + "|";
        rows.push_back(row);
    }
    return rows;
}

// The plan's lines of a statement, its "?" bound to `args` in order.
std::string plan(SQLite::Database& db, const std::string& sql, const std::vector<std::string>& args) {
    // The prefix makes the engine describe how it would run the statement, without running it.
    SQLite::Statement q(db, "EXPLAIN QUERY PLAN " + sql);
    // Parameters count from 1. All arguments are bound as text, also the numbers for LIMIT, which
    // is enough for a statement that is explained and not run.
    for (std::size_t i = 0; i < args.size(); ++i) q.bind(int(i) + 1, args[i]);
    // Column 3 of a plan row is its readable detail, such as the index in use or a temporary sort.
    std::string out;
    while (q.executeStep()) out += q.getColumn(3).getString() + "\n";
    return out;
}

TEST(MessageIndexUpgradeTest, AnEarlierFileGainsTheIndexAndKeepsItsRows) {
    kqtest::ScopedTempHome home;
    const std::string dir = platform::Home::libraryPath() + "/tessavoDB";
    fs::create_directories(dir);
    std::vector<std::string> before;
    {
        // The inner block closes this handle before the manager opens the same file.
        SQLite::Database old(dir + "/dave.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        old.exec(
            "CREATE TABLE 'MessageV1' ('messageId' VARCHAR NOT NULL UNIQUE, 'conversationChatter' VARCHAR, "
            "'mfrom' VARCHAR, 'mto' VARCHAR, 'isGroup' INTEGER, 'groupSenderName' VARCHAR, 'requireBeforeSend' "
            "INTEGER, 'requireOnServer' INTEGER, 'deliveryState' INTEGER, 'messageBodies' VARCHAR, 'ext' VARCHAR, "
            "'mtimestamp' LONG LONG, 'isRead' INTEGER, 'isReadAcked' INTEGER, 'isDeliveredAcked' INTEGER, "
            "'isAnonymous' INTEGER)");
        old.exec("CREATE INDEX MessageV1_index ON MessageV1 (messageId,conversationChatter,mtimestamp)");
        old.exec("CREATE TABLE 'Conversation' ('chatter' VARCHAR PRIMARY KEY NOT NULL UNIQUE, 'isGroupConversation' "
                 "INTEGER,'enableUnreadMessagesCountEvent' BOOL, 'extention' VARCHAR)");
        // The file already has the version number that an up-to-date file has, so the number alone
        // does not tell that the index is missing.
        old.exec("PRAGMA user_version=1");
        // Odd numbers go to bob and even ones to carol, 25 rows for each. The time falls as the
        // rowid rises (m1 has 999, m49 has 951), so storage order and time order are opposites.
        for (int i = 0; i < 50; ++i)
            old.exec("INSERT INTO MessageV1 VALUES ('m" + std::to_string(i) + "','" + (i % 2 ? "bob" : "carol") +
                     "','bob','dave',0,'',0,0,2,'[{\"messageBodyType\":1,\"text\":\"t\"}]','',"
                     + std::to_string(1000 - i) + "," + std::to_string(i % 3 == 0) + ",0,0,0)");
        before = dump(old);
    }
    // A null pointer means success; a failed opening returns an error object.
    ASSERT_EQ(DXDBManager::openTessavoDatabaseWithAccount("dave"), nullptr);
    {
        SQLite::Database check(dir + "/dave.db", SQLite::OPEN_READONLY);
        EXPECT_EQ(check.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND "
                                   "name='MessageV1_chatter_time'")
                      .getInt(),
                  1);
        // The dump includes rowids, so a row moved to another rowid would fail here even with its
        // columns intact.
        EXPECT_EQ(dump(check), before);
    }
    // Whole-conversation reads stay in storage order, not the index's time order.
    auto all = DXDBManager::sharedInstance()->fetchAllMessagesForChatter("bob", "dave");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 25u);
    // In time order m49, the oldest at 951, would come first.
    EXPECT_EQ(all->front()->messageId(), "m1");
    EXPECT_EQ(all->back()->messageId(), "m49");
    // The shared manager outlives the test, so its file is closed before the temporary home goes.
    DXDBManager::closeTessavoDatabase();
}

TEST_F(DatabaseTest, ChatterStatementsReadTheChatterTimeIndexWithoutSorting) {
    // Multiples of 4 go to carol, which gives bob 150 rows and carol 50.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(db().insertMessage(makeMessage("m" + std::to_string(i), i % 4 ? "bob" : "carol", i), i % 4 ? "bob" : "carol", "alice"));
    // This runs after the inserts, so the planner's statistics describe the filled table.
    raw()->exec("ANALYZE");
    // The SQL is written out here and not obtained from the manager, so a query changed there has
    // to be changed here as well.
    struct Case {
        const char* name;
        std::string sql;
        std::vector<std::string> args;
    } cases[] = {
        {"page before a time",
         "SELECT * FROM 'MessageV1' WHERE conversationChatter=? AND mtimestamp<=? "
         "ORDER BY mtimestamp DESC, rowid DESC LIMIT ?,?",
         {"bob", "150", "0", "20"}},
        {"page of a body type",
         "SELECT * FROM 'MessageV1' WHERE conversationChatter=? AND mtimestamp<=? AND messageBodies LIKE ? "
         "ORDER BY mtimestamp DESC, rowid DESC LIMIT ?,?",
         {"bob", "150", "%\"messageBodyType\":2%", "0", "20"}},
        {"newest message",
         "SELECT * FROM 'MessageV1' WHERE conversationChatter=? ORDER BY mtimestamp DESC, rowid DESC LIMIT 0,1",
         {"bob"}},
        {"unread count", "SELECT COUNT(*) AS unreadCount FROM 'MessageV1' WHERE conversationChatter=? AND isRead=?",
         {"bob", "0"}},
    };
    auto file = raw();
    for (const auto& c : cases) {
        const std::string p = plan(*file, c.sql, c.args);
        // The plan has to name the index in these exact words; a covering index would be reported
        // with different ones.
        EXPECT_NE(p.find("USING INDEX MessageV1_chatter_time"), std::string::npos) << c.name << ":\n" << p;
        // An index entry ends with the rowid, so walking the index backwards already yields
        // "mtimestamp DESC, rowid DESC". A temporary B-tree in the plan would mean a separate
        // sort.
        EXPECT_EQ(p.find("TEMP B-TREE"), std::string::npos) << c.name << ":\n" << p;
    }
}

}  // namespace
