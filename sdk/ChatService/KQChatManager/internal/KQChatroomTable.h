#pragma once
// The chatrooms joined in this session and those whose leave is pending (done after a
// reconnection), by chatroom id. Owner: lock_, taken only inside this class. A chatroom's busy
// mark is set under it (its own field lock is a leaf), so a second join or leave sees it at once.
#include <map>
#include <memory>
#include <string>

#include "platform/Mutex.h"

class KQChatroom;

class KQChatroomTable {
public:
    using ChatroomPtr = std::shared_ptr<KQChatroom>;
    using Table = std::map<std::string, ChatroomPtr>;

    ChatroomPtr joined(const std::string& chatroomId) const EXCLUDES(lock_);
    bool isJoined(const std::string& chatroomId) const EXCLUDES(lock_);
    bool isLeaving(const std::string& chatroomId) const EXCLUDES(lock_);
    Table joinedChatrooms() const EXCLUDES(lock_);
    void addJoined(const ChatroomPtr& chatroom) EXCLUDES(lock_);

    struct Claim {
        ChatroomPtr chatroom;  // nullptr: a leave of a chatroom not joined
        bool busy = false;     // another join or leave of it is under way: nothing claimed
    };
    // A join: the joined chatroom (else `fresh`, filed as joined), no longer leaving, marked busy.
    Claim claimForJoin(const std::string& chatroomId, const ChatroomPtr& fresh) EXCLUDES(lock_);
    // A leave: the joined chatroom, marked leaving until forgotten. Not marked busy.
    Claim claimForLeave(const std::string& chatroomId) EXCLUDES(lock_);

    void removeJoined(const std::string& chatroomId) EXCLUDES(lock_);
    // Neither joined nor leaving any more.
    void forget(const std::string& chatroomId) EXCLUDES(lock_);
    void clearJoined() EXCLUDES(lock_);  // pending leaves stay
    Table takeLeaving() EXCLUDES(lock_);
    void clear() EXCLUDES(lock_);

private:
    mutable platform::Mutex lock_;
    Table joined_ GUARDED_BY(lock_);
    Table leaving_ GUARDED_BY(lock_);
};
