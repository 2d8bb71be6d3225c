#pragma once
// A chatroom: one live object per id (held weakly by id) around the live group of that id,
// whose internal record is marked as a chatroom.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class KQGroup;

class KQChatroom {
public:
    // nullptr for an id the group-id check refuses.
    static std::shared_ptr<KQChatroom> chatroomWithId(const std::string& chatroomId);

    std::string chatroomId() const;
    std::optional<std::string> chatroomSubject() const;
    std::optional<std::string> chatroomDescription() const;
    // The group setting's maximum; 0 without a setting.
    std::int64_t chatroomMaxOccupantsCount() const;
    std::shared_ptr<KQGroup> group() const { return group_; }
    // A join or leave of the chatroom is running.
    bool isBusy() const { return isBusy_; }
    void setIsBusy(bool v) { isBusy_ = v; }

private:
    std::shared_ptr<KQGroup> group_;
    std::atomic<bool> isBusy_{false};
};
