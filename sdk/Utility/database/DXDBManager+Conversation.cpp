// Conversation rows, per-conversation summaries and counts, the page by body type and the
// text and address search.
#include <algorithm>
#include <map>
#include <filesystem>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/internal/KQMessagePool.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/database/DXDBValues.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

// Fills in the newest message and the unread count from a summary row. The row must hold the
// columns of one message together with totalCount and readCount, as the grouped queries in
// fetchConversationForChatter and fetchAllConversationsForAccount supply them.
void applySummary(const std::shared_ptr<KQConversation>& conversation, const KQResultSet& rs) {
    auto record = conversation ? conversation->internal() : nullptr;
    if (!record) return;
    // A newest message that is already live is the pool's object, taken without decoding the
    // row, as pages do (the pool is not filled from here: reading a conversation changes
    // nothing in memory).
    auto latest = KQMessagePool::messageWithMessageId(rs.stringForColumn("messageId"));
    record->setLatestMessage(latest ? latest : DXDBManager::messageFromResultSet(rs));
    // Works because isRead is summed as 0 or 1: 12 messages with a read sum of 9 leave 3 unread.
    record->setUnreadMessagesCount(rs.longLongForColumn("totalCount") - rs.longLongForColumn("readCount"));
}

}  // namespace

// ---- row codec ---------------------------------------------------------------------------

std::shared_ptr<KQConversation> DXDBManager::conversationFromResultSet(const KQResultSet& rs) {
    // Decodes just the conversation's own columns, so it serves both a plain Conversation row and
    // a row joined with a message. The newest message and the unread count are left to
    // applySummary.
    auto conversation = std::make_shared<KQConversation>();
    auto record = KQConversationInternal::initWithChatter(
        rs.stringForColumn("chatter"), static_cast<KQConversationType>(rs.longLongForColumn("isGroupConversation")));
    record->setEnableUnreadMessagesCountEvent(rs.boolForColumn("enableUnreadMessagesCountEvent"));
    const std::string ext = rs.stringForColumn("extention");
    if (!ext.empty()) {
        auto parsed = platform::parseJSON(ext);
        // Text that does not parse, or parses to something other than an object such as an array
        // or a number, counts as no extension.
        record->setExt(parsed && parsed->is_object() ? parsed : std::nullopt);
    }
    conversation->setInternal(record);
    return conversation;
}

// Runs on the handle it is given and does not enter the queue itself, so both a single insert and
// a transaction can use it. A null conversation is refused. An extension that cannot be turned
// into text is stored as "", which conversationFromResultSet reads as no extension.
bool DXDBManager::_insertConversation(const std::shared_ptr<KQConversation>& conversation, KQDatabase& db) {
    if (!conversation) return false;
    return db.executeUpdate(
        "INSERT INTO 'Conversation' ('chatter','isGroupConversation','enableUnreadMessagesCountEvent','extention') "
        "VALUES (?,?,?,?)",
        {conversation->chatter(), std::int64_t(conversation->conversationType()),
         dxdb::flag(conversation->enableUnreadMessagesCountEvent()),
         dxdb::extensionText(conversation->ext()).value_or("")});
}

bool DXDBManager::_deleteConversationForChatter(const std::string& chatter, bool deleteMessages, KQDatabase& db) {
    bool ok = db.executeUpdate("DELETE FROM 'Conversation' WHERE chatter=?", {chatter});
    // The call stands before `&& ok` so that the messages are deleted even when the conversation
    // delete failed; the result is true only if both succeeded.
    if (deleteMessages) ok = db.executeUpdate("DELETE FROM 'MessageV1' WHERE conversationChatter=?", {chatter}) && ok;
    return ok;
}

// ---- conversation rows -------------------------------------------------------------------

bool DXDBManager::insertConversation(const std::shared_ptr<KQConversation>& conversation, const std::string& account) {
    if (!isLoginAccount(account)) return false;
    // Stays false if the block does not run or the insert fails.
    bool ok = false;
    inDatabase([&](KQDatabase& db) { ok = _insertConversation(conversation, db); });
    return ok;
}

bool DXDBManager::insertConversations(const std::vector<std::shared_ptr<KQConversation>>& conversations,
                                      const std::string& account) {
    // An empty list counts as failure here, which is why importBackupDatabase tests for one before
    // it calls.
    if (conversations.empty() || !isLoginAccount(account)) return false;
    return inTransaction([&](KQDatabase& db) {
        // One transaction covers the whole list. A conversation that does not insert does not stop
        // the ones after it, and the value returned is that of the transaction, not of the single
        // inserts.
        for (const auto& c : conversations) _insertConversation(c, db);
    });
}

bool DXDBManager::deleteConversationForChatter(const std::string& chatter, bool deleteMessages,
                                               const std::string& account) {
    if (chatter.empty() || !isLoginAccount(account)) return false;
    bool ok = false;
    inDatabase([&](KQDatabase& db) { ok = _deleteConversationForChatter(chatter, deleteMessages, db); });
    // The attachments go last, outside the database block and only once the rows are gone. If the
    // delete failed, the remaining messages keep their files.
    if (deleteMessages && ok) _deleteAllAttachmentsForChatter(chatter);
    return ok;
}

bool DXDBManager::deleteConversationForChatters(const StringList& chatters, bool deleteMessages,
                                                const std::string& account) {
    if (chatters.empty() || !isLoginAccount(account)) return false;
    // The rows of all chatters are deleted in one transaction, and the attachments are touched
    // only after it has succeeded.
    const bool ran = inTransaction([&](KQDatabase& db) {
        for (const auto& chatter : chatters) _deleteConversationForChatter(chatter, deleteMessages, db);
    });
    if (deleteMessages && ran)
        for (const auto& chatter : chatters) _deleteAllAttachmentsForChatter(chatter);
    return true;
}

bool DXDBManager::deleteAllConversationsForAccount(const std::string& account, bool deleteMessages) {
    if (!isLoginAccount(account)) return false;
    bool ok = false;
    inDatabase([&](KQDatabase& db) {
        // No account condition is needed in the SQL: the open database belongs to the login
        // account checked above, so both tables are emptied whole.
        ok = db.executeUpdate("DELETE FROM 'Conversation'");
        if (deleteMessages) ok = db.executeUpdate("DELETE FROM 'MessageV1'") && ok;
    });
    if (deleteMessages && ok) {
        if (auto root = DirectoryUtils::chatRootDir()) {
            std::error_code ec;
            // Removes the whole chat directory at once instead of going chatter by chatter. The
            // error code overload keeps a file system error from throwing, and such an error does
            // not change the result, which speaks for the rows alone.
            fs::remove_all(*root, ec);
        }
    }
    return ok;
}

bool DXDBManager::updateConversationForChatterToUnreadCountEvent(const std::string& chatter, bool enable,
                                                                 const std::string& account) {
    if (chatter.empty() || !isLoginAccount(account)) return false;
    return executeUpdate("UPDATE 'Conversation' SET enableUnreadMessagesCountEvent=? WHERE chatter=?",
                         {dxdb::flag(enable), chatter});
}

bool DXDBManager::updateConversationForChatterToExt(const std::string& chatter, const std::optional<Value>& ext,
                                                    const std::string& account) {
    if (chatter.empty() || !isLoginAccount(account)) return false;
    auto text = dxdb::extensionText(ext);
    // An extension that cannot be written as text leaves the stored one untouched, whereas
    // _insertConversation stores "" in that case.
    if (!text) return false;
    return executeUpdate("UPDATE 'Conversation' SET extention=? WHERE chatter=?", {std::move(*text), chatter});
}

// ---- reading conversations ---------------------------------------------------------------

std::shared_ptr<KQConversation> DXDBManager::fetchConversationForChatter(const std::string& chatter,
                                                                         const std::string& account) {
    if (chatter.empty() || !isLoginAccount(account)) return nullptr;
    std::shared_ptr<KQConversation> conversation;
    // Both queries run in one block on the queue, so no other statement on it can change the
    // messages between reading the conversation and summing it up.
    inDatabase([&](KQDatabase& db) {
        db.executeQuery("SELECT * FROM 'Conversation' WHERE chatter=?", {chatter}, [&](const KQResultSet& rs) {
            conversation = conversationFromResultSet(rs);
            return false;
        });
        // Messages alone do not make a conversation: without its own row the result is nullptr.
        if (!conversation) return;
        // SQLite takes the plain columns of a query with a single MAX from the row that holds the
        // maximum. With mtimestamp values 100, 250 and 180, the message columns are those of 250,
        // the newest message. A conversation without messages gives no group, so applySummary is
        // not called and the conversation is returned without a summary.
        db.executeQuery(
            "SELECT *, MAX(mtimestamp), COUNT(*) AS totalCount, SUM(isRead) AS readCount FROM MessageV1 "
            "WHERE conversationChatter=? GROUP BY conversationChatter",
            {chatter}, [&](const KQResultSet& rs) {
                applySummary(conversation, rs);
                return false;
            });
    });
    return conversation;
}

// Reads in two passes: first the conversations that have messages, with their summaries, then the
// remaining ones. nullopt means the account was refused, while an account without conversations
// gives an empty list. Neither query sorts, so callers must not rely on the order.
std::optional<std::vector<std::shared_ptr<KQConversation>>> DXDBManager::fetchAllConversationsForAccount(
    const std::string& account) {
    if (!isLoginAccount(account)) return std::nullopt;
    std::vector<std::shared_ptr<KQConversation>> list;
    inDatabase([&](KQDatabase& db) {
        // Chatters already in the list, so that the second pass does not add them again without
        // their summary.
        std::map<std::string, bool> listed;
        // The join leaves out conversations without messages and messages without a conversation
        // row. As above, MAX makes the message columns those of the newest message in each group.
        db.executeQuery(
            "SELECT *, MAX(mtimestamp), COUNT(*) AS totalCount,  SUM(isRead) AS readCount FROM MessageV1 AS a, "
            "Conversation AS b WHERE a.conversationChatter=b.chatter GROUP BY conversationChatter",
            {}, [&](const KQResultSet& rs) {
                auto conversation = conversationFromResultSet(rs);
                applySummary(conversation, rs);
                listed[conversation->chatter()] = true;
                list.push_back(std::move(conversation));
                return true;
            });
        db.executeQuery("SELECT * FROM Conversation", {}, [&](const KQResultSet& rs) {
            auto conversation = conversationFromResultSet(rs);
            // With conversations a, b and c and messages for a and b only, the first pass lists a
            // and b, and this one adds c.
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
    inDatabase([&](KQDatabase& db) {
        db.executeQuery(
            "SELECT COUNT(*) AS messagesCount FROM 'MessageV1' WHERE conversationChatter=?", {chatter},
            [&](const KQResultSet& rs) {
                count = static_cast<std::uint64_t>(rs.longLongForColumn("messagesCount"));
                return false;
            });
    });
    return count;
}

// Takes the open handle, so code already inside a database block can count without entering the
// queue a second time.
std::uint64_t DXDBManager::_unreadMessagesCountForChatter(const std::string& chatter, KQDatabase& db) {
    std::uint64_t count = 0;
    db.executeQuery(
        "SELECT COUNT(*) AS unreadCount FROM 'MessageV1' WHERE conversationChatter=? AND isRead=?",
        {chatter, dxdb::flag(false)}, [&](const KQResultSet& rs) {
            count = static_cast<std::uint64_t>(rs.longLongForColumn("unreadCount"));
            return false;
        });
    return count;
}

std::uint64_t DXDBManager::unreadMessagesCountForChatter(const std::string& chatter) {
    if (chatter.empty()) return 0;
    std::uint64_t count = 0;
    inDatabase([&](KQDatabase& db) { count = _unreadMessagesCountForChatter(chatter, db); });
    return count;
}

// Counts over the message table alone, so unread messages whose chatter has no conversation row
// are included. The total can therefore exceed the sum over the conversations that
// fetchAllConversationsForAccount lists.
std::uint64_t DXDBManager::unreadMessagesCount() {
    std::uint64_t count = 0;
    inDatabase([&](KQDatabase& db) {
        db.executeQuery("SELECT COUNT(*) AS unreadCount FROM 'MessageV1' WHERE isRead=?", {dxdb::flag(false)},
                        [&](const KQResultSet& rs) {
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
    // The range test relies on the enum order, with Text as the lowest and File as the highest
    // accepted type. A type added outside that range would be refused here until the bounds
    // change.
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

// Tests the stored body text of each message in scope against two expressions, one for text bodies
// and one for location addresses; a match on either is enough. SQL only narrows the search to a
// conversation and sets the order, so the cost grows with the number of messages read. Empty
// criteria give nullopt, while criteria that make an invalid expression give an empty list.
std::optional<DXDBManager::MessageList> DXDBManager::searchMessagesWithCriteria(
    const std::string& criteria, const std::optional<std::string>& chatter) {
    if (criteria.empty()) return std::nullopt;
    MessageList list;
    // Matches the serialized JSON, so it depends on how the bodies are written: no spaces, "text"
    // directly after the type, and a closing bracket at the end. Criteria "hi" finds
    // [{"messageBodyType":1,"text":"Oh, hi"}]. The criteria go in unescaped, so expression
    // characters keep their meaning and "a.c" also finds "abc".
    auto text = compile(".*\"messageBodyType\":1,\"text\":\".*" + criteria + ".*\".*]$");
    // Other fields may stand between the type and the address here, unlike in the text expression.
    auto location = compile(".*\"messageBodyType\":4,.*\"address\":\".*" + criteria + ".*\".*]$");
    if (!text || !location) return list;
    UErrorCode status = U_ZERO_ERROR;
    // One matcher per expression is reused for all rows through reset. A matcher refers to its
    // pattern, so `text` and `location` must outlive it.
    std::unique_ptr<icu::RegexMatcher> textMatcher(text->matcher(status));
    std::unique_ptr<icu::RegexMatcher> locationMatcher(location->matcher(status));
    if (U_FAILURE(status)) return list;
    // An empty chatter means the same as none: all conversations are searched.
    const bool oneConversation = chatter && !chatter->empty();
    inDatabase([&](KQDatabase& db) {
        // The rowid settles the order of messages with equal mtimestamp, so that after the
        // reversal below they come in ascending rowid order.
        const char* sql =
            oneConversation
                ? "SELECT * FROM 'MessageV1' WHERE conversationChatter=? ORDER BY mtimestamp DESC, rowid DESC"
                : "SELECT * FROM 'MessageV1' ORDER BY mtimestamp DESC, rowid DESC";
        std::vector<DXSQLValue> args;
        if (oneConversation) args.emplace_back(*chatter);
        db.executeQuery(sql, args, [&](const KQResultSet& rs) {
            // The matchers refer to this string instead of copying it, so it has to live until
            // both matches are done.
            const icu::UnicodeString bodies = icu::UnicodeString::fromUTF8(rs.stringForColumn("messageBodies"));
            UErrorCode s = U_ZERO_ERROR;
            bool hit = textMatcher->reset(bodies).matches(s) && U_SUCCESS(s);
            if (!hit) {
                // ICU calls return at once when handed a failed status, so an error in the text
                // match would otherwise suppress the location match.
                s = U_ZERO_ERROR;
                hit = locationMatcher->reset(bodies).matches(s) && U_SUCCESS(s);
            }
            // Decoding waits until a row has matched, and a matching row that gives no message is
            // left out.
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
