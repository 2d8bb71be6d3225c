// Backup databases: merging one into the open account database, and reading all its messages.
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "Utility/database/DXDBManager.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>

#include "Utility/utils/KQLog.h"

namespace {

constexpr std::int64_t kMaxRowid = std::numeric_limits<std::int64_t>::max();
// Failed reads (of a stretch or of one row) one table's read spends before it leaves the rest
// of the table unread: each can cost much, as a damaged record can claim a payload of many
// megabytes, which SQLite sets up before it finds the damage.
constexpr int kMaxFailedReads = 4;

// The least rowid from which `table` reads again after a failure at `start`; nullopt when no
// later row reads. The search probes keys only (a damaged b-tree page fails that, a damaged
// record does not), so it never reads a record's payload; each row it lands on is then read
// whole once, and a row that does not read moves the search past it, out of `readsLeft`.
template <class Reader>
std::optional<std::int64_t> firstReadableRowid(KQDatabase& db, const std::string& table, std::int64_t start,
                                               Reader& read, int& readsLeft) {
    const std::string keySql = "SELECT rowid AS kq_rowid FROM " + table + " WHERE rowid >= ? ORDER BY rowid LIMIT 1";
    const std::string rowSql = "SELECT * FROM " + table + " WHERE rowid = ?";
    auto keysFrom = [&](std::int64_t key) {
        return db.executeQuery(keySql, {key}, [](const KQResultSet&) { return false; });
    };
    auto rowReads = [&](std::int64_t key) {
        return db.executeQuery(rowSql, {key}, [&](const KQResultSet& rs) {
            (void)read(rs);
            return false;
        });
    };
    std::int64_t bad = start;
    while (bad < kMaxRowid) {
        // Steps doubling from the failing key until one reads, then the least key that does.
        std::int64_t step = 1;
        std::optional<std::int64_t> good;
        while (!good) {
            const std::int64_t key = bad > kMaxRowid - step ? kMaxRowid : bad + step;
            if (keysFrom(key)) good = key;
            else if (key == kMaxRowid) return std::nullopt;
            else bad = key, step = step > kMaxRowid / 2 ? kMaxRowid : step * 2;
        }
        while (*good - bad > 1) {
            const std::int64_t mid = bad + (*good - bad) / 2;
            if (keysFrom(mid)) good = mid;
            else bad = mid;
        }
        // The first row at or after `good`, if any, must read whole.
        std::optional<std::int64_t> row;
        db.executeQuery(keySql, {*good}, [&](const KQResultSet& rs) {
            row = rs.longLongForColumn("kq_rowid");
            return false;
        });
        if (!row || *row < *good || rowReads(*row)) return good;
        if (--readsLeft <= 0) return std::nullopt;
        bad = *row;
    }
    return std::nullopt;
}

// Every row of `table` that `read` turns into an object, in rowid order. A damaged stretch of
// the table costs its own rows only: the read steps over it and goes on. `counts`, when given,
// gets whether the table is there and the stretches that did not read.
template <class Object, class Reader>
std::vector<std::shared_ptr<Object>> readAll(KQDatabaseQueue& queue, const char* table, Reader read,
                                             DXDBManager::BackupTableRead* counts = nullptr) {
    std::vector<std::shared_ptr<Object>> objects;
    DXDBManager::BackupTableRead local;
    DXDBManager::BackupTableRead& c = counts ? *counts : local;
    queue.inDatabase([&](KQDatabase& db) {
        bool present = false;
        const bool listed = db.executeQuery("SELECT name FROM sqlite_master WHERE type='table' AND name=?", {std::string(table)},
                                            [&](const KQResultSet&) {
                                                present = true;
                                                return false;
                                            });
        if (!listed) {
            c.listed = false;
            c.unreadable = 1;
            return;
        }
        c.present = present;
        if (!present) return;
        const std::string name = std::string("\"") + table + "\"";
        const std::string sql = "SELECT rowid AS kq_rowid, * FROM " + name + " WHERE rowid >= ? ORDER BY rowid";
        std::int64_t next = std::numeric_limits<std::int64_t>::min();
        int readsLeft = kMaxFailedReads;
        for (;;) {
            bool atEnd = false;
            const bool whole = db.executeQuery(sql, {next}, [&](const KQResultSet& rs) {
                const std::int64_t rowid = rs.longLongForColumn("kq_rowid");
                if (rowid < next) return true;  // a damaged tree handing back a row already passed
                // Rows that give no object are left out, as they always were.
                if (auto object = read(rs)) {
                    ++c.rows;
                    objects.push_back(std::move(object));
                }
                atEnd = rowid == kMaxRowid;
                next = atEnd ? kMaxRowid : rowid + 1;
                return !atEnd;
            });
            if (whole || atEnd) return;
            ++c.unreadable;
            KQLog("backup table %s does not read from rowid %lld on", table, static_cast<long long>(next));
            if (next == kMaxRowid || --readsLeft <= 0) return;
            const auto resume = firstReadableRowid(db, name, next, read, readsLeft);
            if (!resume || *resume <= next) return;
            next = *resume;
        }
    });
    return objects;
}

}  // namespace

std::string DXDBManager::BackupMerge::describe() const {
    auto plural = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string text = plural(messagesStored, "message", "messages") + " of " + std::to_string(messages.rows) +
                       " and " + plural(conversationsStored, "conversation", "conversations") + " of " +
                       std::to_string(conversations.rows) + " restored";
    if (!messages.present && messages.unreadable == 0) text += "; the backup holds no message table";
    if (const int damaged = messages.unreadable + conversations.unreadable; damaged > 0)
        text += "; " + plural(static_cast<std::size_t>(damaged), "damaged stretch", "damaged stretches") +
                " of the backup did not read";
    return text;
}

bool DXDBManager::BackupMerge::complete() const {
    return messages.present && messages.unreadable == 0 && conversations.unreadable == 0 &&
           messagesStored == messages.rows && conversationsStored == conversations.rows;
}

bool DXDBManager::importBackupDatabase(const std::string& path, BackupMerge* merge) {
    BackupMerge local;
    BackupMerge& counts = merge ? *merge : local;
    counts = BackupMerge{};
    // No file is no backup: it is not made here.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    auto backup = KQDatabaseQueue::databaseQueueWithPath(path, false);
    if (!backup) return false;
    const std::string account = loginAccount().value_or("");
    // What reads is merged; a damaged stretch costs only its own rows, and is counted.
    const auto conversations =
        readAll<KQConversation>(*backup, "Conversation", &DXDBManager::conversationFromResultSet, &counts.conversations);
    const auto messages =
        readAll<KQMessage>(*backup, "MessageV1", &DXDBManager::messageFromResultSet, &counts.messages);
    backup->close();
    if (counts.messages.unreadable || counts.conversations.unreadable)
        KQLog("backup database does not read whole: %s", path.c_str());
    const bool conversationsOk = conversations.empty() || insertConversations(conversations, account);
    const bool messagesOk = messages.empty() || insertMessages(messages, account);
    if (conversationsOk) counts.conversationsStored = conversations.size();
    if (messagesOk) counts.messagesStored = messages.size();
    return conversationsOk && messagesOk && counts.complete();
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
