// Conversation rows, per-conversation summaries and counts, the page by body type and the
// text and address search.
#include <algorithm>
#include <map>
#include <filesystem>

#include <SQLiteCpp/Database.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "ChatService/KQChatManager/types/KQConversation.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/database/DXDBStatement.h"
#include "Utility/utils/DirectoryUtils.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

DXSQLValue flag(bool v) { return std::int64_t(v ? 1 : 0); }

std::optional<std::string> extensionText(const std::optional<Value>& ext) {
    if (!ext || ext->is_null()) return std::string();
    if (!ext->is_object()) return std::nullopt;
    if (ext->empty()) return std::string();
    return platform::toJSONString(*ext);
}

void applySummary(const std::shared_ptr<KQConversation>& conversation, const KQResultSet& rs) {
    auto record = conversation ? conversation->internal() : nullptr;
    if (!record) return;
    record->setLatestMessage(DXDBManager::messageFromResultSet(rs));
    record->setUnreadMessagesCount(rs.longLongForColumn("totalCount") - rs.longLongForColumn("readCount"));
}

}  // namespace

// ---- row codec ---------------------------------------------------------------------------

std::shared_ptr<KQConversation> DXDBManager::conversationFromResultSet(const KQResultSet& rs) {
    auto conversation = std::make_shared<KQConversation>();
    auto record = KQConversationInternal::initWithChatter(
        rs.stringForColumn("chatter"), static_cast<KQConversationType>(rs.longLongForColumn("isGroupConversation")));
    record->setEnableUnreadMessagesCountEvent(rs.boolForColumn("enableUnreadMessagesCountEvent"));
    const std::string ext = rs.stringForColumn("extention");
    if (!ext.empty()) {
        auto parsed = platform::parseJSON(ext);
        record->setExt(parsed && parsed->is_object() ? parsed : std::nullopt);
    }
    conversation->setInternal(record);
    return conversation;
}

bool DXDBManager::_insertConversation(const std::shared_ptr<KQConversation>& conversation, SQLite::Database& db) {
    if (!conversation) return false;
    return DXDBStatement::executeUpdate(
        db,
        format("INSERT INTO '%@' ('%@','%@','%@','%@') VALUES (?,?,?,?)",
               {kConversationTable, "chatter", "isGroupConversation", "enableUnreadMessagesCountEvent", "extention"}),
        {conversation->chatter(), std::int64_t(conversation->conversationType()),
         flag(conversation->enableUnreadMessagesCountEvent()), extensionText(conversation->ext()).value_or("")});
}

bool DXDBManager::_deleteConversationForChatter(const std::string& chatter, bool deleteMessages, SQLite::Database& db) {
    bool ok = DXDBStatement::executeUpdate(db, format("DELETE FROM '%@' WHERE %@=?", {kConversationTable, "chatter"}),
                                           {chatter});
    if (deleteMessages) {
        ok = DXDBStatement::executeUpdate(
                 db, format("DELETE FROM '%@' WHERE %@=?", {kMessageTable, "conversationChatter"}), {chatter}) &&
             ok;
    }
    return ok;
}

// ---- conversation rows -------------------------------------------------------------------

bool DXDBManager::insertConversation(const std::shared_ptr<KQConversation>& conversation, const std::string& account) {
    if (!isLoginAccount(account)) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = _insertConversation(conversation, db); });
    return ok;
}

bool DXDBManager::insertConversations(const std::vector<std::shared_ptr<KQConversation>>& conversations,
                                      const std::string& account) {
    if (conversations.empty() || !isLoginAccount(account)) return false;
    inTransaction([&](SQLite::Database& db) {
        for (const auto& c : conversations) _insertConversation(c, db);
    });
    return true;
}

bool DXDBManager::deleteConversationForChatter(const std::string& chatter, bool deleteMessages,
                                               const std::string& account) {
    if (chatter.empty() || !isLoginAccount(account)) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = _deleteConversationForChatter(chatter, deleteMessages, db); });
    if (deleteMessages && ok) _deleteAllAttachmentsForChatter(chatter);
    return ok;
}

bool DXDBManager::deleteConversationForChatters(const StringList& chatters, bool deleteMessages,
                                                const std::string& account) {
    if (chatters.empty() || !isLoginAccount(account)) return false;
    const bool ran = inTransaction([&](SQLite::Database& db) {
        for (const auto& chatter : chatters) _deleteConversationForChatter(chatter, deleteMessages, db);
    });
    if (deleteMessages && ran)
        for (const auto& chatter : chatters) _deleteAllAttachmentsForChatter(chatter);
    return true;
}

bool DXDBManager::deleteAllConversationsForAccount(const std::string& account, bool deleteMessages) {
    if (!isLoginAccount(account)) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) {
        ok = DXDBStatement::executeUpdate(db, format("DELETE FROM '%@'", {kConversationTable}));
        if (deleteMessages) ok = DXDBStatement::executeUpdate(db, format("DELETE FROM '%@'", {kMessageTable})) && ok;
    });
    if (deleteMessages && ok) {
        if (auto root = DirectoryUtils::chatRootDir()) {
            std::error_code ec;
            fs::remove_all(*root, ec);
        }
    }
    return ok;
}

bool DXDBManager::updateConversationForChatterToUnreadCountEvent(const std::string& chatter, bool enable,
                                                                 const std::string& account) {
    if (chatter.empty() || !isLoginAccount(account)) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) {
        ok = DXDBStatement::executeUpdate(
            db, format("UPDATE '%@' SET %@=? WHERE %@=?", {kConversationTable, "enableUnreadMessagesCountEvent", "chatter"}),
            {flag(enable), chatter});
    });
    return ok;
}

bool DXDBManager::updateConversationForChatterToExt(const std::string& chatter, const std::optional<Value>& ext,
                                                    const std::string& account) {
    if (chatter.empty() || !isLoginAccount(account)) return false;
    auto text = extensionText(ext);
    if (!text) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) {
        ok = DXDBStatement::executeUpdate(
            db, format("UPDATE '%@' SET %@=? WHERE %@=?", {kConversationTable, "extention", "chatter"}), {*text, chatter});
    });
    return ok;
}

// ---- reading conversations ---------------------------------------------------------------

std::shared_ptr<KQConversation> DXDBManager::fetchConversationForChatter(const std::string& chatter,
                                                                         const std::string& account) {
    if (chatter.empty() || !isLoginAccount(account)) return nullptr;
    std::shared_ptr<KQConversation> conversation;
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeQuery(db, format("SELECT * FROM '%@' WHERE %@=?", {kConversationTable, "chatter"}),
                                    {chatter}, [&](const KQResultSet& rs) {
                                        conversation = conversationFromResultSet(rs);
                                        return false;
                                    });
        if (!conversation) return;
        DXDBStatement::executeQuery(
            db,
            format("SELECT *, MAX(%@), COUNT(*) AS totalCount, SUM(%@) AS readCount FROM %@ WHERE %@=? GROUP BY %@",
                   {"mtimestamp", "isRead", kMessageTable, "conversationChatter", "conversationChatter"}),
            {chatter}, [&](const KQResultSet& rs) {
                applySummary(conversation, rs);
                return false;
            });
    });
    return conversation;
}

std::optional<std::vector<std::shared_ptr<KQConversation>>> DXDBManager::fetchAllConversationsForAccount(
    const std::string& account) {
    if (!isLoginAccount(account)) return std::nullopt;
    std::vector<std::shared_ptr<KQConversation>> list;
    inDatabase([&](SQLite::Database& db) {
        std::map<std::string, bool> listed;
        DXDBStatement::executeQuery(
            db,
            format("SELECT *, MAX(%@), COUNT(*) AS totalCount,  SUM(%@) AS readCount FROM %@ AS a, %@ AS b "
                   "WHERE a.%@=b.%@ GROUP BY %@",
                   {"mtimestamp", "isRead", kMessageTable, kConversationTable, "conversationChatter", "chatter",
                    "conversationChatter"}),
            {}, [&](const KQResultSet& rs) {
                auto conversation = conversationFromResultSet(rs);
                applySummary(conversation, rs);
                listed[conversation->chatter()] = true;
                list.push_back(std::move(conversation));
                return true;
            });
        DXDBStatement::executeQuery(db, format("SELECT * FROM %@", {kConversationTable}), {},
                                    [&](const KQResultSet& rs) {
                                        auto conversation = conversationFromResultSet(rs);
                                        if (!listed.count(conversation->chatter())) {
                                            listed[conversation->chatter()] = true;
                                            list.push_back(std::move(conversation));
                                        }
                                        return true;
                                    });
    });
    return list;
}

// ---- counts ------------------------------------------------------------------------------

std::uint64_t DXDBManager::allMessagesCountForChatter(const std::string& chatter) {
    if (chatter.empty()) return 0;
    std::uint64_t count = 0;
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeQuery(
            db, format("SELECT COUNT(*) AS messagesCount FROM '%@' WHERE %@=?", {kMessageTable, "conversationChatter"}),
            {chatter}, [&](const KQResultSet& rs) {
                count = static_cast<std::uint64_t>(rs.longLongForColumn("messagesCount"));
                return false;
            });
    });
    return count;
}

std::uint64_t DXDBManager::_unreadMessagesCountForChatter(const std::string& chatter, SQLite::Database& db) {
    std::uint64_t count = 0;
    DXDBStatement::executeQuery(
        db,
        format("SELECT COUNT(*) AS unreadCount FROM '%@' WHERE %@=? AND %@=?", {kMessageTable, "conversationChatter", "isRead"}),
        {chatter, flag(false)}, [&](const KQResultSet& rs) {
            count = static_cast<std::uint64_t>(rs.longLongForColumn("unreadCount"));
            return false;
        });
    return count;
}

std::uint64_t DXDBManager::unreadMessagesCountForChatter(const std::string& chatter) {
    if (chatter.empty()) return 0;
    std::uint64_t count = 0;
    inDatabase([&](SQLite::Database& db) { count = _unreadMessagesCountForChatter(chatter, db); });
    return count;
}

std::uint64_t DXDBManager::unreadMessagesCount() {
    std::uint64_t count = 0;
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeQuery(db, format("SELECT COUNT(*) AS unreadCount FROM '%@' WHERE %@=?", {kMessageTable, "isRead"}),
                                    {flag(false)}, [&](const KQResultSet& rs) {
                                        count = static_cast<std::uint64_t>(rs.longLongForColumn("unreadCount"));
                                        return false;
                                    });
    });
    return count;
}

// ---- page by body type, search ----------------------------------------------------------

std::optional<DXDBManager::MessageList> DXDBManager::fetchMessagesForChatter(const std::string& chatter,
                                                                             std::int64_t timestamp, std::int64_t limit,
                                                                             KQMessageBodyType bodyType,
                                                                             const std::string& account) {
    if (chatter.empty() || account.empty() || !isLoginAccount(account)) return std::nullopt;
    if (bodyType < KQMessageBodyTypeText || bodyType > KQMessageBodyTypeFile) return std::nullopt;
    return fetchPage(chatter, timestamp, std::nullopt, limit, std::int64_t(bodyType));
}

namespace {

// The two expressions with the criteria in place, matched whole and ignoring case. nullptr
// when the criteria makes an invalid expression (then nothing matches).
std::unique_ptr<icu::RegexPattern> compile(const std::string& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status)) return nullptr;
    return compiled;
}

}  // namespace

std::optional<DXDBManager::MessageList> DXDBManager::searchMessagesWithCriteria(const std::string& criteria,
                                                                                const std::optional<std::string>& chatter) {
    if (criteria.empty()) return std::nullopt;
    MessageList list;
    auto text = compile(format(".*\"messageBodyType\":1,\"text\":\".*%@.*\".*]$", {criteria}));
    auto location = compile(format(".*\"messageBodyType\":4,.*\"address\":\".*%@.*\".*]$", {criteria}));
    if (!text || !location) return list;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> textMatcher(text->matcher(status));
    std::unique_ptr<icu::RegexMatcher> locationMatcher(location->matcher(status));
    if (U_FAILURE(status)) return list;
    const bool oneConversation = chatter && !chatter->empty();
    inDatabase([&](SQLite::Database& db) {
        std::string sql = format("SELECT * FROM '%@'", {kMessageTable});
        std::vector<DXSQLValue> args;
        if (oneConversation) {
            sql += " WHERE conversationChatter=?";
            args.emplace_back(*chatter);
        }
        sql += " ORDER BY mtimestamp DESC, rowid DESC";
        DXDBStatement::executeQuery(db, sql, args, [&](const KQResultSet& rs) {
            const icu::UnicodeString bodies = icu::UnicodeString::fromUTF8(rs.stringForColumn("messageBodies"));
            UErrorCode s = U_ZERO_ERROR;
            bool hit = textMatcher->reset(bodies).matches(s) && U_SUCCESS(s);
            if (!hit) {
                s = U_ZERO_ERROR;
                hit = locationMatcher->reset(bodies).matches(s) && U_SUCCESS(s);
            }
            if (hit)
                if (auto m = messageFromResultSet(rs)) list.push_back(std::move(m));
            return true;
        });
    });
    std::reverse(list.begin(), list.end());  // newest first as read; oldest first returned
    return list;
}

std::optional<DXDBManager::MessageList> DXDBManager::searchMessagesWithCriteria(const std::string& criteria) {
    return searchMessagesWithCriteria(criteria, std::nullopt);
}
