/*
 * Hands out chatroom objects so that callers asking for the same id share one while it is alive.
 * The registry keeps weak pointers, so the callers own the rooms. The other reads go through the
 * room's group and fall back to empty values when there is none.
 */
#include "ChatService/KQChatManager/types/KQChatroom.h"

#include <map>

#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "platform/Mutex.h"

namespace {
// The chatroom objects alive, one per id.
struct LiveChatrooms {
    platform::Mutex lock;
    std::map<std::string, std::weak_ptr<KQChatroom>> rooms GUARDED_BY(lock);
};
LiveChatrooms& liveChatrooms() {
    static auto* live = new LiveChatrooms;  // never destroyed: rooms may be looked up at exit
    return *live;
}
}  // namespace

std::shared_ptr<KQChatroom> KQChatroom::chatroomWithId(const std::string& chatroomId) {
    auto group = KQGroup::groupWithId(chatroomId);
    if (!group) return nullptr;
    // Marked before the room is handed out.
    if (auto record = group->internal()) record->setIsChatroom(true);
    auto& registry = liveChatrooms();
    platform::MutexLock lock(registry.lock);
    auto& rooms = registry.rooms;
    // For an unknown id, operator[] inserts an empty weak pointer, whose lock() gives null just as
    // that of a dead room does.
    if (auto live = rooms[chatroomId].lock()) return live;
    // Sweeps out dead entries, including the one just inserted, so the map does not grow with each
    // id ever used; erase returns the next iterator.
    for (auto it = rooms.begin(); it != rooms.end();) it = it->second.expired() ? rooms.erase(it) : std::next(it);
    auto room = std::make_shared<KQChatroom>();
    room->group_ = group;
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
