// The account database: files, opening and closing, the schema and its upgrade steps.
#include "Utility/database/DXDBManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

#include <SQLiteCpp/Database.h>

#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "Utility/Category/NSFileManager+KQCategory.h"
#include "Utility/database/DXDBStatement.h"
#include "Utility/database/KQDatabaseQueue.h"
#include "Utility/utils/KQLog.h"
#include "platform/foundation/Home.h"

namespace fs = std::filesystem;

namespace {

std::atomic<bool> gUsesWAL{true};

// The account becomes one file name: it must be a single, ordinary path component.
bool isSafeFileName(const std::string& name) {
    return KQModelJSON::isSafePathComponent(name) && name.find('\\') == std::string::npos;
}

}  // namespace

std::string DXDBManager::format(const std::string& pattern, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(pattern.size() + 16 * args.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '@') {
            if (next < args.size()) out += args[next++];
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

std::shared_ptr<DXDBManager> DXDBManager::sharedInstance() {
    // Never destroyed: queued work may still use it at exit.
    static auto& shared = *new std::shared_ptr<DXDBManager>([] {
        auto manager = std::make_shared<DXDBManager>();
        KQMessage::setDatabase(manager);
        return manager;
    }());
    return shared;
}

DXDBManager::DXDBManager() { sdkSettingPlistPath(); }

DXDBManager::~DXDBManager() = default;

void DXDBManager::setUsesWriteAheadLog(bool wal) { gUsesWAL = wal; }
bool DXDBManager::usesWriteAheadLog() { return gUsesWAL; }

// ---- files -------------------------------------------------------------------------------

std::optional<std::string> DXDBManager::dbDirectoryPath() {
    const std::string dir = platform::Home::libraryPath() + "/tessavoDB";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir, ec))) return dir;
    if (!fs::create_directory(dir, ec) || ec) return std::nullopt;
    kqAddSkipBackupAttributeToItemAtPath(dir);
    const std::string old = platform::Home::documentsPath() + "/tessavoDB";
    if (fs::is_directory(old, ec)) {
        fs::directory_iterator it(old, ec);
        if (!ec) {
            for (const auto& entry : it) {
                const std::string name = entry.path().filename().string();
                std::error_code moveError;
                fs::rename(format("%@/%@", {old, name}), format("%@/%@", {dir, name}), moveError);
            }
        }
    }
    return dir;
}

std::optional<std::string> DXDBManager::sdkSettingPlistPath() {
    auto dir = dbDirectoryPath();
    if (!dir || dir->empty()) return std::nullopt;
    const std::string path = format("%@/%@", {*dir, kSettingsFileName});
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) {
        // It will hold the password and token: owner only.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return std::nullopt;
        if (fd >= 0) ::close(fd);
    }
    return path;
}

std::optional<std::string> DXDBManager::dbPath() const {
    std::lock_guard lock(stateLock_);
    if (!databaseQueue_) return std::nullopt;
    return databaseQueue_->path();
}

std::optional<std::string> DXDBManager::loginAccount() const {
    std::lock_guard lock(stateLock_);
    return loginAccount_;
}

std::shared_ptr<KQDatabaseQueue> DXDBManager::databaseQueue() const {
    std::lock_guard lock(stateLock_);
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
    const std::string lower = KQModelJSON::lowercased(*account);
    if (!dir || dir->empty() || !isSafeFileName(lower)) {
        auto error = KQError::errorWithCodeAndKey(KQErrorOpenDatabaseFailed, "error.OpenDatabaseFailed");
        KQLog("open database ---%s error::%s", account->c_str(), error->description().c_str());
        return error;
    }
    const std::string path = format("%@/%@.db", {*dir, lower});

    if (auto open = manager->databaseQueue()) {
        if (open->path() == path) {
            {
                std::lock_guard lock(manager->stateLock_);
                manager->loginAccount_ = lower;
            }
            KQLog("database opened --- %s", lower.c_str());
            return nullptr;
        }
        manager->_closeTessavoDatabase();
    }

    auto queue = KQDatabaseQueue::databaseQueueWithPath(path, gUsesWAL);
    {
        std::lock_guard lock(manager->stateLock_);
        manager->loginAccount_ = lower;
        manager->databaseQueue_ = queue;
    }
    if (!queue) {
        auto error = KQError::errorWithCodeAndKey(KQErrorOpenDatabaseFailed, "error.OpenDatabaseFailed");
        manager->_closeTessavoDatabase();
        KQLog("open database ---%s error::%s", lower.c_str(), error->description().c_str());
        return error;
    }
    manager->createTables();
    return nullptr;
}

void DXDBManager::closeTessavoDatabase() { sharedInstance()->_closeTessavoDatabase(); }

void DXDBManager::_closeTessavoDatabase() {
    std::shared_ptr<KQDatabaseQueue> queue;
    {
        std::lock_guard lock(stateLock_);
        queue = std::move(databaseQueue_);
        databaseQueue_.reset();
        loginAccount_.reset();
    }
    if (queue) queue->close();
}

bool DXDBManager::isLoginAccount(const std::string& account) const {
    std::lock_guard lock(stateLock_);
    return loginAccount_ && !account.empty() && *loginAccount_ == account;
}

bool DXDBManager::hasOpenAccount() const {
    std::lock_guard lock(stateLock_);
    return loginAccount_ && !loginAccount_->empty();
}

bool DXDBManager::inDatabase(const std::function<void(SQLite::Database&)>& block) {
    auto queue = databaseQueue();
    return queue && queue->inDatabase(block);
}

bool DXDBManager::inTransaction(const std::function<void(SQLite::Database&)>& block) {
    auto queue = databaseQueue();
    return queue && queue->inTransaction([&](SQLite::Database& db, bool&) { block(db); });
}

// ---- schema ------------------------------------------------------------------------------

std::uint64_t DXDBManager::dbVersion() {
    std::uint64_t version = 0;
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeQuery(db, "PRAGMA user_version", {}, [&](const KQResultSet& rs) {
            version = static_cast<std::uint64_t>(rs.longLongForColumn("user_version"));
            return false;
        });
    });
    return version;
}

void DXDBManager::setDbVersion(std::int64_t version) {
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeUpdate(db, "PRAGMA user_version = '" + std::to_string(version) + "'");
    });
}

void DXDBManager::createMessageTableForDB(SQLite::Database* db) {
    if (!db) return;
    const std::string t = kMessageTable;
    DXDBStatement::executeUpdate(
        *db, format("CREATE TABLE IF NOT EXISTS '%@' ('%@' VARCHAR NOT NULL UNIQUE, '%@' VARCHAR, '%@' VARCHAR, "
                    "'%@' VARCHAR, '%@' INTEGER, '%@' VARCHAR, '%@' INTEGER, '%@' INTEGER, '%@' INTEGER, "
                    "'%@' VARCHAR, '%@' VARCHAR, '%@' LONG LONG, '%@' INTEGER, '%@' INTEGER, '%@' INTEGER, "
                    "'%@' INTEGER)",
                    {t, "messageId", "conversationChatter", "mfrom", "mto", "isGroup", "groupSenderName",
                     "requireBeforeSend", "requireOnServer", "deliveryState", "messageBodies", "ext", "mtimestamp",
                     "isRead", "isReadAcked", "isDeliveredAcked", "isAnonymous"}));
    DXDBStatement::executeUpdate(*db, format("CREATE INDEX IF NOT EXISTS %@_index ON %@ (%@,%@,%@)",
                                             {t, t, "messageId", "conversationChatter", "mtimestamp"}));
}

void DXDBManager::createConversationTableForDB(SQLite::Database* db) {
    if (!db) return;
    DXDBStatement::executeUpdate(
        *db, format("CREATE TABLE IF NOT EXISTS '%@' ('%@' VARCHAR PRIMARY KEY NOT NULL UNIQUE, '%@' INTEGER,"
                    "'%@' BOOL, '%@' VARCHAR)",
                    {kConversationTable, "chatter", "isGroupConversation", "enableUnreadMessagesCountEvent",
                     "extention"}));
}

namespace {
const char* kGroupStatement =
    "CREATE TABLE IF NOT EXISTS '%@' ('%@' VARCHAR PRIMARY KEY NOT NULL UNIQUE, '%@' VARCHAR, '%@' VARCHAR, "
    "'%@' INTEGER, '%@' INTEGER, '%@' VARCHAR, '%@' VARCHAR, '%@' VARCHAR, '%@' VARCHAR, '%@' VARCHAR)";
}

void DXDBManager::createGroupTableForDB(SQLite::Database* db) {
    if (!db) return;
    DXDBStatement::executeUpdate(
        *db, format(kGroupStatement, {kGroupTable, "groupId", "groupSubject", "groupDescription", "groupStyle",
                                      "maxUsersCount", "owner", "admins", "members", "outcasts", "occupantsMap"}));
}

void DXDBManager::createChatroomTableForDB(SQLite::Database* db) {
    if (!db) return;
    DXDBStatement::executeUpdate(
        *db, format(kGroupStatement, {kChatroomTable, "chatroomId", "chatroomSubject", "chatroomDescription",
                                      "chatroomStyle", "maxUsersCount", "owner", "admins", "members", "outcasts",
                                      "occupantsMap"}));
}

void DXDBManager::createReceiptTableForDB(SQLite::Database* db) {
    if (!db) return;
    DXDBStatement::executeUpdate(
        *db, format("CREATE TABLE IF NOT EXISTS '%@' ('%@' VARCHAR NOT NULL, '%@' VARCHAR, '%@' VARCHAR, "
                    "'%@' LONG LONG, '%@' INTEGER, '%@' INTEGER, '%@' INTEGER)",
                    {kReceiptTable, "receiptId", "from", "to", "timestamp", "isGroup", "isAnonymous", "type"}));
}

void DXDBManager::createProfileTableForDB(SQLite::Database* db) {
    if (!db) return;
    DXDBStatement::executeUpdate(
        *db, format("CREATE TABLE IF NOT EXISTS '%@' ('%@' VARCHAR PRIMARY KEY NOT NULL UNIQUE, '%@' VARCHAR, "
                    "'%@' VARCHAR)",
                    {kProfileTable, "account", "ignoredGroupIds", "blackList"}));
}

void DXDBManager::createBuddyTableForDB(SQLite::Database* db) {
    if (!db) return;
    DXDBStatement::executeUpdate(
        *db, format("CREATE TABLE IF NOT EXISTS '%@' ('%@' VARCHAR PRIMARY KEY NOT NULL UNIQUE, '%@' INTEGER, "
                    "'%@' INTEGER)",
                    {kBuddyTable, "username", "followState", "isPendingApproval"}));
}

void DXDBManager::createRobotTableForDB(SQLite::Database* db) {
    if (!db) return;
    DXDBStatement::executeUpdate(
        *db, format("CREATE TABLE IF NOT EXISTS '%@' ('%@' VARCHAR PRIMARY KEY NOT NULL UNIQUE, '%@' VARCHAR, "
                    "'%@' INTEGER)",
                    {kRobotTable, "username", "nickname", "activated"}));
}

void DXDBManager::createTables() {
    inDatabase([&](SQLite::Database& db) {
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
    inTransaction([&](SQLite::Database& db) {
        std::int64_t count = 0;
        DXDBStatement::executeQuery(
            db,
            format("SELECT COUNT(*) AS count FROM sqlite_master WHERE type='table' and name = '%@'", {kOldMessageTable}),
            {}, [&](const KQResultSet& rs) {
                count = rs.longLongForColumn("count");
                return false;
            });
        if (count != 0) {
            MessageList oldMessages;
            DXDBStatement::executeQuery(db, format("SELECT * FROM '%@'", {kOldMessageTable}), {},
                                        [&](const KQResultSet& rs) {
                                            if (auto m = messageFromResultSet(rs)) oldMessages.push_back(std::move(m));
                                            return true;
                                        });
            for (const auto& m : oldMessages) _insertMessage(m, db);
            DXDBStatement::executeUpdate(db, format("DROP TABLE IF EXISTS '%@'", {kOldMessageTable}));
        }
        std::vector<std::string> columns;
        DXDBStatement::executeQuery(db, format("PRAGMA TABLE_INFO(%@)", {kConversationTable}), {},
                                    [&](const KQResultSet& rs) {
                                        columns.push_back(rs.stringForColumn("name"));
                                        return true;
                                    });
        if (std::find(columns.begin(), columns.end(), "extention") == columns.end()) {
            DXDBStatement::executeUpdate(
                db, format("ALTER TABLE %@ ADD %@ VARCHAR DEFAULT ''", {kConversationTable, "extention"}));
        }
    });
    if (dbVersion() == 0) setDbVersion(kCurrentDbVersion);
}
