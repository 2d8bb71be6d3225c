#pragma once
// One open SQLite file and the serial queue every statement on it goes through. A block
// handed to the queue runs alone and the caller waits for it. The queue is not re-entrant:
// a block handed over from inside a block of the same queue is refused (logged, not run)
// instead of waiting for itself.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <SQLiteCpp/Database.h>

#include "platform/dispatch/DispatchQueue.h"

class KQDatabaseQueue {
public:
    using Block = std::function<void(SQLite::Database& db)>;
    // `rollback` starts false; a block that sets it undoes its transaction.
    using TransactionBlock = std::function<void(SQLite::Database& db, bool& rollback)>;

    // Opens (read-write, creating it when missing) the file; nullptr when it cannot be opened.
    // `journalModeWAL` puts the file in write-ahead-log mode with normal syncing.
    static std::shared_ptr<KQDatabaseQueue> databaseQueueWithPath(const std::string& path, bool journalModeWAL);

    const std::string& path() const { return path_; }

    // Runs the block on the queue and returns when it has run; false (not run) when the file
    // is closed or the call comes from inside a block of this queue.
    bool inDatabase(const Block& block);
    // The same inside BEGIN ... COMMIT (ROLLBACK when the block asks for it).
    bool inTransaction(const TransactionBlock& block);
    // Closes the file after the blocks already handed over; later blocks are not run.
    void close();
    // True while the calling thread runs a block of this queue.
    bool isInsideBlock() const { return queue_->isCurrent(); }

    KQDatabaseQueue(std::string path, std::unique_ptr<SQLite::Database> db);
    ~KQDatabaseQueue();

private:
    bool run(const Block& block);

    const std::string path_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::unique_ptr<SQLite::Database> db_;  // touched only on the queue
};
