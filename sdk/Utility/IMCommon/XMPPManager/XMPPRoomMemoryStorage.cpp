/*
 * Folds presences into a map keyed by full JID, with one mutex guarding the map, the bound room
 * and the nickname.
 */
#include "Utility/IMCommon/XMPPManager/XMPPRoomMemoryStorage.h"

bool XMPPRoomMemoryStorage::configureWithParent(XMPPRoom& room, const std::shared_ptr<platform::DispatchQueue>&) {
    platform::MutexLock lock(mutex_);
    // Configuring the same room again succeeds; a different room is refused and the first binding
    // stays.
    if (parent_ && parent_ != &room) return false;
    parent_ = &room;
    return true;
}

void XMPPRoomMemoryStorage::handlePresence(const XMPPPresencePtr& presence, XMPPRoom&) {
    auto from = presence ? presence->from() : std::nullopt;
    // Without a resource the sender is the room itself, not an occupant.
    if (!from || from->resource().empty()) return;
    platform::MutexLock lock(mutex_);
    if (presence->type() == "available")
        occupants_.insert_or_assign(*from, presence);
    else if (presence->type() == "unavailable")
        occupants_.erase(*from);
}

void XMPPRoomMemoryStorage::handleDidJoinRoom(XMPPRoom&, const std::string& nickname) {
    platform::MutexLock lock(mutex_);
    joinedNickname_ = nickname;
}

void XMPPRoomMemoryStorage::handleDidLeaveRoom(XMPPRoom&) {
    platform::MutexLock lock(mutex_);
    occupants_.clear();
    joinedNickname_.reset();
}

std::map<XMPPJID, XMPPPresencePtr, bool (*)(const XMPPJID&, const XMPPJID&)> XMPPRoomMemoryStorage::occupants()
    const {
    platform::MutexLock lock(mutex_);
    // Returns a copy, so callers can iterate without the lock.
    return occupants_;
}

std::optional<std::string> XMPPRoomMemoryStorage::joinedNickname() const {
    platform::MutexLock lock(mutex_);
    return joinedNickname_;
}
