// Group queries: one group's information, members and bans through the group internals, the
// user's groups from the REST server made the registry, public groups (all, or one page),
// joining, applying and searching.
#include <algorithm>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/KQOperationForms.h"
#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/KQPublicGroupWalk.h"
#include "ChatService/KQChatManager/types/KQCursorResult.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "Utility/Category/NSDictionary+SafeValue.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XDHttpManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoomRoughInfo.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQLog.h"
#include "ChatService/KQChatManager/types/KQGroupStyleSetting.h"
#include "platform/net/HTTPRequest.h"

namespace {

using ErrorPtr = KQChatManager::ErrorPtr;
using Groups = KQChatManager::Groups;
using platform::Value;

constexpr std::int64_t kHttpGet = 0;

ErrorPtr errorWith(std::int64_t code, const char* key) { return KQError::errorWithCodeAndKey(code, key); }

// The value comes back beside the error: by default an empty T (a null pointer or an empty
// optional), or the third argument when a caller wants to hand over a fallback, as
// fetchMyGroupsListWithError does with the registered groups. T has to be named at the call, since
// a default argument cannot deduce it.
template <class T>
T fail(KQChatManager::ErrorPtr* out, ErrorPtr error, T result = T()) {
    // A null out means the caller does not want the error. A null error is also written through,
    // so a query that ends with neither answer nor error clears whatever the caller's variable
    // held.
    if (out) *out = std::move(error);
    return result;
}


// The entries of a list answer's "data".
std::vector<std::shared_ptr<XMPPGroupRoughInfo>> entriesOf(const Value& answer) {
    return XMPPGroupRoughInfo::groupRoughInfoListFromDictionaries(safeObjectForKey(answer, "data"));
}

// An empty string stands for "no login information"; applyJoinPublicGroup turns that into
// KQErrorNotLogin.
std::string loginUsername(const KQChatManager& manager) {
    auto info = manager.loginInfo();
    return info ? safeStringValueForKey(*info, "username") : std::string();
}

// The list holds the same shared group objects as the registry, not copies, so later updates to a
// group show through it.
Groups registered(const KQChatManager& manager) {
    Groups out;
    for (const auto& [id, group] : manager.loginGroups()) out.push_back(group);
    return out;
}

// Null means the user's registry does not hold the group. The callers use that twice: to decide
// whether a group has to be made from the id, and whether the result belongs in the database.
std::shared_ptr<KQGroup> registeredGroup(const KQChatManager& manager, const std::string& groupId) {
    auto groups = manager.loginGroups();
    auto it = groups.find(groupId);
    return it == groups.end() ? nullptr : it->second;
}

}  // namespace

// Bundles the calls on a group's internals as plain functions that get the group as an argument,
// so one bundle serves many groups. The fetch, join and apply entries hand back the internals'
// error; the queries read a null one as success.
KQChatManager::GroupInternalWork KQChatManager::_groupInternalWork() const {
    GroupInternalWork work;
    using G = std::shared_ptr<KQGroup>;
    // A missing nickname is sent as an empty string.
    work.joinWithNick = [](const G& g, const std::optional<std::string>& nick) {
        return g->internal()->joinWithNick(nick.value_or(""));
    };
    work.leaveGroup = [](const G& g) { return g->internal()->leaveGroup(); };
    work.fetchGroupInfoWithOccupants = [](const G& g, bool with) { return g->internal()->fetchGroupInfoWithOccupants(with); };
    work.fetchGroupInfo = [](const G& g) { return g->internal()->fetchGroupInfo(); };
    work.fetchOccupantsList = [](const G& g) { return g->internal()->fetchOccupantsList(); };
    work.fetchGroupBans = [](const G& g) { return g->internal()->fetchGroupBans(); };
    work.fetchGroupOwner = [](const G& g) { return g->internal()->fetchGroupOwner(); };
    work.applyJoinGroupWithGroupSubject = [](const G& g, const std::string& subject, const std::string& message) {
        return g->internal()->applyJoinGroupWithGroupSubject(subject, message);
    };
    // The delegate is captured weakly when the bundle is made. The bundle therefore does not keep
    // it alive, and a bundle made earlier does not see a later change of groupDelegate_.
    work.setDelegate = [delegate = std::weak_ptr<KQGroupDelegate>(groupDelegate_)](const G& g, bool on) {
        g->internal()->setDelegate(on ? delegate : std::weak_ptr<KQGroupDelegate>());
    };
    return work;
}

// There are three outcomes: an error from the request; std::nullopt with *error left untouched,
// when the answer is missing, not an object, or an empty object; or a non-empty object. For
// example, {} gives std::nullopt, while {"data": []} is returned to the caller. Callers must
// therefore not take a missing answer as proof that an error was set.
std::optional<Value> KQChatManager::_groupRestGet(const std::string& path, ErrorPtr* error) const {
    // The token is read again for each request instead of being kept, so a request uses the one
    // the configuration holds at that moment.
    const Value headers = {{"Authorization", KQConfigManager::shareManager()->restToken()}};
    ErrorPtr restError;
    auto answer = XDHttpManager::shareManager()->httpWithApiAfterAppkey(path, kHttpGet, headers, Value::object(),
                                                                       kGroupRestTimeout, 1, &restError);
    // The error is tested first, so an answer that arrives together with an error is dropped.
    if (restError) return fail<std::optional<Value>>(error, restError);
    if (!answer || !answer->is_object() || answer->empty()) return std::nullopt;
    return answer;
}

// ---- one group ------------------------------------------------------------------------------

std::shared_ptr<KQGroup> KQChatManager::fetchGroupInfo(const std::string& groupId, ErrorPtr* error) {
    // The connection is tested before the id, so an empty id while offline reports
    // KQErrorServerNotReachable and not the id error.
    if (!isConnected()) return fail<std::shared_ptr<KQGroup>>(error, errorWith(KQErrorServerNotReachable, "KQErrorServerNotReachable"));
    // Only an empty id is an error here. Other ids that groupWithId turns down end in the null
    // return below, whereas the overload with the occupant flag reports them through
    // isValidGroupId.
    if (groupId.empty()) return fail<std::shared_ptr<KQGroup>>(error, errorWith(KQErrorGroupInvalidIDNULL, "KQErrorGroupInvalidIDNULL"));
    auto work = _groupInternalWork();
    auto group = registeredGroup(*this, groupId);
    const bool isRegistered = group != nullptr;
    if (!group) group = KQGroup::groupWithId(groupId);
    if (!group) return nullptr;  // no valid id: nothing, no error
    // A failed fetch returns null even for a registered group; the group itself stays in the
    // registry.
    if (auto e = work.fetchGroupInfo(group)) return fail<std::shared_ptr<KQGroup>>(error, e);
    // Only a group of the user's registry is stored. Looking up a group the user has not joined
    // neither registers it nor writes it to the database.
    if (isRegistered) DXDBManager::sharedInstance()->replaceGroup(group);
    return group;
}

// Follows the same path as the shorter form, with two differences: the id must pass
// isValidGroupId, and the flag decides whether the internals are asked for the occupants too.
std::shared_ptr<KQGroup> KQChatManager::fetchGroupInfo(const std::string& groupId, bool includesOccupantList,
                                                       ErrorPtr* error) {
    if (!isConnected()) return fail<std::shared_ptr<KQGroup>>(error, errorWith(KQErrorServerNotReachable, "KQErrorServerNotReachable"));
    if (!KQGroup::isValidGroupId(groupId))
        return fail<std::shared_ptr<KQGroup>>(error, errorWith(KQErrorGroupInvalidIDNULL, "KQErrorGroupInvalidIDNULL"));
    auto work = _groupInternalWork();
    auto group = registeredGroup(*this, groupId);
    const bool isRegistered = group != nullptr;
    if (!group) group = KQGroup::groupWithId(groupId);
    if (!group) return nullptr;
    if (auto e = work.fetchGroupInfoWithOccupants(group, includesOccupantList))
        return fail<std::shared_ptr<KQGroup>>(error, e);
    if (isRegistered) DXDBManager::sharedInstance()->replaceGroup(group);
    return group;
}

// Returns the owner first and then the members, read from the group after the fetch has filled it.
// With owner "ann" and members "bob" and "cy" the list is ann, bob, cy.
std::optional<KQChatManager::Strings> KQChatManager::fetchOccupantList(const std::string& groupId, ErrorPtr* error) {
    using R = std::optional<Strings>;
    if (!isConnected()) return fail<R>(error, errorWith(KQErrorServerNotReachable, "KQErrorServerNotReachable"));
    if (groupId.empty()) return fail<R>(error, errorWith(KQErrorGroupInvalidIDNULL, "KQErrorGroupInvalidIDNULL"));
    auto group = registeredGroup(*this, groupId);
    const bool isRegistered = group != nullptr;
    if (!group) group = KQGroup::groupWithId(groupId);
    if (!group) return std::nullopt;
    if (auto e = _groupInternalWork().fetchOccupantsList(group)) return fail<R>(error, e);
    // Only the occupants of a registered group are written here, not the whole group as
    // fetchGroupInfo does.
    if (isRegistered) DXDBManager::sharedInstance()->updateGroupOccupants(group);
    Strings list;
    // An unknown or empty owner is left out, so the first entry is not certain to be the owner.
    if (auto owner = group->owner(); owner && !owner->empty()) list.push_back(*owner);
    for (const auto& member : group->members()) list.push_back(member);
    return list;
}

// Works for the group's owner only. Ownership is compared with the login name on this side before
// the ban list is requested, so other users get KQErrorInsufficientPrivilege without that request.
std::optional<KQChatManager::Strings> KQChatManager::fetchGroupBansList(const std::string& groupId, ErrorPtr* error) {
    using R = std::optional<Strings>;
    if (!isConnected()) return fail<R>(error, errorWith(KQErrorServerNotReachable, "KQErrorServerNotReachable"));
    if (!KQGroup::isValidGroupId(groupId))
        return fail<R>(error, errorWith(KQErrorGroupInvalidIDNULL, "KQErrorGroupInvalidIDNULL"));
    auto work = _groupInternalWork();
    auto group = registeredGroup(*this, groupId);
    const bool isRegistered = group != nullptr;
    if (!group) group = KQGroup::groupWithId(groupId);
    // Taken before the fetches and read after them: the owner check and the returned bans rely on
    // this being the object that the work fills in.
    auto internal = group->internal();
    // The owner is fetched only when the group does not know it yet, which saves a request for a
    // group that was loaded before.
    if (internal->owner().value_or("").empty()) work.fetchGroupOwner(group);  // its error is not reported
    if (internal->owner().value_or("") != loginUsername(*this))
        return fail<R>(error, errorWith(KQErrorInsufficientPrivilege, "KQErrorInsufficientPrivilege"));
    if (auto e = work.fetchGroupBans(group)) return fail<R>(error, e);
    if (isRegistered) DXDBManager::sharedInstance()->updateGroupBans(group);
    return internal->bans();
}

// ---- the user's groups ----------------------------------------------------------------------

std::optional<Groups> KQChatManager::fetchMyGroupsListWithError(ErrorPtr* error) {
    // This is the one early exit that returns no list at all. The failures below return the
    // registered groups together with the error, so a caller has to look at the error as well as
    // at the list.
    if (!isLoggedIn()) return fail<std::optional<Groups>>(error, errorWith(KQErrorNotLogin, "KQErrorNotLogin"));
    if (!isConnected())
        return fail<std::optional<Groups>>(error, errorWith(KQErrorServerNotReachable, "KQErrorServerNotReachable"),
                                           registered(*this));
    ErrorPtr restError;
    auto answer = _groupRestGet("users/" + loginUsername(*this) + "/joined_chatgroups", &restError);
    // Set as soon as the request ends without an error, even if the answer turns out to be empty
    // and the next line returns.
    if (!restError) hasFetchedMyGroupsFromServer_ = true;
    // An empty answer also ends here, with a null error and the registry as the result. It is not
    // read as "the user has no groups", which would make the code below delete the registered
    // ones.
    if (!answer) return fail<std::optional<Groups>>(error, restError, registered(*this));

    const auto entries = entriesOf(*answer);
    auto work = _groupInternalWork();
    auto db = DXDBManager::sharedInstance();
    // The registry is rebuilt from a copy, outside the lock; groups registered meanwhile (a
    // join running beside this) stay in it.
    std::map<std::string, std::shared_ptr<KQGroup>> old;
    {
        // The lock covers only the copy, so id conversion, group creation and the changes to the
        // groups run without blocking other users of the registry.
        platform::MutexLock lock(groupListLock_);
        old = loginGroupsDictionary_;
    }
    // Two copies are needed because old shrinks as entries are matched, while snapshot keeps what
    // was registered at the start. Say the registry is {A, B}, the server lists B and C, and a
    // join adds D meanwhile: old ends as {A}, kept is B, added is C. D is not in snapshot and is
    // merged back; A is in snapshot, so it stays out. The result is B, C, D, and A is deleted.
    const auto snapshot = old;
    std::map<std::string, std::shared_ptr<KQGroup>> rebuilt;
    Groups kept, added;
    for (const auto& entry : entries) {
        const std::string groupId = usernameConverter_->key2GroupId(entry->groupJid, nullptr);
        // Entries whose id cannot be converted are skipped, and of several entries with the same
        // id the first one counts.
        if (groupId.empty() || rebuilt.contains(groupId)) continue;
        std::shared_ptr<KQGroup> group;
        std::shared_ptr<KQGroupStyleSetting> setting;
        // A registered group keeps its object, so code that already holds the pointer sees the new
        // subject. Its setting is carried over, because only the id and subject are taken from a
        // list entry.
        if (auto it = old.find(groupId); it != old.end()) {
            group = it->second;
            old.erase(it);
            setting = group->internal()->groupSetting();
            kept.push_back(group);
        } else if ((group = KQGroup::groupWithId(groupId))) {
            added.push_back(group);
        } else {
            continue;
        }
        auto internal = group->internal();
        internal->setGroupSubject(entry->groupSubject);
        internal->setGroupSetting(setting);  // none for a new group until its information is fetched
        // Set before the group enters the registry, so a group found there through this path
        // already has its delegate.
        work.setDelegate(group, true);
        rebuilt[group->groupId()] = group;
    }
    Groups result;
    {
        platform::MutexLock lock(groupListLock_);
        // Only ids absent from the snapshot are taken over; merging everything would bring back
        // the groups the server has dropped. try_emplace leaves a group alone that the rebuilt map
        // already has.
        for (const auto& [id, group] : loginGroupsDictionary_)
            if (!snapshot.contains(id)) rebuilt.try_emplace(id, group);
        // Merge and replacement share one lock, so no registration can slip in between and be
        // lost. The map is copied and not moved, because the result is built from it afterwards.
        loginGroupsDictionary_ = rebuilt;
    }
    // The map yields ascending ids, so the result does not follow the order of the server's list.
    for (const auto& [id, group] : rebuilt) result.push_back(group);
    // What is left in old was registered at the start but is not in the server's list: the groups
    // the user no longer belongs to.
    if (!old.empty()) {
        std::vector<std::string> gone;
        for (const auto& [id, group] : old) gone.push_back(id);
        db->deleteGroupIds(gone, false);
        // Conversations of the lost groups are removed only if the user's setting for leaving a
        // group asks for it.
        if (isAutoDeleteConversationWhenLeaveGroup_) removeConversationsByChatters(gone, false, true);
    }
    // The database is written after the lock is released. Groups merged in from a join running
    // alongside are in neither list; _joinPublicGroup stores those itself.
    if (!added.empty()) db->insertGroups(added);
    if (!kept.empty()) db->updateGroupsInfo(kept);
    return result;
}

// ---- public groups --------------------------------------------------------------------------

namespace {

// Groups of list entries: the live group of each id, its subject from the entry; the delegate
// of a group not registered is cleared.
Groups groupsOfEntries(const KQChatManager& manager, const KQChatManager::GroupInternalWork& work,
                       const std::vector<std::shared_ptr<XMPPGroupRoughInfo>>& entries) {
    Groups out;
    // The registry is read once, so all entries of the call are judged against the same state.
    const auto registry = manager.loginGroups();
    for (const auto& entry : entries) {
        const std::string groupId = manager.usernameConverter()->key2GroupId(entry->groupJid, nullptr);
        auto group = KQGroup::groupWithId(groupId);
        if (!group) continue;
        // Clearing the delegate without this test would also cut off groups the user has joined,
        // since an id can lead to their live object.
        if (!registry.contains(groupId)) work.setDelegate(group, false);
        group->internal()->setGroupSubject(entry->groupSubject);
        if (!group->groupId().empty()) out.push_back(group);
    }
    return out;
}

}  // namespace

std::optional<Groups> KQChatManager::fetchAllPublicGroupsWithError(ErrorPtr* error) {
    // Only the connection is checked here, not the login; the same holds for the request of a
    // single page.
    if (!isConnected())
        return fail<std::optional<Groups>>(error, errorWith(KQErrorServerNotReachable, "KQErrorServerNotReachable"));
    // The walk supplies a numeric cursor and the lambda turns it into one page request; cursor 0
    // ends the path with "&cursor=0". kPublicGroupsMaxPages is handed over as the bound on pages.
    auto collected = kqgroups::walkCursorPages(
        [this](std::int64_t cursor, ErrorPtr* pageError) {
            return _groupRestGet("publicchatgroups?limit=" + std::to_string(kPublicGroupsPageSize) +
                                     "&cursor=" + std::to_string(cursor),
                                 pageError);
        },
        kPublicGroupsMaxPages, error);
    // The walk received the caller's error pointer directly, so nothing has to be set here.
    if (!collected) return std::nullopt;
    return groupsOfEntries(*this, _groupInternalWork(), *collected);
}

std::shared_ptr<KQCursorResult> KQChatManager::fetchPublicGroupsFromServerWithCursor(
    const std::optional<std::string>& cursor, std::int64_t pageSize, ErrorPtr* error) {
    using R = std::shared_ptr<KQCursorResult>;
    if (!isConnected()) return fail<R>(error, errorWith(KQErrorServerNotReachable, "KQErrorServerNotReachable"));
    std::string path = "publicchatgroups";
    // The cursor is sent only together with a limit. Page size 20 and cursor "a b" give
    // "publicchatgroups?limit=20&cursor=a%20b"; page size 0 gives plain "publicchatgroups", and
    // the cursor is ignored.
    if (pageSize >= 1) {
        path += "?limit=" + std::to_string(pageSize);
        // The cursor is free text here, so it is encoded; a raw "&" in it would start another
        // query parameter.
        if (cursor && !cursor->empty()) path += "&cursor=" + platform::net::HTTPRequest::percentEncode(*cursor);
    }
    ErrorPtr restError;
    auto answer = _groupRestGet(path, &restError);
    // For an empty answer restError is null, so the caller gets a null result and a null error.
    if (!answer) return fail<R>(error, restError);
    std::vector<KQCursorResult::Item> items;
    for (const auto& group : groupsOfEntries(*this, _groupInternalWork(), entriesOf(*answer))) items.emplace_back(group);
    // Items and cursor come from the same answer. The items can be fewer than the entries, because
    // groupsOfEntries leaves out those without a usable id.
    return KQCursorResult::cursorResultWithList(std::move(items), kqgroups::cursorOfAnswer(*answer));
}

// ---- join, apply, search --------------------------------------------------------------------

std::shared_ptr<KQGroup> KQChatManager::joinPublicGroup(const std::string& groupId, ErrorPtr* error) {
    // The login account serves as the nickname; everything else is shared with the anonymous form.
    return _joinPublicGroup(groupId, KQConfigManager::shareManager()->loginAccount(), error);
}

std::shared_ptr<KQGroup> KQChatManager::joinAnonymousPublicGroup(const std::string& groupId,
                                                                 const std::string& nickname, ErrorPtr* error) {
    return _joinPublicGroup(groupId, nickname, error);
}

// Registers the group first, then talks to the server, and takes the registration back if the join
// fails. Database and delegates are touched only after the join has succeeded.
std::shared_ptr<KQGroup> KQChatManager::_joinPublicGroup(const std::string& groupId, const std::string& nickname,
                                                         ErrorPtr* error) {
    using R = std::shared_ptr<KQGroup>;
    if (!isLoggedIn()) return fail<R>(error, errorWith(KQErrorNotLogin, "KQErrorNotLogin"));
    if (!isConnected()) return fail<R>(error, errorWith(KQErrorServerNotReachable, "KQErrorServerNotReachable"));
    if (!KQGroup::isValidGroupId(groupId))
        return fail<R>(error, errorWith(KQErrorGroupInvalidIDNULL, "KQErrorGroupInvalidIDNULL"));
    auto group = KQGroup::groupWithId(groupId);
    {
        // Test and insertion happen under one lock, so of two simultaneous joins of the same id
        // one gets KQErrorGroupJoined. Registering this early also lets a
        // fetchMyGroupsListWithError that took its snapshot before keep the group.
        platform::MutexLock lock(groupListLock_);
        if (loginGroupsDictionary_.contains(groupId))
            return fail<R>(error, errorWith(KQErrorGroupJoined, "KQErrorGroupJoined"));
        loginGroupsDictionary_[groupId] = group;
    }
    auto work = _groupInternalWork();
    // In place before the first request, so that events during the join find a delegate.
    work.setDelegate(group, true);
    // A failure here does not stop the join. It is held back and reported at the end, so a caller
    // can receive a joined group and an error together.
    const ErrorPtr infoError = work.fetchGroupInfoWithOccupants(group, false);
    if (auto e = work.joinWithNick(group, nickname)) {
        // Without this removal the group would count as joined, and the next attempt would fail
        // with KQErrorGroupJoined.
        platform::MutexLock lock(groupListLock_);
        loginGroupsDictionary_.erase(groupId);
        return fail<R>(error, e);
    }
    // Also writes null when the information was fetched, which clears an older error in the
    // caller's variable.
    if (error) *error = infoError;
    DXDBManager::sharedInstance()->replaceGroup(group);
    // The list is captured by value, so the delegates are given one and the same state, the new
    // group included.
    delegates_->invoke([list = registered(*this)](KQChatManagerDelegate& d) { d.didUpdateGroupList(list, nullptr); });
    return group;
}

std::shared_ptr<KQGroup> KQChatManager::applyJoinPublicGroup(const std::string& groupId, const std::string& groupname,
                                                             const std::string& message, ErrorPtr* error) {
    using R = std::shared_ptr<KQGroup>;
    if (!isLoggedIn()) return fail<R>(error, errorWith(KQErrorNotLogin, "KQErrorNotLogin"));
    if (!isConnected()) return fail<R>(error, errorWith(KQErrorServerNotReachable, "KQErrorServerNotReachable"));
    // The name is needed for the ban check below. Without one, a banned user could not be
    // recognised, so the call stops here.
    const std::string username = loginUsername(*this);
    if (username.empty()) return fail<R>(error, errorWith(KQErrorNotLogin, "KQErrorNotLogin"));
    if (!KQGroup::isValidGroupId(groupId))
        return fail<R>(error, errorWith(KQErrorGroupInvalidIDNULL, "KQErrorGroupInvalidIDNULL"));
    // Unlike most queries here, a refusal returns the group beside the error, so callers must test
    // the error and not the pointer. The error is dereferenced for the log and must not be null.
    auto failed = [&](const std::shared_ptr<KQGroup>& group, ErrorPtr e) {
        KQLog("%s::%s --- error:%s", "KQChatManager+GroupQueries", "applyJoinPublicGroup", e->description().c_str());
        return fail<R>(error, std::move(e), group);
    };
    if (auto group = registeredGroup(*this, groupId)) return failed(group, errorWith(KQErrorGroupJoined, "KQErrorGroupJoined"));
    auto group = KQGroup::groupWithId(groupId);
    auto work = _groupInternalWork();
    // Has to come first: it loads the setting and the occupant count that the capacity check
    // reads.
    if (auto e = work.fetchGroupInfoWithOccupants(group, false)) return failed(group, e);
    // Only the owner may read a ban list: the service refuses an applicant's question (403),
    // and keeps a banned applicant out when the owner accepts; any other failure is returned.
    if (auto e = work.fetchGroupBans(group); e && e->errorCode() != 403) return failed(group, e);
    auto internal = group->internal();
    // After a 403 these are the bans the group object already held, so the check can still catch a
    // ban known from earlier.
    const auto bans = internal->bans();
    if (std::find(bans.begin(), bans.end(), username) != bans.end())
        return failed(group, errorWith(KQErrorInsufficientPrivilege, "KQErrorInsufficientPrivilege"));
    const auto setting = internal->groupSetting();  // a group without a setting counts as full
    // The limit itself counts as full: with a maximum of 200, an occupant count of 200 is refused
    // and 199 passes.
    if (!setting || internal->groupOccupantsCount() >= setting->groupMaxUsersCount())
        return failed(group, errorWith(KQErrorServerMaxCountExceeded, "KQErrorServerMaxCountExceeded"));
    // This only sends the application. The group is neither registered nor stored, because
    // membership depends on the owner's decision.
    if (auto e = work.applyJoinGroupWithGroupSubject(group, groupname, message)) return failed(group, e);
    if (error) *error = nullptr;
    return group;
}

std::shared_ptr<KQGroup> KQChatManager::searchPublicGroupWithGroupId(const std::string& groupId, ErrorPtr* error) {
    using R = std::shared_ptr<KQGroup>;
    if (!isLoggedIn()) return fail<R>(error, errorWith(KQErrorNotLogin, "KQErrorNotLogin"));
    if (!isConnected()) return fail<R>(error, errorWith(KQErrorServerNotReachable, "KQErrorServerNotReachable"));
    if (!KQGroup::isValidGroupId(groupId))
        return fail<R>(error, errorWith(KQErrorGroupInvalidIDNULL, "KQErrorGroupInvalidIDNULL"));
    auto group = KQGroup::groupWithId(groupId);
    // The error is not acted on at once; whether the group counts as found depends on the setting
    // it holds afterwards.
    const ErrorPtr infoError = _groupInternalWork().fetchGroupInfoWithOccupants(group, false);
    const auto setting = group->internal()->groupSetting();
    // A private group and one without a setting give the same KQErrorNotFound, which replaces the
    // error of the fetch, so a caller cannot tell the cases apart.
    if (!setting || setting->groupStyle() == KQGroupStylePrivateOwnerInvite ||
        setting->groupStyle() == KQGroupStylePrivateMemberInvite)
        return fail<R>(error, errorWith(KQErrorNotFound, "KQErrorNotFound"));
    // A group that already had a setting can be returned although the fetch failed; the error then
    // goes along with it.
    if (error) *error = infoError;
    return group;
}

// ---- asynchronous forms ---------------------------------------------------------------------

namespace {
using GroupDelegate = KQChatManagerDelegate;
}

// Callers wrap both arguments in an extra pair of parentheses, because the preprocessor would
// otherwise split a lambda at the commas in its capture list. The macro reads delegates_, so it
// works only inside the manager's members.
#define KQ_GROUP_ASYNC(work, event) \
    kqforms::asyncWithDelegates<KQChatManagerDelegate>(delegates_, work, event)

// The captured self keeps the manager alive until the work has run, and groupId is captured by
// value because the caller's string may be gone by then. shared_from_this requires the manager to
// be owned by a shared_ptr. The other asynchronous forms follow the same pattern.
void KQChatManager::asyncFetchGroupInfo(const std::string& groupId) {
    auto self = shared_from_this();
    KQ_GROUP_ASYNC((kqforms::withError([self, groupId](ErrorPtr* e) { return self->fetchGroupInfo(groupId, e); })),
                   ([](GroupDelegate& d, const auto& g, const auto& e) { d.didFetchGroupInfo(g, e); }));
}

// The result goes to the completion alone; the delegates are not told. Completion and queue are
// moved, since they are not needed here afterwards.
void KQChatManager::asyncFetchGroupInfo(const std::string& groupId, GroupCompletion completion, Queue queue) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        kqforms::withError([self, groupId](ErrorPtr* e) { return self->fetchGroupInfo(groupId, e); }),
        std::move(completion), std::move(queue));
}

// Raises the same didFetchGroupInfo event as the form without the flag, so a delegate cannot tell
// from the event whether occupants were requested.
void KQChatManager::asyncFetchGroupInfo(const std::string& groupId, bool includesOccupantList) {
    auto self = shared_from_this();
    KQ_GROUP_ASYNC((kqforms::withError([self, groupId, includesOccupantList](ErrorPtr* e) { return self->fetchGroupInfo(groupId, includesOccupantList, e); })),
                   ([](GroupDelegate& d, const auto& g, const auto& e) { d.didFetchGroupInfo(g, e); }));
}

void KQChatManager::asyncFetchGroupInfo(const std::string& groupId, bool includesOccupantList,
                                        GroupCompletion completion, Queue queue) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        kqforms::withError([self, groupId, includesOccupantList](ErrorPtr* e) { return self->fetchGroupInfo(groupId, includesOccupantList, e); }),
        std::move(completion), std::move(queue));
}

void KQChatManager::asyncFetchOccupantList(const std::string& groupId) {
    auto self = shared_from_this();
    KQ_GROUP_ASYNC((kqforms::withError([self, groupId](ErrorPtr* e) { return self->fetchOccupantList(groupId, e); })),
                   ([](GroupDelegate& d, const auto& l, const auto& e) { d.didFetchGroupOccupantsList(l, e); }));
}

void KQChatManager::asyncFetchOccupantList(const std::string& groupId, StringsCompletion completion, Queue queue) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        kqforms::withError([self, groupId](ErrorPtr* e) { return self->fetchOccupantList(groupId, e); }),
        std::move(completion), std::move(queue));
}

// Builds its tuple by hand instead of using withError, because the event also carries the group
// id; a list of names alone would not tell the delegates which group it belongs to.
void KQChatManager::asyncFetchGroupBansList(const std::string& groupId) {
    auto self = shared_from_this();
    KQ_GROUP_ASYNC(([self, groupId] {
                       ErrorPtr e;
                       auto l = self->fetchGroupBansList(groupId, &e);
                       return std::make_tuple(groupId, l, e);
                   }),
                   ([](GroupDelegate& d, const auto& id, const auto& l, const auto& e) { d.didFetchGroupBans(id, l, e); }));
}

void KQChatManager::asyncFetchGroupBansList(const std::string& groupId, StringsCompletion completion, Queue queue) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        kqforms::withError([self, groupId](ErrorPtr* e) { return self->fetchGroupBansList(groupId, e); }),
        std::move(completion), std::move(queue));
}

// The event takes a plain list, so a missing one becomes empty: not logged in gives an empty list
// with KQErrorNotLogin, while being offline gives the registered groups with their error.
void KQChatManager::asyncFetchMyGroupsList() {
    auto self = shared_from_this();
    KQ_GROUP_ASYNC(([self] {
                       ErrorPtr e;
                       auto l = self->fetchMyGroupsListWithError(&e);
                       return std::make_tuple(l.value_or(Groups{}), e);
                   }),
                   ([](GroupDelegate& d, const auto& l, const auto& e) { d.didUpdateGroupList(l, e); }));
}

// Leaves the optional as the query returned it, without the empty-list replacement of the delegate
// form.
void KQChatManager::asyncFetchMyGroupsListWithCompletion(GroupsCompletion completion, Queue queue) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        kqforms::withError([self](ErrorPtr* e) { return self->fetchMyGroupsListWithError(e); }),
        std::move(completion), std::move(queue));
}

void KQChatManager::asyncFetchAllPublicGroups() {
    auto self = shared_from_this();
    KQ_GROUP_ASYNC((kqforms::withError([self](ErrorPtr* e) { return self->fetchAllPublicGroupsWithError(e); })),
                   ([](GroupDelegate& d, const auto& l, const auto& e) { d.didFetchAllPublicGroups(l, e); }));
}

void KQChatManager::asyncFetchAllPublicGroupsWithCompletion(GroupsCompletion completion, Queue queue) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        kqforms::withError([self](ErrorPtr* e) { return self->fetchAllPublicGroupsWithError(e); }),
        std::move(completion), std::move(queue));
}

// Takes no queue from the caller and passes a null one on. The cursor is copied into the work, as
// it arrives by reference.
void KQChatManager::asyncFetchPublicGroupsFromServerWithCursor(const std::optional<std::string>& cursor,
                                                               std::int64_t pageSize, CursorCompletion completion) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        kqforms::withError([self, cursor, pageSize](ErrorPtr* e) { return self->fetchPublicGroupsFromServerWithCursor(cursor, pageSize, e); }),
        std::move(completion), nullptr);
}

// A successful join reaches the delegates twice: didUpdateGroupList from _joinPublicGroup and
// didJoinPublicGroup from here. A failed one raises only the latter, with a null group.
void KQChatManager::asyncJoinPublicGroup(const std::string& groupId) {
    auto self = shared_from_this();
    KQ_GROUP_ASYNC((kqforms::withError([self, groupId](ErrorPtr* e) { return self->joinPublicGroup(groupId, e); })),
                   ([](GroupDelegate& d, const auto& g, const auto& e) { d.didJoinPublicGroup(g, e); }));
}

// The delegates still receive didUpdateGroupList after a successful join, since _joinPublicGroup
// sends it itself; only didJoinPublicGroup is replaced by the completion.
void KQChatManager::asyncJoinPublicGroup(const std::string& groupId, GroupCompletion completion, Queue queue) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        kqforms::withError([self, groupId](ErrorPtr* e) { return self->joinPublicGroup(groupId, e); }),
        std::move(completion), std::move(queue));
}

// Shares didJoinPublicGroup with the ordinary join, so the event does not show which nickname was
// used.
void KQChatManager::asyncJoinAnonymousPublicGroup(const std::string& groupId, const std::string& nickname) {
    auto self = shared_from_this();
    KQ_GROUP_ASYNC((kqforms::withError([self, groupId, nickname](ErrorPtr* e) { return self->joinAnonymousPublicGroup(groupId, nickname, e); })),
                   ([](GroupDelegate& d, const auto& g, const auto& e) { d.didJoinPublicGroup(g, e); }));
}

void KQChatManager::asyncJoinAnonymousPublicGroup(const std::string& groupId, const std::string& nickname,
                                                  GroupCompletion completion, Queue queue) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        kqforms::withError([self, groupId, nickname](ErrorPtr* e) { return self->joinAnonymousPublicGroup(groupId, nickname, e); }),
        std::move(completion), std::move(queue));
}

// The group in the event can be set although the application was refused, so delegates have to
// check the error first.
void KQChatManager::asyncApplyJoinPublicGroup(const std::string& groupId, const std::string& groupname,
                                              const std::string& message) {
    auto self = shared_from_this();
    KQ_GROUP_ASYNC((kqforms::withError([self, groupId, groupname, message](ErrorPtr* e) { return self->applyJoinPublicGroup(groupId, groupname, message, e); })),
                   ([](GroupDelegate& d, const auto& g, const auto& e) { d.didApplyJoinPublicGroup(g, e); }));
}

void KQChatManager::asyncApplyJoinPublicGroup(const std::string& groupId, const std::string& groupname,
                                              const std::string& message, GroupCompletion completion, Queue queue) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        kqforms::withError([self, groupId, groupname, message](ErrorPtr* e) { return self->applyJoinPublicGroup(groupId, groupname, message, e); }),
        std::move(completion), std::move(queue));
}

void KQChatManager::asyncSearchPublicGroupWithGroupId(const std::string& groupId, GroupCompletion completion,
                                                      Queue queue) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        kqforms::withError([self, groupId](ErrorPtr* e) { return self->searchPublicGroupWithGroupId(groupId, e); }),
        std::move(completion), std::move(queue));
}

#undef KQ_GROUP_ASYNC
