#include "Utility/database/KQDatabaseQueue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include "Utility/utils/KQLog.h"

// The statement is SQLite's own, read without a wrapper: a page of rows reads every column
// of every row.
struct KQDatabaseQueue::Prepared {
    sqlite3_stmt* statement = nullptr;
    KQResultSet::Columns columns;
    std::list<std::string>::iterator position;  // in recentlyUsed_; unset for a one-off
    bool inUse = false;

    Prepared() = default;
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    ~Prepared() { sqlite3_finalize(statement); }
};

namespace {

// SQLITE_OK, or the code of the first value that could not be bound.
int bindAll(sqlite3_stmt* statement, const std::vector<DXSQLValue>& args) {
    int index = 1;
    for (const DXSQLValue& v : args) {
        int rc = SQLITE_OK;
        if (const auto* number = std::get_if<std::int64_t>(&v)) {
            rc = sqlite3_bind_int64(statement, index, *number);
        } else if (const auto* text = std::get_if<std::string>(&v)) {
            // The arguments outlive the statement's run.
            rc = sqlite3_bind_text(statement, index, text->data(), int(text->size()), SQLITE_STATIC);
        } else {
            rc = sqlite3_bind_null(statement, index);
        }
        if (rc != SQLITE_OK) return rc;
        ++index;
    }
    return SQLITE_OK;
}

}  // namespace

// ---- the handle blocks get -------------------------------------------------------------

bool KQDatabase::executeUpdate(std::string_view sql, const std::vector<DXSQLValue>& args) {
    return queue_.execute(sql, args, nullptr);
}

bool KQDatabase::executeQuery(std::string_view sql, const std::vector<DXSQLValue>& args, const Row& row) {
    return queue_.execute(sql, args, &row);
}

int KQDatabase::lastErrorCode() const { return queue_.lastErrorCode_; }

std::string KQDatabase::lastErrorMessage() const { return queue_.lastErrorMessage_; }

sqlite3* KQDatabase::handle() const { return queue_.db_->getHandle(); }

// ---- opening and closing ---------------------------------------------------------------

std::shared_ptr<KQDatabaseQueue> KQDatabaseQueue::databaseQueueWithPath(const std::string& path, bool journalModeWAL) {
    // The account's messages are private to the app: the file is made owner-only.
    if (const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
    std::unique_ptr<SQLite::Database> db;
    try {
        // Only the queue touches the connection, one block at a time: SQLite need not lock it
        // for every call.
        db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                                                          SQLite::OPEN_NOMUTEX);
    } catch (const SQLite::Exception& e) {
        KQLog("sqlite error %d: %s -- opening %s", e.getErrorCode(), e.what(), path.c_str());
        return nullptr;
    }
    ::chmod(path.c_str(), 0600);
    auto queue = std::make_shared<KQDatabaseQueue>(path, std::move(db));
    if (journalModeWAL) {
        queue->inDatabase([](KQDatabase& handle) {
            handle.executeUpdate("PRAGMA journal_mode=WAL");
            handle.executeUpdate("PRAGMA synchronous=NORMAL");
        });
    }
    return queue;
}

KQDatabaseQueue::KQDatabaseQueue(std::string path, std::unique_ptr<SQLite::Database> db)
    : path_(std::move(path)), queue_(platform::DispatchQueue::serial("tessavo.db." + path_)), db_(std::move(db)) {}

KQDatabaseQueue::~KQDatabaseQueue() {
    // No block can run any more: nobody else holds the queue.
    finalizeAll();
    db_.reset();
}

void KQDatabaseQueue::close() {
    if (queue_->isCurrent()) {
        KQLog("refused to close the database from inside its own block");
        return;
    }
    queue_->sync([&] {
        finalizeAll();
        db_.reset();
    });
}

void KQDatabaseQueue::finalizeAll() {
    statements_.clear();
    recentlyUsed_.clear();
}

// ---- blocks ----------------------------------------------------------------------------

bool KQDatabaseQueue::run(const Block& block) {
    if (queue_->isCurrent()) {
        KQLog("refused a nested block on the database queue of %s", path_.c_str());
        return false;
    }
    bool ran = false;
    queue_->sync([&] {
        if (!db_) return;
        try {
            block(handle_);
        } catch (const std::exception& e) {
            KQLog("database block failed: %s", e.what());
        }
        ran = true;
    });
    return ran;
}

bool KQDatabaseQueue::inDatabase(const Block& block) { return run(block); }

bool KQDatabaseQueue::inTransaction(const TransactionBlock& block) {
    bool committed = false;
    const bool ran = run([&](KQDatabase& db) {
        if (!db.executeUpdate("BEGIN")) return;
        bool rollback = false;
        try {
            block(db, rollback);
        } catch (const std::exception& e) {
            KQLog("transaction block failed: %s", e.what());
            rollback = true;
        }
        if (rollback || !db.executeUpdate("COMMIT"))
            db.executeUpdate("ROLLBACK");
        else
            committed = true;
    });
    return ran && committed;
}

// ---- statements ------------------------------------------------------------------------

std::shared_ptr<KQDatabaseQueue::Prepared> KQDatabaseQueue::prepared(std::string_view sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end() && !found->second->inUse) {
        recentlyUsed_.splice(recentlyUsed_.begin(), recentlyUsed_, found->second->position);
        return found->second;
    }
    auto fresh = std::make_shared<Prepared>();
    const bool kept = found == statements_.end();
    sqlite3* db = db_->getHandle();
    const int rc = sqlite3_prepare_v3(db, sql.data(), int(sql.size()), kept ? SQLITE_PREPARE_PERSISTENT : 0,
                                      &fresh->statement, nullptr);
    if (rc != SQLITE_OK) {
        failed(rc, sqlite3_errmsg(db), sql);
        return nullptr;
    }
    if (!fresh->statement) {  // only white space or a comment
        failed(SQLITE_MISUSE, "no statement in the text", sql);
        return nullptr;
    }
    if (!kept) return fresh;  // the kept one is busy: a one-off
    recentlyUsed_.emplace_front(sql);
    fresh->position = recentlyUsed_.begin();
    statements_.emplace(recentlyUsed_.front(), fresh);
    while (statements_.size() > kCachedStatements) {
        statements_.erase(statements_.find(recentlyUsed_.back()));
        recentlyUsed_.pop_back();
    }
    return fresh;
}

bool KQDatabaseQueue::execute(std::string_view sql, const std::vector<DXSQLValue>& args, const KQDatabase::Row* row) {
    auto kept = prepared(sql);
    if (!kept) return false;
    sqlite3_stmt* statement = kept->statement;
    sqlite3* db = db_->getHandle();
    kept->inUse = true;
    bool ok = true;
    if (const int rc = bindAll(statement, args); rc != SQLITE_OK) {
        failed(rc, sqlite3_errmsg(db), sql);
        ok = false;
    } else if (row) {
        KQResultSet rs(statement, kept->columns);
        try {
            while (rs.next()) {
                if (!(*row)(rs)) break;
            }
        } catch (const std::exception& e) {
            failed(-1, e.what(), sql);
            ok = false;
        }
        if (rs.errorCode() != 0) {
            failed(rs.errorCode(), rs.errorMessage(), sql);
            ok = false;
        }
    } else if (const int rc = sqlite3_step(statement); rc != SQLITE_ROW && rc != SQLITE_DONE) {
        failed(rc, sqlite3_errmsg(db), sql);
        ok = false;
    }
    sqlite3_reset(statement);  // gives the step's error again after a failure: already logged
    sqlite3_clear_bindings(statement);
    kept->inUse = false;
    return ok;
}

void KQDatabaseQueue::failed(int code, const std::string& message, std::string_view sql) {
    // The text holds no values: they are all bound.
    KQLog("sqlite error %d: %s -- %.*s", code, message.c_str(), int(sql.size()), sql.data());
    lastErrorCode_ = code;
    lastErrorMessage_ = message;
}
