#pragma once
// The previous client generation's object store "tessavo.sqlite" in Documents, shared by all
// accounts, and the one-time moves out of it: the login info and settings into the settings
// file, and an account's ignored group ids, groups, conversations, receipts and messages into
// its account database. Nothing new is ever written to the store.
//
// The store is an SQLite file in the object-store framework's layout: one table per record
// kind, "Z" and the upper-cased kind name ("ZKQMESSAGE" for "KQMessage"), with the row key
// "Z_PK" (the store's order) and one column per attribute, "Z" and the upper-cased attribute
// name ("ZACCOUNT", "ZISREAD"); the to-one relation "latestMessage" of a conversation is the
// "Z_PK" of a message row in "ZLATESTMESSAGE". A missing table or column reads as no records
// or an absent value.
//
// A record leaves the store only once what was read from it is safe: each load hands its
// objects to a commit function (the account database's insert) and deletes the records it
// read only when that reports success. A store that cannot be opened is left as it is.
//
// Threads: every load and delete runs synchronously on the serial queue "sdkdb_queue" (in
// place when called from a block on it).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/dispatch/DispatchQueue.h"

namespace SQLite {
class Database;
}
class KQBuddy;
class KQConversation;
class KQGroup;
class KQMessage;
class KQReceipt;

class KQOldDBManager {
public:
    template <class T>
    using List = std::vector<std::shared_ptr<T>>;
    // Stores what a load read; true when it is committed, and only then are the records deleted.
    template <class T>
    using Commit = std::function<bool(const List<T>& objects)>;
    using IdsCommit = std::function<bool(const std::vector<std::string>& groupIds)>;

    static constexpr const char* kStoreFileName = "tessavo.sqlite";
    // The user default of the import bookkeeping and its keys.
    static constexpr const char* kImportDefaultsKey = "tessavo_db_import";
    static constexpr const char* kImportedAccountsKey = "accounts";
    static constexpr const char* kInfoImportedKey = "isInfoImport";

    static std::shared_ptr<KQOldDBManager> sharedInstance();
    KQOldDBManager();
    ~KQOldDBManager();

    // Documents/tessavo.sqlite.
    static std::string oldDBPath();
    // Whether an item of that name (file or folder) is in Documents.
    static bool existsOldDB();
    // Removes the store file when no buddy, group, conversation or message record of any
    // account is left; true when it was removed. False (file kept) for a store that cannot
    // be opened.
    bool deleteOldDB();

    // The first record's ids split at ","; nullopt when the account has none.
    std::optional<std::vector<std::string>> loadAndDeleteIgnoredGroupIdsWithAccount(const std::string& account,
                                                                                   const IdsCommit& commit);
    void deleteIgnoredGroupIdsWithAccount(const std::string& account);
    List<KQGroup> loadAndDeleteAllGroupsWithAccount(const std::string& account, const Commit<KQGroup>& commit);
    void deleteAllGroupsWithAccount(const std::string& account);
    List<KQConversation> loadAndDeleteAllConversationsWithAccount(const std::string& account,
                                                                  const Commit<KQConversation>& commit);
    // Each message gets its conversation chatter: `from` when `to` equals the account, else `to`.
    List<KQMessage> loadAndDeleteAllMessagesWithAccount(const std::string& account, const Commit<KQMessage>& commit);
    List<KQReceipt> loadAndDeleteAllReceiptReqsWithAccount(const std::string& account,
                                                           const Commit<KQReceipt>& commit);
    List<KQReceipt> loadAndDeleteAllReceiptRespsWithAccount(const std::string& account,
                                                            const Commit<KQReceipt>& commit);
    List<KQBuddy> loadAndDeleteAllBuddysWithAccount(const std::string& account, const Commit<KQBuddy>& commit);
    void deleteAllBuddysWithAccount(const std::string& account);

    // The login info / settings of the last "KQInfoCenter" record (the record stays);
    // nullopt when there is none or its text does not decipher to a JSON object.
    std::optional<platform::Value> loadLoginInfo();
    std::optional<platform::Value> loadConfigInfo();

    // Whether the store opens (it is opened now when it is not yet).
    bool openStore();
    // Drops the open store (the next operation opens it again).
    void closeStore();
    // Whether a load or check since the last call met records it could not read (a damaged
    // store); clears the mark.
    bool takeReadFailure();

    struct Record;

private:
    void onQueue(const std::function<void()>& block);
    // The open store on db_queue; nullptr when it cannot be opened.
    SQLite::Database* store();
    // The account's records of the kind (every record when `account` is nullopt), in store order.
    // A stretch that cannot be read is stepped over (its records stay) and marks the failure.
    std::vector<Record> fetch(const char* entity, const std::optional<std::string>& account,
                              std::optional<int> limit = std::nullopt);
    // The least key from which the table reads again after an unreadable stretch at `start`.
    std::optional<std::int64_t> firstReadableKey(SQLite::Database& db, const std::string& table, std::int64_t start);
    bool readFailed_ = false;  // on db_queue
    bool deleteRecords(const char* entity, const std::vector<Record>& records);
    template <class T>
    List<T> loadAndDelete(const char* entity, const std::string& account,
                          const std::function<std::shared_ptr<T>(const Record&)>& convert, const Commit<T>& commit);
    void deleteAll(const char* entity, const std::string& account);
    std::optional<platform::Value> loadInfo(const char* attribute);

    std::shared_ptr<KQMessage> _createMessageFromObject(const Record* record);
    std::shared_ptr<KQConversation> _createConversationFromObject(const Record* record);
    std::shared_ptr<KQGroup> _createGroupFromObject(const Record* record);
    std::shared_ptr<KQBuddy> _createBuddyFromObject(const Record* record);
    std::shared_ptr<KQReceipt> _createReceiptReqFromObject(const Record* record);

    std::shared_ptr<platform::DispatchQueue> db_queue_;
    std::unique_ptr<SQLite::Database> store_;
};
