// Message rows of the account database: the row codec, writing, changing, deleting, reading.
#include <algorithm>
#include <filesystem>

#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/database/DXDBValues.h"
#include "Utility/utils/KQLog.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

// Sixteen columns and sixteen marks, filled by messageRow in this order. A new column has to be
// added here, in kReplaceMessage, in messageRow, in MessageColumn and in kMessageColumns.
constexpr const char* kInsertMessage =
    "INSERT INTO 'MessageV1' ('messageId','conversationChatter','mfrom','mto','isGroup','groupSenderName',"
    "'requireBeforeSend','requireOnServer','deliveryState','messageBodies','ext','mtimestamp','isRead','isReadAcked',"
    "'isDeliveredAcked','isAnonymous') VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
// On a conflict with a unique key SQLite drops the old row and inserts a new one, whose rowid may
// differ. The page queries break ties in time by rowid, so a replaced message can change its place
// among messages of the same timestamp.
constexpr const char* kReplaceMessage =
    "REPLACE INTO 'MessageV1' ('messageId','conversationChatter','mfrom','mto','isGroup','groupSenderName',"
    "'requireBeforeSend','requireOnServer','deliveryState','messageBodies','ext','mtimestamp','isRead','isReadAcked',"
    "'isDeliveredAcked','isAnonymous') VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
// The statements written both waiting and not.
constexpr const char* kSetReadAcked = "UPDATE 'MessageV1' SET isReadAcked=? WHERE messageId=?";
// Two marks, the flag and then the id, as in kSetReadAcked. updateMessageAckedThen depends on
// this, as it binds the same values to whichever of the two it picks.
constexpr const char* kSetDeliveredAcked = "UPDATE 'MessageV1' SET isDeliveredAcked=? WHERE messageId=?";
// The new id is bound first and the old one last: moving "a1" to "900" binds "900", the state,
// "a1". Id and state change in one statement, so no reader can see one without the other.
constexpr const char* kMoveToNewIdWithState = "UPDATE 'MessageV1' SET messageId=?, deliveryState=? WHERE messageId=?";

// Non-empty ids only, as bound values.
std::vector<DXSQLValue> nonEmpty(const std::vector<std::string>& ids) {
    // Order and duplicates are kept. The result may be empty although the input was not, so
    // callers must count the marks from this list and not from the one they were given.
    std::vector<DXSQLValue> out;
    for (const auto& id : ids)
        if (!id.empty()) out.emplace_back(id);
    return out;
}

}  // namespace

// ---- row codec ---------------------------------------------------------------------------

namespace {

// The columns a message row is read from, by name once per query.
enum MessageColumn {
    // The values are positions in kMessageColumns, so both must keep the same order: kExt is 10,
    // and kMessageColumns[10] is "ext".
    kMessageId, kChatter, kFrom, kTo, kIsGroup, kGroupSenderName, kRequireBeforeSend, kRequireOnServer,
    kDeliveryState, kBodies, kExt, kTimestamp, kIsRead, kIsReadAcked, kIsDeliveredAcked, kIsAnonymous,
};
constexpr std::string_view kMessageColumns[] = {
    "messageId",       "conversationChatter", "mfrom",         "mto",           "isGroup",    "groupSenderName",
    "requireBeforeSend", "requireOnServer",   "deliveryState", "messageBodies", "ext",        "mtimestamp",
    "isRead",          "isReadAcked",         "isDeliveredAcked", "isAnonymous",
};

}  // namespace

namespace {

// The stored text as the setters keep it: lower-cased (the writer stored it so; text from an
// older store may not be), made straight from the row when it has no capital.
std::string loweredText(std::string_view text) {
    // Bytes from 0x80 up belong to non-ASCII characters in UTF-8, where a single byte cannot tell
    // a capital from a small letter, so they take the full conversion too. "alice" is copied as it
    // stands; "Alice" and "zoë" go through lowercased.
    for (const char c : text)
        if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80)
            return KQModelJSON::lowercased(std::string(text));
    return std::string(text);
}

}  // namespace

// Every field set in one pass under each of the message's locks; the body list kept as its
// stored text and decoded when the bodies are first asked for (most rows of a page are shown
// before, or never, needing them).
std::shared_ptr<KQMessage> DXDBManager::messageFromResultSet(const KQResultSet& rs) {
    // Positions are looked up by name because the queries use SELECT *, where the order is that of
    // the table and not of kMessageColumns.
    const auto at = rs.columnIndexes(kMessageColumns);
    auto text = [&](MessageColumn c) { return rs.textAt(at[c]); };
    auto number = [&](MessageColumn c) { return rs.longLongAt(at[c]); };
    auto flag = [&](MessageColumn c) { return rs.longLongAt(at[c]) != 0; };
    auto message = std::make_shared<KQMessage>();
    KQMessage& m = *message;
    std::optional<platform::Value> ext;
    // Parsed before the lock is taken, so the lock is not held during the JSON work. Empty text,
    // text that does not parse and JSON that is not an object all leave the extension unset.
    if (const auto stored = text(kExt); !stored.empty()) {
        auto parsed = platform::parseJSON(stored);
        if (parsed && parsed->is_object()) ext = std::move(parsed);
    }
    {
        // The fields are written directly and not through setters, so what a setter would do has
        // to be done here; that is why from and to pass through loweredText. The optional texts
        // are set even when the column is empty, so they read back as empty text and not as
        // absent.
        platform::MutexLock guard(m.fieldsLock_);
        m.messageId_.emplace(text(kMessageId));
        m.from_ = loweredText(text(kFrom));
        m.to_ = loweredText(text(kTo));
        m.groupSenderName_.emplace(text(kGroupSenderName));
        m.conversationChatter_.emplace(text(kChatter));
        m.ext_ = std::move(ext);
    }
    {
        platform::MutexLock guard(m.bodyLock_);
        // The text is neither parsed nor checked here, so a row with an unreadable body list still
        // gives a message.
        m.storedBodies_.emplace(text(kBodies));
    }
    // Despite its name, isGroup holds the number of the message type, as messageRow writes it. It
    // must be read as a number and not as a flag, or types above 1 would be lost.
    m.setMessageType(static_cast<KQMessageType>(number(kIsGroup)));
    // The column names differ from the properties: requireBeforeSend holds requireEncryption, and
    // requireOnServer holds isEncryptedOnServer. messageRow makes the same pairing.
    m.setRequireEncryption(flag(kRequireBeforeSend));
    m.setIsEncryptedOnServer(flag(kRequireOnServer));
    m.setDeliveryState(static_cast<KQMessageDeliveryState>(number(kDeliveryState)));
    m.setTimestamp(number(kTimestamp));
    m.setIsRead(flag(kIsRead));
    m.setIsReadAcked(flag(kIsReadAcked));
    m.setIsDeliveredAcked(flag(kIsDeliveredAcked));
    m.setIsAnonymous(flag(kIsAnonymous));
    return message;
}

namespace {

// A message's row, in the columns' order of the insert and replace statements.
std::vector<DXSQLValue> messageRow(const KQMessage& message) {
    // The sender's name is stored for types other than a one-to-one chat. For KQMessageTypeChat
    // the column is empty, even if the message carries a name.
    std::string groupSender =
        message.messageType() != KQMessageTypeChat ? message.groupSenderName().value_or("") : std::string();
    // Sixteen values; the position alone decides the column, so a swap of two flags would go
    // unnoticed by the compiler. An extension that has no text form is stored as empty text, which
    // messageFromResultSet reads back as no extension.
    return {dxdb::text(message.messageId()), dxdb::text(message.conversationChatter()), dxdb::text(message.from()),
            dxdb::text(message.to()), std::int64_t(message.messageType()), std::move(groupSender),
            dxdb::flag(message.requireEncryption()), dxdb::flag(message.isEncryptedOnServer()),
            std::int64_t(message.deliveryState()), KQMessage::storedBodiesString(message.messageBodies()),
            dxdb::extensionText(message.ext()).value_or(""), message.timestamp(), dxdb::flag(message.isRead()),
            dxdb::flag(message.isReadAcked()), dxdb::flag(message.isDeliveredAcked()),
            dxdb::flag(message.isAnonymous())};
}

}  // namespace

// The null test comes first, so messageRow is not called on a null message. The statement must
// take the sixteen values of messageRow.
bool DXDBManager::writeMessage(const char* sql, const std::shared_ptr<KQMessage>& message, KQDatabase& db) {
    return message && db.executeUpdate(sql, messageRow(*message));
}

namespace {

// Inserts a message's row (its values, as messageRow gives them); a failure is logged.
bool insertRow(const std::vector<DXSQLValue>& row, KQDatabase& db) {
    const bool ok = db.executeUpdate(kInsertMessage, row);
    // The message is fetched right after the failed statement, before a later one on the same
    // handle can replace it.
    if (!ok) KQLog("insert message to db error -- %s", db.lastErrorMessage().c_str());
    return ok;
}

}  // namespace

// Reads the message's values at the moment of the call. insertMessageThen goes to insertRow
// directly instead, because it takes the values earlier than it writes them.
bool DXDBManager::_insertMessage(const std::shared_ptr<KQMessage>& message, KQDatabase& db) {
    return message && insertRow(messageRow(*message), db);
}

// Same values as an insert, but a failure is reported through the result alone and not logged.
bool DXDBManager::_replaceMessage(const std::shared_ptr<KQMessage>& message, KQDatabase& db) {
    return writeMessage(kReplaceMessage, message, db);
}

// ---- writing -----------------------------------------------------------------------------

bool DXDBManager::insertMessage(const std::shared_ptr<KQMessage>& message, const std::string& chatter,
                                const std::string& account) {
    // The account is not stored in the row; it has to pass isLoginAccount before anything is
    // written.
    if (!message || chatter.empty() || !isLoginAccount(account)) return false;
    bool ok = false;
    inGroupedWrite([&](KQDatabase& db) {
        // Has to come before the insert, since messageRow reads the chatter from the message. It
        // replaces a chatter that the message already had, and the change stays on the caller's
        // object.
        message->setConversationChatter(chatter);
        ok = _insertMessage(message, db);
    });
    return ok;
}

// Does not wait for the write; the outcome arrives through the callback, which may be empty. A
// refused call reports false at once, on the caller's thread and before this method returns, so
// the callback must not assume that it runs later.
void DXDBManager::insertMessageThen(const std::shared_ptr<KQMessage>& message, const std::string& chatter,
                                    const std::string& account, std::function<void(bool ok)> stored) {
    auto queue = databaseQueue();
    if (!message || chatter.empty() || !isLoginAccount(account) || !queue) {
        if (stored) stored(false);
        return;
    }
    // Must stay above the capture below: messageRow takes the chatter from the message, and the
    // row would otherwise hold the old one.
    message->setConversationChatter(chatter);
    // The row's values are taken now, on the caller's thread: the message may change on
    // another one before the write runs. Tried twice, as insertMessage's callers do.
    queue->inGroupedWriteThen(
        [row = messageRow(*message)](KQDatabase& db) { return insertRow(row, db) || insertRow(row, db); },
        std::move(stored));
}

// Stores a message unless its id already has a row, and tells the caller which of the two
// happened. Refused input reports kFailed at once, before the method returns. Otherwise the answer
// comes after the commit, so kStored and kRepeat are reported only for a group that was committed.
void DXDBManager::insertReceivedMessageThen(const std::shared_ptr<KQMessage>& message, const std::string& chatter,
                                            const std::string& account, std::function<void(ReceivedRow)> done) {
    auto queue = databaseQueue();
    if (!message || chatter.empty() || !isLoginAccount(account) || !queue) {
        if (done) done(ReceivedRow::kFailed);
        return;
    }
    message->setConversationChatter(chatter);
    // The check runs inside the write's group: a row of an earlier group, or of an earlier
    // write of the same group (uncommitted yet), makes it a repeat. A group run again write by
    // write after a failed commit runs the check again.
    auto row = std::make_shared<ReceivedRow>(ReceivedRow::kFailed);
    // The write and the completion run at different times and share the outcome through row, which
    // both hold by shared pointer. Unlike insertMessageThen, the message itself is captured and
    // its values are read when the write runs.
    queue->inGroupedWriteThen(
        [this, message, row](KQDatabase& db) {
            bool found = false;
            // Just the existence of a row matters, so a constant is selected and the first hit
            // ends the query.
            const bool read = db.executeQuery("SELECT 1 FROM 'MessageV1' WHERE messageId=?",
                                              {dxdb::text(message->messageId())}, [&](const KQResultSet&) {
                                                  found = true;
                                                  return false;
                                              });
            // A failed query does not count as a repeat. In that case the insert is tried, so that
            // a message is not dropped because the check could not be made.
            if (read && found) {
                *row = ReceivedRow::kRepeat;
                // A repeat answers true: there is nothing to write, and that is not a failure of
                // the write.
                return true;
            }
            // Tried twice, as insertMessage's callers do.
            const bool ok = _insertMessage(message, db) || _insertMessage(message, db);
            *row = ok ? ReceivedRow::kStored : ReceivedRow::kFailed;
            return ok;
        },
        [row, done = std::move(done)](bool committed) {
            // The outcome noted during the write holds only once the group is committed. If it is
            // not, kStored and kRepeat both turn into kFailed, as the row they speak of may itself
            // be uncommitted.
            if (done) done(committed ? *row : ReceivedRow::kFailed);
        });
}

// Writes the batch in one transaction. Single failures are logged by insertRow but not returned;
// true says that the input was accepted and the batch was run.
bool DXDBManager::insertMessages(const MessageList& messages, const std::string& chatter, const std::string& account) {
    if (chatter.empty() || messages.empty() || !isLoginAccount(account)) return false;
    inTransaction([&](KQDatabase& db) {
        for (const auto& m : messages) {
            if (!m) continue;
            // The chatter passed in is a default: a message that already has its own keeps it.
            // insertMessage and replaceMessage differ here, as they overwrite it.
            if (m->conversationChatter().value_or("").empty()) m->setConversationChatter(chatter);
            _insertMessage(m, db);
        }
    });
    return true;
}

// Without a chatter parameter the messages are stored under the one they carry, so it has to be
// set beforehand. The result is that of the transaction, not of single rows.
bool DXDBManager::insertMessages(const MessageList& messages, const std::string& account) {
    if (messages.empty() || !isLoginAccount(account)) return false;
    return inTransaction([&](KQDatabase& db) {
        for (const auto& m : messages)
            if (m) _insertMessage(m, db);
    });
}

// Overwrites the chatter on the message before the row is built, as insertMessage does. There is
// no account parameter, so no login check is made.
bool DXDBManager::replaceMessage(const std::shared_ptr<KQMessage>& message, const std::string& chatter) {
    if (!message || chatter.empty()) return false;
    bool ok = false;
    inDatabase([&](KQDatabase& db) {
        message->setConversationChatter(chatter);
        ok = _replaceMessage(message, db);
    });
    return ok;
}

// The messages keep their own chatters. Null entries are skipped, and the results of single rows
// are not collected.
bool DXDBManager::replaceMessages(const MessageList& messages) {
    if (messages.empty() || !databaseQueue()) return false;
    inTransaction([&](KQDatabase& db) {
        for (const auto& m : messages)
            if (m) _replaceMessage(m, db);
    });
    return true;
}

// ---- changing fields ---------------------------------------------------------------------

bool DXDBManager::updateMessageForIDToRead(const std::string& messageId, bool isRead) {
    if (messageId.empty()) return false;
    // An id that has no row is not an error in SQLite: the statement succeeds and changes nothing.
    // The same holds for the other updates by id below.
    return executeGroupedUpdate("UPDATE 'MessageV1' SET isRead=? WHERE messageId=?", {dxdb::flag(isRead), messageId});
}

bool DXDBManager::updateMessagesForIDsToRead(const StringList& messageIds, bool isRead) {
    if (messageIds.empty()) return false;
    std::vector<DXSQLValue> args{dxdb::flag(isRead)};
    for (auto& id : nonEmpty(messageIds)) args.push_back(std::move(id));
    // The flag takes the first place in args, so the ids are one fewer than the values. For the
    // ids "a", "" and "b" args holds 3 values and the statement gets 2 marks.
    return executeGroupedUpdate(dxdb::withMarks("UPDATE 'MessageV1' SET isRead=? WHERE messageId IN (", args.size() - 1, ")"),
                         args);
}

bool DXDBManager::updateAllMessagesForChatterToRead(const std::string& chatter, bool isRead,
                                                    const std::string& account) {
    if (chatter.empty() || !isLoginAccount(account)) return false;
    // The second flag limits the update to rows that have the opposite value, so rows already in
    // the wanted state are not written again. Marking as read binds 1, the chatter, 0.
    return executeGroupedUpdate("UPDATE 'MessageV1' SET isRead=? WHERE conversationChatter=? AND isRead=?",
                         {dxdb::flag(isRead), chatter, dxdb::flag(!isRead)});
}

bool DXDBManager::updateMessageForIDToReadAcked(const std::string& messageId, bool isReadAcked) {
    if (messageId.empty()) return false;
    return executeGroupedUpdate(kSetReadAcked, {dxdb::flag(isReadAcked), messageId});
}

// Sets the isDeliveredAcked column. The deliveryState column is separate and is changed by the
// updateMessageForID overload that takes a state.
bool DXDBManager::updateMessageForIDToDelivered(const std::string& messageId, bool isDelivered) {
    if (messageId.empty()) return false;
    return executeGroupedUpdate(kSetDeliveredAcked, {dxdb::flag(isDelivered), messageId});
}

// Sets one of the two flags to true; there is no way to clear one here. Nothing is reported back,
// so a caller that needs the outcome should use updateMessageForIDToReadAcked or
// updateMessageForIDToDelivered.
void DXDBManager::updateMessageAckedThen(const std::string& messageId, bool read) {
    if (messageId.empty()) return;
    executeGroupedUpdateThen(read ? kSetReadAcked : kSetDeliveredAcked, {dxdb::flag(true), messageId}, nullptr);
}

void DXDBManager::markMessagesForIDsDeliveredAcked(const StringList& messageIds) {
    auto args = nonEmpty(messageIds);
    // Tested after the filter, so a list holding nothing but empty ids ends here as well and no
    // statement is built with an empty IN list.
    if (args.empty()) return;
    // The flag is put in front because its mark comes before the ids in the statement. This has to
    // follow the emptiness test, which would otherwise always find one value.
    args.insert(args.begin(), std::int64_t(1));
    // Built before args is moved into the call below, since the number of marks is taken from its
    // size.
    auto sql = dxdb::withMarks("UPDATE 'MessageV1' SET isDeliveredAcked=? WHERE messageId IN (", args.size() - 1, ")");
    executeGroupedUpdateThen(std::move(sql), std::move(args), nullptr);
}

bool DXDBManager::updateMessageForID(const std::string& messageId, KQMessageDeliveryState state) {
    if (messageId.empty()) return false;
    return executeGroupedUpdate("UPDATE 'MessageV1' SET deliveryState=? WHERE messageId=?", {std::int64_t(state), messageId});
}

bool DXDBManager::updateMessageForID(const std::string& messageId, const std::optional<Value>& ext) {
    if (messageId.empty()) return false;
    auto text = dxdb::extensionText(ext);
    // Without a text form the update is refused and the stored extension stays. A full insert
    // treats the same case differently and stores empty text.
    if (!text) return false;
    return executeGroupedUpdate("UPDATE 'MessageV1' SET ext=? WHERE messageId=?", {std::move(*text), messageId});
}

bool DXDBManager::updateMessageForID(const std::string& messageId, const KQMessage::BodyList& bodies) {
    // An empty body list is refused, so this call cannot wipe the stored bodies. The new list
    // replaces the old one as a whole.
    if (messageId.empty() || bodies.empty()) return false;
    return executeGroupedUpdate("UPDATE 'MessageV1' SET messageBodies=? WHERE messageId=?",
                         {KQMessage::storedBodiesString(bodies), messageId});
}

// Changes the id and leaves the delivery state. When both have to change, use the overload with a
// state, which does it in one statement.
bool DXDBManager::updateMessageForIDToNewID(const std::string& messageId, const std::string& newId) {
    if (messageId.empty() || newId.empty()) return false;
    return executeGroupedUpdate("UPDATE 'MessageV1' SET messageId=? WHERE messageId=?", {newId, messageId});
}

bool DXDBManager::updateMessageForIDToNewID(const std::string& messageId, const std::string& newId,
                                            KQMessageDeliveryState state) {
    if (messageId.empty() || newId.empty()) return false;
    return executeGroupedUpdate(kMoveToNewIdWithState, {newId, std::int64_t(state), messageId});
}

// The same change as the overload above, without waiting. With an empty id the callback gets false
// before this method returns; otherwise it is handed on with the statement.
void DXDBManager::updateMessageForIDToNewIDThen(const std::string& messageId, const std::string& newId,
                                                KQMessageDeliveryState state, std::function<void(bool ok)> done) {
    if (messageId.empty() || newId.empty()) {
        if (done) done(false);
        return;
    }
    executeGroupedUpdateThen(kMoveToNewIdWithState, {newId, std::int64_t(state), messageId}, std::move(done));
}

// ---- deleting ----------------------------------------------------------------------------

bool DXDBManager::deleteMessageForID(const std::string& messageId) {
    if (messageId.empty()) return false;
    bool ok = false;
    inDatabase([&](KQDatabase& db) {
        ok = db.executeUpdate("DELETE FROM 'MessageV1' WHERE messageId=?", {messageId});
        // Logged inside the block because the error text comes from the database handle, which is
        // available just there.
        if (!ok) KQLog("delete message for db error -- %s", db.lastErrorMessage().c_str());
    });
    return ok;
}

bool DXDBManager::deleteMessagesForIDs(const StringList& messageIds) {
    if (messageIds.empty()) return false;
    const auto ids = nonEmpty(messageIds);
    // One mark for each id that is left after the filter, and the same list is bound, so the two
    // numbers agree.
    return executeUpdate(dxdb::withMarks("DELETE FROM 'MessageV1' WHERE messageId IN (", ids.size(), ")"), ids);
}

// Collects the ids and leaves the work to deleteMessagesForIDs. Null messages and messages without
// an id are skipped; if none is left, that method gets an empty list and answers false.
bool DXDBManager::deleteMessages(const MessageList& messages) {
    if (messages.empty()) return false;
    StringList ids;
    for (const auto& m : messages)
        if (m)
            if (auto id = m->messageId(); id && !id->empty()) ids.push_back(*id);
    return deleteMessagesForIDs(ids);
}

bool DXDBManager::deleteAllMessagesForChatter(const std::string& chatter, const std::string& account) {
    if (chatter.empty() || !isLoginAccount(account)) return false;
    const bool ok = executeUpdate("DELETE FROM 'MessageV1' WHERE conversationChatter=?", {chatter});
    // The files go after the rows, and only if the delete succeeded. In the other order a failed
    // delete would leave messages whose files are gone.
    if (ok) _deleteAllAttachmentsForChatter(chatter);
    return ok;
}

void DXDBManager::_deleteAllAttachmentsForChatter(const std::string& chatter) {
    if (chatter.empty()) return;
    // One directory per type is looked up for the chatter; a type without a directory is passed
    // over.
    for (std::uint64_t type : {2, 3, 4, 5, 6}) {
        auto dir = DirectoryUtils::chatDirForChatter(chatter, type);
        if (!dir) continue;
        std::error_code ec;
        // The overloads with an error code do not throw for file system errors, so trouble with
        // one directory does not keep the loop from reaching the next. Empty directories are left
        // in place, and failures are not reported.
        if (fs::is_directory(*dir, ec) && !fs::is_empty(*dir, ec)) fs::remove_all(*dir, ec);
    }
}

// ---- reading -----------------------------------------------------------------------------

std::shared_ptr<KQMessage> DXDBManager::fetchMessageForID(const std::string& messageId) {
    if (messageId.empty()) return nullptr;
    std::shared_ptr<KQMessage> message;
    inDatabase([&](KQDatabase& db) {
        db.executeQuery("SELECT * FROM 'MessageV1' WHERE messageId=?", {messageId}, [&](const KQResultSet& rs) {
            message = messageFromResultSet(rs);
            return false;
        });
    });
    return message;
}

// No value means an empty request; ids that are not found are simply missing from the list. The
// statement sets no order, so the result must not be matched to messageIds by position.
std::optional<DXDBManager::MessageList> DXDBManager::fetchMessagesForIDs(const StringList& messageIds) {
    if (messageIds.empty()) return std::nullopt;
    const auto ids = nonEmpty(messageIds);
    MessageList list;
    inDatabase([&](KQDatabase& db) {
        db.executeQuery(dxdb::withMarks("SELECT * FROM 'MessageV1' WHERE messageId IN (", ids.size(), ")"), ids,
                        [&](const KQResultSet& rs) {
                            if (auto m = messageFromResultSet(rs)) list.push_back(std::move(m));
                            return true;
                        });
    });
    return list;
}

// Finds messages of one sender whose state is still pending or delivering. The account is tested
// for emptiness alone, not against the login. Oldest come first, and rowid settles equal times, so
// the messages can be taken up again in a stable order.
std::optional<DXDBManager::MessageList> DXDBManager::fetchUnsettledMessagesFrom(const std::string& account) {
    if (account.empty()) return std::nullopt;
    MessageList list;
    inDatabase([&](KQDatabase& db) {
        db.executeQuery("SELECT * FROM 'MessageV1' WHERE mfrom=? AND deliveryState IN (?,?) ORDER BY mtimestamp, rowid",
                        {account, std::int64_t(KQMessageDeliveryStatePending),
                         std::int64_t(KQMessageDeliveryStateDelivering)},
                        [&](const KQResultSet& rs) {
                            if (auto m = messageFromResultSet(rs)) list.push_back(std::move(m));
                            return true;
                        });
    });
    return list;
}

std::shared_ptr<KQMessage> DXDBManager::fetchLatestMessageForChatter(const std::string& chatter,
                                                                     const std::string& account) {
    if (chatter.empty() || !isLoginAccount(account)) return nullptr;
    std::shared_ptr<KQMessage> message;
    inDatabase([&](KQDatabase& db) {
        // rowid DESC decides between messages of the same timestamp: the one with the higher rowid
        // wins. Without it the choice among them would be open.
        db.executeQuery(
            "SELECT * FROM 'MessageV1' WHERE conversationChatter=? ORDER BY mtimestamp DESC, rowid DESC LIMIT 0,1",
            {chatter}, [&](const KQResultSet& rs) {
                message = messageFromResultSet(rs);
                return false;
            });
    });
    return message;
}

// Reads the time without building a message. No value means a refused call or a chatter without
// messages. Ties need no second sort key here, since equal rows give the same answer.
std::optional<std::int64_t> DXDBManager::latestTimestampForChatter(const std::string& chatter,
                                                                  const std::string& account) {
    if (chatter.empty() || !isLoginAccount(account)) return std::nullopt;
    std::optional<std::int64_t> latest;
    inDatabase([&](KQDatabase& db) {
        db.executeQuery("SELECT mtimestamp FROM 'MessageV1' WHERE conversationChatter=? ORDER BY mtimestamp DESC LIMIT 1",
                        {chatter}, [&](const KQResultSet& rs) {
                            // Position 0 is mtimestamp, the one column selected.
                            latest = rs.longLongAt(0);
                            return false;
                        });
    });
    return latest;
}

// Looks for the latest row whose sender is the chatter. The filter is on mfrom and not on
// conversationChatter, which is what sets it apart from fetchLatestMessageForChatter.
std::shared_ptr<KQMessage> DXDBManager::fetchLatestReceiveMessageForChatter(const std::string& chatter,
                                                                            const std::string& account) {
    if (chatter.empty() || !isLoginAccount(account)) return nullptr;
    std::shared_ptr<KQMessage> message;
    inDatabase([&](KQDatabase& db) {
        // Only the first row is read; LIMIT lets the engine stop there.
        db.executeQuery("SELECT * FROM 'MessageV1' WHERE mfrom=? ORDER BY mtimestamp DESC, rowid DESC LIMIT 0,1",
                        {chatter}, [&](const KQResultSet& rs) {
                            message = messageFromResultSet(rs);
                            return false;
                        });
    });
    return message;
}

namespace {

// The page statements: strictly older than a time, or (keyset) before a stored message in
// (time, row) order; each with or without the body type filter. The stored body list is
// compact JSON with "messageBodyType" followed directly by ":" and the number; the pattern
// is bound.
constexpr const char* kPageOlder =
    "SELECT * FROM 'MessageV1' WHERE conversationChatter=? AND mtimestamp<=? "
    "ORDER BY mtimestamp DESC, rowid DESC LIMIT ?,?";
// The pattern's mark stands between the time and the two LIMIT values, and fetchPage adds its
// arguments in that order.
constexpr const char* kPageOlderOfType =
    "SELECT * FROM 'MessageV1' WHERE conversationChatter=? AND mtimestamp<=? AND messageBodies LIKE ? "
    "ORDER BY mtimestamp DESC, rowid DESC LIMIT ?,?";
// Takes rows of an earlier time, and rows of the same time with a lower rowid. For a message at
// time 100 in row 9, the row (100, 7) belongs to the page, while (100, 12) and (101, 3) do not.
// The time is therefore bound twice.
constexpr const char* kPageBefore =
    "SELECT * FROM 'MessageV1' WHERE conversationChatter=? AND (mtimestamp<? OR (mtimestamp=? AND rowid<?)) "
    "ORDER BY mtimestamp DESC, rowid DESC LIMIT ?,?";
// Five kinds of value in order: chatter, time twice, rowid, pattern, then offset and count.
constexpr const char* kPageBeforeOfType =
    "SELECT * FROM 'MessageV1' WHERE conversationChatter=? AND (mtimestamp<? OR (mtimestamp=? AND rowid<?)) "
    "AND messageBodies LIKE ? ORDER BY mtimestamp DESC, rowid DESC LIMIT ?,?";

}  // namespace

// Reads the newest rows before a position and returns them oldest first. The callers check
// chatter, limit and account; nothing is checked here. If the block is not run, the page comes
// back empty rather than without a value.
std::optional<DXDBManager::MessageList> DXDBManager::fetchPage(const std::string& chatter, std::int64_t timestamp,
                                                               const std::optional<std::string>& beforeMessageId,
                                                               std::int64_t limit,
                                                               const std::optional<std::int64_t>& bodyType,
                                                               const LiveLookup& live) {
    MessageList page;
    inDatabase([&](KQDatabase& db) {
        std::optional<std::int64_t> beforeRow;
        if (beforeMessageId && !beforeMessageId->empty()) {
            // Turns the message id into a rowid, the tie breaker of the keyset statements. The
            // chatter is part of the search, so a message from another conversation cannot serve
            // as the position.
            db.executeQuery(
                "SELECT rowid AS r, mtimestamp FROM 'MessageV1' WHERE messageId=? AND conversationChatter=?",
                {*beforeMessageId, chatter}, [&](const KQResultSet& rs) {
                    // The row counts as a position only if its stored time is the time passed in,
                    // because that time is bound next to the rowid. Otherwise, as with an unknown
                    // id, the page falls back to rows strictly older than the time.
                    if (rs.longLongForColumn("mtimestamp") == timestamp) beforeRow = rs.longLongForColumn("r");
                    return false;
                });
        }
        std::vector<DXSQLValue> args{chatter};
        if (beforeRow) {
            // The time fills both comparisons of the keyset condition, and the rowid follows.
            args.insert(args.end(), {timestamp, timestamp, *beforeRow});
        } else {
            // The statement compares with <=, so one less makes it strict for whole numbers: for
            // 1000 it binds 999, and messages at 1000 are left out.
            args.emplace_back(timestamp - 1);
        }
        // Has to be added after the position and before the LIMIT values, where its mark stands.
        // For type 3 the pattern is %"messageBodyType":3%.
        if (bodyType) args.emplace_back("%\"messageBodyType\":" + std::to_string(*bodyType) + "%");
        // The offset is fixed at 0: the next page is reached by a new position and not by skipping
        // rows, so messages that arrive in between do not shift it.
        args.emplace_back(std::int64_t(0));
        args.emplace_back(limit);
        // Must agree with the arguments gathered above: beforeRow and bodyType decide here in the
        // same way which marks exist.
        const char* sql = beforeRow ? (bodyType ? kPageBeforeOfType : kPageBefore)
                                    : (bodyType ? kPageOlderOfType : kPageOlder);
        db.executeQuery(sql, args, [&](const KQResultSet& rs) {
            // Asked first with the row's id: a message that the lookup returns is used as it is,
            // and the row is not decoded. If it has none, or no lookup was given, the message is
            // built from the row.
            if (live)
                if (auto m = live(std::string(rs.textAt(rs.columnIndexes(kMessageColumns)[kMessageId])))) {
                    page.push_back(std::move(m));
                    return true;
                }
            if (auto m = messageFromResultSet(rs)) page.push_back(std::move(m));
            return true;
        });
    });
    // The query has to sort newest first so that LIMIT keeps the rows nearest the position. With
    // times 1 to 5, a position of 5 and a limit of 2 it reads 4, 3 and the caller gets 3, 4.
    std::reverse(page.begin(), page.end());  // newest first as read; oldest first returned
    return page;
}

std::optional<DXDBManager::MessageList> DXDBManager::fetchMessagesForChatter(const std::string& chatter,
                                                                             std::int64_t timestamp, std::int64_t limit,
                                                                             const std::string& account) {
    // A negative limit is refused because SQLite takes it as no limit at all. A limit of 0 is
    // accepted and gives an empty page.
    if (account.empty() || limit < 0 || chatter.empty() || !isLoginAccount(account)) return std::nullopt;
    return fetchPage(chatter, timestamp, std::nullopt, limit, std::nullopt);
}

// As the overload above, but messages that the lookup knows by id are returned in place of ones
// built from their rows.
std::optional<DXDBManager::MessageList> DXDBManager::fetchMessagesForChatter(const std::string& chatter,
                                                                             std::int64_t timestamp, std::int64_t limit,
                                                                             const std::string& account,
                                                                             const LiveLookup& live) {
    if (account.empty() || limit < 0 || chatter.empty() || !isLoginAccount(account)) return std::nullopt;
    return fetchPage(chatter, timestamp, std::nullopt, limit, std::nullopt, live);
}

// For paging without gaps: the timestamp must be the stored time of beforeMessageId. Messages that
// share this time and have a lower rowid are then included, where the overloads without an id
// would skip them.
std::optional<DXDBManager::MessageList> DXDBManager::fetchMessagesForChatter(const std::string& chatter,
                                                                             std::int64_t timestamp,
                                                                             const std::string& beforeMessageId,
                                                                             std::int64_t limit,
                                                                             const std::string& account) {
    if (account.empty() || limit < 0 || chatter.empty() || !isLoginAccount(account)) return std::nullopt;
    return fetchPage(chatter, timestamp, beforeMessageId, limit, std::nullopt);
}

// Loads the whole conversation with no limit, so the list grows with it; the page methods suit
// long ones better. The order is by rowid and can differ from the order by time that the pages
// use.
std::optional<DXDBManager::MessageList> DXDBManager::fetchAllMessagesForChatter(const std::string& chatter,
                                                                                const std::string& account) {
    if (chatter.empty() || !isLoginAccount(account)) return std::nullopt;
    MessageList list;
    inDatabase([&](KQDatabase& db) {
        // Storage order: the chatter index alone would give time order.
        db.executeQuery("SELECT * FROM 'MessageV1' WHERE conversationChatter=? ORDER BY rowid", {chatter},
                        [&](const KQResultSet& rs) {
            if (auto m = messageFromResultSet(rs)) list.push_back(std::move(m));
            return true;
        });
    });
    return list;
}
