// The chat manager's group registry (the user's groups by id under groupListLock), the group
// internals' leave reports, and the group events of the XMPP session: invitations,
// applications and their answers, removals and destroys; the owner's answers to
// applications, the acceptance of invitations and a member's blocking of a whole group.
#include <algorithm>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQConversationTable.h"
#include "ChatService/KQChatManager/KQOperationForms.h"
#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/internal/KQOfflineMessageBuffer.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQErrorType.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQLog.h"

// Declared at global scope on purpose: inside the unnamed namespace below, the same line would
// declare a different function, local to this source, and the call in _setUpGroups would not link.
void KQGroupInternalAttachRooms();

namespace {

using ErrorPtr = KQChatManager::ErrorPtr;
using GroupPtr = KQChatManager::GroupPtr;

ErrorPtr errorWithKey(std::int64_t code, const char* key) { return KQError::errorWithCodeAndKey(code, key); }

// Callers may pass no place for the error, so results are stored through this check. Passing null
// as the error clears what an earlier call left there.
void setError(ErrorPtr* out, const ErrorPtr& error) {
    if (out) *out = error;
}

std::string signedInAccount() { return KQConfigManager::shareManager()->loginAccount(); }

// Whom an invitation is accepted from without asking: a buddy, or the owner or a member of a
// group the user is in already.
bool isKnownInviter(const KQChatManager& chat, const std::string& inviter) {
    // An invitation without a usable inviter is known to nobody. Without this line an empty name
    // could match a buddy or owner whose own name is empty.
    if (inviter.empty()) return false;
    for (const auto& buddy : chat.buddyList())
        if (buddy && buddy->username() == inviter) return true;
    // groupList returns a copy taken under groupListLock_, so the search runs without the lock and
    // is not disturbed by groups that come or go meanwhile.
    for (const auto& group : chat.groupList()) {
        if (!group) continue;
        if (group->owner() == inviter) return true;
        // Kept in a local so that begin and end below belong to the same list.
        const auto members = group->members();
        if (std::find(members.begin(), members.end(), inviter) != members.end()) return true;
    }
    return false;
}

// The chat manager's side of its groups' internals.
class GroupDelegate : public KQGroupDelegate {
public:
    explicit GroupDelegate(KQChatManager* owner) : owner_(owner) {}
    // Names the events this delegate handles; for any other it answers false. A new override below
    // needs its event added here as well, or a sender that asks first will not call it.
    bool respondsTo(std::string_view event) const override {
        return event == kDidLeaveWithReason || event == kOccupantDidJoin || event == kOccupantDidLeave ||
               event == kBeKickedOutFromGroup || event == kGroupDidDestroy;
    }
    void groupDidLeaveWithReason(const std::shared_ptr<KQGroup>& group, KQGroupLeaveReason reason) override {
        // Each forwarder takes a strong reference for the length of the call. Once the manager's
        // last owner is gone the lock gives null and the event is dropped, so no method runs on a
        // manager that is being destroyed.
        if (auto owner = owner_->weak_from_this().lock()) owner->groupDidLeaveWithReason(group, reason);
    }
    // Chatroom events (KQChatManager+Chatroom.cpp).
    void groupOccupantDidJoin(const std::shared_ptr<KQGroup>& group, const std::string& nickname) override {
        if (auto owner = owner_->weak_from_this().lock()) owner->groupOccupantDidJoin(group, nickname);
    }
    void groupOccupantDidLeave(const std::shared_ptr<KQGroup>& group, const std::string& nickname) override {
        if (auto owner = owner_->weak_from_this().lock()) owner->groupOccupantDidLeave(group, nickname);
    }
    void beKickedOutFromGroup(const std::shared_ptr<KQGroup>& group) override {
        if (auto owner = owner_->weak_from_this().lock()) owner->beKickedOutFromGroup(group);
    }
    void groupDidDestroy(const std::shared_ptr<KQGroup>& group) override {
        if (auto owner = owner_->weak_from_this().lock()) owner->groupDidDestroy(group);
    }

private:
    KQChatManager* owner_;  // outlives this object, which it owns
};

// Invokes the event on every chat delegate.
template <class Fn>
void tellDelegates(const std::shared_ptr<KQChatManager::Delegates>& delegates, Fn fn) {
    // The callable is copied into the block, so it must hold its data by value: callers capture
    // ids, lists and errors by copy and not by reference.
    delegates->invoke([fn](KQChatManagerDelegate& d) { fn(d); });
}

}  // namespace

// Connects the manager with the group internals and the XMPP session. It needs the manager to be
// owned by a shared_ptr already, because weak_from_this would otherwise give an empty pointer and
// both lookups would find nothing.
void KQChatManager::_setUpGroups() {
    // Created once and kept over repeated calls, so groups that were given the delegate earlier go
    // on using the same object.
    if (!groupDelegate_) groupDelegate_ = std::make_shared<GroupDelegate>(this);
    KQGroupInternalAttachRooms();
    // The lookups are stored outside this object. A weak pointer keeps them from holding the
    // manager alive, and makes them answer with nothing after it has gone.
    std::weak_ptr<KQChatManager> weak = weak_from_this();
    setJoinedGroupFetcher([weak](const std::string& groupId) -> GroupPtr {
        auto self = weak.lock();
        return self ? self->_fetchJoinedGroupById(groupId) : nullptr;
    });
    XMPPManager::sharedInstance()->setGroupOwnerLookup([weak](const std::string& roomJid) -> std::optional<std::string> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        // Only the registry is asked, with no fetch from the server: the owner of a group the user
        // is not registered in is unknown here and gives nullopt.
        auto group = self->_loginGroupById(self->usernameConverter()->key2GroupId(roomJid, nullptr));
        const auto owner = group ? group->owner() : std::nullopt;
        if (!owner || owner->empty()) return std::nullopt;
        auto jid = XMPPJID::jidWithString(self->usernameConverter()->username2Key(*owner, nullptr));
        // The bare form leaves out the resource part of the JID, so the owner is named as an
        // account and not as one of its connections.
        return jid ? std::optional<std::string>(jid->bare()) : std::nullopt;
    });
}

// ---- the registry ----------------------------------------------------------------------------

GroupPtr KQChatManager::_loginGroupById(const std::string& groupId) const {
    // An empty id is never registered, so the lock need not be taken. An unknown id gives null as
    // well.
    if (groupId.empty()) return nullptr;
    platform::MutexLock lock(groupListLock_);
    auto it = loginGroupsDictionary_.find(groupId);
    // The returned pointer shares ownership, so the group stays usable for the caller even if it
    // is removed from the registry right after the lock is released.
    return it == loginGroupsDictionary_.end() ? nullptr : it->second;
}

// Adds the group or replaces the object held under the same id. It neither writes to the database
// nor tells the delegates; callers do so where it is needed.
void KQChatManager::_registerGroup(const GroupPtr& group) {
    if (!group || group->groupId().empty()) return;
    platform::MutexLock lock(groupListLock_);
    loginGroupsDictionary_[group->groupId()] = group;
}

void KQChatManager::_didUpdateGroupList() {
    // groupList takes and releases the lock by itself, so the delegates are called without it and
    // may ask for the group list again from within the event.
    auto list = groupList();
    tellDelegates(delegates_, [list](KQChatManagerDelegate& d) { d.didUpdateGroupList(list, nullptr); });
}

void KQChatManager::_resetLoginGroups(const std::vector<GroupPtr>& groups) {
    // Clearing and refilling happen under one lock, so no reader sees an empty registry in
    // between. If an id occurs twice in the input, the later group stays.
    platform::MutexLock lock(groupListLock_);
    loginGroupsDictionary_.clear();
    for (const auto& group : groups)
        if (group && !group->groupId().empty()) loginGroupsDictionary_[group->groupId()] = group;
}

std::vector<GroupPtr> KQChatManager::groupList() const {
    platform::MutexLock lock(groupListLock_);
    std::vector<GroupPtr> list;
    list.reserve(loginGroupsDictionary_.size());
    // The groups come out in the order of their ids, since the registry is a sorted map. Callers
    // get their own vector and may change it freely.
    for (const auto& [id, group] : loginGroupsDictionary_) list.push_back(group);
    return list;
}

std::optional<std::vector<GroupPtr>> KQChatManager::loadAllMyGroupsFromDatabaseWithAppend2Chat(bool append2Chat) {
    auto db = DXDBManager::sharedInstance();
    auto all = db->fetchAllGroupsForAccount(signedInAccount());
    // A failed read leaves the registry as it was. An empty list is a valid answer and empties it.
    if (!all) return std::nullopt;
    _resetLoginGroups(*all);
    if (append2Chat) {
        _didUpdateGroupList();
    }
    return all;
}

// Loads without an event: the delegates hear of the new list only through the variant above with
// append2Chat set.
std::optional<std::vector<GroupPtr>> KQChatManager::loadAllMyGroupsFromDatabase() {
    return loadAllMyGroupsFromDatabaseWithAppend2Chat(false);
}

// Removes a group from the registry and the database and, if the setting says so, its
// conversation. append2Chat decides whether the delegates hear of it; the removal itself is the
// same either way.
void KQChatManager::_removeLoginGroupById(const std::string& groupId, bool append2Chat) {
    if (!isLoggedIn() || groupId.empty()) return;
    bool present = false;
    {
        platform::MutexLock lock(groupListLock_);
        // The erase tells at once whether the group was held. The lock ends with this block, so
        // the database work and the delegate calls run without it.
        present = loginGroupsDictionary_.erase(groupId) > 0;
    }
    const bool deleteConversation = isAutoDeleteConversationWhenLeaveGroup();
    if (present) {
        // The flag is passed on so that the database keeps the conversation when the setting is
        // off.
        DXDBManager::sharedInstance()->deleteGroup(groupId, deleteConversation);
        if (append2Chat) {
            _didUpdateGroupList();
        }
    }
    // The conversation is handled even if the group was not registered, so one that outlived its
    // group is cleaned up too.
    if (!deleteConversation) return;
    auto conversation = conversationForChatter(groupId);
    if (!conversation) return;
    // Read before the messages are removed, because afterwards the count no longer tells whether
    // unread messages went away with the conversation.
    const auto unread = conversation->unreadMessagesCount();
    conversationTable_->remove({groupId});
    conversation->removeAllMessages();
    if (!append2Chat) return;
    // A conversation with nothing unread leaves the total as it was, so no count event is sent for
    // it. Nor is one sent if the conversation has that event switched off.
    if (unread > 0 && conversation->enableUnreadMessagesCountEvent())
        tellDelegates(delegates_, [](KQChatManagerDelegate& d) { d.didUnreadMessagesCountChanged(); });
    // Fetched after the removal, so the list sent to the delegates no longer holds this
    // conversation.
    auto list = conversations();
    tellDelegates(delegates_, [list](KQChatManagerDelegate& d) { d.didUpdateConversationList(list); });
}

GroupPtr KQChatManager::_fetchJoinedGroupById(const std::string& groupId) {
    // Answers from the registry if it can; otherwise the group is fetched from the service, and
    // that result is kept in the registry and the database. Null stands for an unknown id, a
    // failed fetch and a group the user is not in.
    if (groupId.empty()) return nullptr;
    if (auto group = _loginGroupById(groupId)) return group;
    auto group = KQGroup::groupWithId(groupId);
    // The fetch returns an error pointer, so a true value here means that it failed.
    if (!group || group->internal()->fetchGroupInfoWithOccupants(true)) return nullptr;
    const auto occupants = group->occupants();
    // The user must be listed among the occupants: a group whose details can be read is not for
    // that reason a joined one, and only joined groups may enter the registry.
    if (std::find(occupants.begin(), occupants.end(), signedInAccount()) == occupants.end()) return nullptr;
    _registerGroup(group);
    DXDBManager::sharedInstance()->insertGroup(group);
    return group;
}

void KQChatManager::groupDidLeaveWithReason(const GroupPtr& group, std::int64_t reason) {
    // Reached from the group internals through GroupDelegate, while groupEnded below handles the
    // events of the XMPP session. Both leave the registry first and tell the delegates afterwards.
    if (!group) return;
    // The block captures the group and the reason by reference, so runOnChatQueue must have
    // finished it before this method returns.
    runOnChatQueue([&] {
        const std::string groupId = group->groupId();
        // Only a group still registered is announced as left. If it is already gone, at most a
        // remaining conversation is removed, and groupDidLeave is not sent a second time.
        if (_loginGroupById(groupId)) {
            _removeLoginGroupById(groupId, true);
            tellDelegates(delegates_, [group, reason](KQChatManagerDelegate& d) { d.groupDidLeave(group, reason, nullptr); });
        } else if (isAutoDeleteConversationWhenLeaveGroup() && conversationForChatter(groupId)) {
            removeConversationByChatter(groupId, true, true);
        }
        // Done in both cases, so buffered offline messages do not turn up later for a group the
        // user has left.
        offlineMessageBuffer_->clearOfflineMessagesForChatter(groupId);
    });
}

void KQChatManager::_clearGroupsForLogoff() {
    // The registry is swapped into a local under the lock and worked through afterwards, so other
    // threads find it empty at once and no group is called while the lock is held.
    std::map<std::string, GroupPtr> registered;
    {
        platform::MutexLock lock(groupListLock_);
        registered.swap(loginGroupsDictionary_);
    }
    for (const auto& [id, group] : registered)
        if (auto internal = group ? group->internal() : nullptr) internal->setDelegate({});
    KQGroup::cancelAllPendingOperations();
}

// ---- applications --------------------------------------------------------------------------------

void KQChatManager::acceptApplyJoinGroup(const std::string& groupId, const std::string& groupname,
                                         const std::string& applicant, ErrorPtr* error) {
    // Stores and logs a failure in one step. The error must not be null, since its description is
    // read.
    auto fail = [&](ErrorPtr e) {
        setError(error, e);
        KQLog("%s::%s -- failed to accept applyJoinGroup, error : %s.", "KQChatManager+Group",
              "acceptApplyJoinGroup:groupname:applicant:error:", e->description().c_str());
    };
    // The checks run from the local state to the request's own data, and the first that fails
    // decides which error the caller sees.
    if (!isLoggedIn()) return fail(errorWithKey(KQErrorNotLogin, "KQErrorNotLogin"));
    if (!isConnected()) return fail(errorWithKey(KQErrorServerNotReachable, "KQErrorServerNotReachable"));
    if (groupId.empty() || !KQGroup::isValidGroupId(groupId))
        return fail(errorWithKey(KQErrorGroupInvalidIDNULL, "KQErrorGroupInvalidIDNULL"));
    if (applicant.empty()) return fail(errorWithKey(KQErrorInvalidUsernameNULL, "KQErrorInvalidUsernameNULL"));
    auto xmpp = XMPPManager::sharedInstance();
    const std::string applicantJid = usernameConverter()->username2Key(applicant, nullptr);
    if (xmpp->roomJidIsEqualToUserJidStr(applicantJid))
        return fail(errorWithKey(KQErrorGroupInvalidRequired, "KQErrorGroupInvalidRequired"));
    auto group = _loginGroupById(groupId);
    // A group missing from the registry can still be answered for: a group object is made from the
    // id and filled by the fetch below.
    if (!group) group = KQGroup::groupWithId(groupId);
    if (!group) return fail(errorWithKey(KQErrorGroupInvalidIDNULL, "KQErrorGroupInvalidIDNULL"));
    auto internal = group->internal();
    internal->joinWithNick("");
    if (auto e = internal->fetchGroupInfoWithOccupants(false)) return fail(e);
    const auto setting = internal->groupSetting();
    // The count comes from the fetch just above. With a maximum of 200, a count of 199 passes and
    // 200 is refused. Without settings the maximum is taken as 0, so the request is refused
    // whatever the count is.
    if (internal->groupOccupantsCount() >= (setting ? setting->groupMaxUsersCount() : 0))
        return fail(errorWithKey(KQErrorServerMaxCountExceeded, "KQErrorServerMaxCountExceeded"));
    // The applicant is made a member before the answer is sent. The receiving side checks in
    // _isAcceptedByGroupManager that the user is listed in the group, and would ignore an answer
    // that arrived ahead of the membership.
    if (auto e = internal->changeAffiliation(KQGroupMemberRoleMember, applicant)) return fail(e);
    // The server has accepted the change, so the local count and member list are brought in line
    // without another fetch.
    internal->setGroupOccupantsCount(internal->groupOccupantsCount() + 1);
    auto members = internal->members();
    members.push_back(applicant);
    internal->setMembers(members);
    const std::string roomJid = usernameConverter()->groupId2Key(groupId, nullptr);
    if (roomJid.empty() || applicantJid.empty())
        return fail(errorWithKey(KQErrorGroupInvalidRequired, "KQErrorGroupInvalidRequired"));
    xmpp->acceptApplyJoinGroup(roomJid, groupname, applicantJid, "");
    // Success is reported by clearing the error, so a caller may pass in a variable that still
    // holds an old one.
    setError(error, nullptr);
}

void KQChatManager::asyncAcceptApplyJoinGroup(const std::string& groupId, const std::string& groupname,
                                              const std::string& applicant) {
    auto self = shared_from_this();
    // The work returns a tuple whose elements become the arguments of the lambda after it, so
    // their order and types have to match: group id, applicant, error.
    kqforms::asyncWithDelegates(
        delegates_,
        [self, groupId, groupname, applicant] {
            ErrorPtr error;
            self->acceptApplyJoinGroup(groupId, groupname, applicant, &error);
            return std::tuple(groupId, applicant, error);
        },
        [](KQChatManagerDelegate& d, const std::string& id, const std::string& user, const ErrorPtr& e) {
            d.didAcceptApplyJoinGroup(id, user, e);
        });
}

// The same work for a single caller: only the error is handed on, through the completion and queue
// given here, and the chat delegates are not told.
void KQChatManager::asyncAcceptApplyJoinGroup(const std::string& groupId, const std::string& groupname,
                                              const std::string& applicant, ErrorCompletion completion, Queue queue) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        [self, groupId, groupname, applicant] {
            ErrorPtr error;
            self->acceptApplyJoinGroup(groupId, groupname, applicant, &error);
            return std::tuple(error);
        },
        std::move(completion), std::move(queue));
}

void KQChatManager::rejectApplyJoinGroup(const std::string& groupId, const std::string& groupname,
                                         const std::string& applicant, const std::string& reason) {
    // A rejection that cannot be sent is dropped without any report: unlike the acceptance, this
    // method has no error to fill in.
    if (!isLoggedIn() || !isConnected() || groupId.empty() || !KQGroup::isValidGroupId(groupId) || applicant.empty())
        return;
    auto xmpp = XMPPManager::sharedInstance();
    const std::string applicantJid = usernameConverter()->username2Key(applicant, nullptr);
    const std::string roomJid = usernameConverter()->groupId2Key(groupId, nullptr);
    if (xmpp->roomJidIsEqualToUserJidStr(applicantJid) || roomJid.empty() || applicantJid.empty()) return;
    // Only the answer is sent. No affiliation and no local member list changes, since the
    // applicant was not made a member.
    xmpp->rejectApplyJoinGroup(roomJid, groupname, applicantJid, reason);
}

// ---- blocking a whole group ----------------------------------------------------------------------

namespace {
// Block (admin) or unblock (member) the group for the signed-in user.
GroupPtr changeOwnGroupBlock(KQChatManager& chat, const std::string& groupId, bool block, ErrorPtr* error) {
    // Cleared first, so a later success leaves no old error behind. The refusals below store their
    // error and return null by way of the comma operator.
    setError(error, nullptr);
    if (!chat.isLoggedIn()) return setError(error, errorWithKey(KQErrorNotLogin, "KQErrorNotLogin")), nullptr;
    if (!chat.isConnected())
        return setError(error, errorWithKey(KQErrorServerNotReachable, "KQErrorServerNotReachable")), nullptr;
    if (groupId.empty() || !KQGroup::isValidGroupId(groupId))
        return setError(error, errorWithKey(KQErrorGroupInvalidIDNULL, "KQErrorGroupInvalidIDNULL")), nullptr;
    auto group = chat._loginGroupById(groupId);
    if (!group) group = KQGroup::groupWithId(groupId);
    auto internal = group->internal();
    internal->joinWithNick("");
    // The owner is fetched only if it is not known yet, since the next check cannot be made
    // without it.
    if (internal->owner().value_or("").empty()) {
        if (auto e = internal->fetchGroupOwner()) return setError(error, e), nullptr;
    }
    const std::string me = signedInAccount();
    // The owner is refused in both directions: the change below would replace the owner's role in
    // the group with that of an admin or a member.
    if (internal->owner().value_or("") == me)
        return setError(error, errorWithKey(KQErrorInsufficientPrivilege, "KQErrorInsufficientPrivilege")), nullptr;
    // The server is asked first and the local lists follow only if it agreed, so a refusal leaves
    // them unchanged.
    if (auto e = internal->changeAffiliation(block ? KQGroupMemberRoleAdmin : KQGroupMemberRoleMember, me))
        return setError(error, e), nullptr;
    // Moves the user between copies of the two lists. Blocking with members [a, me] and admins [b]
    // gives members [a] and admins [b, me]; unblocking goes the other way.
    auto from = block ? internal->members() : internal->admins();
    auto to = block ? internal->admins() : internal->members();
    std::erase(from, me);
    to.push_back(me);
    // The copies have to return to the lists they came from: from is the member list when blocking
    // and the admin list when unblocking.
    if (block) {
        internal->setMembers(from);
        internal->setAdmins(to);
    } else {
        internal->setAdmins(from);
        internal->setMembers(to);
    }
    return group;
}
}  // namespace

GroupPtr KQChatManager::blockGroup(const std::string& groupId, ErrorPtr* error) {
    return changeOwnGroupBlock(*this, groupId, true, error);
}

GroupPtr KQChatManager::unblockGroup(const std::string& groupId, ErrorPtr* error) {
    return changeOwnGroupBlock(*this, groupId, false, error);
}

// Runs on another thread and holds self until it is done. The completion gets the group and the
// error together; the group is null if the request was refused.
void KQChatManager::asyncBlockGroup(const std::string& groupId, GroupCompletion completion, Queue queue) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        [self, groupId] {
            ErrorPtr error;
            auto group = self->blockGroup(groupId, &error);
            return std::tuple(group, error);
        },
        std::move(completion), std::move(queue));
}

void KQChatManager::asyncUnblockGroup(const std::string& groupId, GroupCompletion completion, Queue queue) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        [self, groupId] {
            ErrorPtr error;
            auto group = self->unblockGroup(groupId, &error);
            return std::tuple(group, error);
        },
        std::move(completion), std::move(queue));
}

// ---- invitations -----------------------------------------------------------------------------------

GroupPtr KQChatManager::_acceptInvitationFromGroup(const std::string& groupId, ErrorPtr* error) {
    setError(error, nullptr);
    if (!isLoggedIn()) return setError(error, errorWithKey(KQErrorNotLogin, "KQErrorNotLogin")), nullptr;
    if (!isConnected())
        return setError(error, errorWithKey(KQErrorServerNotReachable, "KQErrorServerNotReachable")), nullptr;
    if (groupId.empty() || !KQGroup::isValidGroupId(groupId))
        return setError(error, errorWithKey(KQErrorGroupInvalidIDNULL, "KQErrorGroupInvalidIDNULL")), nullptr;
    // A registered group object is used again, so other holders of it see what the fetch below
    // brings in.
    auto group = _loginGroupById(groupId);
    if (!group) group = KQGroup::groupWithId(groupId);
    auto internal = group->internal();
    // Set before the join, so that events the group raises while joining already reach the
    // manager.
    internal->setDelegate(groupDelegate_);
    ErrorPtr failure = internal->fetchGroupInfo();
    if (!failure) {
        failure = internal->joinWithNick("");
        // A join that timed out still counts: the membership is the server's already.
        if (!failure || failure->errorCode() == KQErrorServerTimeout) {
            // Stored, registered and only then announced, so a delegate that reads the group list
            // during the event finds the group in it.
            DXDBManager::sharedInstance()->replaceGroup(group);
            _registerGroup(group);
            _didUpdateGroupList();
        } else if (isAutoDeleteConversationWhenLeaveGroup()) {
            removeConversationByChatter(groupId, true, true);
        }
    }
    // After a timeout the group is registered and the error is reported all the same, so an error
    // alone does not prove that the group was not joined.
    if (failure) {
        setError(error, failure);
        KQLog("%s::%s -- failed to accept invitation, error : %s.", "KQChatManager+Group",
              "_acceptInvitationFromGroup:error:", failure->description().c_str());
    }
    return group;
}

// Used by the invitation event below for inviters the user knows. The result reaches the app as
// didAcceptInvitationFromGroup, whether the join succeeded or not.
void KQChatManager::_asyncAcceptInvitationFromGroup(const std::string& groupId) {
    auto self = shared_from_this();
    kqforms::asyncWithDelegates(
        delegates_,
        [self, groupId] {
            ErrorPtr error;
            auto group = self->_acceptInvitationFromGroup(groupId, &error);
            return std::tuple(group, error);
        },
        [](KQChatManagerDelegate& d, const GroupPtr& group, const ErrorPtr& e) { d.didAcceptInvitationFromGroup(group, e); });
}

// ---- XMPP group events (chat_queue) -----------------------------------------------------------------

void KQChatManager::xmppDidReceiveGroupInvitationFrom(XMPPManager&, const std::string& roomJid,
                                                      const std::optional<std::string>& inviterJid,
                                                      const std::optional<std::string>& message,
                                                      const std::shared_ptr<KQError>& error) {
    const std::string groupId = usernameConverter()->key2GroupId(roomJid, nullptr);
    // A missing inviter is looked up as an empty key. If that yields an empty name, isKnownInviter
    // answers false and the app is asked.
    const std::string inviter = usernameConverter()->key2Username(inviterJid.value_or(""), nullptr);
    const std::string text = message.value_or("");
    // Accepted by itself only from someone the user knows; the app decides on the others.
    const bool handOver = !isAutoAcceptGroupInvitation() || (!error && !isKnownInviter(*this, inviter));
    // With no error, exactly one side acts. Automatic acceptance on and a known inviter: joined
    // here, and no invitation event is sent. Acceptance off, or a stranger: the app hears of it
    // and decides.
    if (!error) {
        if (!handOver) {
            _asyncAcceptInvitationFromGroup(groupId);
        } else {
            tellDelegates(delegates_, [groupId, inviter, text](KQChatManagerDelegate& d) {
                d.didReceiveGroupInvitationFrom(groupId, inviter, text);
            });
        }
    }
    // Delegates know two forms of this event, with and without an error. An invitation that
    // arrived well raises both, the short form first; one with an error raises the long form at
    // most.
    if (handOver)
        tellDelegates(delegates_, [groupId, inviter, text, error](KQChatManagerDelegate& d) {
            d.didReceiveGroupInvitationFrom(groupId, inviter, text, error);
        });
}

void KQChatManager::xmppDidReceiveGroupRejectFrom(XMPPManager&, const std::string& roomJid,
                                                  const std::optional<std::string>& inviteeJid,
                                                  const std::optional<std::string>& reason,
                                                  const std::shared_ptr<KQError>& error) {
    const std::string groupId = usernameConverter()->key2GroupId(roomJid, nullptr);
    const std::string invitee = usernameConverter()->key2Username(inviteeJid.value_or(""), nullptr);
    const std::string text = reason.value_or("");
    // The short form has no place for an error, so it is sent only for a good event. The long form
    // below goes out in either case, with a null error when all is well.
    if (!error)
        tellDelegates(delegates_, [groupId, invitee, text](KQChatManagerDelegate& d) {
            d.didReceiveGroupRejectFrom(groupId, invitee, text);
        });
    tellDelegates(delegates_, [groupId, invitee, text, error](KQChatManagerDelegate& d) {
        d.didReceiveGroupRejectFrom(groupId, invitee, text, error);
    });
}

void KQChatManager::xmppDidReceiveApplyJoinGroup(XMPPManager&, const std::string& roomJid,
                                                 const std::string& fromJID, const std::string& groupname,
                                                 const std::string& reason, const std::shared_ptr<KQError>& error) {
    const std::string groupId = usernameConverter()->key2GroupId(roomJid, nullptr);
    const std::string applicant = usernameConverter()->key2Username(fromJID, nullptr);
    if (!error)
        tellDelegates(delegates_, [=](KQChatManagerDelegate& d) {
            d.didReceiveApplyToJoinGroup(groupId, groupname, applicant, reason);
        });
    tellDelegates(delegates_, [=](KQChatManagerDelegate& d) {
        d.didReceiveApplyToJoinGroup(groupId, groupname, applicant, reason, error);
    });
}

void KQChatManager::xmppDidReceiveRejectApplyJoinGroupFrom(XMPPManager&, const std::string& fromJid,
                                                           const std::string& groupname, const std::string& reason,
                                                           const std::shared_ptr<KQError>& error) {
    // This event carries the group's name but no room, so the delegates get no group id and have
    // only the name to go by.
    const std::string from = usernameConverter()->key2Username(fromJid, nullptr);
    if (!error)
        tellDelegates(delegates_, [=](KQChatManagerDelegate& d) {
            d.didReceiveRejectApplyToJoinGroupFrom(from, groupname, reason);
        });
    tellDelegates(delegates_, [=](KQChatManagerDelegate& d) {
        d.didReceiveRejectApplyToJoinGroupFrom(from, groupname, reason, error);
    });
}

void KQChatManager::xmppDidReceiveAcceptApplyJoinGroup(XMPPManager&, const std::string& roomJid,
                                                       const std::string& fromJid, const std::string& groupname,
                                                       const std::shared_ptr<KQError>& error) {
    const std::string groupId = usernameConverter()->key2GroupId(roomJid, nullptr);
    ErrorPtr failure = error;
    // A room that cannot be turned into a group id takes precedence over the error that came with
    // the event, and is reported as an invalid id.
    if (groupId.empty()) failure = errorWithKey(KQErrorGroupInvalidIDNULL, "KQErrorGroupInvalidIDNULL");
    if (!failure) {
        auto group = KQGroup::groupWithId(groupId);
        if (!group) return;
        auto internal = group->internal();
        // Anyone can write an acceptance (the session manager has checked that its sender is
        // the user it names): it counts only when the group's service lists that sender as the
        // group's owner or one of its admins, and the user among its members (the owner makes
        // the applicant a member before answering). The check's fetch files what it learnt; a
        // group that is not the user's is not kept.
        auto db = DXDBManager::sharedInstance();
        // Has to be read before the check below, whose fetch stores the group. Asked afterwards,
        // the database would hold the group in any case and the clean-up could not tell what was
        // there before.
        const bool heldBefore = db->fetchGroupForID(groupId) != nullptr;
        // The room's address is checked first, since that needs no request; only then is the
        // service asked for the group's owner and members.
        if (!_isGroupRoomJid(roomJid) || !_isAcceptedByGroupManager(*internal, fromJid)) {
            // Deletes only what the check itself brought in. A group that was stored or registered
            // before stays, so an ignored acceptance cannot remove one of the user's groups. The
            // false leaves a conversation in place.
            if (!heldBefore && !_loginGroupById(groupId)) db->deleteGroup(groupId, false);
            KQLog("%s::%s -- ignored an acceptance for %s from %s: not its owner or admin, or no membership there.",
                  "KQChatManager+Group", "xmpp:didReceiveAcceptApplyJoinGroup:fromJID:toGroupname:error:",
                  groupId.c_str(), fromJid.c_str());
            return;
        }
        internal->setDelegate(groupDelegate_);
        // Replaced rather than inserted, because the check may have stored a row for this group
        // already.
        DXDBManager::sharedInstance()->replaceGroup(group);
        _registerGroup(group);
        _didUpdateGroupList();
        // Both forms of the event are sent, as elsewhere, and after the registration, so the group
        // can be looked up from within them.
        tellDelegates(delegates_, [=](KQChatManagerDelegate& d) { d.didReceiveAcceptApplyToJoinGroup(groupId, groupname); });
        tellDelegates(delegates_,
                      [=](KQChatManagerDelegate& d) { d.didReceiveAcceptApplyToJoinGroup(groupId, groupname, nullptr); });
        return;
    }
    KQLog("%s::%s -- failed to accept invitation, error : %s.", "KQChatManager+Group",
          "xmpp:didReceiveAcceptApplyJoinGroup:fromJID:toGroupname:error:", failure->description().c_str());
    tellDelegates(delegates_,
                  [=](KQChatManagerDelegate& d) { d.didReceiveAcceptApplyToJoinGroup(groupId, groupname, failure); });
}

// True only if the service itself lists the accepter as owner or admin and the signed-in user in
// the group. Any failed fetch counts as no, so an acceptance that cannot be checked is not acted
// on. It asks the service at least once before it can say yes.
bool KQChatManager::_isAcceptedByGroupManager(KQGroupInternal& internal, const std::string& accepterJid) {
    // Both sides of each comparison are lowercased, so "Alice" in the JID matches "alice" in the
    // group's lists.
    const std::string accepter = KQModelJSON::lowercased(usernameConverter()->key2Username(accepterJid, nullptr));
    const std::string me = KQModelJSON::lowercased(signedInAccount());
    // Users cannot accept themselves, and an empty name must not match an owner that is unset,
    // which reads as empty below.
    if (accepter.empty() || me.empty() || accepter == me) return false;
    // The group as the service has it now: owner and every affiliated user.
    if (internal.fetchGroupInfoWithOccupants(true) || !internal.occupantWithUsername(me)) return false;
    // The owner is known from the first fetch, so the second request is made only when the
    // accepter is somebody else.
    if (KQModelJSON::lowercased(internal.owner().value_or("")) == accepter) return true;
    // Admins are told apart from members only by the user list.
    if (internal.fetchOccupantsList()) return false;
    const auto admins = internal.admins();
    return std::any_of(admins.begin(), admins.end(),
                       [&](const std::string& a) { return KQModelJSON::lowercased(a) == accepter; });
}

namespace {
// The common end for a removal and a destroyed group; the two events differ only in the reason
// handed to the delegates.
void groupEnded(KQChatManager& chat, const std::string& roomJid, KQGroupLeaveReason reason, const ErrorPtr& error) {
    if (error) return;
    auto group = chat._loginGroupById(chat.usernameConverter()->key2GroupId(roomJid, nullptr));
    // A group that is no longer registered has been reported already or was never the user's, so a
    // repeated event tells the delegates nothing.
    if (!group) return;
    // The local pointer keeps the group alive after it has left the registry, so the delegates
    // still receive the object itself.
    chat._removeLoginGroupById(group->groupId(), true);
    tellDelegates(chat.delegates(), [group, reason](KQChatManagerDelegate& d) { d.groupDidLeave(group, reason, nullptr); });
}
}  // namespace

// The unnamed parameters are not used: the room alone tells which group ended, and the delegates
// are not told who removed the user or why.
void KQChatManager::xmppDidReceiveBeKickFromGroup(XMPPManager&, const std::string& roomJid, const std::string&,
                                                  const std::optional<std::string>&,
                                                  const std::shared_ptr<KQError>& error) {
    groupEnded(*this, roomJid, KQGroupLeaveReasonRemoved, error);
}

void KQChatManager::xmppDidReceiveDestroyedFromGroup(XMPPManager&, const std::string& roomJid, const std::string&,
                                                     const std::optional<std::string>&,
                                                     const std::shared_ptr<KQError>& error) {
    groupEnded(*this, roomJid, KQGroupLeaveReasonDestroyed, error);
}
