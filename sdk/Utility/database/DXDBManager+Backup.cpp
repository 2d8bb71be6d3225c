// Backup databases: merging one into the open account database, and reading all its messages.
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "Utility/database/DXDBManager.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "Utility/utils/KQLog.h"

namespace {

// Every row of `table` that `read` turns into an object (rows that give none are left out).
// `readable`, when given, is cleared when the table is there but does not read whole.
template <class Object, class Reader>
std::vector<std::shared_ptr<Object>> readAll(KQDatabaseQueue& queue, const char* table, Reader read,
                                             bool* readable = nullptr) {
    std::vector<std::shared_ptr<Object>> objects;
    queue.inDatabase([&](KQDatabase& db) {
        bool present = false;
        const bool listed = db.executeQuery("SELECT name FROM sqlite_master WHERE type='table' AND name=?", {std::string(table)},
                                            [&](const KQResultSet&) {
                                                present = true;
                                                return false;
                                            });
        if (!listed) {
            if (readable) *readable = false;
            return;
        }
        if (!present) return;
        const bool read_ = db.executeQuery(std::string("SELECT * FROM ") + table, {}, [&](const KQResultSet& rs) {
            if (auto object = read(rs)) objects.push_back(std::move(object));
            return true;
        });
        if (!read_ && readable) *readable = false;
    });
    return objects;
}

}  // namespace

bool DXDBManager::importBackupDatabase(const std::string& path) {
    // No file is no backup: it is not made here.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    auto backup = KQDatabaseQueue::databaseQueueWithPath(path, false);
    if (!backup) return false;
    const std::string account = loginAccount().value_or("");
    // Both tables are read whole before anything is written: a backup that does not read is
    // not merged in part.
    bool readable = true;
    const auto conversations =
        readAll<KQConversation>(*backup, "Conversation", &DXDBManager::conversationFromResultSet, &readable);
    const auto messages = readAll<KQMessage>(*backup, "MessageV1", &DXDBManager::messageFromResultSet, &readable);
    backup->close();
    if (!readable) {
        KQLog("backup database does not read: %s", path.c_str());
        return false;
    }
    bool ok = conversations.empty() || insertConversations(conversations, account);
    ok = (messages.empty() || insertMessages(messages, account)) && ok;
    return ok;
}

DXDBManager::MessageList DXDBManager::allMessageForDatabase(const std::string& path) {
    auto database = KQDatabaseQueue::databaseQueueWithPath(path, false);
    if (!database) return {};
    auto messages = readAll<KQMessage>(*database, "MessageV1", &DXDBManager::messageFromResultSet);
    database->close();
    return messages;
}

bool DXDBManager::snapshotDatabase(const std::string& account, const std::string& path) {
    auto queue = databaseQueue();
    if (!queue || account.empty() || loginAccount().value_or("") != account) return false;
    std::error_code ec;
    std::filesystem::remove(path, ec);
    bool ok = false;
    queue->inDatabase([&](KQDatabase& db) {
        sqlite3* copy = nullptr;
        if (sqlite3_open_v2(path.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK) {
            ::chmod(path.c_str(), 0600);
            // Every statement on the account file runs on this queue, so the copy is taken
            // in one step between two of them.
            if (sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db.handle(), "main")) {
                ok = sqlite3_backup_step(backup, -1) == SQLITE_DONE;
                ok = sqlite3_backup_finish(backup) == SQLITE_OK && ok;
            }
            // The copy is a plain file of its own, whatever the source's journal mode.
            ok = ok && sqlite3_exec(copy, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK;
        }
        ok = sqlite3_close(copy) == SQLITE_OK && ok;
    });
    if (!ok) {
        KQLog("database snapshot failed: %s", path.c_str());
        std::filesystem::remove(path, ec);
    }
    return ok;
}
