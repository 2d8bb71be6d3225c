#pragma once
// One open SQLite file, the serial queue every statement on it goes through, and the
// statements prepared on it.
//
// A block handed to the queue runs alone and the caller waits for it. The queue is not
// re-entrant: a block handed over from inside a block of the same queue is refused (logged,
// not run) instead of waiting for itself.
//
// Single writes handed over with inGroupedWrite from several threads at once are committed
// together: the queue runs every write waiting when it gets to them in one transaction, and
// each caller returns once that transaction is committed (as durable as its own would be).
// inGroupedWriteThen hands a write over without waiting: it joins the same groups, in the
// order handed over, and its completion is called once its group is committed.
//
// Statements are literal SQL texts that take every value as a bound "?". The queue prepares
// each text once and keeps it for the next call (the least recently used are finalized
// beyond kCachedStatements). Every SQLite failure is logged with its code and message.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Utility/database/KQResultSet.h"
#include "platform/dispatch/DispatchQueue.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite
struct sqlite3;
class KQDatabaseQueue;

// A bound value: NULL, an integer or a text.
using DXSQLValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

// What a block of the queue works with. Valid only inside that block.
class KQDatabase {
public:
    using Row = std::function<bool(const KQResultSet&)>;

    // The statement's success (one that changes no row succeeds).
    bool executeUpdate(std::string_view sql, const std::vector<DXSQLValue>& args = {});
    // Calls `row` for each result row until it returns false; false when the statement fails.
    bool executeQuery(std::string_view sql, const std::vector<DXSQLValue>& args, const Row& row);

    // The code and message of the last statement of this queue that failed (0 and "" before).
    int lastErrorCode() const;
    std::string lastErrorMessage() const;
    // The SQLite connection, for hooks and status queries.
    sqlite3* handle() const;

private:
    friend class KQDatabaseQueue;
    explicit KQDatabase(KQDatabaseQueue& queue) : queue_(queue) {}
    KQDatabaseQueue& queue_;
};

class KQDatabaseQueue : public std::enable_shared_from_this<KQDatabaseQueue> {
public:
    using Block = std::function<void(KQDatabase& db)>;
    // `rollback` starts false; a block that sets it undoes its transaction.
    using TransactionBlock = std::function<void(KQDatabase& db, bool& rollback)>;

    static constexpr std::size_t kCachedStatements = 128;

    // Opens (read-write, creating it when missing, owner-only) the file; nullptr when it
    // cannot be opened. `journalModeWAL` puts the file in write-ahead-log mode with normal
    // syncing.
    static std::shared_ptr<KQDatabaseQueue> databaseQueueWithPath(const std::string& path, bool journalModeWAL);

    const std::string& path() const { return path_; }

    // Runs the block on the queue and returns when it has run; false (not run) when the file
    // is closed or the call comes from inside a block of this queue.
    bool inDatabase(const Block& block);
    // The same inside BEGIN ... COMMIT (ROLLBACK when the block asks for it or throws); true
    // only when the transaction was committed.
    bool inTransaction(const TransactionBlock& block);
    // A write of its own (no transaction in the block): run with the other grouped writes
    // waiting at that moment in one transaction; returns when it is committed. Should the
    // group's commit fail, each of its writes runs again alone. False (not run) as inDatabase.
    bool inGroupedWrite(const Block& block);
    // The same without waiting: the block returns its own success, and `committed` gets it
    // once the block's group is committed (false when the block failed or did not run). It is
    // called on the queue and must not hand the queue a block. A block handed over later,
    // grouped or not, runs after this write is committed. From inside a block of this queue
    // the write is refused and `committed` gets false at once.
    using WriteBlock = std::function<bool(KQDatabase& db)>;
    using Committed = std::function<void(bool ok)>;
    void inGroupedWriteThen(WriteBlock block, Committed committed);
    // Closes the file after the blocks already handed over; later blocks are not run.
    void close();
    // True while the calling thread runs a block of this queue.
    bool isInsideBlock() const { return queue_->isCurrent(); }

    KQDatabaseQueue(std::string path, std::unique_ptr<SQLite::Database> db);
    ~KQDatabaseQueue();

private:
    friend class KQDatabase;

    struct Prepared;
    struct TransparentHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    struct GroupedWrite {
        const Block* block = nullptr;
        bool done = false;
        bool ran = false;
        // A write handed over without waiting: owned by the group, reported when committed.
        WriteBlock owned;
        Committed committed;
        bool ok = false;
    };

    bool run(const Block& block);
    // Adds the write to the waiting ones; true when no drain is queued or running, and the
    // caller must start one.
    bool enqueueGroupedWrite(GroupedWrite* write);
    // On the queue: the grouped writes waiting, batch after batch, until none is left, or,
    // for a waiting caller draining on its own thread, until its own write is committed.
    void drainGroupedWrites(const GroupedWrite* caller);
    void runGroup(const std::vector<GroupedWrite*>& group);
    // The kept statement for the text, prepared now when it is not kept yet; a fresh one when
    // the kept one is in use (a row block running the same text). nullptr when preparing
    // fails (logged).
    std::shared_ptr<Prepared> prepared(std::string_view sql);
    void finalizeAll();
    bool execute(std::string_view sql, const std::vector<DXSQLValue>& args, const KQDatabase::Row* row);
    // Logs the failure with its code and message and keeps it as the last error.
    void failed(int code, const std::string& message, std::string_view sql);

    const std::string path_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    // Touched only on the queue.
    std::unique_ptr<SQLite::Database> db_;
    std::list<std::string> recentlyUsed_;  // front: the last used text
    std::unordered_map<std::string, std::shared_ptr<Prepared>, TransparentHash, std::equal_to<>> statements_;
    int lastErrorCode_ = 0;
    std::string lastErrorMessage_;
    KQDatabase handle_{*this};
    // Grouped writes waiting for the queue, and whether a drain is queued or running.
    std::mutex groupMutex_;
    std::condition_variable groupDone_;
    std::vector<GroupedWrite*> groupPending_;
    bool groupDraining_ = false;
};
