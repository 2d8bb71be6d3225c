// Merging a backup database (a file of the account database's schema) into the open account
// database, and reading every message of one.
#include <gtest/gtest.h>

#include <filesystem>

#include "ChatService/KQChatManager/types/KQConversation.h"
#include "sdk/database/DatabaseFixture.h"

namespace fs = std::filesystem;
using namespace dbtest;
using platform::Value;

namespace {

std::shared_ptr<KQConversation> conversation(const std::string& chatter, std::optional<Value> ext = std::nullopt) {
    auto c = std::make_shared<KQConversation>();
    auto record = KQConversationInternal::initWithChatter(chatter, KQConversationTypeChat);
    record->setExt(ext);
    c->setInternal(record);
    return c;
}

class BackupImport : public DatabaseTest {
protected:
    // A backup of the account database as it is now: bob with m1 and m2, carol with m3.
    std::string makeBackup() {
        EXPECT_TRUE(db().insertConversations({conversation("bob", Value{{"pin", true}}), conversation("carol")}, "alice"));
        EXPECT_TRUE(db().insertMessages({makeMessage("m1", "bob", 1, Value::array({textBody("one")})),
                                         makeMessage("m2", "bob", 2, Value::array({textBody("two")})),
                                         makeMessage("m3", "carol", 3, Value::array({textBody("three")}))},
                                        "alice"));
        const std::string path = (fs::path(library()) / "backup.db").string();
        raw()->exec("VACUUM INTO '" + path + "'");
        return path;
    }
    std::int64_t messages() { return count("SELECT count(*) FROM MessageV1"); }
    std::int64_t conversations() { return count("SELECT count(*) FROM Conversation"); }
};

TEST_F(BackupImport, MissingRowsAreAddedStoredRowsKeptAndASecondImportAddsNothing) {
    const std::string backup = makeBackup();
    // Since the backup: carol's conversation and m2 were deleted, bob's conversation changed.
    ASSERT_TRUE(db().deleteConversationForChatter("carol", true, "alice"));
    ASSERT_TRUE(db().deleteMessageForID("m2"));
    ASSERT_TRUE(db().updateConversationForChatterToExt("bob", Value{{"pin", false}}, "alice"));
    ASSERT_EQ(messages(), 1);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(db().importBackupDatabase(backup));
        EXPECT_EQ(messages(), 3);
        EXPECT_EQ(conversations(), 2);
        auto carol = db().fetchAllMessagesForChatter("carol", "alice");
        ASSERT_TRUE(carol);
        EXPECT_EQ(ids(*carol), std::vector<std::string>{"m3"}) << "the conversation comes back with its messages";
        auto bob = db().fetchConversationForChatter("bob", "alice");
        ASSERT_TRUE(bob);
        EXPECT_EQ(bob->ext(), (Value{{"pin", false}})) << "the stored row is kept";
    }
    EXPECT_EQ(ids(db().allMessageForDatabase(backup)), (std::vector<std::string>{"m1", "m2", "m3"}));
}

TEST_F(BackupImport, MessagesComeWithoutAConversationTableAndNoFileMeansNothing) {
    const std::string backup = makeBackup();
    {
        SQLite::Database file(backup, SQLite::OPEN_READWRITE);
        file.exec("DROP TABLE Conversation");
    }
    ASSERT_TRUE(db().deleteAllConversationsForAccount("alice", true));
    ASSERT_EQ(messages(), 0);
    db().importBackupDatabase(backup);
    EXPECT_EQ(messages(), 3);
    EXPECT_EQ(conversations(), 0);

    const std::string missing = (fs::path(library()) / "none.db").string();
    db().importBackupDatabase(missing);
    EXPECT_EQ(messages(), 3);
    EXPECT_TRUE(db().allMessageForDatabase(missing).empty());

    DXDBManager::closeTessavoDatabase();
    EXPECT_FALSE(db().importBackupDatabase(backup)) << "no account database open";
}

// The copy a backup zips: taken on the database queue, it holds what the write-ahead log has not
// yet moved into the account file, opens alone (no log beside it), and is refused for another
// account.
TEST_F(BackupImport, ASnapshotHoldsEveryCommittedRowOnItsOwn) {
    ASSERT_TRUE(DXDBManager::usesWriteAheadLog());
    ASSERT_TRUE(db().insertMessages({makeMessage("m1", "bob", 1, Value::array({textBody("one")})),
                                     makeMessage("m2", "bob", 2, Value::array({textBody("two")}))},
                                    "alice"));
    const fs::path folder = fs::path(library()) / "snapshot";
    fs::create_directories(folder);
    const std::string copy = (folder / "alice.db").string();
    ASSERT_TRUE(db().snapshotDatabase("alice", copy));
    EXPECT_FALSE(fs::exists(copy + "-wal"));
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ids(db().allMessageForDatabase(copy)), (std::vector<std::string>{"m1", "m2"}));

    EXPECT_FALSE(db().snapshotDatabase("bob", (folder / "bob.db").string()));
    EXPECT_FALSE(fs::exists(folder / "bob.db"));
}

}  // namespace
