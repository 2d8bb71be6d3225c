// Backup databases: merging one into the open account database, and reading all its messages.
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "Utility/database/DXDBManager.h"

namespace {

// Every row of `table` that `read` turns into an object (rows that give none are left out).
template <class Object, class Reader>
std::vector<std::shared_ptr<Object>> readAll(KQDatabaseQueue& queue, const char* table, Reader read) {
    std::vector<std::shared_ptr<Object>> objects;
    queue.inDatabase([&](KQDatabase& db) {
        db.executeQuery(std::string("SELECT * FROM ") + table, {}, [&](const KQResultSet& rs) {
            if (auto object = read(rs)) objects.push_back(std::move(object));
            return true;
        });
    });
    return objects;
}

}  // namespace

bool DXDBManager::importBackupDatabase(const std::string& path) {
    auto backup = KQDatabaseQueue::databaseQueueWithPath(path, false);
    if (!backup) return false;
    const std::string account = loginAccount().value_or("");
    const auto conversations = readAll<KQConversation>(*backup, "Conversation", &DXDBManager::conversationFromResultSet);
    bool ok = conversations.empty() || insertConversations(conversations, account);
    const auto messages = readAll<KQMessage>(*backup, "MessageV1", &DXDBManager::messageFromResultSet);
    ok = (messages.empty() || insertMessages(messages, account)) && ok;
    backup->close();
    return ok;
}

DXDBManager::MessageList DXDBManager::allMessageForDatabase(const std::string& path) {
    auto database = KQDatabaseQueue::databaseQueueWithPath(path, false);
    if (!database) return {};
    auto messages = readAll<KQMessage>(*database, "MessageV1", &DXDBManager::messageFromResultSet);
    database->close();
    return messages;
}
