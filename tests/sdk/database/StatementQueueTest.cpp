// The queue's prepared statements, the logging of SQLite failures and the grouped writes.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include <SQLiteCpp/Statement.h>

#include "ChatService/KQChatManager/types/KQRobot.h"
#include "Utility/database/KQDatabaseQueue.h"
#include "sdk/database/DatabaseFixture.h"

using namespace dbtest;

namespace {

constexpr const char* kFetchById = "SELECT * FROM 'MessageV1' WHERE messageId=?";
constexpr const char* kMarkRead = "UPDATE 'MessageV1' SET isRead=? WHERE messageId=?";

struct Prepared {
    int withText = 0;  // statements on the connection with that text
    int runs = 0;      // how often the last of them ran
    int all = 0;       // statements on the connection
};

Prepared prepared(KQDatabaseQueue& queue, const std::string& sql) {
    Prepared out;
    queue.inDatabase([&](KQDatabase& db) {
        for (sqlite3_stmt* st = sqlite3_next_stmt(db.handle(), nullptr); st; st = sqlite3_next_stmt(db.handle(), st)) {
            ++out.all;
            if (sql != sqlite3_sql(st)) continue;
            ++out.withText;
            out.runs = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_RUN, 0);
        }
    });
    return out;
}

TEST_F(DatabaseTest, StatementsArePreparedOnceAndReused) {
    ASSERT_TRUE(db().insertMessage(makeMessage("a", "bob", 1), "bob", "alice"));
    for (int i = 0; i < 10; ++i) {
        ASSERT_NE(db().fetchMessageForID("a"), nullptr);
        ASSERT_TRUE(db().updateMessageForIDToRead("a", i % 2 == 0));
    }
    auto queue = db().databaseQueue();
    for (const char* sql : {kFetchById, kMarkRead}) {
        const Prepared p = prepared(*queue, sql);
        EXPECT_EQ(p.withText, 1) << sql;
        EXPECT_EQ(p.runs, 10) << sql;
    }
}

// IN lists make one text per length: the least recently used are finalized.
TEST_F(DatabaseTest, KeptStatementsStayBounded) {
    ASSERT_TRUE(db().insertMessage(makeMessage("a", "bob", 1), "bob", "alice"));
    std::vector<std::string> ids{"a"};
    for (int n = 1; n <= 300; ++n) {
        ids.push_back("x" + std::to_string(n));
        ASSERT_EQ(db().fetchMessagesForIDs(ids)->size(), 1u);
    }
    auto queue = db().databaseQueue();
    EXPECT_LE(prepared(*queue, "").all, int(KQDatabaseQueue::kCachedStatements));
    // A finalized text is prepared again when it comes back.
    EXPECT_NE(db().fetchMessageForID("a"), nullptr);
    EXPECT_EQ(prepared(*queue, kFetchById).withText, 1);
}

// A row block that runs the same text again gets its own statement; the outer rows go on.
TEST_F(DatabaseTest, AStatementRunInsideItsOwnRows) {
    ASSERT_TRUE(db().insertMessages({makeMessage("a", "bob", 1), makeMessage("b", "bob", 2)}, "alice"));
    std::vector<std::string> seen;
    ASSERT_TRUE(db().databaseQueue()->inDatabase([&](KQDatabase& handle) {
        EXPECT_TRUE(handle.executeQuery("SELECT * FROM 'MessageV1' ORDER BY rowid", {}, [&](const KQResultSet& rs) {
            seen.push_back(rs.stringForColumn("messageId"));
            EXPECT_TRUE(handle.executeQuery("SELECT * FROM 'MessageV1' ORDER BY rowid", {}, [&](const KQResultSet& in) {
                seen.push_back("inner " + in.stringForColumn("messageId"));
                return false;
            }));
            return true;
        }));
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "inner a", "b", "inner a"}));
}

// Each failure is logged with SQLite's code and message: at preparing, at stepping a write,
// and at stepping the rows of a query.
TEST_F(DatabaseTest, SQLiteFailuresAreLoggedWithCodeAndMessage) {
    ASSERT_TRUE(db().insertMessage(makeMessage("dup", "bob", 1), "bob", "alice"));
    struct Case {
        const char* name;
        std::function<bool()> run;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases = {
        {"write",
         [&] { return db().insertMessage(makeMessage("dup", "bob", 2), "bob", "alice"); },
         {"sqlite error 19: UNIQUE constraint failed: MessageV1.messageId",
          "insert message to db error -- UNIQUE constraint failed: MessageV1.messageId"}},
        {"rows",
         [&] {
             bool ok = true;
             db().databaseQueue()->inDatabase([&](KQDatabase& handle) {
                 ok = handle.executeQuery("SELECT abs(-9223372036854775807 - 1) AS v", {},
                                          [](const KQResultSet&) { return true; });
             });
             return ok;
         },
         {"sqlite error 1: integer overflow -- SELECT abs("}},
        {"prepare",
         [&] {
             raw()->exec("DROP TABLE Robot");
             return db().insertRobot(KQRobot::robotWithDictionary({{"username", "r"}}));
         },
         {"sqlite error 1: no such table: Robot -- INSERT INTO 'Robot'"}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_FALSE(c.run()) << c.name;
        for (const auto& line : c.logged)
            EXPECT_NE(log.text().find(line), std::string::npos) << c.name << ": " << log.text();
    }
}

}  // namespace

// Writes from several threads at once: each caller returns once its row is committed (another
// connection reads it then), and a write that fails in a group leaves the others of the group
// committed.
TEST_F(DatabaseTest, GroupedWritesAreCommittedWhenTheyReturn) {
    ASSERT_TRUE(db().insertMessage(makeMessage("dup", "bob", 1), "bob", "alice"));
    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::thread> threads;
    std::atomic<int> unseen{0}, failed{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto other = raw();
            for (int i = 0; i < kEach; ++i) {
                const std::string id = "m" + std::to_string(t) + "-" + std::to_string(i);
                // One in each thread collides with a stored id and fails alone.
                const bool dup = i == kEach / 2;
                const bool ok = db().insertMessage(makeMessage(dup ? "dup" : id, "bob", 2 + i), "bob", "alice");
                if (ok == dup) ++failed;
                if (dup) continue;
                if (!db().updateMessageForID(id, KQMessageDeliveryStateDelivered)) ++failed;
                SQLite::Statement row(*other, "SELECT deliveryState FROM 'MessageV1' WHERE messageId=?");
                row.bind(1, id);
                if (!row.executeStep() || row.getColumn(0).getInt() != KQMessageDeliveryStateDelivered) ++unseen;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(unseen, 0);
    EXPECT_EQ(raw()->execAndGet("SELECT count(*) FROM 'MessageV1'").getInt(), 1 + kThreads * (kEach - 1));
}

// Writes handed over without waiting: each completion comes once its row is committed (another
// connection reads it then), in the order handed over, with that write's own success; a read
// handed over after them finds every row; inside a block of the queue the write is refused.
TEST_F(DatabaseTest, WritesHandedOverWithoutWaitingReportInOrderOnceCommitted) {
    ASSERT_TRUE(db().insertMessage(makeMessage("dup", "bob", 1), "bob", "alice"));
    constexpr int kWrites = 200, kDuplicate = 120;
    auto other = raw();
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> reports;
    int unseen = 0;
    for (int i = 0; i < kWrites; ++i) {
        const std::string id = i == kDuplicate ? "dup" : "w" + std::to_string(i);
        db().insertMessageThen(makeMessage(id, "bob", 2 + i), "bob", "alice", [&, id](bool ok) {
            SQLite::Statement row(*other, "SELECT count(*) FROM 'MessageV1' WHERE messageId=?");
            row.bind(1, id);
            std::lock_guard lock(mutex);
            if (ok && (!row.executeStep() || row.getColumn(0).getInt() != 1)) ++unseen;
            reports.emplace_back(id, ok);
        });
    }
    EXPECT_TRUE(db().fetchMessageForID("w" + std::to_string(kWrites - 1)));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(reports.size(), std::size_t(kWrites));
        for (int i = 0; i < kWrites; ++i) {
            EXPECT_EQ(reports[i].first, i == kDuplicate ? "dup" : "w" + std::to_string(i));
            EXPECT_EQ(reports[i].second, i != kDuplicate) << i;
        }
        EXPECT_EQ(unseen, 0);
    }
    EXPECT_EQ(raw()->execAndGet("SELECT count(*) FROM 'MessageV1'").getInt(), kWrites);

    auto queue = db().databaseQueue();
    ASSERT_TRUE(queue);
    std::optional<bool> inside;
    ASSERT_TRUE(queue->inDatabase([&](KQDatabase&) {
        queue->inGroupedWriteThen([](KQDatabase&) { return true; }, [&](bool ok) { inside = ok; });
    }));
    EXPECT_EQ(inside, std::optional<bool>(false));
}
