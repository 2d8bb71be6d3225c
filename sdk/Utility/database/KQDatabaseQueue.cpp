#include "Utility/database/KQDatabaseQueue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "Utility/utils/KQLog.h"

struct KQDatabaseQueue::Prepared {
    std::unique_ptr<SQLite::Statement> statement;
    std::list<std::string>::iterator position;  // in recentlyUsed_; unset for a one-off
    bool inUse = false;
};

namespace {

void bindAll(SQLite::Statement& statement, const std::vector<DXSQLValue>& args) {
    int index = 1;
    for (const DXSQLValue& v : args) {
        if (const auto* number = std::get_if<std::int64_t>(&v)) {
            statement.bind(index, *number);
        } else if (const auto* text = std::get_if<std::string>(&v)) {
            statement.bindNoCopy(index, *text);  // the arguments outlive the statement's run
        } else {
            statement.bind(index);
        }
        ++index;
    }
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
        // Only the queue's blocks use the connection, one at a time: SQLite's own lock on each
        // call (every column read of every row) guards nothing more.
        db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX);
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

bool KQDatabaseQueue::inGroupedWrite(const Block& block) {
    if (queue_->isCurrent()) {
        KQLog("refused a nested block on the database queue of %s", path_.c_str());
        return false;
    }
    GroupedWrite write;
    write.block = &block;
    // With no drain under way this caller drains, on its own thread once the queue is free:
    // a lone write costs no hand-over to a worker and back.
    if (enqueueGroupedWrite(&write)) queue_->sync([&] { drainGroupedWrites(&write); });
    std::unique_lock lock(groupMutex_);
    groupDone_.wait(lock, [&] { return write.done; });
    return write.ran;
}

void KQDatabaseQueue::inGroupedWriteThen(WriteBlock block, Committed committed) {
    if (queue_->isCurrent()) {
        KQLog("refused a nested block on the database queue of %s", path_.c_str());
        if (committed) committed(false);
        return;
    }
    auto* write = new GroupedWrite;
    write->owned = std::move(block);
    write->committed = std::move(committed);
    // The drain holds the queue: writes handed over without waiting have no caller that does.
    if (enqueueGroupedWrite(write)) queue_->async([self = shared_from_this()] { self->drainGroupedWrites(nullptr); });
}

bool KQDatabaseQueue::enqueueGroupedWrite(GroupedWrite* write) {
    std::lock_guard lock(groupMutex_);
    groupPending_.push_back(write);
    if (groupDraining_) return false;
    groupDraining_ = true;
    return true;
}

void KQDatabaseQueue::drainGroupedWrites(const GroupedWrite* caller) {
    std::vector<GroupedWrite*> group;
    {
        std::lock_guard lock(groupMutex_);
        group.swap(groupPending_);
    }
    for (;;) {
        runGroup(group);
        // Reported before the waiting callers wake: each write's completion in handed-over order.
        for (GroupedWrite*& write : group) {
            if (!write->owned) continue;
            if (write->committed) write->committed(write->ran && write->ok);
            delete write;
            write = nullptr;
        }
        std::lock_guard lock(groupMutex_);
        for (GroupedWrite* write : group)
            if (write) write->done = true;
        group.clear();
        group.swap(groupPending_);
        if (group.empty()) groupDraining_ = false;
        groupDone_.notify_all();
        if (group.empty()) return;
        // A caller draining on its own thread goes back once its write is in: the writes
        // handed over since go on in a drain of the queue's own.
        if (caller && caller->done) {
            groupPending_.swap(group);
            queue_->async([self = shared_from_this()] { self->drainGroupedWrites(nullptr); });
            return;
        }
    }
}

void KQDatabaseQueue::runGroup(const std::vector<GroupedWrite*>& group) {
    auto runOne = [this](GroupedWrite& write) {
        try {
            if (write.owned)
                write.ok = write.owned(handle_);
            else
                (*write.block)(handle_);
        } catch (const std::exception& e) {
            KQLog("database block failed: %s", e.what());
            write.ok = false;
        }
        write.ran = true;
    };
    if (!db_) return;
    if (group.size() == 1) return runOne(*group.front());
    // Without a transaction of their own (BEGIN refused), the writes have run on their own.
    const bool began = execute("BEGIN", {}, nullptr);
    for (GroupedWrite* write : group) runOne(*write);
    if (!began || execute("COMMIT", {}, nullptr)) return;
    execute("ROLLBACK", {}, nullptr);
    KQLog("a group of %zu writes was not committed: each runs again alone", group.size());
    for (GroupedWrite* write : group) runOne(*write);
}

// ---- statements ------------------------------------------------------------------------

std::shared_ptr<KQDatabaseQueue::Prepared> KQDatabaseQueue::prepared(std::string_view sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end() && !found->second->inUse) {
        recentlyUsed_.splice(recentlyUsed_.begin(), recentlyUsed_, found->second->position);
        return found->second;
    }
    auto fresh = std::make_shared<Prepared>();
    try {
        fresh->statement = std::make_unique<SQLite::Statement>(*db_, std::string(sql));
    } catch (const SQLite::Exception& e) {
        failed(e.getErrorCode(), e.what(), sql);
        return nullptr;
    }
    if (found != statements_.end()) return fresh;  // the kept one is busy: a one-off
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
    SQLite::Statement& statement = *kept->statement;
    kept->inUse = true;
    bool ok = true;
    try {
        bindAll(statement, args);
        if (row) {
            KQResultSet rs(statement);
            while (rs.next()) {
                if (!(*row)(rs)) break;
            }
            if (rs.errorCode() != 0) {
                failed(rs.errorCode(), rs.errorMessage(), sql);
                ok = false;
            }
        } else {
            statement.executeStep();
        }
    } catch (const SQLite::Exception& e) {
        failed(e.getErrorCode(), e.what(), sql);
        ok = false;
    } catch (const std::exception& e) {
        failed(-1, e.what(), sql);
        ok = false;
    }
    statement.tryReset();  // gives the step's error again after a failure: already logged
    try {
        statement.clearBindings();
    } catch (const SQLite::Exception& e) {
        failed(e.getErrorCode(), e.what(), sql);
    }
    kept->inUse = false;
    return ok;
}

void KQDatabaseQueue::failed(int code, const std::string& message, std::string_view sql) {
    // The text holds no values: they are all bound.
    KQLog("sqlite error %d: %s -- %.*s", code, message.c_str(), int(sql.size()), sql.data());
    lastErrorCode_ = code;
    lastErrorMessage_ = message;
}
