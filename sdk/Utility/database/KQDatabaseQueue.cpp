#include "Utility/database/KQDatabaseQueue.h"

#include <sys/stat.h>

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include "Utility/database/DXDBStatement.h"
#include "Utility/utils/KQLog.h"

std::shared_ptr<KQDatabaseQueue> KQDatabaseQueue::databaseQueueWithPath(const std::string& path, bool journalModeWAL) {
    std::unique_ptr<SQLite::Database> db;
    try {
        db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The account's messages are private to the app.
        ::chmod(path.c_str(), 0600);
        if (journalModeWAL) {
            db->tryExec("PRAGMA journal_mode=WAL");
            db->tryExec("PRAGMA synchronous=NORMAL");
        }
    } catch (const std::exception& e) {
        KQLog("cannot open database: %s", e.what());
        return nullptr;
    }
    return std::make_shared<KQDatabaseQueue>(path, std::move(db));
}

KQDatabaseQueue::KQDatabaseQueue(std::string path, std::unique_ptr<SQLite::Database> db)
    : path_(std::move(path)), queue_(platform::DispatchQueue::serial("tessavo.db." + path_)), db_(std::move(db)) {}

KQDatabaseQueue::~KQDatabaseQueue() {
    if (db_) DXDBStatement::forgetDatabase(*db_);
}

bool KQDatabaseQueue::run(const Block& block) {
    if (queue_->isCurrent()) {
        KQLog("refused a nested block on the database queue of %s", path_.c_str());
        return false;
    }
    bool ran = false;
    queue_->sync([&] {
        if (!db_) return;
        try {
            block(*db_);
        } catch (const std::exception& e) {
            KQLog("database block failed: %s", e.what());
        }
        ran = true;
    });
    return ran;
}

bool KQDatabaseQueue::inDatabase(const Block& block) { return run(block); }

bool KQDatabaseQueue::inTransaction(const TransactionBlock& block) {
    return run([&](SQLite::Database& db) {
        if (db.tryExec("BEGIN") != SQLITE_OK) {
            KQLog("cannot begin a transaction: %s", db.getErrorMsg());
            return;
        }
        bool rollback = false;
        try {
            block(db, rollback);
        } catch (const std::exception& e) {
            KQLog("transaction block failed: %s", e.what());
            rollback = true;
        }
        if (rollback) {
            db.tryExec("ROLLBACK");
        } else if (db.tryExec("COMMIT") != SQLITE_OK) {
            KQLog("cannot commit a transaction: %s", db.getErrorMsg());
            db.tryExec("ROLLBACK");
        }
    });
}

void KQDatabaseQueue::close() {
    if (queue_->isCurrent()) {
        KQLog("refused to close the database from inside its own block");
        return;
    }
    queue_->sync([&] {
        if (db_) DXDBStatement::forgetDatabase(*db_);
        db_.reset();
    });
}
