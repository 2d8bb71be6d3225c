// The account database: files, opening and closing, the schema and its upgrade steps.
#include "Utility/database/DXDBManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "Utility/Category/NSFileManager+KQCategory.h"
#include "Utility/database/KQDatabaseQueue.h"
#include "Utility/utils/KQLog.h"
#include "platform/foundation/Home.h"

namespace fs = std::filesystem;

namespace {

// Atomic because it is read and set without stateLock_. An opening reads it once, when it builds
// its queue, so a later change does not touch the database that is already open.
std::atomic<bool> gUsesWAL{true};

// The account becomes one file name: it must be a single, ordinary path component.
bool isSafeFileName(const std::string& name) {
    // The caller appends ".db" and puts the name straight behind the database directory, so a name
    // with a separator would land elsewhere. The backslash is refused on top of the shared path
    // check.
    return KQModelJSON::isSafePathComponent(name) && name.find('\\') == std::string::npos;
}

}  // namespace

std::shared_ptr<DXDBManager> DXDBManager::sharedInstance() {
    // Never destroyed: queued work may still use it at exit.
    static auto& shared = *new std::shared_ptr<DXDBManager>([] {
        // This runs inside the initialiser of the static, so neither the constructor nor
        // setDatabase may call sharedInstance(): entering the initialisation again on the same
        // thread is undefined behaviour. That is why the constructor calls its own
        // sdkSettingPlistPath() directly.
        auto manager = std::make_shared<DXDBManager>();
        KQMessage::setDatabase(manager);
        return manager;
    }());
    return shared;
}

// The result is dropped on purpose of the call alone: it makes the directory and the settings
// file. A failure here is not final, since later path lookups go through the same steps again.
DXDBManager::DXDBManager() { sdkSettingPlistPath(); }

DXDBManager::~DXDBManager() = default;

void DXDBManager::setUsesWriteAheadLog(bool wal) { gUsesWAL = wal; }
bool DXDBManager::usesWriteAheadLog() { return gUsesWAL; }

// ---- files -------------------------------------------------------------------------------

std::optional<std::string> DXDBManager::dbDirectoryPath() {
    const std::string dir = DirectoryUtils::databaseDirectory();
    std::error_code ec;
    // symlink_status does not follow a link, so a link at this path counts as present even when
    // its target is missing. An existing directory returns here, so the move from the old place
    // below happens only in the call that creates the new directory.
    if (fs::exists(fs::symlink_status(dir, ec))) return dir;
    // create_directory makes just the last path component, so the parent must already exist.
    if (!fs::create_directory(dir, ec) || ec) return std::nullopt;
    kqAddSkipBackupAttributeToItemAtPath(dir);
    const std::string old = platform::Home::documentsPath() + "/tessavoDB";
    if (fs::is_directory(old, ec)) {
        fs::directory_iterator it(old, ec);
        if (!ec) {
            for (const auto& entry : it) {
                const std::string name = entry.path().filename().string();
                // Each entry has its own error code: one that cannot be moved stays in the old
                // directory and the loop goes on with the next.
                std::error_code moveError;
                fs::rename(old + "/" + name, dir + "/" + name, moveError);
            }
        }
    }
    return dir;
}

std::optional<std::string> DXDBManager::sdkSettingPlistPath() {
    auto dir = dbDirectoryPath();
    if (!dir || dir->empty()) return std::nullopt;
    const std::string path = *dir + "/" + kSettingsFileName;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) {
        // It will hold the password and token: owner only.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // EEXIST means another thread or process made the file between the check and the open.
        // That is as good as having made it, so the path is still returned.
        if (fd < 0 && errno != EEXIST) return std::nullopt;
        if (fd >= 0) ::close(fd);
    }
    return path;
}

std::optional<std::string> DXDBManager::dbPath() const {
    platform::MutexLock lock(stateLock_);
    if (!databaseQueue_) return std::nullopt;
    return databaseQueue_->path();
}

std::optional<std::string> DXDBManager::loginAccount() const {
    platform::MutexLock lock(stateLock_);
    return loginAccount_;
}

std::shared_ptr<KQDatabaseQueue> DXDBManager::databaseQueue() const {
    platform::MutexLock lock(stateLock_);
    // The caller gets its own shared_ptr, so the queue object outlives a close on another thread,
    // and blocks run on it without stateLock_ held. A block may therefore call methods that take
    // this lock.
    return databaseQueue_;
}

// ---- opening and closing -----------------------------------------------------------------

std::shared_ptr<KQError> DXDBManager::openTessavoDatabaseWithAccount(const std::optional<std::string>& account) {
    auto manager = sharedInstance();
    if (!account || account->empty()) {
        auto error = KQError::errorWithCodeAndKey(KQErrorInvalidUsernameNULL, "KQErrorInvalidUsernameNULL");
        KQLog("open database -- error::%s", error->description().c_str());
        return error;
    }
    auto dir = manager->dbDirectoryPath();
    // "Alice" and "alice" both open alice.db, and loginAccount_ keeps the lower-case form.
    const std::string lower = KQModelJSON::lowercased(*account);
    // Checked before anything is closed, so a refused account leaves the database that is open now
    // untouched.
    if (!dir || dir->empty() || !isSafeFileName(lower)) {
        auto error = KQError::errorWithCodeAndKey(KQErrorOpenDatabaseFailed, "error.OpenDatabaseFailed");
        KQLog("open database ---%s error::%s", account->c_str(), error->description().c_str());
        return error;
    }
    const std::string path = *dir + "/" + lower + ".db";

    // Opening the account that is already open keeps its queue and skips the schema steps. Another
    // path closes the old database first, which keeps to one open database at a time.
    if (auto open = manager->databaseQueue()) {
        if (open->path() == path) {
            {
                platform::MutexLock lock(manager->stateLock_);
                manager->loginAccount_ = lower;
            }
            KQLog("database opened --- %s", lower.c_str());
            return nullptr;
        }
        manager->_closeTessavoDatabase();
    }

    // The file is opened before stateLock_ is taken, so threads asking for the account or the
    // queue do not wait for disk work.
    auto queue = KQDatabaseQueue::databaseQueueWithPath(path, gUsesWAL);
    {
        // Both fields change under one lock, so no reader sees the new account paired with the old
        // queue.
        platform::MutexLock lock(manager->stateLock_);
        manager->loginAccount_ = lower;
        manager->databaseQueue_ = queue;
    }
    if (!queue) {
        auto error = KQError::errorWithCodeAndKey(KQErrorOpenDatabaseFailed, "error.OpenDatabaseFailed");
        // The account name was already stored above. Without this call hasOpenAccount() would
        // answer true with no queue behind it.
        manager->_closeTessavoDatabase();
        KQLog("open database ---%s error::%s", lower.c_str(), error->description().c_str());
        return error;
    }
    // Has to come after databaseQueue_ is set: the schema steps reach the file through
    // inDatabase(), which takes the queue from that field.
    manager->createTables();
    return nullptr;
}

void DXDBManager::closeTessavoDatabase() { sharedInstance()->_closeTessavoDatabase(); }

void DXDBManager::_closeTessavoDatabase() {
    std::shared_ptr<KQDatabaseQueue> queue;
    {
        platform::MutexLock lock(stateLock_);
        // The queue is moved out under the lock and closed after it is released, so a slow close
        // does not block the state accessors. Of two threads closing at once, just one gets the
        // queue; the other finds null and does nothing.
        queue = std::move(databaseQueue_);
        databaseQueue_.reset();
        loginAccount_.reset();
    }
    if (queue) queue->close();
}

bool DXDBManager::isLoginAccount(const std::string& account) const {
    platform::MutexLock lock(stateLock_);
    // An exact comparison with the lower-cased name: after opening "Alice", the argument "alice"
    // matches and "Alice" does not.
    return loginAccount_ && !account.empty() && *loginAccount_ == account;
}

bool DXDBManager::hasOpenAccount() const {
    platform::MutexLock lock(stateLock_);
    return loginAccount_ && !loginAccount_->empty();
}

bool DXDBManager::inDatabase(const std::function<void(KQDatabase&)>& block) {
    auto queue = databaseQueue();
    // The result tells whether the block was run, not whether its statements succeeded. A caller
    // that needs that records it inside the block, as executeUpdate() does.
    return queue && queue->inDatabase(block);
}

bool DXDBManager::inTransaction(const std::function<void(KQDatabase&)>& block) {
    auto queue = databaseQueue();
    // The block is not given the queue's bool argument, so it has no way to set it.
    return queue && queue->inTransaction([&](KQDatabase& db, bool&) { block(db); });
}

bool DXDBManager::executeUpdate(std::string_view sql, const std::vector<DXSQLValue>& args) {
    // Starts as false so that a block that never runs, with no database open or in a nested call,
    // reports failure.
    bool ok = false;
    inDatabase([&](KQDatabase& db) { ok = db.executeUpdate(sql, args); });
    return ok;
}

bool DXDBManager::inGroupedWrite(const std::function<void(KQDatabase&)>& block) {
    auto queue = databaseQueue();
    return queue && queue->inGroupedWrite(block);
}

bool DXDBManager::executeGroupedUpdate(std::string_view sql, const std::vector<DXSQLValue>& args) {
    // The block writes to this local by reference, which is valid only because inGroupedWrite()
    // waits for the block. The variant below does not wait and so must own what it uses.
    bool ok = false;
    inGroupedWrite([&](KQDatabase& db) { ok = db.executeUpdate(sql, args); });
    return ok;
}

void DXDBManager::executeGroupedUpdateThen(std::string sql, std::vector<DXSQLValue> args,
                                           std::function<void(bool ok)> done) {
    auto queue = databaseQueue();
    if (!queue) {
        // Here the callback runs on the calling thread before this method returns, not on the
        // database's queue, so a caller must not hold a lock that the callback takes.
        if (done) done(false);
        return;
    }
    // The statement and its values are moved into the closure because it can run after this method
    // has returned.
    queue->inGroupedWriteThen(
        [sql = std::move(sql), args = std::move(args)](KQDatabase& db) { return db.executeUpdate(sql, args); },
        std::move(done));
}

// ---- schema ------------------------------------------------------------------------------

std::uint64_t DXDBManager::dbVersion() {
    // Zero is returned both for a file whose version was never set and when no database is open.
    std::uint64_t version = 0;
    inDatabase([&](KQDatabase& db) {
        db.executeQuery("PRAGMA user_version", {}, [&](const KQResultSet& rs) {
            version = static_cast<std::uint64_t>(rs.longLongForColumn("user_version"));
            return false;
        });
    });
    return version;
}

// A pragma takes no bound value: one literal statement for each version this code knows.
void DXDBManager::setDbVersion(std::int64_t version) {
    static constexpr const char* kSetVersion[] = {"PRAGMA user_version = 0", "PRAGMA user_version = 1"};
    // Raising kCurrentDbVersion to 2 requires three entries here; with two the build stops until
    // the new statement is added.
    static_assert(std::size(kSetVersion) == kCurrentDbVersion + 1);
    // The version is used as an array index below, so this range check also keeps the access in
    // bounds: 0 and 1 pass, -1 and 2 are refused.
    if (version < 0 || version > kCurrentDbVersion) {
        KQLog("refused database version %lld", static_cast<long long>(version));
        return;
    }
    executeUpdate(kSetVersion[version]);
}

void DXDBManager::createMessageTableForDB(KQDatabase* db) {
    if (!db) return;
    // IF NOT EXISTS leaves a table that is already there exactly as it is. A column added to this
    // text reaches new files only; existing files need a step in performMigrationIfNecessary() as
    // well.
    db->executeUpdate(
        "CREATE TABLE IF NOT EXISTS 'MessageV1' ('messageId' VARCHAR NOT NULL UNIQUE, 'conversationChatter' VARCHAR, "
        "'mfrom' VARCHAR, 'mto' VARCHAR, 'isGroup' INTEGER, 'groupSenderName' VARCHAR, 'requireBeforeSend' INTEGER, "
        "'requireOnServer' INTEGER, 'deliveryState' INTEGER, 'messageBodies' VARCHAR, 'ext' VARCHAR, "
        "'mtimestamp' LONG LONG, 'isRead' INTEGER, 'isReadAcked' INTEGER, 'isDeliveredAcked' INTEGER, "
        "'isAnonymous' INTEGER)");
    db->executeUpdate(
        "CREATE INDEX IF NOT EXISTS MessageV1_index ON MessageV1 (messageId,conversationChatter,mtimestamp)");
    // A chatter's page before a time, its newest message and its counts read this index (in
    // (time, row) order, so no sort); files made before it gain it at their next opening.
    db->executeUpdate(
        "CREATE INDEX IF NOT EXISTS MessageV1_chatter_time ON MessageV1 (conversationChatter,mtimestamp)");
}

void DXDBManager::createConversationTableForDB(KQDatabase* db) {
    if (!db) return;
    // The spelling 'extention' is the real column name. The upgrade step looks for the same
    // spelling, so the two must change together.
    db->executeUpdate(
        "CREATE TABLE IF NOT EXISTS 'Conversation' ('chatter' VARCHAR PRIMARY KEY NOT NULL UNIQUE, "
        "'isGroupConversation' INTEGER,'enableUnreadMessagesCountEvent' BOOL, 'extention' VARCHAR)");
}

void DXDBManager::createGroupTableForDB(KQDatabase* db) {
    if (!db) return;
    // GROUP is an SQL keyword, so the table name has to stay quoted in statements that use it.
    db->executeUpdate(
        "CREATE TABLE IF NOT EXISTS 'Group' ('groupId' VARCHAR PRIMARY KEY NOT NULL UNIQUE, 'groupSubject' VARCHAR, "
        "'groupDescription' VARCHAR, 'groupStyle' INTEGER, 'maxUsersCount' INTEGER, 'owner' VARCHAR, "
        "'admins' VARCHAR, 'members' VARCHAR, 'outcasts' VARCHAR, 'occupantsMap' VARCHAR)");
}

void DXDBManager::createChatroomTableForDB(KQDatabase* db) {
    if (!db) return;
    db->executeUpdate(
        "CREATE TABLE IF NOT EXISTS 'Chatroom' ('chatroomId' VARCHAR PRIMARY KEY NOT NULL UNIQUE, "
        "'chatroomSubject' VARCHAR, 'chatroomDescription' VARCHAR, 'chatroomStyle' INTEGER, 'maxUsersCount' INTEGER, "
        "'owner' VARCHAR, 'admins' VARCHAR, 'members' VARCHAR, 'outcasts' VARCHAR, 'occupantsMap' VARCHAR)");
}

void DXDBManager::createReceiptTableForDB(KQDatabase* db) {
    if (!db) return;
    // receiptId is not unique, so one id can have several rows, for instance of different types.
    // 'from' and 'to' are keywords and need their quotes.
    db->executeUpdate(
        "CREATE TABLE IF NOT EXISTS 'Receipt' ('receiptId' VARCHAR NOT NULL, 'from' VARCHAR, 'to' VARCHAR, "
        "'timestamp' LONG LONG, 'isGroup' INTEGER, 'isAnonymous' INTEGER, 'type' INTEGER)");
}

void DXDBManager::createProfileTableForDB(KQDatabase* db) {
    if (!db) return;
    db->executeUpdate(
        "CREATE TABLE IF NOT EXISTS 'Profile' ('account' VARCHAR PRIMARY KEY NOT NULL UNIQUE, "
        "'ignoredGroupIds' VARCHAR, 'blackList' VARCHAR)");
}

void DXDBManager::createBuddyTableForDB(KQDatabase* db) {
    if (!db) return;
    db->executeUpdate(
        "CREATE TABLE IF NOT EXISTS 'Buddy' ('username' VARCHAR PRIMARY KEY NOT NULL UNIQUE, 'followState' INTEGER, "
        "'isPendingApproval' INTEGER)");
}

void DXDBManager::createRobotTableForDB(KQDatabase* db) {
    if (!db) return;
    db->executeUpdate(
        "CREATE TABLE IF NOT EXISTS 'Robot' ('username' VARCHAR PRIMARY KEY NOT NULL UNIQUE, 'nickname' VARCHAR, "
        "'activated' INTEGER)");
}

void DXDBManager::createTables() {
    // The tables must exist before the migration, which copies into MessageV1 and reads the
    // columns of Conversation. It is called after this block ends because it opens a transaction
    // of its own, and nested calls are refused.
    inDatabase([&](KQDatabase& db) {
        createConversationTableForDB(&db);
        createMessageTableForDB(&db);
        createGroupTableForDB(&db);
        createReceiptTableForDB(&db);
        createProfileTableForDB(&db);
        createBuddyTableForDB(&db);
        createChatroomTableForDB(&db);
        createRobotTableForDB(&db);
    });
    performMigrationIfNecessary();
}

// The old message rows are copied and their table dropped inside one transaction, so an
// interruption never leaves the rows in neither table.
void DXDBManager::performMigrationIfNecessary() {
    inTransaction([&](KQDatabase& db) {
        std::int64_t count = 0;
        // Gives 1 when a table named Message exists and 0 otherwise, so the old table is never
        // queried in a file without it.
        db.executeQuery("SELECT COUNT(*) AS count FROM sqlite_master WHERE type='table' and name = 'Message'", {},
                        [&](const KQResultSet& rs) {
                            count = rs.longLongForColumn("count");
                            return false;
                        });
        if (count != 0) {
            // The rows are gathered first, so the reading query has finished before the inserts
            // and the drop begin. All old messages are in memory at once during this step.
            MessageList oldMessages;
            db.executeQuery("SELECT * FROM 'Message'", {}, [&](const KQResultSet& rs) {
                if (auto m = messageFromResultSet(rs)) oldMessages.push_back(std::move(m));
                return true;
            });
            // Uses the form that takes the open db, since going through the queue again from
            // inside this transaction would be a nested call.
            for (const auto& m : oldMessages) _insertMessage(m, db);
            db.executeUpdate("DROP TABLE IF EXISTS 'Message'");
        }
        std::vector<std::string> columns;
        db.executeQuery("PRAGMA TABLE_INFO(Conversation)", {}, [&](const KQResultSet& rs) {
            columns.push_back(rs.stringForColumn("name"));
            return true;
        });
        // SQLite has no "add column if missing", and adding an existing one is an error, hence the
        // look at the column list. Rows from before the upgrade then read '' in this column.
        if (std::find(columns.begin(), columns.end(), "extention") == columns.end())
            db.executeUpdate("ALTER TABLE Conversation ADD extention VARCHAR DEFAULT ''");
    });
    // Stays outside the transaction because both calls use the queue themselves. The steps above
    // test the schema rather than this number, so they are checked at every new opening; a file at
    // 0 is simply marked 1.
    if (dbVersion() == 0) setDbVersion(kCurrentDbVersion);
}
