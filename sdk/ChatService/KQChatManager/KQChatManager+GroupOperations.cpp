// The chat manager's group operations: create, leave, destroy, the member operations, name
// and description, their asynchronous forms, and the older names kept for callers.
#include <algorithm>
#include <cmath>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/KQOperationForms.h"
#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQErrorType.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "Utility/Category/NSDate+KQCategory.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/Category/NSString+GroupId.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQLog.h"

namespace {

using ErrorPtr = KQChatManager::ErrorPtr;
using GroupPtr = KQChatManager::GroupPtr;
using Strings = KQChatManager::Strings;

// Every call passes the constant's own name as the key, so renaming an error code means changing
// both arguments together.
ErrorPtr errorWithKey(std::int64_t code, const char* key) { return KQError::errorWithCodeAndKey(code, key); }

// Sets the out-parameter and returns the group.
GroupPtr outcome(ErrorPtr* out, const ErrorPtr& error, GroupPtr group = nullptr) {
    // The caller may pass null when it wants no error. On success a null error is written, so an
    // error variable used for an earlier call is cleared instead of keeping its old value.
    if (out) *out = error;
    return group;
}

// Read afresh at each use, so nothing here holds on to the account name between operations.
std::string signedInAccount() { return KQConfigManager::shareManager()->loginAccount(); }

// The checks every operation on an existing group starts with: 1002, 1003, 1018.
ErrorPtr checkSessionAndId(const KQChatManager& chat, const std::string& groupId) {
    // The order decides which error is reported when several apply: with no login and an empty id
    // the caller gets KQErrorNotLogin. A null result means that all the checks passed.
    if (!chat.isLoggedIn()) return errorWithKey(KQErrorNotLogin, "KQErrorNotLogin");
    if (!chat.isConnected()) return errorWithKey(KQErrorServerNotReachable, "KQErrorServerNotReachable");
    // The empty test comes first, so isValidGroupId is never asked about an empty id.
    if (groupId.empty() || !KQGroup::isValidGroupId(groupId))
        return errorWithKey(KQErrorGroupInvalidIDNULL, "KQErrorGroupInvalidIDNULL");
    return nullptr;
}

Strings without(Strings names, const std::string& name) {
    // The list was taken by value, so the caller's own stays as it was. Every exact match goes,
    // while other duplicates and the order remain: {"a", "me", "b", "me"} without "me" gives {"a",
    // "b"}.
    std::erase(names, name);
    return names;
}

}  // namespace

// ---- create ------------------------------------------------------------------------------------------

namespace {
// Shared by both kinds of creation. The limit is checked before an id is made, the room is created
// next, and only after that succeeds is the group registered, filled in, stored and announced. A
// refusal before the room work returns no group; a failure of the room work returns the group
// together with the error.
GroupPtr createGroup(KQChatManager& chat, const std::string& subject, const std::string& description,
                     const Strings& invitees, const std::string& welcomeMessage,
                     const std::shared_ptr<KQGroupStyleSetting>& setting, const std::string& nickname, bool isAnonymous,
                     ErrorPtr* error) {
    // checkSessionAndId can't serve here because there is no group id to check yet, so its first
    // two tests are repeated in the same order.
    if (!chat.isLoggedIn()) return outcome(error, errorWithKey(KQErrorNotLogin, "KQErrorNotLogin"));
    if (!chat.isConnected()) return outcome(error, errorWithKey(KQErrorServerNotReachable, "KQErrorServerNotReachable"));
    const std::string me = signedInAccount();
    const Strings others = without(invitees, me);
    // A missing setting counts as a limit of 0, which the next test always refuses. Past that test
    // the setting is therefore known to be non-null, and the code below uses it without checking
    // again.
    const std::int64_t maximum = setting ? setting->groupMaxUsersCount() : 0;
    // The extra 1 is the creator, who was taken out of the invitees above. With invitees {"me",
    // "a", "b"}, others holds 2 names and 3 places are needed: a maximum of 3 passes and 2 is
    // refused. Repeated names each count.
    if (maximum < static_cast<std::int64_t>(others.size()) + 1)
        return outcome(error, errorWithKey(KQErrorServerMaxCountExceeded, "KQErrorServerMaxCountExceeded"));
    // The cast truncates, so adding 0.5 first rounds to the nearest millisecond: 1000.6 becomes
    // 1001.1 and then 1001, while 1000.4 becomes 1000.9 and then 1000.
    const auto groupId = newGroupId(static_cast<std::int64_t>(kq_timeIntervalSince1970InMilliSecond() + 0.5));
    auto group = KQGroup::groupWithId(groupId);
    if (!group) return outcome(error, errorWithKey(KQErrorGroupInvalidIDNULL, "KQErrorGroupInvalidIDNULL"));
    auto internal = group->internal();
    // The delegate is in place before the room work starts, so it is already set for whatever the
    // room reports during creation.
    internal->setDelegate(chat.groupDelegate());
    ErrorPtr failure;
    std::string usedDescription = description;
    if (isAnonymous) {
        // The setting is shared with the caller, so the style it asked for is overwritten in the
        // caller's object as well.
        setting->setGroupStyle(KQGroupStylePublicAnonymous);
        // An anonymous group carries the text "true" as its description, both in the room and in
        // the stored group. The caller's description is not used on this path, and neither are the
        // invitees.
        usedDescription = "true";
        failure = internal->createAnonymousGroupWithSubject(subject, usedDescription, nickname, welcomeMessage, setting);
    } else {
        failure = internal->createGroupWithSubject(subject, description, others, welcomeMessage, setting);
    }
    // Nothing has been registered or stored at this point, so a failed creation leaves no entry
    // behind in the manager or the database.
    if (failure) {
        KQLog("%s::%s -- failed with error : %s.", "KQChatManager+Group",
              "_createGroupWithSubject:description:invitees:initialWelcomeMessage:styleSetting:nickname:isAnonymousGroup:error:",
              failure->description().c_str());
        return outcome(error, failure, group);
    }
    // Registration waits for the room to exist. The owner, subject, description and setting are
    // filled in before insertGroup, so that the stored record has them, and the list update is
    // announced last, when manager and database both know the group.
    chat._registerGroup(group);
    internal->setOwner(me);
    internal->setGroupSubject(subject);
    internal->setGroupDescription(usedDescription);
    internal->setGroupSetting(setting);
    DXDBManager::sharedInstance()->insertGroup(group);
    chat._didUpdateGroupList();
    return outcome(error, nullptr, group);
}
}  // namespace

GroupPtr KQChatManager::createGroupWithSubject(const std::string& subject, const std::string& description,
                                               const Strings& invitees, const std::string& welcomeMessage,
                                               const std::shared_ptr<KQGroupStyleSetting>& setting, ErrorPtr* error) {
    // The nickname matters only to anonymous creation, so an empty one is passed.
    return createGroup(*this, subject, description, invitees, welcomeMessage, setting, "", false, error);
}

GroupPtr KQChatManager::createAnonymousGroupWithSubject(const std::string& subject, const std::string& description,
                                                        const std::string& welcomeMessage, const std::string& nickname,
                                                        const std::shared_ptr<KQGroupStyleSetting>& setting,
                                                        ErrorPtr* error) {
    // With no invitees, the limit check only requires room for the creator, so a maximum of 1 is
    // enough.
    return createGroup(*this, subject, description, {}, welcomeMessage, setting, nickname, true, error);
}

// ---- leave, destroy --------------------------------------------------------------------------------

GroupPtr KQChatManager::_checkBeforeExitOrDestroyGroup(const std::string& groupId, bool, ErrorPtr* error) {
    // The id is checked before the connection here, the reverse of checkSessionAndId. A malformed
    // id while offline therefore gives KQErrorGroupInvalidIDNULL here, but
    // KQErrorServerNotReachable in the member operations.
    if (!isLoggedIn()) return outcome(error, errorWithKey(KQErrorNotLogin, "KQErrorNotLogin"));
    if (groupId.empty() || !KQGroup::isValidGroupId(groupId))
        return outcome(error, errorWithKey(KQErrorGroupInvalidIDNULL, "KQErrorGroupInvalidIDNULL"));
    if (!isConnected()) return outcome(error, errorWithKey(KQErrorServerNotReachable, "KQErrorServerNotReachable"));
    // Only a group in the manager's login list can be left or destroyed; an id that is well formed
    // but not in the list gives KQErrorNotFound.
    auto group = _loginGroupById(groupId);
    if (!group) return outcome(error, errorWithKey(KQErrorNotFound, "KQErrorNotFound"));
    // The room's own report of this leave is not the chat manager's to hear.
    group->internal()->setDelegate({});
    return outcome(error, nullptr, group);
}

namespace {
// Leaving and destroying differ only in the room request and the logged name. A refused check
// returns no group, while a failed room request returns the group with its error, so callers must
// look at the error and not at whether a group came back.
GroupPtr exitOrDestroy(KQChatManager& chat, const std::string& groupId, bool destroy, ErrorPtr* error) {
    ErrorPtr failure;
    auto group = chat._checkBeforeExitOrDestroyGroup(groupId, destroy, &failure);
    // A null failure guarantees a group, because each refusal in the check sets an error. That is
    // why the group is used below without a null test.
    if (failure) return outcome(error, failure);
    auto internal = group->internal();
    // As in the other operations on an existing group, the join comes before the request that
    // changes the room.
    internal->joinWithNick("");
    failure = destroy ? internal->destroyGroup() : internal->exitGroup();
    if (failure) {
        // The check removed the delegate. The group stays in the login list after a failure, so
        // the delegate has to be put back or the manager's delegate would hear nothing more from
        // this group.
        internal->setDelegate(chat.groupDelegate());
        KQLog("%s::%s -- can't leave the group:%s.", "KQChatManager+Group",
              destroy ? "destroyGroup:error:" : "leaveGroup:error:", groupId.c_str());
        return outcome(error, failure, group);
    }
    // The group leaves the login list only after the room request has succeeded, so a failed
    // attempt can be repeated with the same id.
    chat._removeLoginGroupById(groupId, true);
    return outcome(error, nullptr, group);
}
}  // namespace

GroupPtr KQChatManager::leaveGroup(const std::string& groupId, ErrorPtr* error) {
    return exitOrDestroy(*this, groupId, false, error);
}

GroupPtr KQChatManager::destroyGroup(const std::string& groupId, ErrorPtr* error) {
    return exitOrDestroy(*this, groupId, true, error);
}

// ---- members ------------------------------------------------------------------------------------------

GroupPtr KQChatManager::addOccupants(const Strings& usernames, const std::string& groupId,
                                     const std::string& welcomeMessage, ErrorPtr* error) {
    if (auto failure = checkSessionAndId(*this, groupId)) return outcome(error, failure);
    // The signed-in user is dropped, so nobody invites themselves and they take no place in the
    // limit count below.
    Strings names = without(usernames, signedInAccount());
    // With nobody left to add, the call succeeds without contacting the room. It returns no group,
    // since none has been looked up yet, whereas memberOperation returns the group in the same
    // case.
    if (names.empty()) return outcome(error, nullptr);
    auto group = _loginGroupById(groupId);
    // Adding doesn't require the group to be in the login list, unlike removing, blocking or
    // changing the text, which answer KQErrorInsufficientPrivilege there.
    if (!group) group = KQGroup::groupWithId(groupId);
    auto internal = group->internal();
    // The fetch has to come first, because the occupant count, the limit and the owner are all
    // read from the group afterwards. If it fails, nobody is invited.
    if (auto failure = internal->fetchGroupInfoWithOccupants(false)) return outcome(error, failure, group);
    const auto setting = internal->groupSetting();
    // The whole request is refused if it doesn't fit; no part of the list is added. With 198
    // occupants and a maximum of 200, two names pass (200) and three are refused (201). Without a
    // setting the limit is 0. Banned names still count, because they are filtered out later.
    if (internal->groupOccupantsCount() + static_cast<std::int64_t>(names.size()) >
        (setting ? setting->groupMaxUsersCount() : 0))
        return outcome(error, errorWithKey(KQErrorServerMaxCountExceeded, "KQErrorServerMaxCountExceeded"), group);
    internal->joinWithNick("");
    // The owner's list goes to the invitation unfiltered. Anyone else, and also the case where the
    // owner is not known, goes through the ban list first.
    if (internal->owner().value_or("") != signedInAccount()) {
        if (auto failure = internal->fetchGroupBans()) return outcome(error, failure, group);
        const auto bans = internal->bans();
        // Banned names are dropped without an error as long as someone remains: with names {"a",
        // "b"} and bans {"b"}, only "a" is invited and the call can still succeed.
        std::erase_if(names, [&](const std::string& n) { return std::find(bans.begin(), bans.end(), n) != bans.end(); });
        // The list wasn't empty before the filter, so an empty one now means that every name was
        // banned. That is reported as a failure instead of sending an invitation to nobody.
        if (!bans.empty() && names.empty())
            return outcome(error, errorWithKey(KQErrorGroupAddOccupantFailure, "KQErrorGroupAddOccupantFailure"), group);
    }
    // The invitation's own error, null on success, becomes the result of the call.
    return outcome(error, internal->invite(names, welcomeMessage), group);
}

namespace {
// Remove, block, unblock: 1002, 1003, 1018, 1008 (not registered); nothing to do for no one
// but the user; then the room work on the others.
template <class Work>
GroupPtr memberOperation(KQChatManager& chat, const Strings& usernames, const std::string& groupId, ErrorPtr* error,
                         Work work) {
    if (auto failure = checkSessionAndId(chat, groupId)) return outcome(error, failure);
    auto group = chat._loginGroupById(groupId);
    // These operations need a group from the login list. For any other well-formed id the answer
    // is KQErrorInsufficientPrivilege, not KQErrorNotFound as when leaving.
    if (!group) return outcome(error, errorWithKey(KQErrorInsufficientPrivilege, "KQErrorInsufficientPrivilege"));
    const Strings others = without(usernames, signedInAccount());
    // This returns before the join, so the work never sees an empty list and the room isn't
    // contacted for nothing.
    if (others.empty()) return outcome(error, nullptr, group);
    auto internal = group->internal();
    internal->joinWithNick("");
    // The work returns null for success. Its result is handed to the caller unchanged, so a work
    // that wants logging or storing does that itself before returning.
    return outcome(error, work(*internal, others), group);
}
}  // namespace

GroupPtr KQChatManager::removeOccupants(const Strings& usernames, const std::string& groupId, ErrorPtr* error) {
    return memberOperation(*this, usernames, groupId, error, [&](KQGroupInternal& internal, const Strings& names) {
        auto failure = internal.removeOccupants(names);
        if (!failure) {
            // The stored record is replaced only after the room has accepted the removal, so a
            // failed removal leaves the database as it was. Blocking and unblocking make no such
            // database call here.
            DXDBManager::sharedInstance()->replaceGroup(_loginGroupById(groupId));
        } else {
            KQLog("%s::%s -- remove occupants failed, error:%s.", "KQChatManager+Group",
                  "removeOccupants:fromGroup:error:", failure->description().c_str());
        }
        return failure;
    });
}

GroupPtr KQChatManager::blockOccupants(const Strings& usernames, const std::string& groupId, ErrorPtr* error) {
    return memberOperation(*this, usernames, groupId, error,
                           [](KQGroupInternal& internal, const Strings& names) { return internal.blockOccupants(names); });
}

GroupPtr KQChatManager::unblockOccupants(const Strings& usernames, const std::string& groupId, ErrorPtr* error) {
    return memberOperation(*this, usernames, groupId, error, [](KQGroupInternal& internal, const Strings& names) {
        return internal.unblockOccupants(names);
    });
}

namespace {
// Serves both the subject and the description, with the flag choosing which text is read and which
// request is sent. The steps run from cheapest to dearest: session and id, login list, unchanged
// text, owner, and only then the room.
GroupPtr changeText(KQChatManager& chat, const std::string& text, const std::string& groupId, bool subject,
                    ErrorPtr* error) {
    if (auto failure = checkSessionAndId(chat, groupId)) return outcome(error, failure);
    auto group = chat._loginGroupById(groupId);
    if (!group) return outcome(error, errorWithKey(KQErrorInsufficientPrivilege, "KQErrorInsufficientPrivilege"));
    auto internal = group->internal();
    const auto current = subject ? internal->groupSubject() : internal->groupDescription();
    // A text that was never set counts as empty, so setting "" on it succeeds without a request.
    // As this comes before the owner test, a member who passes the current text also gets success.
    if (current.value_or("") == text) return outcome(error, nullptr, group);
    // Only the owner changes the room's form, and the room never answers anyone else's: a
    // member is answered at once with what the wait would have ended in.
    if (const auto owner = internal->owner(); owner && !owner->empty() && *owner != signedInAccount())
        return outcome(error, errorWithKey(KQErrorServerTimeout, "KQErrorServerTimeout"), group);
    // Reached by the owner, and also when the owner is unset or empty. In that case the request is
    // still sent, since the group can't tell who may change it.
    internal->joinWithNick("");
    return outcome(error, subject ? internal->changeSubject(text) : internal->changeDescription(text), group);
}
}  // namespace

GroupPtr KQChatManager::changeGroupSubject(const std::string& subject, const std::string& groupId, ErrorPtr* error) {
    return changeText(*this, subject, groupId, true, error);
}

GroupPtr KQChatManager::changeDescription(const std::string& description, const std::string& groupId, ErrorPtr* error) {
    return changeText(*this, description, groupId, false, error);
}

// ---- asynchronous forms ---------------------------------------------------------------------------------

namespace {
// The synchronous form as a work returning (group, error).
template <class Call>
auto groupWork(std::shared_ptr<KQChatManager> self, Call call) {
    // The closure holds a shared pointer, so the manager stays alive until the work has run, even
    // if the caller lets go of it. The order of the tuple must match the parameters of the
    // delegate reports and of GroupCompletion.
    return [self = std::move(self), call = std::move(call)] {
        ErrorPtr error;
        // The call needs a statement of its own. Function arguments are evaluated in no fixed
        // order, so if it were written inside the tuple, the error could be copied before the call
        // had set it.
        auto group = call(*self, &error);
        return std::tuple(group, error);
    };
}

void reportUpdate(KQChatManagerDelegate& d, const GroupPtr& group, const ErrorPtr& error) {
    d.groupDidUpdateInfo(group, error);
}
}  // namespace

void KQChatManager::asyncCreateGroupWithSubject(const std::string& subject, const std::string& description,
                                                const Strings& invitees, const std::string& welcomeMessage,
                                                const std::shared_ptr<KQGroupStyleSetting>& setting) {
    // The [=] capture copies the strings and the invitees, so the caller's references may end
    // before the work runs. The setting is copied only as a pointer, so changes the caller makes
    // to it meanwhile are seen. shared_from_this throws unless a shared_ptr owns the manager.
    kqforms::asyncWithDelegates(
        delegates_,
        groupWork(shared_from_this(),
                  [=](KQChatManager& c, ErrorPtr* e) {
                      return c.createGroupWithSubject(subject, description, invitees, welcomeMessage, setting, e);
                  }),
        [](KQChatManagerDelegate& d, const GroupPtr& g, const ErrorPtr& e) { d.groupDidCreateWithError(g, e); });
}

void KQChatManager::asyncCreateGroupWithSubject(const std::string& subject, const std::string& description,
                                                const Strings& invitees, const std::string& welcomeMessage,
                                                const std::shared_ptr<KQGroupStyleSetting>& setting,
                                                GroupCompletion completion, Queue queue) {
    // The result goes to the completion given here, and the delegates' groupDidCreateWithError is
    // not passed along in this form.
    kqforms::asyncWithCompletion(groupWork(shared_from_this(),
                                           [=](KQChatManager& c, ErrorPtr* e) {
                                               return c.createGroupWithSubject(subject, description, invitees,
                                                                               welcomeMessage, setting, e);
                                           }),
                                 std::move(completion), std::move(queue));
}

void KQChatManager::asyncCreateAnonymousGroupWithSubject(const std::string& subject, const std::string& description,
                                                         const std::string& welcomeMessage, const std::string& nickname,
                                                         const std::shared_ptr<KQGroupStyleSetting>& setting) {
    // Anonymous creation reports through the same delegate method as ordinary creation, so a
    // delegate has to look at the group itself to tell them apart.
    kqforms::asyncWithDelegates(
        delegates_,
        groupWork(shared_from_this(),
                  [=](KQChatManager& c, ErrorPtr* e) {
                      return c.createAnonymousGroupWithSubject(subject, description, welcomeMessage, nickname, setting, e);
                  }),
        [](KQChatManagerDelegate& d, const GroupPtr& g, const ErrorPtr& e) { d.groupDidCreateWithError(g, e); });
}

void KQChatManager::asyncCreateAnonymousGroupWithSubject(const std::string& subject, const std::string& description,
                                                         const std::string& welcomeMessage, const std::string& nickname,
                                                         const std::shared_ptr<KQGroupStyleSetting>& setting,
                                                         GroupCompletion completion, Queue queue) {
    kqforms::asyncWithCompletion(groupWork(shared_from_this(),
                                           [=](KQChatManager& c, ErrorPtr* e) {
                                               return c.createAnonymousGroupWithSubject(subject, description,
                                                                                        welcomeMessage, nickname,
                                                                                        setting, e);
                                           }),
                                 std::move(completion), std::move(queue));
}

namespace {
// Leave (2) and destroy (3): the reason goes with every outcome.
auto leaveWork(std::shared_ptr<KQChatManager> self, std::string groupId, bool destroy) {
    // The work returns three values, one more than groupWork gives, because the leave callbacks
    // also take a reason.
    return [self = std::move(self), groupId = std::move(groupId), destroy] {
        ErrorPtr error;
        auto group = destroy ? self->destroyGroup(groupId, &error) : self->leaveGroup(groupId, &error);
        // The reason follows from what was asked, not from what happened: a failed destroy still
        // carries KQGroupLeaveReasonDestroyed. Receivers must check the error before treating the
        // group as gone.
        return std::tuple(group, std::int64_t{destroy ? KQGroupLeaveReasonDestroyed : KQGroupLeaveReasonUserLeft},
                          error);
    };
}
void reportLeave(KQChatManagerDelegate& d, const GroupPtr& g, std::int64_t reason, const ErrorPtr& e) {
    d.groupDidLeave(g, reason, e);
}
}  // namespace

void KQChatManager::asyncLeaveGroup(const std::string& groupId) {
    // The final flag of leaveWork picks the operation: false leaves, true destroys. Both report
    // through groupDidLeave, where the reason tells them apart.
    kqforms::asyncWithDelegates(delegates_, leaveWork(shared_from_this(), groupId, false), reportLeave);
}
void KQChatManager::asyncLeaveGroup(const std::string& groupId, GroupLeaveCompletion completion, Queue queue) {
    kqforms::asyncWithCompletion(leaveWork(shared_from_this(), groupId, false), std::move(completion), std::move(queue));
}
void KQChatManager::asyncDestroyGroup(const std::string& groupId) {
    kqforms::asyncWithDelegates(delegates_, leaveWork(shared_from_this(), groupId, true), reportLeave);
}
void KQChatManager::asyncDestroyGroup(const std::string& groupId, GroupLeaveCompletion completion, Queue queue) {
    kqforms::asyncWithCompletion(leaveWork(shared_from_this(), groupId, true), std::move(completion), std::move(queue));
}

void KQChatManager::asyncAddOccupants(const Strings& usernames, const std::string& groupId,
                                      const std::string& welcomeMessage) {
    // Delegates hear of added members as a general group update. The group is null when a check
    // refused the call or when there was nobody to add.
    kqforms::asyncWithDelegates(delegates_,
                                groupWork(shared_from_this(),
                                          [=](KQChatManager& c, ErrorPtr* e) {
                                              return c.addOccupants(usernames, groupId, welcomeMessage, e);
                                          }),
                                reportUpdate);
}

void KQChatManager::asyncAddOccupants(const Strings& usernames, const std::string& groupId,
                                      const std::string& welcomeMessage, AddOccupantsCompletion completion,
                                      Queue queue) {
    auto self = shared_from_this();
    // This completion takes four values, so groupWork doesn't fit and the work is written out. The
    // names handed back are those the caller passed, still including the signed-in user and any
    // banned names that addOccupants dropped.
    kqforms::asyncWithCompletion(
        [self, usernames, groupId, welcomeMessage] {
            ErrorPtr error;
            auto group = self->addOccupants(usernames, groupId, welcomeMessage, &error);
            return std::tuple(usernames, group, welcomeMessage, error);
        },
        std::move(completion), std::move(queue));
}

// The member, name and description operations: groupDidUpdateInfo:error:, or (group, error).
#define KQ_GROUP_UPDATE_FORMS(Name, Sync, Param, ParamType)                                                       \
    void KQChatManager::Name(ParamType Param, const std::string& groupId) {                                      \
        kqforms::asyncWithDelegates(                                                                            \
            delegates_,                                                                                         \
            groupWork(shared_from_this(), [=](KQChatManager& c, ErrorPtr* e) { return c.Sync(Param, groupId, e); }), \
            reportUpdate);                                                                                      \
    }                                                                                                           \
    void KQChatManager::Name(ParamType Param, const std::string& groupId, GroupCompletion completion, Queue queue) { \
        kqforms::asyncWithCompletion(                                                                           \
            groupWork(shared_from_this(), [=](KQChatManager& c, ErrorPtr* e) { return c.Sync(Param, groupId, e); }), \
            std::move(completion), std::move(queue));                                                           \
    }

// Each use defines two overloads, one reporting to the delegates and one to a completion. The
// synchronous method must take the value, the group id and the error pointer in that order, and
// the parameter name given is also the name the closure captures.
KQ_GROUP_UPDATE_FORMS(asyncRemoveOccupants, removeOccupants, usernames, const Strings&)
KQ_GROUP_UPDATE_FORMS(asyncBlockOccupants, blockOccupants, usernames, const Strings&)
KQ_GROUP_UPDATE_FORMS(asyncUnblockOccupants, unblockOccupants, usernames, const Strings&)
KQ_GROUP_UPDATE_FORMS(asyncChangeGroupSubject, changeGroupSubject, subject, const std::string&)
KQ_GROUP_UPDATE_FORMS(asyncChangeDescription, changeDescription, description, const std::string&)
#undef KQ_GROUP_UPDATE_FORMS

// ---- older names ------------------------------------------------------------------------------------------

namespace {
std::shared_ptr<KQGroupStyleSetting> settingOfStyle(KQGroupStyle style) {
    // A new setting is made for each call, so choosing the style here can't change a setting used
    // elsewhere. The maximum stays as init leaves it, and createGroup checks the invitees against
    // that.
    auto setting = KQGroupStyleSetting::init();
    setting->setGroupStyle(style);
    return setting;
}
GroupPtr notImplemented(ErrorPtr* error) {
    // No login, connection or id check comes first, so callers get this same error and a null
    // group whatever the state of the session.
    return outcome(error, errorWithKey(KQErrorFeatureNotImplemented, "KQErrorFeatureNotImplemented"));
}
}  // namespace

GroupPtr KQChatManager::createPrivateGroupWithSubject(const std::string& subject, const std::string& description,
                                                      const Strings& invitees, const std::string& welcomeMessage,
                                                      ErrorPtr* error) {
    return createGroupWithSubject(subject, description, invitees, welcomeMessage,
                                  settingOfStyle(KQGroupStylePrivateOwnerInvite), error);
}

GroupPtr KQChatManager::createPublicGroupWithSubject(const std::string& subject, const std::string& description,
                                                     const Strings& invitees, const std::string& welcomeMessage,
                                                     ErrorPtr* error) {
    return createGroupWithSubject(subject, description, invitees, welcomeMessage,
                                  settingOfStyle(KQGroupStylePublicOpen), error);
}

GroupPtr KQChatManager::changePassword(const std::string&, const std::string&, ErrorPtr* error) {
    return notImplemented(error);
}

GroupPtr KQChatManager::changeAffiliation(std::int64_t, const Strings&, const std::string&, ErrorPtr* error) {
    return notImplemented(error);
}

GroupPtr KQChatManager::acceptInvitationFromGroup(const std::string&, ErrorPtr* error) { return notImplemented(error); }

void KQChatManager::rejectInvitationForGroup(const std::string&, const std::string&, const std::string&) {}
