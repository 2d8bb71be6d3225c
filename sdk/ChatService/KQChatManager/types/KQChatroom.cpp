#include "ChatService/KQChatManager/types/KQChatroom.h"

#include <map>
#include <mutex>

#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/types/KQGroup.h"

namespace {
std::mutex gLiveLock;
std::map<std::string, std::weak_ptr<KQChatroom>>& liveChatrooms() {
    static std::map<std::string, std::weak_ptr<KQChatroom>> rooms;
    return rooms;
}
}  // namespace

std::shared_ptr<KQChatroom> KQChatroom::chatroomWithId(const std::string& chatroomId) {
    auto group = KQGroup::groupWithId(chatroomId);
    if (!group) return nullptr;
    std::lock_guard lock(gLiveLock);
    auto& rooms = liveChatrooms();
    if (auto live = rooms[chatroomId].lock()) return live;
    for (auto it = rooms.begin(); it != rooms.end();) it = it->second.expired() ? rooms.erase(it) : std::next(it);
    auto room = std::make_shared<KQChatroom>();
    room->group_ = group;
    if (auto record = group->internal()) record->setIsChatroom(true);
    rooms[chatroomId] = room;
    return room;
}

std::string KQChatroom::chatroomId() const { return group_ ? group_->groupId() : std::string(); }
std::optional<std::string> KQChatroom::chatroomSubject() const {
    return group_ ? group_->groupSubject() : std::nullopt;
}
std::optional<std::string> KQChatroom::chatroomDescription() const {
    return group_ ? group_->groupDescription() : std::nullopt;
}
std::int64_t KQChatroom::chatroomMaxOccupantsCount() const {
    auto setting = group_ ? group_->groupSetting() : nullptr;
    return setting ? setting->groupMaxUsersCount() : 0;
}
