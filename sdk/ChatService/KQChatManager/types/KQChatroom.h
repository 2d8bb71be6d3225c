#pragma once
// A chatroom: one live object per id (held weakly by id) around the live group of that id,
// whose internal record is marked as a chatroom.
#include <memory>
#include <string>

class KQGroup;

class KQChatroom {
public:
    // nullptr for an id the group-id check refuses.
    static std::shared_ptr<KQChatroom> chatroomWithId(const std::string& chatroomId);

    std::string chatroomId() const;
    std::shared_ptr<KQGroup> group() const { return group_; }

private:
    std::shared_ptr<KQGroup> group_;
};
