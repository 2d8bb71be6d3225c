// Fuzz target for the merge of a restored backup database: the input is the backup file, merged
// into a fresh account store. Every merge must end (a damaged stretch is stepped over, never
// retried in place), and its counts must agree with each other and with what the store holds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Utility/database/DXDBManager.h"
#include "Utility/database/KQDatabaseQueue.h"
#include "FuzzHome.h"

namespace {

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "backup merge: %s\n", what);
    std::abort();
}

void checkTable(const DXDBManager::BackupTableRead& table) {
    // A file that does not list its tables reads nothing of them.
    if (!table.listed) check(!table.present && table.rows == 0 && table.unreadable > 0, "an unlisted table read");
    // A missing table reads no row and has no damaged stretch.
    if (table.listed && !table.present) check(table.rows == 0 && table.unreadable == 0, "a missing table read");
    check(table.unreadable >= 0, "a negative count of damaged stretches");
}

// Rows of `table` in the account store.
std::size_t storedRows(const char* table) {
    std::size_t rows = 0;
    auto queue = DXDBManager::sharedInstance()->databaseQueue();
    check(queue != nullptr, "the account store closed");
    queue->inDatabase([&](KQDatabase& db) {
        db.executeQuery(std::string("SELECT COUNT(*) AS n FROM '") + table + "'", {}, [&](const KQResultSet& rs) {
            rows = static_cast<std::size_t>(rs.longLongForColumn("n"));
            return false;
        });
    });
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& home = fuzzhome::home("backup-database");
    const std::string backup = home + "/backup.db";
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(backup + suffix);
    {
        std::ofstream file(backup, std::ios::binary);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // The account store is opened once and emptied for each input (opening one per input would
    // spend most of the run making its tables).
    static const bool opened = [] {
        check(DXDBManager::openTessavoDatabaseWithAccount("alice") == nullptr, "the account store does not open");
        return true;
    }();
    (void)opened;
    auto& store = *DXDBManager::sharedInstance();
    check(store.deleteAllConversationsForAccount("alice", true), "the account store does not empty");
    check(storedRows("MessageV1") == 0 && storedRows("Conversation") == 0, "the account store is not empty");

    DXDBManager::BackupMerge merge;
    const bool complete = store.importBackupDatabase(backup, &merge);
    checkTable(merge.messages);
    checkTable(merge.conversations);
    check(complete == merge.complete(), "the merge's answer differs from its counts");
    check(merge.isDatabase() == merge.messages.listed, "isDatabase disagrees with the message table");
    // What is stored is what was read, all of it or (a failed commit) none.
    check(merge.messagesStored == 0 || merge.messagesStored == merge.messages.rows, "messages stored but not read");
    check(merge.conversationsStored == 0 || merge.conversationsStored == merge.conversations.rows,
          "conversations stored but not read");
    // Rows with a stored id are kept, not doubled: the store holds at most what the merge stored.
    check(storedRows("MessageV1") <= merge.messagesStored, "the store holds more messages than were stored");
    check(storedRows("Conversation") <= merge.conversationsStored,
          "the store holds more conversations than were stored");
    if (complete) check(merge.messages.present && merge.messages.unreadable == 0, "a complete merge of a damaged file");
    (void)merge.describe();
    return 0;
}
