// Message rows of the account database: the row codec, writing, changing, deleting, reading.
#include <SQLiteCpp/Database.h>

#include "Utility/database/DXDBManager.h"
#include "Utility/database/DXDBStatement.h"
#include "Utility/utils/DirectoryUtils.h"
#include "Utility/utils/KQLog.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using platform::Value;

namespace {

constexpr const char* kMessageColumns[] = {
    "messageId",   "conversationChatter", "mfrom",      "mto",         "isGroup",          "groupSenderName",
    "requireBeforeSend", "requireOnServer", "deliveryState", "messageBodies", "ext",  "mtimestamp",
    "isRead",      "isReadAcked",         "isDeliveredAcked", "isAnonymous"};

// The extension text: JSON of a non-empty dictionary, else "". nullopt when it is not a
// dictionary (the writer refuses it).
std::optional<std::string> extensionText(const std::optional<Value>& ext) {
    if (!ext || ext->is_null()) return std::string();
    if (!ext->is_object()) return std::nullopt;
    if (ext->empty()) return std::string();
    return platform::toJSONString(*ext);
}

// Non-empty ids only.
std::vector<std::string> nonEmpty(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const auto& id : ids)
        if (!id.empty()) out.push_back(id);
    return out;
}

std::vector<DXSQLValue> values(const std::vector<std::string>& ids) {
    return std::vector<DXSQLValue>(ids.begin(), ids.end());
}

DXSQLValue flag(bool v) { return std::int64_t(v ? 1 : 0); }

}  // namespace

// ---- row codec ---------------------------------------------------------------------------

std::shared_ptr<KQMessage> DXDBManager::messageFromResultSet(const KQResultSet& rs) {
    KQMessage::BodyList bodies;
    if (auto parsed = platform::parseJSON(rs.stringForColumn("messageBodies")); parsed && parsed->is_array())
        bodies = KQMessage::createMessageBodysFromDicts(*parsed);
    const std::string from = rs.stringForColumn("mfrom");
    const std::string to = rs.stringForColumn("mto");
    auto message = KQMessage::initMessageWithID(rs.stringForColumn("messageId"), from, to, bodies);
    if (!message) return nullptr;
    message->setFrom(from);
    message->setTo(to);
    message->setMessageType(static_cast<KQMessageType>(rs.longLongForColumn("isGroup")));
    message->setRequireEncryption(rs.boolForColumn("requireBeforeSend"));
    message->setIsEncryptedOnServer(rs.boolForColumn("requireOnServer"));
    message->setDeliveryState(static_cast<KQMessageDeliveryState>(rs.longLongForColumn("deliveryState")));
    message->setTimestamp(rs.longLongForColumn("mtimestamp"));
    message->setIsRead(rs.boolForColumn("isRead"));
    message->setGroupSenderName(rs.stringForColumn("groupSenderName"));
    message->setConversationChatter(rs.stringForColumn("conversationChatter"));
    message->setIsReadAcked(rs.boolForColumn("isReadAcked"));
    message->setIsDeliveredAcked(rs.boolForColumn("isDeliveredAcked"));
    message->setIsAnonymous(rs.boolForColumn("isAnonymous"));
    const std::string ext = rs.stringForColumn("ext");
    if (!ext.empty()) {
        auto parsed = platform::parseJSON(ext);
        message->setExt(parsed && parsed->is_object() ? parsed : std::nullopt);
    }
    return message;
}

bool DXDBManager::writeMessage(const char* verb, const std::shared_ptr<KQMessage>& message, SQLite::Database& db) {
    if (!message) return false;
    std::vector<std::string> args{kMessageTable};
    args.insert(args.end(), std::begin(kMessageColumns), std::end(kMessageColumns));
    const std::string sql = format(std::string(verb) +
                                       " INTO '%@' ('%@','%@','%@','%@','%@','%@','%@','%@','%@','%@','%@','%@','%@','%@',"
                                       "'%@','%@') VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                                   args);
    const std::string groupSender =
        message->messageType() != KQMessageTypeChat ? message->groupSenderName().value_or("") : std::string();
    const std::string ext = extensionText(message->ext()).value_or("");
    return DXDBStatement::executeUpdate(
        db, sql,
        {DXDBStatement::text(message->messageId()), DXDBStatement::text(message->conversationChatter()),
         DXDBStatement::text(message->from()), DXDBStatement::text(message->to()),
         std::int64_t(message->messageType()), groupSender, flag(message->requireEncryption()),
         flag(message->isEncryptedOnServer()), std::int64_t(message->deliveryState()),
         KQMessage::storedBodiesString(message->messageBodies()), ext, message->timestamp(), flag(message->isRead()),
         flag(message->isReadAcked()), flag(message->isDeliveredAcked()), flag(message->isAnonymous())});
}

bool DXDBManager::_insertMessage(const std::shared_ptr<KQMessage>& message, SQLite::Database& db) {
    const bool ok = writeMessage("INSERT", message, db);
    if (!ok && message) KQLog("insert message to db error -- %s", db.getErrorMsg());
    return ok;
}

bool DXDBManager::_replaceMessage(const std::shared_ptr<KQMessage>& message, SQLite::Database& db) {
    return writeMessage("REPLACE", message, db);
}

// ---- writing -----------------------------------------------------------------------------

bool DXDBManager::insertMessage(const std::shared_ptr<KQMessage>& message, const std::string& chatter,
                                const std::string& account) {
    if (!message || chatter.empty() || !isLoginAccount(account)) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) {
        message->setConversationChatter(chatter);
        ok = _insertMessage(message, db);
    });
    return ok;
}

bool DXDBManager::insertMessages(const MessageList& messages, const std::string& chatter, const std::string& account) {
    if (chatter.empty() || messages.empty() || !isLoginAccount(account)) return false;
    inTransaction([&](SQLite::Database& db) {
        for (const auto& m : messages) {
            if (!m) continue;
            if (m->conversationChatter().value_or("").empty()) m->setConversationChatter(chatter);
            _insertMessage(m, db);
        }
    });
    return true;
}

bool DXDBManager::insertMessages(const MessageList& messages, const std::string& account) {
    if (messages.empty() || !isLoginAccount(account)) return false;
    inTransaction([&](SQLite::Database& db) {
        for (const auto& m : messages)
            if (m) _insertMessage(m, db);
    });
    return true;
}

bool DXDBManager::replaceMessage(const std::shared_ptr<KQMessage>& message, const std::string& chatter) {
    if (!message || chatter.empty()) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) {
        message->setConversationChatter(chatter);
        ok = _replaceMessage(message, db);
    });
    return ok;
}

bool DXDBManager::replaceMessages(const MessageList& messages) {
    if (messages.empty() || !databaseQueue()) return false;
    inTransaction([&](SQLite::Database& db) {
        for (const auto& m : messages)
            if (m) _replaceMessage(m, db);
    });
    return true;
}

// ---- changing fields ---------------------------------------------------------------------

bool DXDBManager::setMessageColumn(const char* column, const DXSQLValue& value, const std::string& messageId) {
    bool ok = false;
    inDatabase([&](SQLite::Database& db) {
        ok = DXDBStatement::executeUpdate(db, format("UPDATE '%@' SET %@=? WHERE %@=?", {kMessageTable, column, "messageId"}),
                                          {value, messageId});
    });
    return ok;
}

bool DXDBManager::updateMessageForIDToRead(const std::string& messageId, bool isRead) {
    if (messageId.empty()) return false;
    return setMessageColumn("isRead", flag(isRead), messageId);
}

bool DXDBManager::updateMessagesForIDsToRead(const StringList& messageIds, bool isRead) {
    if (messageIds.empty()) return false;
    const auto ids = nonEmpty(messageIds);
    bool ok = false;
    inDatabase([&](SQLite::Database& db) {
        std::vector<DXSQLValue> args{flag(isRead)};
        for (const auto& id : ids) args.emplace_back(id);
        ok = DXDBStatement::executeUpdate(db,
                                          format("UPDATE '%@' SET %@=? WHERE %@ IN (%@)",
                                                 {kMessageTable, "isRead", "messageId",
                                                  DXDBStatement::placeholders(ids.size())}),
                                          args);
    });
    return ok;
}

bool DXDBManager::updateAllMessagesForChatterToRead(const std::string& chatter, bool isRead,
                                                    const std::string& account) {
    if (chatter.empty() || !isLoginAccount(account)) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) {
        ok = DXDBStatement::executeUpdate(
            db,
            format("UPDATE '%@' SET %@=? WHERE %@=? AND %@=?", {kMessageTable, "isRead", "conversationChatter", "isRead"}),
            {flag(isRead), chatter, flag(!isRead)});
    });
    return ok;
}

bool DXDBManager::updateMessageForIDToReadAcked(const std::string& messageId, bool isReadAcked) {
    if (messageId.empty()) return false;
    return setMessageColumn("isReadAcked", flag(isReadAcked), messageId);
}

bool DXDBManager::updateMessageForIDToDelivered(const std::string& messageId, bool isDelivered) {
    if (messageId.empty()) return false;
    return setMessageColumn("isDeliveredAcked", flag(isDelivered), messageId);
}

bool DXDBManager::updateMessageForID(const std::string& messageId, KQMessageDeliveryState state) {
    if (messageId.empty()) return false;
    return setMessageColumn("deliveryState", std::int64_t(state), messageId);
}

bool DXDBManager::updateMessageForID(const std::string& messageId, const std::optional<Value>& ext) {
    if (messageId.empty()) return false;
    auto text = extensionText(ext);
    if (!text) return false;
    return setMessageColumn("ext", *text, messageId);
}

bool DXDBManager::updateMessageForID(const std::string& messageId, const KQMessage::BodyList& bodies) {
    if (messageId.empty() || bodies.empty()) return false;
    return setMessageColumn("messageBodies", KQMessage::storedBodiesString(bodies), messageId);
}

bool DXDBManager::updateMessageForIDToNewID(const std::string& messageId, const std::string& newId) {
    if (messageId.empty() || newId.empty()) return false;
    return setMessageColumn("messageId", newId, messageId);
}

// ---- deleting ----------------------------------------------------------------------------

bool DXDBManager::deleteMessageForID(const std::string& messageId) {
    if (messageId.empty()) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) {
        ok = DXDBStatement::executeUpdate(db, format("DELETE FROM '%@' WHERE %@=?", {kMessageTable, "messageId"}),
                                          {messageId});
        if (!ok) KQLog("delete message for db error -- %s", db.getErrorMsg());
    });
    return ok;
}

bool DXDBManager::deleteMessagesForIDs(const StringList& messageIds) {
    if (messageIds.empty()) return false;
    const auto ids = nonEmpty(messageIds);
    bool ok = false;
    inDatabase([&](SQLite::Database& db) {
        ok = DXDBStatement::executeUpdate(
            db,
            format("DELETE FROM '%@' WHERE %@ IN (%@)", {kMessageTable, "messageId", DXDBStatement::placeholders(ids.size())}),
            values(ids));
    });
    return ok;
}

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
    bool ok = false;
    inDatabase([&](SQLite::Database& db) {
        ok = DXDBStatement::executeUpdate(db, format("DELETE FROM '%@' WHERE %@=?", {kMessageTable, "conversationChatter"}),
                                          {chatter});
    });
    if (ok) _deleteAllAttachmentsForChatter(chatter);
    return ok;
}

void DXDBManager::_deleteAllAttachmentsForChatter(const std::string& chatter) {
    if (chatter.empty()) return;
    for (std::uint64_t type : {2, 3, 4, 5, 6}) {
        auto dir = DirectoryUtils::chatDirForChatter(chatter, type);
        if (!dir) continue;
        std::error_code ec;
        if (fs::is_directory(*dir, ec) && !fs::is_empty(*dir, ec)) fs::remove_all(*dir, ec);
    }
}

// ---- reading -----------------------------------------------------------------------------

std::shared_ptr<KQMessage> DXDBManager::fetchMessageForID(const std::string& messageId) {
    if (messageId.empty()) return nullptr;
    std::shared_ptr<KQMessage> message;
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeQuery(db, format("SELECT * FROM '%@' WHERE %@=?", {kMessageTable, "messageId"}),
                                    {messageId}, [&](const KQResultSet& rs) {
                                        message = messageFromResultSet(rs);
                                        return false;
                                    });
    });
    return message;
}

std::optional<DXDBManager::MessageList> DXDBManager::fetchMessagesForIDs(const StringList& messageIds) {
    if (messageIds.empty()) return std::nullopt;
    const auto ids = nonEmpty(messageIds);
    MessageList list;
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeQuery(
            db,
            format("SELECT * FROM '%@' WHERE %@ IN (%@)", {kMessageTable, "messageId", DXDBStatement::placeholders(ids.size())}),
            values(ids), [&](const KQResultSet& rs) {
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
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeQuery(
            db,
            format("SELECT * FROM '%@' WHERE %@=? ORDER BY %@ DESC, rowid DESC LIMIT 0,1",
                   {kMessageTable, "conversationChatter", "mtimestamp"}),
            {chatter}, [&](const KQResultSet& rs) {
                message = messageFromResultSet(rs);
                return false;
            });
    });
    return message;
}

std::shared_ptr<KQMessage> DXDBManager::fetchLatestReceiveMessageForChatter(const std::string& chatter,
                                                                            const std::string& account) {
    if (chatter.empty() || !isLoginAccount(account)) return nullptr;
    std::shared_ptr<KQMessage> message;
    inDatabase([&](SQLite::Database& db) {
        // Only the first row is read; LIMIT lets the engine stop there.
        DXDBStatement::executeQuery(
            db, format("SELECT * FROM '%@' WHERE %@=? ORDER BY %@ DESC, rowid DESC LIMIT 0,1", {kMessageTable, "mfrom", "mtimestamp"}),
            {chatter}, [&](const KQResultSet& rs) {
                message = messageFromResultSet(rs);
                return false;
            });
    });
    return message;
}

std::optional<DXDBManager::MessageList> DXDBManager::fetchPage(const std::string& chatter, std::int64_t timestamp,
                                                               const std::optional<std::string>& beforeMessageId,
                                                               std::int64_t limit,
                                                               const std::optional<std::int64_t>& bodyType) {
    MessageList page;
    inDatabase([&](SQLite::Database& db) {
        std::optional<std::int64_t> beforeRow;
        if (beforeMessageId && !beforeMessageId->empty()) {
            DXDBStatement::executeQuery(
                db, format("SELECT rowid AS r, %@ FROM '%@' WHERE %@=? AND %@=?",
                           {"mtimestamp", kMessageTable, "messageId", "conversationChatter"}),
                {*beforeMessageId, chatter}, [&](const KQResultSet& rs) {
                    if (rs.longLongForColumn("mtimestamp") == timestamp) beforeRow = rs.longLongForColumn("r");
                    return false;
                });
        }
        std::string where = beforeRow ? "(mtimestamp<? OR (mtimestamp=? AND rowid<?))" : "mtimestamp<=?";
        std::vector<DXSQLValue> args{chatter};
        if (beforeRow) {
            args.insert(args.end(), {timestamp, timestamp, *beforeRow});
        } else {
            args.emplace_back(timestamp - 1);
        }
        std::string sql = format("SELECT * FROM '%@' WHERE %@=? AND ", {kMessageTable, "conversationChatter"}) + where;
        if (bodyType) {
            // The stored body list is compact JSON with "messageBodyType" followed directly by
            // ":" and the number; the pattern is bound, never spliced into the text.
            sql += " AND messageBodies LIKE ?";
            args.emplace_back("%\"messageBodyType\":" + std::to_string(*bodyType) + "%");
        }
        sql += " ORDER BY mtimestamp DESC, rowid DESC LIMIT ?,?";
        args.emplace_back(std::int64_t(0));
        args.emplace_back(limit);
        DXDBStatement::executeQuery(db, sql, args, [&](const KQResultSet& rs) {
            if (auto m = messageFromResultSet(rs)) page.push_back(std::move(m));
            return true;
        });
    });
    std::reverse(page.begin(), page.end());  // newest first as read; oldest first returned
    return page;
}

std::optional<DXDBManager::MessageList> DXDBManager::fetchMessagesForChatter(const std::string& chatter,
                                                                             std::int64_t timestamp, std::int64_t limit,
                                                                             const std::string& account) {
    if (account.empty() || limit < 0 || chatter.empty() || !isLoginAccount(account)) return std::nullopt;
    return fetchPage(chatter, timestamp, std::nullopt, limit, std::nullopt);
}

std::optional<DXDBManager::MessageList> DXDBManager::fetchMessagesForChatter(const std::string& chatter,
                                                                             std::int64_t timestamp,
                                                                             const std::string& beforeMessageId,
                                                                             std::int64_t limit,
                                                                             const std::string& account) {
    if (account.empty() || limit < 0 || chatter.empty() || !isLoginAccount(account)) return std::nullopt;
    return fetchPage(chatter, timestamp, beforeMessageId, limit, std::nullopt);
}

std::optional<DXDBManager::MessageList> DXDBManager::fetchAllMessagesForChatter(const std::string& chatter,
                                                                                const std::string& account) {
    if (chatter.empty() || !isLoginAccount(account)) return std::nullopt;
    MessageList list;
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeQuery(db, format("SELECT * FROM '%@' WHERE %@=?", {kMessageTable, "conversationChatter"}),
                                    {chatter}, [&](const KQResultSet& rs) {
                                        if (auto m = messageFromResultSet(rs)) list.push_back(std::move(m));
                                        return true;
                                    });
    });
    return list;
}
