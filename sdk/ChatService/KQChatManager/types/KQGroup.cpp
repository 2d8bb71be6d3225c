/*
 * Hands out one shared group object per id and answers queries from that group's internal record.
 * groupWithId makes a missing group, gives it a record and enters it in a process-wide registry of
 * weak pointers, which does not keep it alive. A query takes the current record through internal()
 * and gives a default when there is none. Queries that combine several lists hold the record's
 * update lock across their reads, while lock_ covers just the record pointer.
 */
#include "ChatService/KQChatManager/types/KQGroup.h"

#include <algorithm>
#include <map>

#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "Utility/Category/NSString+GroupId.h"
#include "platform/Mutex.h"

namespace {
// The group objects alive, one per id.
struct LiveGroups {
    platform::Mutex lock;
    std::map<std::string, std::weak_ptr<KQGroup>> groups GUARDED_BY(lock);
};
LiveGroups& liveGroups_() {
    static auto* live = new LiveGroups;  // never destroyed: groups may be looked up at exit
    return *live;
}

// The fallback also fixes the return type, so callers spell it exactly: std::int64_t(0) rather
// than 0, which would narrow the count to int.
template <class T, class Fn>
T fromInternal(const std::shared_ptr<KQGroupInternal>& record, T fallback, Fn read) {
    return record ? read(*record) : fallback;
}
}  // namespace

// The leading :: picks the free function; without it the method would call itself.
bool KQGroup::isValidGroupId(const std::string& groupId) { return ::isValidGroupId(groupId); }

std::shared_ptr<KQGroup> KQGroup::groupWithId(const std::string& groupId) {
    if (!isValidGroupId(groupId)) return nullptr;
    auto& registry = liveGroups_();
    platform::MutexLock lock(registry.lock);
    auto& groups = registry.groups;
    // Indexing adds an empty entry for an unknown id, and the sweep below removes it again,
    // because an empty weak pointer counts as expired. With A dead and B alive, asking for C adds
    // C, sweeps out A and C, keeps B, and then files C with its new group.
    if (auto live = groups[groupId].lock()) return live;
    for (auto it = groups.begin(); it != groups.end();) it = it->second.expired() ? groups.erase(it) : std::next(it);
    auto group = std::make_shared<KQGroup>();
    // The record is made with a pointer to its group, so the group has to exist first. It is set
    // before the group is filed, so nobody can get the group from the registry without a record.
    group->setInternal(KQGroupInternal::initWithGroupId(groupId, group));
    groups[groupId] = group;
    return group;
}

std::vector<std::shared_ptr<KQGroup>> KQGroup::liveGroups() {
    auto& registry = liveGroups_();
    platform::MutexLock lock(registry.lock);
    std::vector<std::shared_ptr<KQGroup>> list;
    // Each entry is turned into a strong pointer, so the groups in the list stay alive as long as
    // the caller keeps it; dead entries are skipped and left for groupWithId to sweep.
    for (const auto& [id, weak] : registry.groups)
        if (auto group = weak.lock()) list.push_back(group);
    return list;
}

std::string KQGroup::groupId() const {
    return fromInternal(internal(), std::string(), [](auto& r) { return r.groupId(); });
}
std::optional<std::string> KQGroup::groupSubject() const {
    return fromInternal(internal(), std::optional<std::string>(), [](auto& r) { return r.groupSubject(); });
}
std::optional<std::string> KQGroup::groupDescription() const {
    return fromInternal(internal(), std::optional<std::string>(), [](auto& r) { return r.groupDescription(); });
}
std::int64_t KQGroup::groupOccupantsCount() const {
    return fromInternal(internal(), std::int64_t(0), [](auto& r) { return r.groupOccupantsCount(); });
}
std::int64_t KQGroup::groupOnlineOccupantsCount() const {
    return fromInternal(internal(), std::int64_t(0), [](auto& r) { return r.groupOnlineOccupantsCount(); });
}
std::shared_ptr<KQGroupStyleSetting> KQGroup::groupSetting() const {
    return fromInternal(internal(), std::shared_ptr<KQGroupStyleSetting>(), [](auto& r) { return r.groupSetting(); });
}

bool KQGroup::isPublic() const {
    auto setting = groupSetting();
    // The test names the private styles, so a value outside the enum would count as public.
    const auto style = setting ? setting->groupStyle() : KQGroupStylePrivateOwnerInvite;
    return style != KQGroupStylePrivateOwnerInvite && style != KQGroupStylePrivateMemberInvite;
}

bool KQGroup::isPushNotificationEnabled() const {
    return fromInternal(internal(), true, [](auto& r) { return r.isPushNotificationEnabled(); });
}

bool KQGroup::isBlocked() const {
    auto record = internal();
    if (!record) return false;
    if (record->isShieldGroup()) return true;
    const std::string me = KQModelSignedInAccount();
    const auto admins = record->admins();
    // With nobody signed in the account is empty, and the first test keeps it from matching an
    // empty admin name.
    return !me.empty() && std::find(admins.begin(), admins.end(), me) != admins.end();
}

std::optional<std::string> KQGroup::owner() const {
    auto record = internal();
    if (!record) return std::nullopt;
    platform::MutexLock lock(record->updateLock());
    return record->owner();
}

std::vector<std::string> KQGroup::members() const {
    auto record = internal();
    if (!record) return {};
    // One lock spans both reads, so an update that takes it cannot move a name between the lists
    // halfway. Members a, b and admin c give a, b, c.
    platform::MutexLock lock(record->updateLock());
    auto list = record->members();
    const auto admins = record->admins();
    list.insert(list.end(), admins.begin(), admins.end());
    return list;
}

std::vector<std::string> KQGroup::occupants() const {
    auto record = internal();
    if (!record) return {};
    platform::MutexLock lock(record->updateLock());
    const auto owner = record->owner();
    // Without an owner the result is empty even if the other lists have names. With owner o, admin
    // c and members a, b it is o, c, a, b.
    if (!owner || owner->empty()) return {};
    std::vector<std::string> list{*owner};
    for (const auto& part : {record->admins(), record->members()}) list.insert(list.end(), part.begin(), part.end());
    return list;
}

std::optional<std::vector<std::string>> KQGroup::bans() const {
    auto record = internal();
    if (!record) return std::nullopt;
    platform::MutexLock lock(record->updateLock());
    const auto owner = record->owner();
    // The empty check matters when nobody is signed in: an empty owner would otherwise equal the
    // empty account and open the list.
    if (!owner || owner->empty() || *owner != KQModelSignedInAccount()) return std::nullopt;
    return record->bans();
}

std::shared_ptr<KQGroupOccupant> KQGroup::occupantWithUsername(const std::string& username) const {
    auto record = internal();
    return record ? record->occupantWithUsername(username) : nullptr;
}

// Ids are compared, not objects, and null is never equal. Groups without a record all have the id
// "", so they equal each other.
bool KQGroup::isEqual(const std::shared_ptr<KQGroup>& other) const { return other && other->groupId() == groupId(); }

// Returns a shared copy, so a caller can finish with its record even if setInternal replaces it
// meanwhile, and lock_ is free again before the update lock is taken.
std::shared_ptr<KQGroupInternal> KQGroup::internal() const {
    platform::MutexLock lock(lock_);
    return internal_;
}

void KQGroup::setInternal(const std::shared_ptr<KQGroupInternal>& internal) {
    platform::MutexLock lock(lock_);
    internal_ = internal;
}
