#pragma once
// A chatroom the signed-in member joined before, and the per-account store of them: the user
// default "OnceJoinedChatrooms_<user name>", a dictionary from chatroom id to its name (the
// subject when joined, "" without one). The chat screen adds entries when it joins a room;
// the chatroom screens read and forget them. Main thread.
#include <memory>
#include <string>
#include <vector>

class KQChatManager;

class MyChatroom {
public:
    static std::shared_ptr<MyChatroom> chatroomWithId(const std::string& chatroomId, const std::string& chatroomName);

    std::string chatroomId;
    std::string chatroomName;

    // The once-joined store of the member the chat manager has signed in.
    static std::string storeKey(const KQChatManager& chat);
    // Every stored entry, in the store's key order.
    static std::vector<std::shared_ptr<MyChatroom>> load(const KQChatManager& chat);
    // Removes the id from the store (copy, change, write back, synchronise).
    static void forget(const KQChatManager& chat, const std::string& chatroomId);
};
