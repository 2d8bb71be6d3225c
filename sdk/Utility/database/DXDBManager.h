#pragma once
// The per-account SQLite store (messages, conversations, groups, chatrooms, pending
// receipts, the profile row, buddies and robots) and the client's settings file.
//
// At most one account database is open. Every operation on it is one block (or one
// transaction for the list forms) run synchronously on the open file's serial queue; with
// no database open an operation runs no statement and returns its failure value (false,
// nullptr / nullopt, 0, or an empty list where noted). Operations taking an account act
// only when it equals loginAccount() (lower-cased at opening). Values always go in as bound
// parameters, one "?" per id in IN lists.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/internal/IKQMessageDatabase.h"
#include "ChatService/KQChatManager/types/IKQMessageBody.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/database/KQDatabaseQueue.h"
#include "platform/Mutex.h"
#include "platform/Value.h"

class KQBuddy;
class KQChatroom;
class KQConversation;
class KQGroup;
class KQGroupInternal;
class KQReceipt;
class KQResultSet;
class KQRobot;

class DXDBManager : public IKQMessageDatabase {
public:
    using MessageList = std::vector<std::shared_ptr<KQMessage>>;
    using StringList = std::vector<std::string>;

    static constexpr const char* kSettingsFileName = "tessavoConfig.plist";
    static constexpr int kCurrentDbVersion = 1;

    // The shared manager, made once on first use; it registers itself as the messages'
    // database (KQMessage::setDatabase).
    static std::shared_ptr<DXDBManager> sharedInstance();
    // Both fields empty; makes the database directory and an empty settings file.
    DXDBManager();
    ~DXDBManager() override;

    // ---- files, opening, schema --------------------------------------------------------
    // nullptr on success; 1026 for an empty account, 1500 when the directory or the file
    // cannot be had or the account cannot be a file name.
    static std::shared_ptr<KQError> openTessavoDatabaseWithAccount(const std::optional<std::string>& account);
    static void closeTessavoDatabase();
    void _closeTessavoDatabase();
    // Library/tessavoDB, made when missing (then kept out of backups and given the entries
    // of Documents/tessavoDB); nullopt when it cannot be made.
    std::optional<std::string> dbDirectoryPath();
    // <database directory>/tessavoConfig.plist, created empty (mode 0600) when missing.
    std::optional<std::string> sdkSettingPlistPath();
    std::optional<std::string> dbPath() const;
    std::optional<std::string> loginAccount() const;
    std::shared_ptr<KQDatabaseQueue> databaseQueue() const;
    std::uint64_t dbVersion();
    void setDbVersion(std::int64_t version);
    void createTables();
    void createMessageTableForDB(KQDatabase* db);
    void createConversationTableForDB(KQDatabase* db);
    void createGroupTableForDB(KQDatabase* db);
    void createChatroomTableForDB(KQDatabase* db);
    void createReceiptTableForDB(KQDatabase* db);
    void createProfileTableForDB(KQDatabase* db);
    void createBuddyTableForDB(KQDatabase* db);
    void createRobotTableForDB(KQDatabase* db);
    void performMigrationIfNecessary();

    // Journal mode of files opened from now on (write-ahead log by default).
    static void setUsesWriteAheadLog(bool wal);
    static bool usesWriteAheadLog();

    // ---- messages ----------------------------------------------------------------------
    static std::shared_ptr<KQMessage> messageFromResultSet(const KQResultSet& rs);
    bool _insertMessage(const std::shared_ptr<KQMessage>& message, KQDatabase& db);
    bool _replaceMessage(const std::shared_ptr<KQMessage>& message, KQDatabase& db);

    bool insertMessage(const std::shared_ptr<KQMessage>& message, const std::string& chatter,
                       const std::string& account) override;
    bool insertMessages(const MessageList& messages, const std::string& chatter, const std::string& account) override;
    // Joins the grouped writes without waiting (KQDatabaseQueue::inGroupedWriteThen); `stored`
    // is called on the database's queue. A read handed over later finds the row.
    void insertMessageThen(const std::shared_ptr<KQMessage>& message, const std::string& chatter,
                           const std::string& account, std::function<void(bool ok)> stored) override;
    void insertReceivedMessageThen(const std::shared_ptr<KQMessage>& message, const std::string& chatter,
                                   const std::string& account, std::function<void(ReceivedRow)> done) override;
    bool insertMessages(const MessageList& messages, const std::string& account);
    bool replaceMessage(const std::shared_ptr<KQMessage>& message, const std::string& chatter);
    bool replaceMessages(const MessageList& messages);

    bool updateMessageForIDToRead(const std::string& messageId, bool isRead) override;
    bool updateMessagesForIDsToRead(const StringList& messageIds, bool isRead);
    bool updateAllMessagesForChatterToRead(const std::string& chatter, bool isRead, const std::string& account) override;
    bool updateMessageForIDToReadAcked(const std::string& messageId, bool isReadAcked) override;
    bool updateMessageForIDToDelivered(const std::string& messageId, bool isDelivered) override;
    // The rows' delivered-acknowledged flag set in one statement, without waiting for it.
    void markMessagesForIDsDeliveredAcked(const StringList& messageIds);
    bool updateMessageForID(const std::string& messageId, KQMessageDeliveryState state) override;
    bool updateMessageForID(const std::string& messageId, const std::optional<platform::Value>& ext) override;
    bool updateMessageForID(const std::string& messageId, const KQMessage::BodyList& bodies) override;
    bool updateMessageForIDToNewID(const std::string& messageId, const std::string& newId);
    // Moves the row to the new id and writes its delivery state, in one statement.
    bool updateMessageForIDToNewID(const std::string& messageId, const std::string& newId,
                                   KQMessageDeliveryState state);
    // The same without waiting (grouped): `done` gets the outcome on the database's queue
    // once it is committed. A read handed over later finds the row under its new id.
    void updateMessageForIDToNewIDThen(const std::string& messageId, const std::string& newId,
                                       KQMessageDeliveryState state, std::function<void(bool ok)> done);
    // The row's read- or delivered-acknowledged flag set without waiting (grouped).
    void updateMessageAckedThen(const std::string& messageId, bool read) override;

    bool deleteMessageForID(const std::string& messageId) override;
    bool deleteMessagesForIDs(const StringList& messageIds);
    bool deleteMessages(const MessageList& messages);
    bool deleteAllMessagesForChatter(const std::string& chatter, const std::string& account) override;
    void _deleteAllAttachmentsForChatter(const std::string& chatter);

    std::shared_ptr<KQMessage> fetchMessageForID(const std::string& messageId) override;
    std::optional<MessageList> fetchMessagesForIDs(const StringList& messageIds);
    // The account's own messages stored as pending or delivering, oldest first.
    std::optional<MessageList> fetchUnsettledMessagesFrom(const std::string& account);
    std::shared_ptr<KQMessage> fetchLatestMessageForChatter(const std::string& chatter,
                                                            const std::string& account) override;
    std::shared_ptr<KQMessage> fetchLatestReceiveMessageForChatter(const std::string& chatter,
                                                                   const std::string& account) override;
    // The time of the latest message of the conversation with `chatter`; nullopt when it has none.
    std::optional<std::int64_t> latestTimestampForChatter(const std::string& chatter, const std::string& account);
    // The page strictly older than `timestamp`, oldest first; nullopt when refused.
    std::optional<MessageList> fetchMessagesForChatter(const std::string& chatter, std::int64_t timestamp,
                                                       std::int64_t limit, const std::string& account) override;
    std::optional<MessageList> fetchMessagesForChatter(const std::string& chatter, std::int64_t timestamp,
                                                       std::int64_t limit, const std::string& account,
                                                       const LiveLookup& live) override;
    // Keyset page: the messages before the one with `beforeMessageId` (stored at `timestamp`)
    // in (time, row) order, so messages sharing a millisecond are neither skipped nor
    // repeated. An id that is not stored pages strictly older than `timestamp`.
    std::optional<MessageList> fetchMessagesForChatter(const std::string& chatter, std::int64_t timestamp,
                                                       const std::string& beforeMessageId, std::int64_t limit,
                                                       const std::string& account);
    std::optional<MessageList> fetchAllMessagesForChatter(const std::string& chatter,
                                                          const std::string& account) override;

    // ---- conversations, counts, searches -----------------------------------------------
    static std::shared_ptr<KQConversation> conversationFromResultSet(const KQResultSet& rs);
    bool _insertConversation(const std::shared_ptr<KQConversation>& conversation, KQDatabase& db);
    bool _deleteConversationForChatter(const std::string& chatter, bool deleteMessages, KQDatabase& db);

    bool insertConversation(const std::shared_ptr<KQConversation>& conversation, const std::string& account);
    bool insertConversations(const std::vector<std::shared_ptr<KQConversation>>& conversations,
                             const std::string& account);
    bool deleteConversationForChatter(const std::string& chatter, bool deleteMessages, const std::string& account);
    bool deleteConversationForChatters(const StringList& chatters, bool deleteMessages, const std::string& account);
    bool deleteAllConversationsForAccount(const std::string& account, bool deleteMessages);
    bool updateConversationForChatterToUnreadCountEvent(const std::string& chatter, bool enable,
                                                        const std::string& account) override;
    bool updateConversationForChatterToExt(const std::string& chatter, const std::optional<platform::Value>& ext,
                                           const std::string& account) override;

    std::shared_ptr<KQConversation> fetchConversationForChatter(const std::string& chatter,
                                                                const std::string& account) override;
    std::optional<std::vector<std::shared_ptr<KQConversation>>> fetchAllConversationsForAccount(
        const std::string& account);

    std::uint64_t allMessagesCountForChatter(const std::string& chatter) override;
    std::uint64_t unreadMessagesCountForChatter(const std::string& chatter) override;
    std::uint64_t _unreadMessagesCountForChatter(const std::string& chatter, KQDatabase& db);
    std::uint64_t unreadMessagesCount();

    // Page of the messages holding a body of `bodyType` (1 to 6); a negative limit takes
    // every older match. nullopt when refused; an empty list with no database open.
    std::optional<MessageList> fetchMessagesForChatter(const std::string& chatter, std::int64_t timestamp,
                                                       std::int64_t limit, KQMessageBodyType bodyType,
                                                       const std::string& account) override;
    // Text bodies containing the criteria and locations whose address contains it, matched
    // ignoring case; oldest first. nullopt for an empty criteria.
    std::optional<MessageList> searchMessagesWithCriteria(const std::string& criteria,
                                                          const std::optional<std::string>& chatter);
    std::optional<MessageList> searchMessagesWithCriteria(const std::string& criteria);

    // ---- groups and chatrooms ----------------------------------------------------------
    bool insertGroup(const std::shared_ptr<KQGroup>& group);
    bool insertChatroom(const std::shared_ptr<KQChatroom>& chatroom);
    bool insertGroups(const std::vector<std::shared_ptr<KQGroup>>& groups);
    bool insertChatrooms(const std::vector<std::shared_ptr<KQChatroom>>& chatrooms);
    bool replaceGroupInternal(const std::shared_ptr<KQGroupInternal>& internal);
    bool replaceGroup(const std::shared_ptr<KQGroup>& group);
    bool replaceChatroom(const std::shared_ptr<KQChatroom>& chatroom);
    bool deleteGroup(const std::string& groupId, bool deleteConversation);
    bool deleteChatroom(const std::string& chatroomId, bool deleteConversation);
    bool deleteGroupIds(const StringList& groupIds, bool deleteConversation);
    bool deleteChatrooms(const StringList& chatroomIds, bool deleteConversation);
    bool deleteAllGroupsForLoginAccount(const std::string& account);
    bool deleteAllChatroomsForLoginAccount(const std::string& account);
    bool updateGroupOccupants(const std::shared_ptr<KQGroup>& group);
    bool updateGroupBans(const std::shared_ptr<KQGroup>& group);
    bool updateGroupInternalInfo(const std::shared_ptr<KQGroupInternal>& internal);
    bool updateGroupInfo(const std::shared_ptr<KQGroup>& group);
    bool updateChatroomInfo(const std::shared_ptr<KQChatroom>& chatroom);
    bool updateGroupsInfo(const std::vector<std::shared_ptr<KQGroup>>& groups);
    bool updateChatroomsInfo(const std::vector<std::shared_ptr<KQChatroom>>& chatrooms);
    std::shared_ptr<KQGroup> fetchGroupForID(const std::string& groupId);
    std::shared_ptr<KQChatroom> fetchChatroomForID(const std::string& chatroomId);
    std::optional<std::vector<std::shared_ptr<KQGroup>>> fetchAllGroupsForAccount(const std::string& account);
    std::optional<std::vector<std::shared_ptr<KQChatroom>>> fetchAllChatroomsForAccount(const std::string& account);
    static std::shared_ptr<KQGroup> groupFromResultSet(const KQResultSet& rs);
    static std::shared_ptr<KQChatroom> chatroomFromResultSet(const KQResultSet& rs);

    // ---- receipts, profile, buddies, robots --------------------------------------------
    bool insertReceipt(const std::shared_ptr<KQReceipt>& receipt);
    bool insertReceipts(const std::vector<std::shared_ptr<KQReceipt>>& receipts);
    bool replaceReceipt(const std::shared_ptr<KQReceipt>& receipt);
    void replaceReceipts(const std::vector<std::shared_ptr<KQReceipt>>& receipts);
    bool deleteReceipt(const std::shared_ptr<KQReceipt>& receipt);
    void deleteReceipts(const std::vector<std::shared_ptr<KQReceipt>>& receipts);
    bool deleteAllReceiptsForType(std::int64_t type, const std::string& account);
    std::shared_ptr<KQReceipt> fetchReceiptForID(const std::string& receiptId, std::int64_t type);
    std::optional<std::vector<std::shared_ptr<KQReceipt>>> fetchReceiptsForIDs(const StringList& receiptIds,
                                                                               std::int64_t type);
    std::optional<std::vector<std::shared_ptr<KQReceipt>>> fetchReceiptsForType(std::int64_t type,
                                                                                const std::string& account);
    static std::shared_ptr<KQReceipt> receiptFromResultSet(const KQResultSet& rs);

    // Stores the ids joined with "," (an empty list clears them); an id holding "," is left out
    // (logged), and nothing is written when no id is left.
    void updateIgnoredGroupIds(const StringList& groupIds, const std::string& account);
    std::optional<StringList> fetchIgnoredGroupIdsForAccount(const std::string& account);

    bool insertBuddy(const std::shared_ptr<KQBuddy>& buddy);
    bool insertBuddies(const std::vector<std::shared_ptr<KQBuddy>>& buddies);
    bool replaceBuddy(const std::shared_ptr<KQBuddy>& buddy);
    bool deleteBuddy(const std::shared_ptr<KQBuddy>& buddy);
    bool deleteBuddies(const std::vector<std::shared_ptr<KQBuddy>>& buddies);
    bool deleteAllBuddiesForAccount(const std::string& account);
    std::optional<std::vector<std::shared_ptr<KQBuddy>>> fetchBuddiesForLoginAccount(const std::string& account);
    static std::shared_ptr<KQBuddy> _buddyFromResultSet(const KQResultSet& rs);

    bool insertRobot(const std::shared_ptr<KQRobot>& robot);
    bool replaceRobot(const std::shared_ptr<KQRobot>& robot);
    bool insertRobots(const std::vector<std::shared_ptr<KQRobot>>& robots);
    bool deleteRobot(const std::shared_ptr<KQRobot>& robot);
    bool deleteRobots(const std::vector<std::shared_ptr<KQRobot>>& robots);
    bool deleteAllRobotsForAccount(const std::string& account);
    std::optional<std::vector<std::shared_ptr<KQRobot>>> fetchRobotsForLoginAccount(const std::string& account);
    static std::shared_ptr<KQRobot> _robotFromResultSet(const KQResultSet& rs);

    // ---- backup databases --------------------------------------------------------------
    // What a merge of one table read: whether the file lists its tables at all, whether the
    // table is there, the rows that read (and gave an object), and the damaged stretches
    // stepped over.
    struct BackupTableRead {
        bool listed = true;
        bool present = false;
        std::size_t rows = 0;
        int unreadable = 0;
    };
    struct BackupMerge {
        BackupTableRead messages, conversations;
        std::size_t messagesStored = 0, conversationsStored = 0;
        // The message table is there, every stretch read and every row read was stored.
        bool complete() const;
        // Whether the file read as a database at all.
        bool isDatabase() const { return messages.listed; }
        // "3 messages of 5 and 1 conversation of 1 restored; 1 damaged stretch of the backup did not read".
        std::string describe() const;
    };
    // Merges the conversations, then the messages, of the database file at `path` (same
    // schema, opened on a queue of its own) into the open account database with plain inserts:
    // stored rows are kept. What reads is merged: a damaged stretch of a table costs its own
    // rows, not the rest. True only when the merge is complete (the message table is there,
    // read whole and committed; the conversation table may be missing); `merge` gets the counts.
    bool importBackupDatabase(const std::string& path, BackupMerge* merge = nullptr);
    // Every message of the database file at `path`; empty when it cannot be opened.
    MessageList allMessageForDatabase(const std::string& path);
    // Writes a consistent copy of the open account database (committed transactions only,
    // taken in one block of its queue) to a new owner-only file at `path`. False when no
    // database is open for `account` or the copy fails (no file is left then).
    bool snapshotDatabase(const std::string& account, const std::string& path);

    // ---- settings file -----------------------------------------------------------------
    // The stored "username", and "password" / "token" deciphered; keys stored empty are left
    // out. A password or token that does not decipher (or deciphers to nothing) reads as "";
    // one whose deciphered bytes are not UTF-8 is left out.
    static platform::Value loadSDKLoginInfo();
    // Writes the non-empty "username", "password" and "token" (the latter two enciphered).
    static void updateLoginInfo(const platform::Value& loginInfo);
    static void deleteLoginInfo();
    static platform::Value loadSDKSettingInfo();
    static void updateSettingInfo(const platform::Value& settingInfo);
    static void updateAotoLogin(bool autoLogin);
    static void updateAutoAcceptGroupInvitation(bool autoAccept);
    static void updateAutoFetchBuddyList(bool autoFetch);
    static void updateAutoLeaveChatroomWhenLogin(bool autoLeave);
    static void updateNick(const std::string& nickname);
    static void updateRosterVersion(const std::optional<std::string>& version, const std::string& account);
    static std::string loadRosterVersionForLoginAccount(const std::string& account);
    // The settings file as the configuration manager's login-info store.
    static std::shared_ptr<IKQLoginInfoStore> loginInfoStore();

private:
    // Runs the block when a database is open and the call is not nested; false otherwise.
    bool inDatabase(const std::function<void(KQDatabase&)>& block);
    bool inTransaction(const std::function<void(KQDatabase&)>& block);
    // Runs one statement in a block; its success (false with no database open).
    bool executeUpdate(std::string_view sql, const std::vector<DXSQLValue>& args = {});
    // One statement on a single row, committed together with the other writes of the moment
    // (KQDatabaseQueue::inGroupedWrite).
    bool inGroupedWrite(const std::function<void(KQDatabase&)>& block);
    bool executeGroupedUpdate(std::string_view sql, const std::vector<DXSQLValue>& args);
    // The same without waiting: `done` (when given) gets the statement's success on the
    // database's queue once its group is committed; false at once with no database open.
    void executeGroupedUpdateThen(std::string sql, std::vector<DXSQLValue> args, std::function<void(bool ok)> done);
    bool isLoginAccount(const std::string& account) const;
    bool hasOpenAccount() const;

    bool writeMessage(const char* sql, const std::shared_ptr<KQMessage>& message, KQDatabase& db);
    bool writeGroupRow(bool replace, const std::shared_ptr<KQGroupInternal>& internal, bool chatroom,
                       KQDatabase& db);
    bool updateGroupRowInfo(const std::shared_ptr<KQGroupInternal>& internal, bool chatroom, KQDatabase& db);
    bool deleteGroupRow(const std::string& id, bool deleteConversation, bool chatroom, KQDatabase& db);
    bool writeReceipt(const char* sql, const std::shared_ptr<KQReceipt>& receipt, KQDatabase& db);
    bool deleteReceiptRow(const std::shared_ptr<KQReceipt>& receipt, KQDatabase& db);
    bool writeBuddy(const char* sql, const std::shared_ptr<KQBuddy>& buddy, KQDatabase& db);
    bool deleteBuddyRow(const std::shared_ptr<KQBuddy>& buddy, KQDatabase& db);
    bool writeRobot(const char* sql, const std::shared_ptr<KQRobot>& robot, KQDatabase& db);
    bool deleteRobotRow(const std::shared_ptr<KQRobot>& robot, KQDatabase& db);
    std::optional<MessageList> fetchPage(const std::string& chatter, std::int64_t timestamp,
                                         const std::optional<std::string>& beforeMessageId, std::int64_t limit,
                                         const std::optional<std::int64_t>& bodyType,
                                         const LiveLookup& live = nullptr);

    mutable platform::Mutex stateLock_;  // the two fields below
    std::optional<std::string> loginAccount_ GUARDED_BY(stateLock_);
    std::shared_ptr<KQDatabaseQueue> databaseQueue_ GUARDED_BY(stateLock_);
};
