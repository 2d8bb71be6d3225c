#include "ChatService/KQChatManager/internal/KQChatroomTable.h"

#include "ChatService/KQChatManager/types/KQChatroom.h"

KQChatroomTable::ChatroomPtr KQChatroomTable::joined(const std::string& chatroomId) const {
    platform::MutexLock lock(lock_);
    auto it = joined_.find(chatroomId);
    return it == joined_.end() ? nullptr : it->second;
}

bool KQChatroomTable::isJoined(const std::string& chatroomId) const {
    platform::MutexLock lock(lock_);
    return joined_.contains(chatroomId);
}

bool KQChatroomTable::isLeaving(const std::string& chatroomId) const {
    platform::MutexLock lock(lock_);
    return leaving_.contains(chatroomId);
}

KQChatroomTable::Table KQChatroomTable::joinedChatrooms() const {
    platform::MutexLock lock(lock_);
    return joined_;
}

void KQChatroomTable::addJoined(const ChatroomPtr& chatroom) {
    const std::string id = chatroom->chatroomId();
    platform::MutexLock lock(lock_);
    joined_[id] = chatroom;
}

KQChatroomTable::Claim KQChatroomTable::claimForJoin(const std::string& chatroomId, const ChatroomPtr& fresh) {
    platform::MutexLock lock(lock_);
    Claim claim;
    if (auto it = joined_.find(chatroomId); it != joined_.end()) {
        claim.chatroom = it->second;
        if (claim.chatroom->isBusy()) {
            claim.busy = true;
            return claim;
        }
    } else {
        claim.chatroom = fresh;
        joined_[chatroomId] = fresh;
    }
    leaving_.erase(chatroomId);
    claim.chatroom->setIsBusy(true);
    return claim;
}

KQChatroomTable::Claim KQChatroomTable::claimForLeave(const std::string& chatroomId) {
    platform::MutexLock lock(lock_);
    Claim claim;
    auto it = joined_.find(chatroomId);
    if (it == joined_.end()) return claim;
    claim.chatroom = it->second;
    if (claim.chatroom->isBusy()) {
        claim.busy = true;
        return claim;
    }
    leaving_[chatroomId] = claim.chatroom;
    return claim;
}

void KQChatroomTable::removeJoined(const std::string& chatroomId) {
    platform::MutexLock lock(lock_);
    joined_.erase(chatroomId);
}

void KQChatroomTable::forget(const std::string& chatroomId) {
    platform::MutexLock lock(lock_);
    joined_.erase(chatroomId);
    leaving_.erase(chatroomId);
}

void KQChatroomTable::clearJoined() {
    platform::MutexLock lock(lock_);
    joined_.clear();
}

KQChatroomTable::Table KQChatroomTable::takeLeaving() {
    platform::MutexLock lock(lock_);
    Table taken;
    taken.swap(leaving_);
    return taken;
}

void KQChatroomTable::clear() {
    platform::MutexLock lock(lock_);
    joined_.clear();
    leaving_.clear();
}
