// The conversation table and its operations: find or create, load, insert and remove
// conversations, unread totals, search, imports, and the failing of pending messages when
// memory is cleared.
#include <set>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQConversationTable.h"
#include "ChatService/KQChatManager/internal/KQMessagePool.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/database/DXDBManager.h"

namespace {

// The signed-in account, lower-cased as the database holds it; "" when nobody is signed in.
std::string signedInAccount() { return KQModelJSON::lowercased(KQConfigManager::shareManager()->loginAccount()); }

std::shared_ptr<DXDBManager> database() { return DXDBManager::sharedInstance(); }

bool reportsUnread(const std::shared_ptr<KQConversation>& conversation) {
    return conversation && conversation->unreadMessagesCount() != 0 && conversation->enableUnreadMessagesCountEvent();
}

}  // namespace

// ---- events ---------------------------------------------------------------------------------

void KQChatManager::_sendConversationList(ConversationList list) {
    delegates_->invoke([list = std::move(list)](KQChatManagerDelegate& d) { d.didUpdateConversationList(list); });
}


// ---- the table ------------------------------------------------------------------------------

KQChatManager::ConversationList KQChatManager::conversations() const { return conversationTable_->list(); }

std::shared_ptr<KQConversation> KQChatManager::conversationForChatter(const std::string& chatter) const {
    if (chatter.empty()) return nullptr;
    return conversationTable_->find(chatter);
}

std::shared_ptr<KQConversation> KQChatManager::conversationForChatter(const std::string& chatter,
                                                                      KQConversationType type) {
    return _conversationForChatter(chatter, type, true);
}

std::shared_ptr<KQConversation> KQChatManager::conversationForChatter(const std::string& chatter, bool isGroup) {
    return conversationForChatter(chatter, isGroup ? KQConversationTypeGroupChat : KQConversationTypeChat);
}

KQConversationType KQChatManager::conversationTypeFromMessageType(KQMessageType type) {
    switch (type) {
        case KQMessageTypeGroupChat: return KQConversationTypeGroupChat;
        case KQMessageTypeChatRoom: return KQConversationTypeChatRoom;
        default: return KQConversationTypeChat;
    }
}

std::shared_ptr<KQConversation> KQChatManager::_conversationForChatter(const std::string& chatter,
                                                                       KQConversationType type, bool append2Chat) {
    const std::string account = signedInAccount();
    if (chatter.empty() || account.empty()) return nullptr;
    const std::string key = KQModelJSON::lowercased(chatter);
    if (auto existing = conversationForChatter(key)) return existing;

    auto db = database();
    bool created = false;
    auto conversation = db->fetchConversationForChatter(key, account);
    if (!conversation) {
        conversation = std::make_shared<KQConversation>();
        conversation->setInternal(KQConversationInternal::initWithChatter(key, type));
        if (db->insertConversation(conversation, account)) {
            conversation = db->fetchConversationForChatter(key, account);
            if (!conversation) return nullptr;
        }
        created = true;
    }
    if (!append2Chat) return conversation;

    // Another caller may have filed the chatter meanwhile: its object is the one kept.
    auto filed = conversationTable_->file(key, conversation);
    if (!filed.inserted) return filed.kept;
    if (created) _sendConversationList(std::move(filed.list));
    return conversation;
}

std::optional<KQChatManager::ConversationList> KQChatManager::loadAllConversationsFromDatabaseWithAppend2Chat(
    bool append2Chat) {
    auto all = database()->fetchAllConversationsForAccount(signedInAccount());
    if (!all) return std::nullopt;
    auto announced = conversationTable_->replaceAll(*all);
    if (append2Chat) _sendConversationList(std::move(announced));
    return all;
}

std::optional<KQChatManager::ConversationList> KQChatManager::loadAllConversationsFromDatabase() {
    return loadAllConversationsFromDatabaseWithAppend2Chat(false);
}

std::optional<KQChatManager::ConversationList> KQChatManager::loadAllConversations() {
    return loadAllConversationsFromDatabase();
}

// ---- inserting conversations ----------------------------------------------------------------

bool KQChatManager::insertConversationToDB(const std::shared_ptr<KQConversation>& conversation, bool append2Chat) {
    if (!conversation) return false;
    const std::string chatter = conversation->chatter();
    if (chatter.empty()) return false;
    if (conversationTable_->contains(chatter)) return true;
    if (!database()->insertConversation(conversation, signedInAccount())) return false;
    // A conversation filed for the chatter meanwhile stays; the row is written either way.
    auto filed = conversationTable_->file(chatter, conversation);
    if (filed.inserted && append2Chat) _sendConversationList(std::move(filed.list));
    return true;
}

std::uint64_t KQChatManager::insertConversationsToDB(const ConversationList& conversations, bool append2Chat) {
    auto db = database();
    const std::string account = signedInAccount();
    std::uint64_t added = 0;
    ConversationList announced;
    for (const auto& conversation : conversations) {
        if (!conversation) continue;
        const std::string chatter = conversation->chatter();
        if (chatter.empty() || conversationTable_->contains(chatter)) continue;
        if (!db->insertConversation(conversation, account)) continue;
        auto filed = conversationTable_->file(chatter, conversation);
        if (!filed.inserted) continue;
        announced = std::move(filed.list);
        ++added;
    }
    if (added > 0 && append2Chat) _sendConversationList(std::move(announced));
    return added;
}

// ---- removing conversations -----------------------------------------------------------------

bool KQChatManager::removeConversationByChatter(const std::string& chatter, bool deleteMessages, bool append2Chat) {
    if (chatter.empty()) return false;
    if (!database()->deleteConversationForChatter(chatter, deleteMessages, signedInAccount())) return false;
    auto removed = conversationTable_->remove({chatter});
    if (!removed.removed.empty() && append2Chat) {
        if (deleteMessages && reportsUnread(removed.removed.front())) didUnreadMessagesChanged();
        _sendConversationList(std::move(removed.remaining));
    }
    if (deleteMessages) KQMessagePool::removeAllMessagesForChatter(chatter);
    return true;
}

bool KQChatManager::removeConversationByChatter(const std::string& chatter, bool deleteMessages) {
    return removeConversationByChatter(chatter, deleteMessages, false);
}

std::uint64_t KQChatManager::removeConversationsByChatters(const std::vector<std::string>& chatters,
                                                           bool deleteMessages, bool append2Chat) {
    if (!database()->deleteConversationForChatters(chatters, deleteMessages, signedInAccount())) return 0;
    // An empty name is skipped: the database has deleted the rows after it too.
    std::vector<std::string> named;
    for (const auto& chatter : chatters)
        if (!chatter.empty()) named.push_back(chatter);
    auto removed = conversationTable_->remove(named);
    if (append2Chat) {
        bool unreadRemoved = false;
        for (const auto& conversation : removed.removed)
            if (deleteMessages && reportsUnread(conversation)) unreadRemoved = true;
        if (unreadRemoved) didUnreadMessagesChanged();
        _sendConversationList(std::move(removed.remaining));
    }
    if (deleteMessages)
        for (const auto& chatter : chatters)
            if (!chatter.empty()) KQMessagePool::removeAllMessagesForChatter(chatter);
    return chatters.size();
}

std::uint64_t KQChatManager::removeConversationsByChatters(const std::vector<std::string>& chatters,
                                                           bool deleteMessages) {
    return removeConversationsByChatters(chatters, deleteMessages, false);
}

bool KQChatManager::removeAllConversationsWithDeleteMessages(bool deleteMessages, bool append2Chat) {
    conversationTable_->clear();
    const bool ok = database()->deleteAllConversationsForAccount(signedInAccount(), deleteMessages);
    if (ok && append2Chat) {
        if (deleteMessages) didUnreadMessagesChanged();
        _sendConversationList({});
        if (deleteMessages) KQMessagePool::clearPool();
    }
    return ok;
}

bool KQChatManager::removeAllConversationsWithDeleteMessages(bool deleteMessages) {
    return removeAllConversationsWithDeleteMessages(deleteMessages, false);
}

// ---- unread totals --------------------------------------------------------------------------

std::uint64_t KQChatManager::loadTotalUnreadMessagesCountFromDatabase() { return database()->unreadMessagesCount(); }

std::uint64_t KQChatManager::totalUnreadMessagesCount() { return loadTotalUnreadMessagesCountFromDatabase(); }

std::uint64_t KQChatManager::unreadMessagesCountForConversation(const std::string& chatter) {
    return database()->unreadMessagesCountForChatter(chatter);
}

// ---- search ---------------------------------------------------------------------------------

KQChatManager::MessageList KQChatManager::searchMessagesWithCriteria(const std::string& criteria) {
    auto found = database()->searchMessagesWithCriteria(criteria);
    return found ? KQMessagePool::handleMessagesFromDB(*found) : MessageList{};
}

KQChatManager::MessageList KQChatManager::searchMessagesWithCriteria(const std::string& criteria,
                                                                     const std::string& chatter) {
    // No chatter names no conversation (the database would search them all).
    if (chatter.empty()) return {};
    auto found = database()->searchMessagesWithCriteria(criteria, chatter);
    return found ? KQMessagePool::handleMessagesFromDB(*found) : MessageList{};
}

// ---- imports --------------------------------------------------------------------------------

bool KQChatManager::insertMessageToDB(const std::shared_ptr<KQMessage>& message) {
    return insertMessageToDB(message, false);
}

bool KQChatManager::insertMessageToDB(const std::shared_ptr<KQMessage>& message, bool append2Chat) {
    if (!message) return false;
    const auto lower = [](const std::optional<std::string>& text) {
        return text ? std::optional<std::string>(KQModelJSON::lowercased(*text)) : std::nullopt;
    };
    message->setTo(lower(message->to()));
    message->setFrom(lower(message->from()));
    if (auto sender = message->groupSenderName()) message->setGroupSenderName(lower(sender));
    std::string chatter = message->to().value_or("");
    if (chatter == signedInAccount()) chatter = message->from().value_or("");
    message->setConversationChatter(chatter);
    auto conversation =
        _conversationForChatter(chatter, conversationTypeFromMessageType(message->messageType()), append2Chat);
    auto record = conversation ? conversation->internal() : nullptr;
    return record && record->insertMessage(message, append2Chat);
}

std::int64_t KQChatManager::insertMessagesToDB(const MessageList& messages) {
    // The first message of each chatter decides its conversation's type: a group for any
    // message type other than chat.
    std::vector<std::pair<std::string, KQConversationType>> chatters;
    std::set<std::string> listed;
    MessageList kept;
    for (const auto& message : messages) {
        if (!message) continue;
        const std::string chatter = message->conversationChatter().value_or("");
        if (chatter.empty()) continue;
        const std::string key = KQModelJSON::lowercased(chatter);
        if (listed.insert(key).second)
            chatters.emplace_back(key, message->messageType() != KQMessageTypeChat ? KQConversationTypeGroupChat
                                                                                   : KQConversationTypeChat);
        kept.push_back(message);
    }
    if (!database()->insertMessages(kept, signedInAccount())) return 0;
    ConversationList found;
    for (const auto& [chatter, type] : chatters) {
        if (conversationForChatter(chatter)) continue;
        if (auto conversation = _conversationForChatter(chatter, type, false)) found.push_back(conversation);
    }
    for (const auto& conversation : found) conversationTable_->file(conversation->chatter(), conversation);
    return static_cast<std::int64_t>(kept.size());
}

bool KQChatManager::insertMessagesToDB(const MessageList& messages, const std::string& chatter, bool append2Chat) {
    if (messages.empty() || chatter.empty()) return false;
    const auto& first = messages.front();
    const auto type = first ? conversationTypeFromMessageType(first->messageType()) : KQConversationTypeChat;
    auto conversation = _conversationForChatter(chatter, type, append2Chat);
    auto record = conversation ? conversation->internal() : nullptr;
    return record && record->insertMessages(messages, append2Chat);
}

// ---- messages of a conversation -------------------------------------------------------------

bool KQChatManager::removeAllMessagesByChatter(const std::string& chatter) {
    return removeAllMessagesByChatter(chatter, false);
}

bool KQChatManager::removeAllMessagesByChatter(const std::string& chatter, bool append2Chat) {
    if (chatter.empty()) return false;
    if (!database()->deleteAllMessagesForChatter(chatter, signedInAccount())) return false;
    auto conversation = conversationForChatter(chatter);
    if (auto record = conversation ? conversation->internal() : nullptr) {
        record->setLatestMessage(nullptr);
        if (append2Chat && record->unreadMessagesCount() > 0 && record->enableUnreadMessagesCountEvent()) {
            record->setUnreadMessagesCount(0);
            didUnreadMessagesChanged();
        }
    }
    KQMessagePool::removeAllMessagesForChatter(chatter);
    return true;
}

bool KQChatManager::updateMessageToDB(const std::shared_ptr<KQMessage>& message) {
    if (!message) return false;
    const std::string chatter = message->conversationChatter().value_or("");
    if (!database()->replaceMessage(message, chatter)) return false;
    if (auto id = message->messageId()) {
        KQMessagePool::removeMessageWithMessageId(*id);
        KQMessagePool::addMessageToPool(message);
    }
    auto conversation =
        _conversationForChatter(chatter, conversationTypeFromMessageType(message->messageType()), true);
    if (auto record = conversation ? conversation->internal() : nullptr) {
        auto latest = record->latestMessage();
        if (!latest || message->timestamp() > latest->timestamp()) record->setLatestMessage(message);
        if (!message->isRead()) {
            // Recounted from the stored rows: a replaced row that was unread already, or a
            // conversation just read back with this row, must not count it twice.
            record->loadUnreadMessagesCount();
            if (record->enableUnreadMessagesCountEvent()) didUnreadMessagesChanged();
        }
    }
    return true;
}

// ---- clearing -------------------------------------------------------------------------------

void KQChatManager::changeAllDeliveringMessageToFailed() {
    for (const auto& message : KQMessagePool::allCachedMessages())
        if (message) message->updateMessageStatusFailedToDB();
    KQMessagePool::clearPool();
}
