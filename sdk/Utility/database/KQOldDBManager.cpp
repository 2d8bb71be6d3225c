/*
 * Moves the records of an old SQLite store into the SDK's objects and deletes them from the store
 * once the caller has kept them. A load hops onto one serial queue, opens the store on demand,
 * fetches the account's rows as generic records, converts them, hands the objects to the caller's
 * commit and deletes the rows when it returns true. The open connection and the read-failure flag
 * are shared by these steps and belong to that queue. Damaged stretches of a table are stepped
 * over and remembered in the flag, which also stops the store file from being removed. Load
 * conversations before messages are deleted, since a conversation looks up its latest message in
 * the message table.
 */
#include "Utility/database/KQOldDBManager.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <utility>
#include <unordered_map>

#include "ChatService/KQChatManager/internal/KQConversationInternal.h"
#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQGroupStyleSetting.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQReceipt.h"
#include "Utility/Category/NSString+KQEncryption.h"
#include "Utility/Category/NSString+kqdecoration.h"
#include "Utility/utils/KQLog.h"
#include "platform/foundation/Home.h"

namespace fs = std::filesystem;
using platform::Value;

// One row, its columns keyed by their names in the table. The accessors take attribute names and
// never fail: a missing column, a NULL and a value of the wrong type come back as null, empty or
// 0, so a table that lacks a column still converts.
struct KQOldDBManager::Record {
    std::int64_t pk = 0;
    std::unordered_map<std::string, Value> columns;

    // The attribute's value; null when the column is missing or NULL.
    const Value& operator[](const std::string& attribute) const {
        // Returned by reference, so the null value has to outlive the call.
        static const Value none;
        // The column name is Z plus the attribute in upper case: "groupId" looks up "ZGROUPID".
        // Attributes that differ only in case therefore mean the same column.
        std::string column = "Z";
        for (char c : attribute) column += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        auto it = columns.find(column);
        return it == columns.end() ? none : it->second;
    }
    std::optional<std::string> text(const std::string& attribute) const {
        const Value& v = (*this)[attribute];
        // Blobs count as text too, because rowRecord stores both as strings. A number is not
        // turned into text.
        if (v.is_string()) return v.get<std::string>();
        return std::nullopt;
    }
    std::string textOrEmpty(const std::string& attribute) const { return text(attribute).value_or(""); }
    std::int64_t integer(const std::string& attribute) const {
        const Value& v = (*this)[attribute];
        if (v.is_number_integer()) return v.get<std::int64_t>();
        // A column stored as a real is cut towards zero, so 2.9 gives 2.
        if (v.is_number()) return static_cast<std::int64_t>(v.get<double>());
        return 0;
    }
    bool boolean(const std::string& attribute) const { return integer(attribute) != 0; }
};

namespace {

// Only the address matters: it is the key under which the constructor tags the queue and onQueue
// finds the tag again.
const char kQueueTagKey = 0;
// Unreadable stretches one read steps over before it leaves the rest of the kind unread.
constexpr int kMaxUnreadableStretches = 64;

// Follows the same naming rule as the columns: "KQGroup" becomes "ZKQGROUP". The result goes into
// SQL between quotes without escaping, so pass fixed entity names here.
std::string tableName(const char* entity) {
    std::string table = "Z";
    for (const char* c = entity; *c; ++c) table += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    return table;
}

// No text, text that does not parse and JSON that is not an object, such as [1], all give nullopt,
// so callers need a single check.
std::optional<Value> jsonObject(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto parsed = platform::parseJSON(*text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

// The current row of a query.
KQOldDBManager::Record rowRecord(SQLite::Statement& query) {
    // The query must be standing on a row, that is, executeStep has just returned true.
    KQOldDBManager::Record record;
    for (int i = 0; i < query.getColumnCount(); ++i) {
        const SQLite::Column column = query.getColumn(i);
        Value value;
        switch (column.getType()) {
            case SQLITE_INTEGER: value = column.getInt64(); break;
            case SQLITE_FLOAT: value = column.getDouble(); break;
            case SQLITE_TEXT:
            case SQLITE_BLOB: value = column.getString(); break;
            // A NULL column keeps the null value, so it reads the same as a column that does not
            // exist.
            default: break;
        }
        record.columns[query.getColumnName(i)] = std::move(value);
    }
    // Without an integer Z_PK the key stays 0. fetch continues from this key and deleteRecords
    // deletes by it, so a query used for either has to select Z_PK.
    if (auto pk = record.columns.find("Z_PK"); pk != record.columns.end() && pk->second.is_number_integer())
        record.pk = pk->second.get<std::int64_t>();
    return record;
}

// Anything but an array gives an empty list, and entries that are not strings are skipped.
std::vector<std::string> texts(const Value& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& v : list)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

}  // namespace

std::shared_ptr<KQOldDBManager> KQOldDBManager::sharedInstance() {
    static const std::shared_ptr<KQOldDBManager> instance = std::make_shared<KQOldDBManager>();
    return instance;
}

KQOldDBManager::KQOldDBManager() : db_queue_(platform::DispatchQueue::serial("sdkdb_queue")) {
    // The tag's value is this manager, so code running on another manager's queue is not mistaken
    // for code on this one.
    db_queue_->setSpecific(&kQueueTagKey, this);
}

KQOldDBManager::~KQOldDBManager() = default;

std::string KQOldDBManager::oldDBPath() { return platform::Home::documentsPath() + "/" + kStoreFileName; }

bool KQOldDBManager::existsOldDB() {
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling symbolic link counts as existing
    // while store() would not open it. An error gives false.
    return fs::exists(fs::symlink_status(oldDBPath(), ec));
}

void KQOldDBManager::onQueue(const std::function<void()>& block) {
    // Already on the queue, the block runs directly: a sync onto a serial queue from itself would
    // wait forever. This lets a commit callback, which runs on the queue, call back into the
    // manager.
    if (platform::DispatchQueue::getCurrentSpecific(&kQueueTagKey) == this)
        block();
    else
        db_queue_->sync(block);
}

bool KQOldDBManager::openStore() {
    bool open = false;
    onQueue([&] { open = store() != nullptr; });
    return open;
}

void KQOldDBManager::closeStore() {
    onQueue([&] { store_.reset(); });
}

// Call on the queue. The pointer is borrowed from store_ and is valid until the store is closed or
// reopened, so fetch it anew in each operation instead of keeping it.
SQLite::Database* KQOldDBManager::store() {
    const std::string path = oldDBPath();
    std::error_code ec;
    // A kept connection is dropped when the documents path has changed or the file is gone;
    // otherwise reads would go on against a file that is no longer the store.
    if (store_ && (store_->getFilename() != path || !fs::is_regular_file(path, ec))) store_.reset();
    if (store_) return store_.get();
    if (!fs::is_regular_file(path, ec)) return nullptr;
    try {
        // Opened as it is: never created, and a file that is no database is left alone.
        auto db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE);
        // SQLite does not read the file when opening it, so this first query is what makes a file
        // that is no database fail here. store_ is set only after it succeeds.
        db->exec("SELECT count(*) FROM sqlite_master");
        store_ = std::move(db);
    } catch (const SQLite::Exception& e) {
        KQLog("Unresolved error %s, %d", e.what(), e.getErrorCode());
        return nullptr;
    }
    return store_.get();
}

// Returns the records in ascending Z_PK order, for one account or, with nullopt, for every
// account. A failure does not discard what was read: the records so far are returned and
// readFailed_ is set, so an empty result alone does not prove an empty table.
std::vector<KQOldDBManager::Record> KQOldDBManager::fetch(const char* entity,
                                                          const std::optional<std::string>& account,
                                                          std::optional<int> limit) {
    std::vector<Record> records;
    auto db = store();
    if (!db) return records;
    const std::string table = tableName(entity);
    try {
        // A table that does not exist holds no records; this is not a read failure.
        if (!db->tableExists(table)) return records;
        bool hasAccount = false;
        {
            SQLite::Statement columns(*db, "PRAGMA table_info(\"" + table + "\")");
            while (columns.executeStep())
                if (columns.getColumn(1).getString() == "ZACCOUNT") hasAccount = true;
        }
        // Rows that name no account cannot be matched to one, so none are returned and none get
        // deleted on its behalf.
        if (account && !hasAccount) return records;
    } catch (const SQLite::Exception& e) {
        KQLog("fetch %s failed: %s", entity, e.what());
        readFailed_ = true;
        return records;
    }
    // Every row is read (the account is picked here), so a failure always lies past the last
    // row that read, whoever it belongs to. A damaged tree may hand back rows out of order: a
    // row below the next key is one already passed, never taken twice.
    const std::string sql = "SELECT * FROM \"" + table + "\" WHERE Z_PK >= ? ORDER BY Z_PK";
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Starts at the lowest possible key so that zero and negative keys are read as well. From here
    // on, next is the smallest key not yet passed.
    std::int64_t next = std::numeric_limits<std::int64_t>::min();
    for (int stretches = 0;; ++stretches) {
        try {
            // Prepared anew on each round, starting at next: after a failure at key 40 with 39
            // read, the scan takes up again behind the damage and does not return rows up to 39
            // twice.
            SQLite::Statement query(*db, sql);
            query.bind(1, next);
            while (query.executeStep()) {
                Record record = rowRecord(query);
                if (record.pk < next) continue;
                // The largest key has no successor, and adding 1 would overflow. Both values are
                // taken now because the record may be moved away below.
                const bool atEnd = record.pk == kMax;
                next = atEnd ? kMax : record.pk + 1;
                const Value& owner = record["account"];
                if (!account || (owner.is_string() && owner.get<std::string>() == *account)) {
                    records.push_back(std::move(record));
                    if (limit && records.size() >= static_cast<std::size_t>(*limit)) return records;
                }
                if (atEnd) return records;
            }
            return records;
        } catch (const SQLite::Exception& e) {
            KQLog("fetch %s failed: %s", entity, e.what());
            readFailed_ = true;
        }
        // Read on past the damaged stretch (its records stay where they are), a bounded number
        // of times: what lies beyond stays for a later read.
        if (next == kMax || stretches >= kMaxUnreadableStretches) return records;
        auto resume = firstReadableKey(*db, table, next);
        if (!resume || *resume <= next) return records;
        next = *resume;
    }
}

// Finds a key after start from which a row reads again, by trial reads, or nullopt when even the
// largest key fails. start must be a key known to fail. With keys 10 to 14 unreadable and start
// 10, the probes at 11 and 13 fail and 17 reads; halving then tries 15 (reads) and 14 (fails) and
// returns 15.
std::optional<std::int64_t> KQOldDBManager::firstReadableKey(SQLite::Database& db, const std::string& table,
                                                             std::int64_t start) {
    // The whole first row from the key on, as the scan reads it.
    const std::string sql = "SELECT * FROM \"" + table + "\" WHERE Z_PK >= ? ORDER BY Z_PK LIMIT 1";
    // A statement of its own each time: one that failed reports that failure again at reset.
    auto readsFrom = [&](std::int64_t key) {
        try {
            SQLite::Statement probe(db, sql);
            probe.bind(1, key);
            // Finding no row also counts as reading: past the last row there is nothing damaged
            // left, and the resumed scan simply ends.
            if (probe.executeStep()) (void)rowRecord(probe);
            return true;
        } catch (const SQLite::Exception&) {
            return false;
        }
    };
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Steps doubling from the failing key until one reads, then the least key that does.
    std::int64_t bad = start, step = 1;
    std::optional<std::int64_t> good;
    while (!good) {
        // Clamped to the largest key, since bad + step could overflow.
        const std::int64_t key = bad > kMax - step ? kMax : bad + step;
        if (readsFrom(key)) good = key;
        else if (key == kMax) return std::nullopt;
        else bad = key, step = step > kMax / 2 ? kMax : step * 2;
    }
    // bad always fails and good always reads. Their distance is at most the last step, so the
    // subtraction cannot overflow, even when the search began at the lowest key.
    while (*good - bad > 1) {
        const std::int64_t mid = bad + (*good - bad) / 2;
        if (readsFrom(mid)) good = mid;
        else bad = mid;
    }
    return good;
}

bool KQOldDBManager::takeReadFailure() {
    bool failed = false;
    // Reading clears the flag, so a failure is reported once, to whoever asks first. It covers
    // every read since the last call, not just the latest load.
    onQueue([&] { failed = std::exchange(readFailed_, false); });
    return failed;
}

// Deletes by key in one transaction: either every listed record goes or, when a statement throws,
// the transaction's destructor rolls all of it back. An empty list returns false, just like a
// failure.
bool KQOldDBManager::deleteRecords(const char* entity, const std::vector<Record>& records) {
    auto db = store();
    if (!db || records.empty()) return false;
    try {
        SQLite::Transaction transaction(*db);
        SQLite::Statement remove(*db, "DELETE FROM \"" + tableName(entity) + "\" WHERE Z_PK = ?");
        for (const auto& record : records) {
            remove.bind(1, record.pk);
            remove.exec();
            // SQLite refuses to bind new values to a statement that has been stepped and not
            // reset.
            remove.reset();
        }
        transaction.commit();
        return true;
    } catch (const SQLite::Exception& e) {
        KQLog("delete %s failed: %s", entity, e.what());
        return false;
    }
}

template <class T>
KQOldDBManager::List<T> KQOldDBManager::loadAndDelete(const char* entity, const std::string& account,
                                                      const std::function<std::shared_ptr<T>(const Record&)>& convert,
                                                      const Commit<T>& commit) {
    List<T> result;
    // Fetch, conversion, commit and deletion run as one block, so no other work on the queue comes
    // between reading the rows and deleting them. It also means commit holds up the queue while it
    // runs.
    onQueue([&] {
        const auto records = fetch(entity, account);
        for (const auto& record : records)
            if (auto object = convert(record)) result.push_back(std::move(object));
        // Records that gave nothing go as well, but only once the rest is safe.
        if (!records.empty() && commit && commit(result)) deleteRecords(entity, records);
    });
    return result;
}

void KQOldDBManager::deleteAll(const char* entity, const std::string& account) {
    // Deletes what fetch could read; rows in a damaged stretch stay in the table.
    onQueue([&] { deleteRecords(entity, fetch(entity, account)); });
}

std::optional<std::vector<std::string>> KQOldDBManager::loadAndDeleteIgnoredGroupIdsWithAccount(
    const std::string& account, const IdsCommit& commit) {
    // nullopt means the account has no record, while an empty list means it has one that names no
    // groups.
    std::optional<std::vector<std::string>> ids;
    onQueue([&] {
        const auto records = fetch("KQIgnoredGroupIds", account);
        if (records.empty()) return;
        ids.emplace();
        // The ids are comma-separated text, and empty pieces are dropped. They come from the
        // record with the lowest key, while the deletion below takes all of the account's records.
        for (auto& id : kq_splitOnChar(records.front().textOrEmpty("groupIds"), ','))
            if (!id.empty()) ids->push_back(std::move(id));
        if (commit && commit(*ids)) deleteRecords("KQIgnoredGroupIds", records);
    });
    return ids;
}

void KQOldDBManager::deleteIgnoredGroupIdsWithAccount(const std::string& account) {
    deleteAll("KQIgnoredGroupIds", account);
}

KQOldDBManager::List<KQGroup> KQOldDBManager::loadAndDeleteAllGroupsWithAccount(const std::string& account,
                                                                                const Commit<KQGroup>& commit) {
    return loadAndDelete<KQGroup>(
        "KQGroup", account, [this](const Record& r) { return _createGroupFromObject(&r); }, commit);
}

void KQOldDBManager::deleteAllGroupsWithAccount(const std::string& account) { deleteAll("KQGroup", account); }

KQOldDBManager::List<KQConversation> KQOldDBManager::loadAndDeleteAllConversationsWithAccount(
    const std::string& account, const Commit<KQConversation>& commit) {
    return loadAndDelete<KQConversation>(
        "KQConversation", account, [this](const Record& r) { return _createConversationFromObject(&r); }, commit);
}

KQOldDBManager::List<KQMessage> KQOldDBManager::loadAndDeleteAllMessagesWithAccount(const std::string& account,
                                                                                    const Commit<KQMessage>& commit) {
    return loadAndDelete<KQMessage>(
        "KQMessage", account,
        [this, &account](const Record& r) {
            // Capturing account by reference is fine, because loadAndDelete finishes every
            // conversion before it returns.
            auto message = _createMessageFromObject(&r);
            if (message) {
                // `to` is kept lower-cased; the account text is compared as given.
                const auto to = message->to();
                // The chatter is the other side of the talk. For account "ann", a message from
                // "bob" to "ann" gets "bob", and one from "ann" to "bob" gets "bob" too; a message
                // to a group gets the group's id.
                message->setConversationChatter(to && *to == account ? message->from() : to);
            }
            return message;
        },
        commit);
}

KQOldDBManager::List<KQReceipt> KQOldDBManager::loadAndDeleteAllReceiptReqsWithAccount(
    const std::string& account, const Commit<KQReceipt>& commit) {
    return loadAndDelete<KQReceipt>(
        "KQReceiptReq", account,
        [this](const Record& r) {
            auto receipt = _createReceiptReqFromObject(&r);
            // Requests and responses have separate tables but share one converter, which leaves
            // the type unset. The table decides it: 0 here, 1 for responses.
            if (receipt) receipt->setType(0);
            return receipt;
        },
        commit);
}

KQOldDBManager::List<KQReceipt> KQOldDBManager::loadAndDeleteAllReceiptRespsWithAccount(
    const std::string& account, const Commit<KQReceipt>& commit) {
    return loadAndDelete<KQReceipt>(
        "KQReceiptResp", account,
        [this](const Record& r) {
            auto receipt = _createReceiptReqFromObject(&r);
            if (receipt) receipt->setType(1);
            return receipt;
        },
        commit);
}

KQOldDBManager::List<KQBuddy> KQOldDBManager::loadAndDeleteAllBuddysWithAccount(const std::string& account,
                                                                                const Commit<KQBuddy>& commit) {
    return loadAndDelete<KQBuddy>(
        "KQBuddy", account, [this](const Record& r) { return _createBuddyFromObject(&r); }, commit);
}

void KQOldDBManager::deleteAllBuddysWithAccount(const std::string& account) { deleteAll("KQBuddy", account); }

std::optional<Value> KQOldDBManager::loadInfo(const char* attribute) {
    std::optional<Value> info;
    onQueue([&] {
        const auto records = fetch("KQInfoCenter", std::nullopt);
        if (records.empty()) return;
        // The record with the highest key is used, whatever account it belongs to. The attribute
        // holds encrypted Base64 text that decrypts to a JSON object; a failure at any step gives
        // nullopt, and nothing is deleted.
        const auto cipher = records.back().text(attribute);
        const auto plain = cipher ? KQAES256Base64Decrypt(*cipher) : std::nullopt;
        if (plain && !plain->empty()) info = jsonObject(plain);
    });
    return info;
}

std::optional<Value> KQOldDBManager::loadLoginInfo() { return loadInfo("loginInfo"); }

std::optional<Value> KQOldDBManager::loadConfigInfo() { return loadInfo("configInfo"); }

bool KQOldDBManager::deleteOldDB() {
    bool removed = false;
    onQueue([&] {
        // A file that cannot be opened as a database is left in place.
        if (!store()) return;
        // The flag is set aside so that the check below sees only its own failures. It is merged
        // back afterwards, so an earlier failure is still there for takeReadFailure.
        const bool failedBefore = std::exchange(readFailed_, false);
        bool empty = true;
        for (const char* entity : {"KQBuddy", "KQGroup", "KQConversation", "KQMessage"}) {
            // One record of any account is enough to keep the file. Only these four tables are
            // asked; rows in the others do not hold the removal back and go with the file.
            if (!fetch(entity, std::nullopt, 1).empty()) {
                empty = false;
                break;
            }
        }
        const bool unreadable = readFailed_;
        readFailed_ = failedBefore || unreadable;
        // A store that could not be read whole is no empty store.
        if (!empty || unreadable) return;
        // The connection has to be closed before its files are removed.
        store_.reset();
        std::error_code ec;
        removed = fs::remove(oldDBPath(), ec) && !ec;
        // The journal files of the store go with it.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(oldDBPath() + suffix, ec);
    });
    return removed;
}

// ---- converters ---------------------------------------------------------------------------

std::shared_ptr<KQBuddy> KQOldDBManager::_createBuddyFromObject(const Record* record) {
    if (!record) return nullptr;
    const std::string account = record->textOrEmpty("account");
    const std::string username = record->textOrEmpty("username");
    // The account is not copied into the buddy, but a record without one is rejected all the same.
    if (account.empty() || username.empty()) return nullptr;
    auto buddy = KQBuddy::buddyWithUsername(username);
    if (!buddy) return nullptr;
    buddy->setIsPendingApproval(record->boolean("isPendingApproval"));
    // The stored number is taken as the enum's value without a check, so renumbering the enum
    // would change the meaning of old records. The group style and the delivery state below depend
    // on their enums in the same way.
    buddy->setFollowState(static_cast<KQBuddyFollowState>(record->integer("followState")));
    return buddy;
}

std::shared_ptr<KQGroup> KQOldDBManager::_createGroupFromObject(const Record* record) {
    if (!record) return nullptr;
    const std::string groupId = record->textOrEmpty("groupId");
    auto group = KQGroup::groupWithId(groupId);
    if (!group) return nullptr;
    auto internal = KQGroupInternal::initWithGroupId(groupId, group);
    internal->setGroupSubject(record->textOrEmpty("groupSubject"));
    internal->setGroupDescription(record->textOrEmpty("groupDescription"));
    // The occupants are a JSON object kept as text, with lists under "admin", "member" and
    // "outcast". When it is missing, invalid or empty, the group is still built, without setting
    // owner or lists.
    if (auto occupants = jsonObject(record->text("occupants")); occupants && !occupants->empty()) {
        if (auto owner = occupants->find("owner"); owner != occupants->end()) {
            // The owner may be an array, of which the first entry counts, or a plain string; other
            // shapes leave it unset.
            if (owner->is_array() && !owner->empty() && owner->front().is_string())
                internal->setOwner(owner->front().get<std::string>());
            else if (owner->is_string())
                internal->setOwner(owner->get<std::string>());
        }
        // A missing key yields null, which texts turns into an empty list.
        internal->setAdmins(texts(occupants->value("admin", Value())));
        internal->setMembers(texts(occupants->value("member", Value())));
        internal->setBans(texts(occupants->value("outcast", Value())));
    }
    auto setting = KQGroupStyleSetting::init();
    setting->setGroupMaxUsersCount(record->integer("maxUsers"));
    setting->setGroupStyle(static_cast<KQGroupStyle>(record->integer("groupStyle")));
    internal->setGroupSetting(setting);
    group->setInternal(internal);
    return group;
}

std::shared_ptr<KQMessage> KQOldDBManager::_createMessageFromObject(const Record* record) {
    if (!record) return nullptr;
    const auto bodies = platform::parseJSON(record->textOrEmpty("bodies"));
    // A message without a readable array of bodies is dropped. loadAndDelete still deletes its
    // record once the other messages are committed.
    if (!bodies || !bodies->is_array()) {
        KQLog("deserialize array failed.");
        return nullptr;
    }
    auto message = KQMessage::initWithReceiver(record->text("to"), KQMessage::createMessageBodysFromDicts(*bodies));
    message->setFrom(record->text("from"));
    message->setIsRead(record->boolean("isRead"));
    message->setTimestamp(record->integer("timestamp"));
    // An extension that is not a JSON object is passed on as absent rather than failing the
    // message.
    message->setExt(jsonObject(record->text("ext")));
    message->setMessageId(record->text("messageId"));
    message->setIsAnonymous(record->boolean("isAnonymousChat"));
    message->setMessageType(record->boolean("isGroup") ? KQMessageTypeGroupChat : KQMessageTypeChat);
    message->setGroupSenderName(record->text("groupSenderName"));
    message->setDeliveryState(static_cast<KQMessageDeliveryState>(record->integer("deliveryState")));
    message->setIsReadAcked(record->boolean("isAcked"));
    message->setIsDeliveredAcked(record->boolean("isDelivered"));
    message->setIsEncryptedOnServer(record->boolean("isEncryptedOnServer"));
    return message;
}

std::shared_ptr<KQConversation> KQOldDBManager::_createConversationFromObject(const Record* record) {
    if (!record) return nullptr;
    const std::string chatter = record->textOrEmpty("chatter");
    auto internal = KQConversationInternal::initWithChatter(chatter, record->boolean("isGroup"));
    std::shared_ptr<KQMessage> latest;
    // The column holds the Z_PK of a row in the message table. If that row has already been
    // deleted, the query finds nothing and the conversation has no latest message. Runs on the
    // queue, as it uses store().
    if (const Value& pk = (*record)["latestMessage"]; pk.is_number_integer()) {
        auto db = store();
        if (db) {
            try {
                SQLite::Statement query(*db, "SELECT * FROM \"ZKQMESSAGE\" WHERE Z_PK = ?");
                query.bind(1, pk.get<std::int64_t>());
                if (query.executeStep()) {
                    const Record message = rowRecord(query);
                    latest = _createMessageFromObject(&message);
                }
            } catch (const SQLite::Exception& e) {
                // Only logged: the conversation is still returned, without its latest message, and
                // readFailed_ is not set.
                KQLog("latest message of %s: %s", chatter.c_str(), e.what());
            }
        }
    }
    internal->setLatestMessage(latest);
    auto conversation = std::make_shared<KQConversation>();
    conversation->setInternal(internal);
    conversation->setEnableUnreadMessagesCountEvent(record->boolean("enableUnreadMessagesCountEvent"));
    return conversation;
}

std::shared_ptr<KQReceipt> KQOldDBManager::_createReceiptReqFromObject(const Record* record) {
    if (!record) return nullptr;
    // Used for both receipt tables; the callers set the type afterwards.
    auto receipt = KQReceipt::init();
    receipt->setFrom(record->textOrEmpty("from"));
    receipt->setTo(record->textOrEmpty("to"));
    receipt->setChatId(record->textOrEmpty("chatId"));
    receipt->setTimestamp(record->integer("timestamp"));
    receipt->setIsGroup(record->boolean("isGroup"));
    return receipt;
}
