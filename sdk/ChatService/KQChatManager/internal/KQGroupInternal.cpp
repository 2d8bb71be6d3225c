/*
 * Guards a group's fields with a lock per object and hands out copies, so callers get no reference
 * into guarded state. Two process-wide hooks, the source of ignored group ids and the room
 * attacher, have locks of their own; each is copied out and called with no lock held. The attacher
 * runs while a group is being created, so it has to be set before the groups it should serve.
 */
#include "ChatService/KQChatManager/internal/KQGroupInternal.h"

#include <algorithm>

namespace {
platform::Mutex gIgnoredSourceLock;
// Use the returned reference only under gIgnoredSourceLock. The function starts empty, which
// counts as having no source.
KQGroupInternal::IgnoredGroupIdsSource& ignoredSource() {
    static KQGroupInternal::IgnoredGroupIdsSource source;
    return source;
}
}  // namespace

void KQGroupInternal::setIgnoredGroupIdsSource(IgnoredGroupIdsSource source) {
    platform::MutexLock lock(gIgnoredSourceLock);
    ignoredSource() = std::move(source);
}

bool KQGroupInternal::isPushNotificationEnabled() const {
    IgnoredGroupIdsSource source;
    {
        platform::MutexLock lock(gIgnoredSourceLock);
        // Called from a copy, so the source may take its time or even replace itself without
        // blocking on this lock.
        source = ignoredSource();
    }
    if (!source) return true;
    const auto ignored = source();
    // Enabled unless the group is known to be ignored: a source that returns no list gives true.
    // With the list a, b, group b gives false and group c gives true.
    return !ignored || std::find(ignored->begin(), ignored->end(), groupId()) == ignored->end();
}

std::shared_ptr<KQGroupOccupant> KQGroupInternal::occupantWithUsername(const std::string& username) const {
    // The copied pointer keeps this map alive during the lookup even if setOccupantMap replaces it
    // meanwhile.
    auto map = occupantMap();
    return map ? map->occupantWithUsername(username) : nullptr;
}

namespace {
platform::Mutex gAttacherLock;
KQGroupInternal::RoomAttacher& roomAttacher() {
    static KQGroupInternal::RoomAttacher attacher;
    return attacher;
}
}  // namespace

void KQGroupInternal::setRoomAttacher(RoomAttacher attacher) {
    platform::MutexLock lock(gAttacherLock);
    roomAttacher() = std::move(attacher);
}

std::shared_ptr<KQGroupInternal> KQGroupInternal::initWithGroupId(const std::string& groupId,
                                                                  const std::shared_ptr<KQGroup>& group) {
    auto internal = std::make_shared<KQGroupInternal>();
    {
        platform::MutexLock lock(internal->lock_);
        internal->groupId_ = groupId;
        internal->group_ = group;
    }
    // With an empty id the object is returned as it is and the attacher does not run.
    if (groupId.empty()) return internal;
    RoomAttacher attach;
    {
        platform::MutexLock lock(gAttacherLock);
        attach = roomAttacher();
    }
    // Runs after the id and group are set and the locks released, because an attacher that calls
    // the accessors takes lock_ again.
    if (attach) attach(internal);
    return internal;
}

// The action "join" and the user "amy" give "join_amy". The action must not be null, since a
// std::string cannot be built from a null pointer.
std::string KQGroupInternal::waitKey(const char* action, const std::string& roomUser) {
    return std::string(action) + "_" + roomUser;
}

bool KQGroupInternal::claimDestroyingOrLeavingGroup() {
    bool idle = false;
    // Tests and sets the flag in one step: of several callers arriving together one gets true, and
    // the rest get false while it stays set. A separate read and write could let two of them
    // through.
    return isDestroyingOrLeavingGroup_.compare_exchange_strong(idle, true);
}

std::shared_ptr<platform::DispatchQueue> KQGroupInternal::groupQueue() const {
    platform::MutexLock lock(lock_);
    // Falls back to the global queue on first use and keeps it; the lock covers both the check and
    // the store.
    if (!groupQueue_) groupQueue_ = platform::DispatchQueue::global();
    return groupQueue_;
}

std::shared_ptr<KQGroupDelegate> KQGroupInternal::delegate() const {
    platform::MutexLock lock(lock_);
    // Returns a strong pointer, so the delegate cannot disappear while the caller uses it; null
    // once it is gone.
    return delegate_.lock();
}

void KQGroupInternal::setDelegate(const std::weak_ptr<KQGroupDelegate>& delegate) {
    platform::MutexLock lock(lock_);
    delegate_ = delegate;
}

void KQGroupInternal::addOccupantToMap(const std::shared_ptr<KQGroupOccupant>& occupant) {
    // Does nothing when the group has no occupant map yet.
    if (auto map = occupantMap()) map->addOccupantToMap(occupant);
}

// Defines a locked getter that returns a copy and a locked setter. Each call is atomic alone, but
// reading a list, changing it and setting it back is not: another thread's change in between would
// be overwritten. For pointer fields the lock covers the pointer, not the object behind it.
#define KQ_GROUP_FIELD(Type, getter, setter, field) \
    Type KQGroupInternal::getter() const {          \
        platform::MutexLock lock(lock_);                \
        return field;                               \
    }                                               \
    void KQGroupInternal::setter(const Type& v) {   \
        platform::MutexLock lock(lock_);                \
        field = v;                                  \
    }

std::string KQGroupInternal::groupId() const {
    platform::MutexLock lock(lock_);
    return groupId_;
}
std::shared_ptr<KQGroup> KQGroupInternal::group() const {
    platform::MutexLock lock(lock_);
    // Null once the KQGroup has been destroyed, since this object does not keep it alive.
    return group_.lock();
}
bool KQGroupInternal::isChatroom() const {
    platform::MutexLock lock(lock_);
    return isChatroom_;
}
void KQGroupInternal::setIsChatroom(bool v) {
    platform::MutexLock lock(lock_);
    isChatroom_ = v;
}
std::int64_t KQGroupInternal::groupOccupantsCount() const {
    platform::MutexLock lock(lock_);
    return groupOccupantsCount_;
}
void KQGroupInternal::setGroupOccupantsCount(std::int64_t v) {
    platform::MutexLock lock(lock_);
    groupOccupantsCount_ = v;
}

// A type passed here must have no comma outside parentheses, or the preprocessor would split it
// into two arguments.
KQ_GROUP_FIELD(std::optional<std::string>, groupSubject, setGroupSubject, groupSubject_)
KQ_GROUP_FIELD(std::optional<std::string>, groupDescription, setGroupDescription, groupDescription_)
KQ_GROUP_FIELD(std::shared_ptr<KQGroupStyleSetting>, groupSetting, setGroupSetting, groupSetting_)
KQ_GROUP_FIELD(std::optional<std::string>, owner, setOwner, owner_)
KQ_GROUP_FIELD(std::vector<std::string>, admins, setAdmins, admins_)
KQ_GROUP_FIELD(std::vector<std::string>, members, setMembers, members_)
KQ_GROUP_FIELD(std::vector<std::string>, bans, setBans, bans_)
KQ_GROUP_FIELD(std::shared_ptr<KQGroupOccupantMap>, occupantMap, setOccupantMap, occupantMap_)

KQ_GROUP_FIELD(std::shared_ptr<XMPPRoom>, room, setRoom, room_)
KQ_GROUP_FIELD(std::shared_ptr<platform::DelegateBase>, roomListener, setRoomListener, roomListener_)
KQ_GROUP_FIELD(std::shared_ptr<platform::DispatchQueue>, updateInfoQueue, setUpdateInfoQueue, updateInfoQueue_)
KQ_GROUP_FIELD(std::int64_t, groupOnlineOccupantsCount, setGroupOnlineOccupantsCount, groupOnlineOccupantsCount_)
KQ_GROUP_FIELD(bool, isShieldGroup, setIsShieldGroup, isShieldGroup_)
