/*
 * Reads and trims the stored dictionary of joined rooms; load and forget both find it through
 * storeKey, so the signed-in account decides which one is used.
 */
#include "chat/MyChatroom.h"

#include "ChatService/KQChatManager/KQChatManager.h"
#include "platform/foundation/UserDefaults.h"

std::shared_ptr<MyChatroom> MyChatroom::chatroomWithId(const std::string& chatroomId, const std::string& chatroomName) {
    auto room = std::make_shared<MyChatroom>();
    room->chatroomId = chatroomId;
    room->chatroomName = chatroomName;
    return room;
}

std::string MyChatroom::storeKey(const KQChatManager& chat) {
    const auto info = chat.loginInfo();
    std::string user;
    // A missing or non-string user name leaves the bare prefix as the key; "ann" gives
    // "OnceJoinedChatrooms_ann".
    if (info && info->is_object() && info->contains("username") && (*info)["username"].is_string())
        user = (*info)["username"].get<std::string>();
    return "OnceJoinedChatrooms_" + user;
}

std::vector<std::shared_ptr<MyChatroom>> MyChatroom::load(const KQChatManager& chat) {
    std::vector<std::shared_ptr<MyChatroom>> out;
    const auto stored = platform::UserDefaults::standardUserDefaults().objectForKey(storeKey(chat));
    if (!stored || !stored->is_object()) return out;
    // An entry whose name is not a string keeps its id and gets an empty name.
    for (const auto& [id, name] : stored->items())
        out.push_back(chatroomWithId(id, name.is_string() ? name.get<std::string>() : std::string()));
    return out;
}

void MyChatroom::forget(const KQChatManager& chat, const std::string& chatroomId) {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    const std::string key = storeKey(chat);
    // With nothing stored this starts from an empty dictionary, which is then written back. A
    // stored value of another type is left untouched.
    platform::Value rooms = defaults.objectForKey(key).value_or(platform::Value::object());
    if (!rooms.is_object()) return;
    rooms.erase(chatroomId);
    defaults.setObject(key, rooms);
    defaults.synchronize();
}
