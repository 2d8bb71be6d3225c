// Merging a restored backup database into the account database when the backup file is damaged
// or is no backup of the account: what reads is merged, a damaged page costs only its own rows,
// and the merge reports what it restored of what it read. The files are real databases, damaged
// by writing over one page of a table's b-tree.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/internal/KQConversationInternal.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "Utility/database/DXDBManager.h"
#include "support/DamagedDatabase.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;
using platform::Value;

constexpr int kMessages = 300;
constexpr const char* kTable = "MessageV1";

class BackupDatabaseMerge : public kqtest::TempHomeTest {
protected:
    void SetUp() override { ASSERT_EQ(DXDBManager::openTessavoDatabaseWithAccount("alice"), nullptr); }
    void TearDown() override { DXDBManager::closeTessavoDatabase(); }
    DXDBManager& db() { return *DXDBManager::sharedInstance(); }

    // A backup of alice's account holding kMessages messages with bob (each long enough that
    // the table spans many pages) and the conversation; the account itself is emptied after.
    std::string makeBackup(int count = kMessages, std::size_t pad = 200) {
        DXDBManager::MessageList messages;
        for (int i = 0; i < count; ++i) {
            auto m = KQMessage::initMessageWithID("m" + std::to_string(i), "bob", "alice", {});
            m->setConversationChatter("bob");
            m->setTimestamp(1000 + i);
            m->setExt(Value{{"pad", std::string(pad, 'x')}});
            messages.push_back(m);
        }
        auto conversation = std::make_shared<KQConversation>();
        conversation->setInternal(KQConversationInternal::initWithChatter("bob", KQConversationTypeChat));
        EXPECT_TRUE(db().insertConversations({conversation}, "alice"));
        EXPECT_TRUE(db().insertMessages(messages, "alice"));
        const std::string path = homePath() + "/alice.db";
        EXPECT_TRUE(db().snapshotDatabase("alice", path));
        EXPECT_TRUE(db().deleteAllConversationsForAccount("alice", true));
        EXPECT_EQ(stored(), 0u);
        return path;
    }
    std::size_t stored() {
        auto all = db().fetchAllMessagesForChatter("bob", "alice");
        return all ? all->size() : 0;
    }
};

TEST_F(BackupDatabaseMerge, ADamagedPageCostsItsRowsAndTheMergeSaysHowMuchCameBack) {
    struct Case {
        const char* shape;
        // Damages the backup; the rows of it that still read.
        std::function<int(const std::string& path)> damage;
        bool complete;
        const char* says;
    };
    const Case cases[] = {
        {"whole", [](const std::string&) { return kMessages; }, true, "300 messages of 300"},
        {"a damaged leaf page in the middle",
         [](const std::string& path) {
             const auto leaves = kqtest::leafPages(path, kTable);
             EXPECT_GE(leaves.size(), 5u);
             const auto page = leaves[leaves.size() / 2];
             const int lost = kqtest::rowsOnPage(path, kTable, page);
             EXPECT_GT(lost, 0);
             kqtest::damagePage(path, page);
             return kMessages - lost;
         },
         false, "1 damaged stretch of the backup did not read"},
        {"a damaged root page",
         [](const std::string& path) {
             kqtest::damagePage(path, kqtest::rootPage(path, kTable));
             return 0;
         },
         false, "0 messages of 0 and 1 conversation of 1 restored; 1 damaged stretch"},
        {"a valid database without the account's tables",
         [](const std::string& path) {
             fs::remove(path);
             SQLite::Database other(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             other.exec("CREATE TABLE Notes (text VARCHAR)");
             other.exec("INSERT INTO Notes VALUES ('not a chat history')");
             return 0;
         },
         false, "0 messages of 0 and 0 conversations of 0 restored; the backup holds no message table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const std::string backup = makeBackup();
        const int readable = c.damage(backup);
        DXDBManager::BackupMerge merge;
        EXPECT_EQ(db().importBackupDatabase(backup, &merge), c.complete);
        EXPECT_EQ(merge.complete(), c.complete);
        EXPECT_TRUE(merge.isDatabase());
        EXPECT_EQ(merge.messages.rows, std::size_t(readable));
        EXPECT_EQ(merge.messagesStored, std::size_t(readable));
        EXPECT_EQ(stored(), std::size_t(readable)) << "every row that reads is merged";
        EXPECT_NE(merge.describe().find(c.says), std::string::npos) << merge.describe();
        if (readable > 0) {
            EXPECT_TRUE(db().fetchMessageForID("m0"));
            EXPECT_TRUE(db().fetchMessageForID("m" + std::to_string(kMessages - 1)));
        }
        fs::remove(backup);
    }
}

// Records whose overflow pages are damaged: the b-tree's keys still read, each record does not.
// One costs its own row; a table damaged throughout is left after a bounded number of failed
// reads (each can cost much: a damaged record can claim a payload of many megabytes).
TEST_F(BackupDatabaseMerge, DamagedRecordsCostTheirRowsAndABoundedNumberOfReads) {
    constexpr int kRows = 60;
    struct Case {
        const char* shape;
        int firstDamaged, damaged;  // records, by their overflow pages in page order
    };
    const Case cases[] = {{"one damaged record", 30, 1}, {"records damaged from the tenth on", 10, kRows - 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        // Each message's ext spills onto a chain of two overflow pages of its own, laid out in
        // insertion order; a damaged chain fails the read of its record.
        const std::string backup = makeBackup(kRows, 10000);
        std::vector<std::int64_t> overflow;
        {
            SQLite::Database file(backup, SQLite::OPEN_READONLY);
            SQLite::Statement pages(file, "SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'overflow' ORDER BY pageno");
            pages.bind(1, kTable);
            while (pages.executeStep()) overflow.push_back(pages.getColumn(0).getInt64());
        }
        ASSERT_EQ(overflow.size(), std::size_t(2 * kRows));
        for (int i = c.firstDamaged; i < c.firstDamaged + c.damaged; ++i) {
            kqtest::damagePage(backup, overflow[2 * i]);
            kqtest::damagePage(backup, overflow[2 * i + 1]);
        }
        DXDBManager::BackupMerge merge;
        EXPECT_FALSE(db().importBackupDatabase(backup, &merge));
        EXPECT_TRUE(merge.messages.present);
        EXPECT_EQ(merge.messagesStored, merge.messages.rows);
        EXPECT_EQ(stored(), merge.messages.rows);
        if (c.damaged == 1) {
            // On a fresh account file the pages follow the rows, so the damaged record is known.
            for (int i = 0; i < kRows; ++i)
                if (i != c.firstDamaged) EXPECT_TRUE(db().fetchMessageForID("m" + std::to_string(i))) << i;
            EXPECT_EQ(merge.messages.rows, std::size_t(kRows - 1));
            EXPECT_EQ(merge.messages.unreadable, 1);
            EXPECT_FALSE(db().fetchMessageForID("m" + std::to_string(c.firstDamaged)));
        } else {
            // Pages freed by the case before are reused, so which records are damaged is not
            // known here: only that none of them is read.
            EXPECT_LE(merge.messages.rows, std::size_t(kRows - c.damaged));
            EXPECT_GT(merge.messages.unreadable, 0);
            EXPECT_LT(merge.messages.unreadable, c.damaged) << "every damaged record was tried";
        }
        EXPECT_TRUE(db().deleteAllConversationsForAccount("alice", true));
        fs::remove(backup);
    }
}

// A file that is no database at all is told apart from a damaged one: nothing reads of it.
TEST_F(BackupDatabaseMerge, AFileThatIsNoDatabaseIsNoMerge) {
    const std::string path = homePath() + "/alice.db";
    {
        std::ofstream garbage(path, std::ios::binary);
        garbage << std::string(8192, 'x');
    }
    DXDBManager::BackupMerge merge;
    EXPECT_FALSE(db().importBackupDatabase(path, &merge));
    EXPECT_FALSE(merge.isDatabase());
    EXPECT_EQ(merge.messagesStored, 0u);
}

}  // namespace
