// The room side of a group's internals: the room life cycle, the occupant and information
// operations, and the room's listener that turns room events into signals of the waits, list
// updates and delegate calls. Kept with the chat manager, where the room module is in reach.
#include <algorithm>
#include <climits>
#include <cmath>

#include "ChatService/KQChatManager/KQChatManager+Login.h"
#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQErrorType.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQGroupOccupant.h"
#include "Utility/Category/NSDictionary+SafeValue.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/KQSemaphoreTracker.h"
#include "Utility/IMCommon/KQUsernameConverter.h"
#include "Utility/IMCommon/XDHttpManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPChatroomConfigInfo.h"
#include "Utility/IMCommon/XMPPManager/XMPPGroupRecord.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoom.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoomMemoryStorage.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoomRoughInfo.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoomStanzas.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQLog.h"
#include "xmpp/XMPPIQ.h"
#include "xmpp/XMPPPresence.h"

namespace {

// Turns a username into the address the room requests need. It gives nullopt for an empty name,
// for a name the converter maps to an empty key, and for a key that does not parse as a JID, so
// callers test the result before they use it.
std::optional<XMPPJID> jidOfUser(const IUsernameConverter& converter, const std::string& username) {
    if (username.empty()) return std::nullopt;
    const std::string key = converter.username2Key(username, nullptr);
    return key.empty() ? std::nullopt : XMPPJID::jidWithString(key);
}

// Listens to one group's room on the group queue. Holds the room (so it can take itself off
// it when the internals go) and the internals weakly.
class KQGroupRoomListener : public XMPPRoomDelegate {
public:
    // The internals are given this listener through setRoomListener, so a strong pointer back to
    // them would form a cycle and neither would be destroyed. Events therefore lock the weak
    // pointer first and do nothing for the group once the internals are gone.
    KQGroupRoomListener(const std::shared_ptr<KQGroupInternal>& internal, std::shared_ptr<XMPPRoom> room)
        : internal_(internal), room_(std::move(room)) {}
    // Works on the room alone, since the internals may already be gone at this point. The delegate
    // is removed by raw pointer because no shared_ptr to an object can be made in its destructor.
    // After that the room is shut down and taken out of the manager's table, so neither keeps
    // running for a group that no longer exists.
    ~KQGroupRoomListener() override {
        room_->removeDelegate(static_cast<const platform::DelegateBase*>(this));
        room_->deactivate();
        XMPPManager::sharedInstance()->deactivateRoom(room_);
    }

    // Claims every event, so an override added below is reached without being listed here.
    bool respondsTo(std::string_view) const override { return true; }
    void xmppRoomDidCreate(XMPPRoom& room) override;
    void xmppRoomDidFetchConfigurationForm(XMPPRoom& room, const XMPPElementPtr& form) override;
    void xmppRoomDidConfigure(XMPPRoom& room, const XMPPIQPtr& iq) override;
    void xmppRoomDidNotConfigure(XMPPRoom& room, const XMPPIQPtr& iq) override;
    void xmppRoomDidSucceedToJoinWithElement(XMPPRoom& room, const XMPPElementPtr& element) override;
    void xmppRoomDidFailToJoinWithElement(XMPPRoom& room, const XMPPElementPtr& error) override;
    void xmppRoomDidLeave(XMPPRoom& room, XMPPRoomLeaveReason reason) override;
    void xmppRoomDidChangeRole(XMPPRoom& room, const XMPPPresencePtr& presence) override;
    void xmppRoomOccupantDidJoin(XMPPRoom& room, const XMPPJID& occupantJID, const XMPPPresencePtr& presence) override;
    void xmppRoomOccupantDidLeave(XMPPRoom& room, const XMPPJID& occupantJID, const XMPPPresencePtr& presence) override;
    void xmppRoomDidChangeAffiliations(XMPPRoom& room, const XMPPIQPtr& iq) override;
    void xmppRoomDidNotChangeAffiliations(XMPPRoom& room, const XMPPIQPtr& iq) override;
    void xmppRoomDidKickOccupants(XMPPRoom& room, const XMPPIQPtr& iq) override;
    void xmppRoomDidNotKickOccupants(XMPPRoom& room, const XMPPIQPtr& iq) override;
    void xmppRoomDidBlockOccupants(XMPPRoom& room, const XMPPIQPtr& iq) override;
    void xmppRoomDidNotBlockOccupants(XMPPRoom& room, const XMPPIQPtr& iq) override;
    void xmppRoomDidUnblockOccupants(XMPPRoom& room, const XMPPIQPtr& iq) override;
    void xmppRoomDidNotUnblockOccupants(XMPPRoom& room, const XMPPIQPtr& iq) override;
    void xmppRoomDidChangeRoomName(XMPPRoom& room, const XMPPIQPtr& iq) override;
    void xmppRoomDidNotChangeRoomName(XMPPRoom& room, const XMPPIQPtr& iq) override;
    void xmppRoomDidChangeDescription(XMPPRoom& room, const XMPPIQPtr& iq) override;
    void xmppRoomDidNotChangeDescription(XMPPRoom& room, const XMPPIQPtr& iq) override;
    void xmppRoomDidFetchOccupants(XMPPRoom& room, const std::vector<XMPPJID>& occupants,
                                   const std::string& type) override;
    void xmppRoomDidNotFetchOccupants(XMPPRoom& room, const XMPPIQPtr& iq, const std::string& type) override;

private:
    // The event names this group's room (user and domain).
    bool _isMyRoom(const XMPPRoom& room) const {
        // The resource is left out of the comparison on purpose, as it does not belong to the
        // room's identity: two addresses that differ only there name the same room.
        return room_->roomJID().user() == room.roomJID().user() && room_->roomJID().domain() == room.roomJID().domain();
    }
    // Signals the action's wait of the event's room: no info, or {"error": error}.
    bool _signal(const char* action, const XMPPRoom& room, const std::shared_ptr<KQError>& error);

    std::weak_ptr<KQGroupInternal> internal_;
    std::shared_ptr<XMPPRoom> room_;
};

}  // namespace

// Unregisters first, so that a second call leaves one registration and an event is not handled
// twice. The room delivers the events on the group queue. Without a room or a listener the call
// does nothing.
void KQGroupInternal::registerNotifications() {
    unregisterNotifications();
    auto room = this->room();
    auto listener = roomListener();
    if (!room || !listener) return;
    room->addDelegate(listener, groupQueue());
}

void KQGroupInternal::unregisterNotifications() {
    auto room = this->room();
    if (auto listener = roomListener(); room && listener) room->removeDelegate(listener.get());
}

// Gives the room ready for sending, or null when the group has none. The flag and the lock make
// the activation happen once however many requests come in; releaseRoomIfIdle clears the flag
// under the same lock, and the next request then activates the room again.
std::shared_ptr<XMPPRoom> KQGroupInternal::roomOnStream() {
    auto room = this->room();
    if (!room) return nullptr;
    platform::MutexLock lock(roomUseLock_);
    // Once in the table the room follows the session onto each new stream by itself.
    if (!roomOnStream_) {
        XMPPManager::sharedInstance()->activateRoom(room);
        roomOnStream_ = true;
    }
    return room;
}

void KQGroupInternal::releaseRoomIfIdle() {
    auto room = this->room();
    if (!room) return;
    // A request files its wait before it puts the room on the stream, so a release either
    // sees the wait and stays or goes first and the request puts the room back.
    platform::MutexLock lock(roomUseLock_);
    // All three conditions have to hold before the room is let go: it is in the table, this client
    // is not in it, and no operation waits for an answer. A joined room has to stay, or its events
    // would stop coming.
    if (!roomOnStream_ || !room->isNeedJoin() || semaphoreTracker()->count() > 0) return;
    roomOnStream_ = false;
    XMPPManager::sharedInstance()->deactivateRoom(room);
    room->deactivate();
}

// Made on first use under the lock, so that all threads get the same tracker. With two trackers, a
// wait filed in one would not be found by a signal sent to the other, and the operation would run
// into its timeout.
std::shared_ptr<KQSemaphoreTracker> KQGroupInternal::semaphoreTracker() const {
    platform::MutexLock lock(lock_);
    if (!semaphoreTracker_) semaphoreTracker_ = std::make_shared<KQSemaphoreTracker>();
    return semaphoreTracker_;
}

std::shared_ptr<IUsernameConverter> KQGroupInternal::usernameConverter() const {
    platform::MutexLock lock(lock_);
    if (!usernameConverter_) usernameConverter_ = std::make_shared<KQUsernameConverter>();
    return usernameConverter_;
}

// One object per group: _createGroup writes the wanted settings into it, and the listener reads
// them when the room's configuration form arrives.
std::shared_ptr<XMPPChatroomConfigInfo> KQGroupInternal::configuration() const {
    platform::MutexLock lock(lock_);
    if (!configuration_) configuration_ = std::make_shared<XMPPChatroomConfigInfo>();
    return configuration_;
}

// Goes through the live groups and empties each one's own tracker, as there is no common list of
// waits. A group without internals is passed over.
void KQGroup::cancelAllPendingOperations() {
    for (const auto& group : liveGroups())
        if (auto internal = group->internal()) internal->cancelPendingOperations();
}

// The room of every new group internal with an id: in-memory storage, the group queue, its
// listener and the group's update queue. The room goes on the stream when first used.
void KQGroupInternalAttachRooms() {
    KQGroupInternal::setRoomAttacher([](const std::shared_ptr<KQGroupInternal>& internal) {
        auto roomJID = XMPPJID::jidWithString(internal->usernameConverter()->groupId2Key(internal->groupId(), nullptr));
        // A group id that gives no valid address leaves the internals with no room, no listener
        // and no update queue. That is why the methods below test for each of these before using
        // them.
        if (!roomJID) return;
        auto room = XMPPRoom::initWithRoomStorage(std::make_shared<XMPPRoomMemoryStorage>(), *roomJID,
                                                  internal->groupQueue());
        room->setGroupInternal(internal);
        room->setRoomSubject(internal->groupSubject().value_or(""));
        room->setRoomDescription(internal->groupDescription().value_or(""));
        internal->setRoom(room);
        internal->setRoomListener(std::make_shared<KQGroupRoomListener>(internal, room));
        // A serial queue per group: updates of one group run one after another, while different
        // groups do not hold each other up.
        internal->setUpdateInfoQueue(platform::DispatchQueue::serial("group.updateInfo." + internal->groupId()));
        // Has to come after setRoom and setRoomListener, because it reads both back and returns
        // quietly if either is not set yet.
        internal->registerNotifications();
    });
}

// ---- room life cycle, occupants and information ---------------------------------------------

namespace {

using ErrorPtr = KQGroupInternal::ErrorPtr;

ErrorPtr errorWithKey(std::int64_t code, const char* key) { return KQError::errorWithCodeAndKey(code, key); }

// The keyed wait's info for an error (nothing on success).
std::optional<platform::Value> waitInfoFor(const ErrorPtr& error) {
    if (!error) return std::nullopt;
    // The error travels through the tracker as plain data, its code and its description.
    // _requestAndWait turns it back into an error object on the waiting side through
    // errorForWaitInfo.
    return platform::Value{{"error", {{"code", error->errorCode()}, {"description", error->description()}}}};
}

// 404, 407 and 500 get their own codes and texts; any other code keeps its value.
ErrorPtr mappedServerError(std::int64_t code, const std::string& otherText) {
    switch (code) {
        case 404: return errorWithKey(KQErrorNotFound, "KQErrorNotFound");
        case 407: return errorWithKey(KQErrorGroupJoinNeedRequired, "KQErrorGroupJoinNeedRequired");
        case 500: return errorWithKey(KQErrorServerMaxCountExceeded, "KQErrorServerMaxCountExceeded");
        // For example, 403 with the text "no" stays an error with code 403 and the text "no". For
        // the three codes above the given text is dropped.
        default: return KQError::errorWithCode(code, otherText);
    }
}

// A code outside the 32-bit range counts as 0, so 3000000000 gives 0 while 405 stays 405. The
// element must not be null; both callers check that first.
std::int64_t errorCodeOf(const XMPPElementPtr& error) {
    const auto code = error->attributeIntValueForName("code");
    return code > INT32_MAX || code < INT32_MIN ? 0 : code;
}

// Scales a time limit by the login waits' factor and rounds to whole seconds, with one second as
// the least. A product of 2.5 gives 3; a product of 0.3 would round to 0 and is raised to 1, so a
// wait does not end the moment it starts.
std::int64_t scaledSeconds(double seconds) {
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::llround(seconds * KQLoginWaits::factor())));
}

// Takes out each occurrence and keeps the order of the rest: a, b, a, c without a gives b, c.
// Names that are not in the list are ignored.
void removeAll(std::vector<std::string>& list, const std::vector<std::string>& names) {
    std::erase_if(list, [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); });
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Builds an error even when the answer is null or has no error element, using code 0 and an empty
// text, so that a refusal is still reported as one.
ErrorPtr errorWithIQ(const XMPPIQPtr& iq) {
    auto error = iq ? iq->elementForName("error") : nullptr;
    if (!error) return mappedServerError(0, "");
    auto text = error->elementForName("text");
    // The text is handed on with its XML tags here, while errorWithElement below passes only the
    // string inside.
    return mappedServerError(errorCodeOf(error), text ? text->compactXMLString() : "");
}

ErrorPtr errorWithElement(const XMPPElementPtr& error) {
    if (!error) return nullptr;
    auto text = error->elementForName("text");
    return mappedServerError(errorCodeOf(error), text ? text->stringValue() : "");
}

// A server code that stands for "not allowed" becomes 1008.
ErrorPtr privilegeError(ErrorPtr error, std::int64_t serverCode) {
    // The comparison runs on the code after mappedServerError, so it works for codes that pass
    // through unchanged, such as the 405 and 400 used below. Given 404, 407 or 500 it would be
    // compared with the replaced code instead of the server's.
    if (error && error->errorCode() == serverCode)
        return errorWithKey(KQErrorInsufficientPrivilege, "KQErrorInsufficientPrivilege");
    return error;
}

}  // namespace

std::string KQGroupInternal::_signedInUser() const { return KQConfigManager::shareManager()->loginAccount(); }

// The common path of the operations that wait for the server. It files a wait under a key made of
// the action and the room's user part, sends the request and blocks the calling thread until the
// listener signals the same key or the time runs out. The key does not say who or what the request
// was about, so two operations with the same action in one room share it. A null result means
// success.
ErrorPtr KQGroupInternal::_requestAndWait(const char* action, const std::function<void(XMPPRoom&)>& request) {
    auto room = this->room();
    const std::string key = waitKey(action, room ? room->roomJID().user() : "");
    auto tracker = semaphoreTracker();
    // Filed before the request goes out: an answer that comes back first finds its wait.
    auto filed = tracker->file(key, std::nullopt);
    // Nothing is sent without a filed wait or a room. The room goes on the stream after the
    // filing, so a release running at the same time sees the wait and leaves the room in place.
    if (filed && room) request(*roomOnStream());
    return KQSemaphoreTracker::errorForWaitInfo(tracker->awaitFiled(key, filed, scaledSeconds(kOperationTimeout)));
}

void KQGroupInternal::cancelPendingOperations() { semaphoreTracker()->removeAll(); }



// ---- create, join, apply, invite ---------------------------------------------------------------

ErrorPtr KQGroupInternal::createGroupWithSubject(const std::string& subject, const std::string& description,
                                                 const std::vector<std::string>& invitees,
                                                 const std::string& welcomeMessage,
                                                 const std::shared_ptr<KQGroupStyleSetting>& setting) {
    // The nickname stays empty because _createGroup uses the signed-in name for a group that is
    // not anonymous.
    return _createGroup(subject, description, invitees, "", false, welcomeMessage, setting);
}

ErrorPtr KQGroupInternal::createAnonymousGroupWithSubject(const std::string& subject, const std::string& description,
                                                          const std::string& nickname,
                                                          const std::string& welcomeMessage,
                                                          const std::shared_ptr<KQGroupStyleSetting>& setting) {
    return _createGroup(subject, description, {}, nickname, true, welcomeMessage, setting);
}

// Creating takes several round trips under a single wait. The request makes the room,
// xmppRoomDidCreate asks for its configuration form, xmppRoomDidFetchConfigurationForm fills it
// from configuration() and sends it back, and xmppRoomDidConfigure or its refusal ends the wait.
// The settings therefore have to be complete before the request goes out, as the listener may read
// them at any time after that.
ErrorPtr KQGroupInternal::_createGroup(const std::string& subject, const std::string& description,
                                       const std::vector<std::string>& invitees, const std::string& nickname,
                                       bool isAnonymous, const std::string& welcomeMessage,
                                       const std::shared_ptr<KQGroupStyleSetting>& given) {
    auto room = this->room();
    auto setting = given ? given : KQGroupStyleSetting::init();
    if (room) {
        room->setRoomSubject(subject);
        room->setRoomDescription(description);
        room->setRoomSetting(setting);
    }
    {
        auto& c = *configuration();
        c.setMuc_roomconfig_roomname(subject);
        c.setMuc_roomconfig_roomdesc(description);
        c.setIs_muc_roomconfig_persistentroom(true);
        c.setMuc_roomconfig_maxusers(setting->groupMaxUsersCount());
        // members by default, members only, moderated, allow invites, public room
        struct Style {
            bool membersOnly, moderated, allowInvites, isPublic;
        };
        // The style number is the index into this table. Style 1, for example, gives a
        // members-only, moderated room that is not public but lets members invite. Styles 3 and 4
        // have equal rows. The order has to follow the numbers of the style enum.
        static const Style styles[] = {
            {true, true, false, false}, {true, true, true, false}, {true, true, false, true},
            {false, false, false, true}, {false, false, false, true},
        };
        const auto style = setting->groupStyle();
        // Guards the table index. A style outside 0 to 4 leaves these fields as they are, while
        // the name, the description, the persistence and the size limit above are set in any case.
        if (style >= 0 && style <= 4) {
            const Style& s = styles[style];
            c.setIs_members_by_default(true);
            c.setIs_muc_roomconfig_membersonly(s.membersOnly);
            c.setIs_muc_roomconfig_moderatedroom(s.moderated);
            c.setIs_muc_roomconfig_allowinvites(s.allowInvites);
            c.setIs_muc_roomconfig_publicroom(s.isPublic);
            if (style == KQGroupStylePublicAnonymous) c.setIs_allow_private_message(true);
        }
    }
    const std::string nick = isAnonymous ? nickname : _signedInUser();
    auto error = _requestAndWait(kCreateGroupAction, [&](XMPPRoom& r) { r.createRoomWithNickname(nick); });
    if (!error) {
        // Invitations go out only once the room is configured. What invite returns is not passed
        // on, so a null result here speaks for the room and not for each invitee.
        if (!invitees.empty()) invite(invitees, welcomeMessage);
        // Adds the creator; invite has already counted the people it added. Starting from 0 with
        // three invitees who all get in, invite sets the count to 3 and this line makes it 4.
        setGroupOccupantsCount(groupOccupantsCount() + 1);
    }
    return error;
}

ErrorPtr KQGroupInternal::joinWithNick(const std::string& nickname) {
    auto room = this->room();
    // Having no room, or being in it already, counts as nothing to do and not as a failure, so the
    // caller gets null.
    if (!room || !room->isNeedJoin()) return nullptr;
    // Nothing to join while an exit or destroy runs, nor once the room is destroyed: the join
    // would make the service create the room again. The flag is read first; a destroy sets its
    // mark before clearing the flag.
    if (isDestroyingOrLeavingGroup() || isDestroyed()) return nullptr;
    const std::string nick = nickname.empty() ? _signedInUser() : nickname;
    auto error = _requestAndWait(kJoinGroupAction, [&](XMPPRoom& r) { r.joinRoomUsingNickname(nick, nullptr); });
    if (error) {
        room->setIsJoined(false);
        KQLog("%s::%s error:%s", "KQGroupInternal", "joinWithNick:", error->description().c_str());
    } else {
        // The user's own entry has to show the nickname just used. An existing entry is changed in
        // place, so that no second one appears for the same user; otherwise one is added.
        const std::string me = _signedInUser();
        if (auto occupant = occupantWithUsername(me)) {
            occupant->setNickname(nick);
        } else {
            addOccupantToMap(KQGroupOccupant::occupantWithUsername(me, nick));
        }
    }
    // Reset on both outcomes, so that a failed join does not leave the room marked as joining.
    room->setIsJoining(false);
    return error;
}

ErrorPtr KQGroupInternal::applyJoinGroupWithGroupSubject(const std::string& subject, const std::string& message) {
    // The application is addressed to the owner, so the owner has to be known first. The check is
    // repeated after the fetch, because the server may answer with an empty list and no error.
    if (owner().value_or("").empty()) {
        if (auto error = fetchGroupOwner()) return error;
    }
    const std::string theOwner = owner().value_or("");
    if (theOwner.empty() || theOwner == _signedInUser())
        return errorWithKey(KQErrorGroupInvalidRequired, "KQErrorGroupInvalidRequired");
    const auto info = KQConfigManager::shareManager()->loginInfo();
    // The signed-in user's JID as the login information keeps it, else made from the name.
    std::string fromText = info.is_object() ? safeStringValueForKey(info, "jid") : "";
    if (fromText.empty()) fromText = usernameConverter()->username2Key(_signedInUser(), nullptr);
    const auto from = XMPPJID::jidWithString(fromText);
    const auto to = jidOfUser(*usernameConverter(), theOwner);
    auto room = roomOnStream();
    // The application is sent without a wait, so a null return does not mean that the owner has
    // accepted it or even seen it.
    if (room && from && to) room->sendApplyJoinFrom(*from, *to, subject, message);
    return nullptr;
}

// Handles the names one by one: an invitation is sent, then the name is made a member, and the
// answer to that change is awaited before the next name. A long list can therefore block for many
// waits in a row. With three names of which one fails, two are added to the members, the count
// grows by two and the error is returned, so an error does not mean that nothing changed.
ErrorPtr KQGroupInternal::invite(const std::vector<std::string>& usernames, const std::string& message) {
    std::vector<std::string> added;
    for (const auto& name : usernames) {
        // Asked for again on each turn, because the room may have come off the stream after the
        // previous name's wait ended.
        auto room = roomOnStream();
        if (auto jid = jidOfUser(*usernameConverter(), name); jid && room) room->inviteUser(*jid, message);
        // A null result means that the server agreed, so only confirmed names go into the local
        // lists.
        if (!changeAffiliation(KQGroupMemberRoleMember, name)) added.push_back(name);
    }
    auto list = members();
    list.insert(list.end(), added.begin(), added.end());
    setMembers(list);
    if (auto banned = bans(); !banned.empty()) {
        // Someone who has just become a member can no longer be banned, so the added names leave
        // the ban list.
        removeAll(banned, added);
        setBans(banned);
    }
    setGroupOccupantsCount(static_cast<std::int64_t>(added.size()) + groupOccupantsCount());
    if (added.size() < usernames.size())
        return errorWithKey(KQErrorGroupAddOccupantFailure, "KQErrorGroupAddOccupantFailure");
    return nullptr;
}

// ---- exit, destroy, leave ------------------------------------------------------------------------

ErrorPtr KQGroupInternal::_checkBeforeExitOrDestroy(bool isDestroy) {
    // Claimed by compare-and-set: of two exits (or an exit and a destroy) only one gets here.
    if (!claimDestroyingOrLeavingGroup())
        return errorWithKey(KQErrorTooManyOperations, "KQErrorTooManyOperations_Cancelled");
    // From here on the flag is held, so each error return has to clear it first; otherwise later
    // exits and destroys would be turned away as too many operations, and joins would be skipped.
    // On a null return it stays set, and exitGroup or destroyGroup clears it.
    if (isDestroyed()) {
        isDestroyingOrLeavingGroup_ = false;
        return errorWithKey(KQErrorNotFound, "KQErrorNotFound");
    }
    const std::string me = _signedInUser();
    if (owner().value_or("").empty()) {
        if (auto error = fetchGroupOwner()) {
            isDestroyingOrLeavingGroup_ = false;
            return error;
        }
    }
    const bool isOwner = owner().value_or("") == me;
    // The owner may destroy but not exit, and anyone else may exit but not destroy. For an owner
    // who exits, isOwner is true and isDestroy false, so they differ and the call is refused; for
    // an owner who destroys, both are true and it goes on.
    if (isOwner != isDestroy) {
        isDestroyingOrLeavingGroup_ = false;
        return errorWithKey(KQErrorInsufficientPrivilege, "KQErrorInsufficientPrivilege");
    }
    if (isDestroy) return nullptr;
    // An admin first steps down to plain member, and the exit goes on only if the server agrees to
    // that.
    if (contains(admins(), me)) {
        if (auto error = changeAffiliation(KQGroupMemberRoleMember, me)) {
            isDestroyingOrLeavingGroup_ = false;
            return error;
        }
        // The answer to that change cleared the flag; the exit goes on.
        isDestroyingOrLeavingGroup_ = true;
    }
    return nullptr;
}

// Leaving for good means giving up the affiliation, not just the presence in the room: the user's
// own affiliation is set to "none", and the answer comes back through the same wait that
// changeAffiliation uses.
ErrorPtr KQGroupInternal::exitGroup() {
    if (auto error = _checkBeforeExitOrDestroy(false)) return error;
    auto room = this->room();
    if (room) room->setIsLeavingRoom(true);
    const auto me = jidOfUser(*usernameConverter(), _signedInUser());
    auto error = _requestAndWait(kChangeAffiliationAction, [&](XMPPRoom& r) {
        r.changeAffiliation("none", me ? std::vector<XMPPJID>{*me} : std::vector<XMPPJID>{});
    });
    // The listener clears the flag when an answer comes, but a timeout brings none. Without this
    // line a later exit would be refused.
    isDestroyingOrLeavingGroup_ = false;
    if (error || !room) return error;
    // A members-only room has put the user out on that change already: nothing is left to
    // leave, and the room comes off the stream.
    if (room->isNeedJoin())
        releaseRoomIfIdle();
    else
        roomOnStream()->leaveRoom();
    return error;
}

ErrorPtr KQGroupInternal::destroyGroup() {
    if (auto error = _checkBeforeExitOrDestroy(true)) return error;
    // Ends without an error only on the room's report of the destroy, which marks the group
    // destroyed before it clears the flag.
    auto error = _requestAndWait(kLeaveGroupAction, [](XMPPRoom& r) { r.destroyRoom(); });
    // Needed for the failed and timed-out cases. After a success the listener has cleared the flag
    // already.
    isDestroyingOrLeavingGroup_ = false;
    // The listener's own attempt at a release can come while this wait is still filed, which keeps
    // the room on the stream. With the wait over, it is tried once more.
    if (!error) releaseRoomIfIdle();
    return error;
}

ErrorPtr KQGroupInternal::leaveGroup() {
    // Not in the room on this session (a stored chatroom of an earlier one, or the session
    // dropped since): the service ignores the leave presence, so nothing is waited for.
    if (auto room = this->room(); room && room->isNeedJoin()) {
        roomOnStream()->leaveRoom();
        return nullptr;
    }
    // The wait ends in xmppRoomDidChangeRole, when the room reports this client's changed
    // presence. It uses an action of its own, so answers to affiliation changes do not end it.
    auto error = _requestAndWait(kChangeRoleAction, [](XMPPRoom& r) { r.leaveRoom(); });
    if (!error) releaseRoomIfIdle();
    return error;
}

// ---- occupants -------------------------------------------------------------------------------

std::string KQGroupInternal::_affiliationForRole(KQGroupMemberRole role) {
    switch (role) {
        case KQGroupMemberRoleOwner: return "owner";
        case KQGroupMemberRoleAdmin: return "admin";
        // Any role other than owner or admin becomes a member. Removing an affiliation cannot be
        // expressed here, which is why exitGroup sends "none" itself.
        default: return "member";
    }
}

// Sends one user's new affiliation and waits for the answer. The wait does not carry the username,
// so an answer to any affiliation change in this room ends it.
ErrorPtr KQGroupInternal::changeAffiliation(KQGroupMemberRole role, const std::string& username) {
    const std::string affiliation = _affiliationForRole(role);
    const auto jid = jidOfUser(*usernameConverter(), username);
    auto error = _requestAndWait(kChangeAffiliationAction, [&](XMPPRoom& r) {
        r.changeAffiliation(affiliation, jid ? std::vector<XMPPJID>{*jid} : std::vector<XMPPJID>{});
    });
    // The blocked mark follows only the signed-in user's own affiliation: changing someone
    // else's (an invitee made member) leaves it as it is.
    if (!error && username == _signedInUser()) setIsShieldGroup(role == KQGroupMemberRoleAdmin);
    return error;
}

// Asks the server to remove the users, then brings the local lists into line. An open public group
// is told names and addresses together, other groups addresses only. Names that have no address
// are left out of the request.
ErrorPtr KQGroupInternal::removeOccupants(const std::vector<std::string>& usernames) {
    const auto setting = groupSetting();
    const bool open = setting && setting->groupStyle() == KQGroupStylePublicOpen;
    std::vector<std::pair<std::string, XMPPJID>> byName;
    std::vector<XMPPJID> jids;
    for (const auto& name : usernames) {
        if (auto jid = jidOfUser(*usernameConverter(), name)) {
            if (open) byName.emplace_back(name, *jid);
            else jids.push_back(*jid);
        }
    }
    auto error = _requestAndWait(kRemoveOccupantAction, [&](XMPPRoom& r) {
        r.setRoomSetting(setting);
        if (open) r.kickOccupantsWithUsername(byName);
        else r.kickOccupants(jids);
    });
    // Code 406 is treated like a success: the local lists are cleaned up all the same and the
    // caller gets null. Other errors leave the lists as they were.
    if (error && error->errorCode() != 406) return error;
    auto a = admins(), m = members(), b = bans();
    removeAll(a, usernames);
    removeAll(m, usernames);
    removeAll(b, usernames);
    setAdmins(a);
    setMembers(m);
    setBans(b);
    // Counted from the cleaned lists plus one for the owner, who is in neither: two admins and
    // five members give 8, and two empty lists give 1.
    setGroupOccupantsCount(std::max<std::int64_t>(1, static_cast<std::int64_t>(a.size() + m.size()) + 1));
    return nullptr;
}

ErrorPtr KQGroupInternal::blockOccupants(const std::vector<std::string>& usernames) {
    std::vector<XMPPJID> jids;
    for (const auto& name : usernames)
        if (auto jid = jidOfUser(*usernameConverter(), name)) jids.push_back(*jid);
    // An empty request is not sent; if not one name gives an address, the caller learns it at once
    // and not after a timeout.
    if (jids.empty()) return errorWithKey(KQErrorInvalidUsernameNULL, "KQErrorInvalidUsernameNULL");
    auto error = _requestAndWait(kBlockOccupantAction, [&](XMPPRoom& r) { r.blockOccupants(jids); });
    if (error) return error;
    auto a = admins(), m = members(), b = bans();
    // A blocked user ends up in the bans once, even if already there, and leaves the members or
    // else the admins. The three lists are changed as copies and written back after the loop.
    for (const auto& name : usernames) {
        if (!contains(b, name)) b.push_back(name);
        if (contains(m, name)) removeAll(m, {name});
        else if (contains(a, name)) removeAll(a, {name});
    }
    setAdmins(a);
    setMembers(m);
    setBans(b);
    return nullptr;
}

ErrorPtr KQGroupInternal::unblockOccupants(const std::vector<std::string>& usernames) {
    std::vector<XMPPJID> jids;
    for (const auto& name : usernames)
        if (auto jid = jidOfUser(*usernameConverter(), name)) jids.push_back(*jid);
    if (jids.empty()) return errorWithKey(KQErrorInvalidUsernameNULL, "KQErrorInvalidUsernameNULL");
    auto error = _requestAndWait(kUnblockOccupantAction, [&](XMPPRoom& r) { r.unblockOccupants(jids); });
    if (error) return error;
    // Unblocking only lifts the ban. The user does not become a member again by it; that takes an
    // invitation.
    auto b = bans();
    removeAll(b, usernames);
    setBans(b);
    return nullptr;
}

// Asking for the name the group already has sends nothing and counts as success; a group without a
// name is compared as if it were empty. On success the listener has stored the new name before it
// signals, so the caller can read it as soon as this returns.
ErrorPtr KQGroupInternal::changeSubject(const std::string& subject) {
    if (groupSubject().value_or("") == subject) return nullptr;
    return _requestAndWait(kChangeSubjectAction, [&](XMPPRoom& r) { r.changeRoomName(subject); });
}

ErrorPtr KQGroupInternal::changeDescription(const std::string& description) {
    if (groupDescription().value_or("") == description) return nullptr;
    return _requestAndWait(kChangeDescriptionAction, [&](XMPPRoom& r) { r.changeDescription(description); });
}

// The owner does not come back as a result: xmppRoomDidFetchOccupants stores it and then signals,
// so after a null return the caller reads owner(). It may still be empty if the server listed
// nobody.
ErrorPtr KQGroupInternal::fetchGroupOwner() {
    auto error = _requestAndWait(kFetchGroupOccupantAction, [](XMPPRoom& r) { r.fetchOwnerListOnly(); });
    if (error) KQLog("%s::%s -- failed with error:%s.", "KQGroupInternal", "fetchGroupOwner", error->description().c_str());
    return error;
}

ErrorPtr KQGroupInternal::fetchGroupBans() {
    // Waits under the same action as the owner fetch, since both answers come in through one
    // listener event.
    auto error = _requestAndWait(kFetchGroupOccupantAction, [](XMPPRoom& r) { r.fetchBanListOnly(); });
    if (error) KQLog("%s::%s -- failed with error:%s.", "KQGroupInternal", "fetchGroupBans", error->description().c_str());
    return error;
}

// ---- information over REST ---------------------------------------------------------------------

namespace {
std::optional<platform::Value> restGet(const std::string& path, ErrorPtr* error) {
    // The token is read for each request, so a renewed one takes effect with the next call.
    const platform::Value headers{{"Authorization", KQConfigManager::shareManager()->restToken()}};
    return XDHttpManager::shareManager()->httpWithApiAfterAppkey(path, 0, headers, platform::Value::object(),
                                                                 KQGroupInternal::kRestTimeout, 1, error);
}
}  // namespace

ErrorPtr KQGroupInternal::fetchGroupInfo() {
    ErrorPtr error;
    auto queue = updateInfoQueue();
    // The queue is absent when the group id gave no room address; the fetch then runs directly on
    // the caller's thread.
    if (!queue) return fetchGroupInfoWithOccupants(true);
    // Runs on the group's serial queue and blocks until done, so fetches for one group do not
    // overlap. Calling this from a task already on that queue would wait for itself.
    queue->sync([&] { error = fetchGroupInfoWithOccupants(true); });
    return error;
}

ErrorPtr KQGroupInternal::fetchGroupInfoWithOccupants(bool withOccupants) {
    // For a group with id 123 and occupants wanted this gives
    // "chatgroups/123?version=v2&needmembers=true"; a chatroom starts with "chatrooms" instead.
    std::string path = std::string(isChatroom() ? "chatrooms" : "chatgroups") + "/" + groupId() + "?version=v2";
    if (withOccupants) path += "&needmembers=true";
    ErrorPtr error;
    auto answer = restGet(path, &error);
    // An empty answer without an error changes nothing and returns null, so null alone does not
    // prove that the information is new.
    if (error || !answer || !answer->is_object() || answer->empty()) return error;
    {
        // The first step writes the answer into the room and the second reads the names back from
        // it, so the order matters. The lock keeps another holder from changing the room in
        // between.
        platform::MutexLock lock(updateLock());
        _updateGroupInfoFromHttpResponse(*answer);
        _updateGroupOccupantsWithOnlyOwner(!withOccupants);
    }
    auto db = DXDBManager::sharedInstance();
    auto self = shared_from_this();
    // The stored group is replaced as a whole only if the occupants came with the answer. Without
    // them the occupant map holds no more than the owners, so only the information is updated.
    if (withOccupants) db->replaceGroupInternal(self);
    else db->updateGroupInternalInfo(self);
    return nullptr;
}

ErrorPtr KQGroupInternal::fetchOccupantsList() {
    ErrorPtr error;
    auto answer = restGet(std::string(isChatroom() ? "chatrooms" : "chatgroups") + "/" + groupId() + "/users", &error);
    if (error || !answer || !answer->is_object() || answer->empty()) return error;
    // An answer without "data" is handled as an empty list.
    const platform::Value entries = answer->contains("data") ? (*answer)["data"] : platform::Value::array();
    auto apply = [&] {
        _updateGroupOccupantsFromOccupantDictionaries(entries);
        _updateGroupOccupantsWithOnlyOwner(false);
    };
    // Uses the same queue as fetchGroupInfo, so the two cannot rewrite the occupant lists at the
    // same time.
    if (auto queue = updateInfoQueue()) queue->sync(apply);
    else apply();
    return nullptr;
}

void KQGroupInternal::_updateGroupInfoFromHttpResponse(const platform::Value& response) {
    const auto parsed = XMPPGroupRecord::fromResponse(response);
    // An answer that cannot be read leaves the group untouched; nothing has been set up to this
    // point or up to the next check.
    if (!parsed) return;
    auto info = XMPPRoomRoughInfo::roomRoughInfoFromDictionary(parsed->record);
    if (!info) return;
    auto room = this->room();
    auto converter = usernameConverter();
    setIsShieldGroup(parsed->shieldGroup);
    setGroupSubject(info->roomSubject.value_or(""));
    setGroupDescription(info->roomDescription.value_or(""));
    auto setting = KQGroupStyleSetting::init();
    setting->setGroupStyle(info->groupStyle());
    setting->setGroupMaxUsersCount(info->maxUsers);
    setGroupSetting(setting);
    // The address stays empty when the name gives none. Such a record is skipped later, when the
    // names are read back from the room.
    auto record = [&](const std::string& name, const char* affiliation) {
        auto occupant = std::make_shared<XMPPRoomOccupantTessavo>();
        occupant->jid = jidOfUser(*converter, name);
        occupant->affiliation = affiliation;
        return occupant;
    };
    XMPPRoomOccupantList owners;
    if (!parsed->owner.empty()) owners.push_back(record(parsed->owner, "owner"));
    XMPPRoomOccupantList memberRecords;
    for (const auto& name : parsed->members) memberRecords.push_back(record(name, "member"));
    setGroupOnlineOccupantsCount(info->onlineOccupantsCount);
    setGroupOccupantsCount(info->occupantsCount);
    // The room gets the same values because _updateGroupOccupantsWithOnlyOwner takes its names
    // from there. Only owners and members are replaced; the room's admins and bans stay as they
    // were.
    if (room) {
        room->setRoomSubject(info->roomSubject.value_or(""));
        room->setRoomDescription(info->roomDescription.value_or(""));
        room->setRoomSetting(setting);
        room->setRoomOccupantsCount(info->occupantsCount);
        room->setOwners(owners);
        room->setRoomOnlineOccupantsCount(info->onlineOccupantsCount);
        room->setMembers(memberRecords);
    }
}

void KQGroupInternal::_updateGroupOccupantsFromOccupantDictionaries(const platform::Value& entries) {
    auto grouped = XMPPRoomOccupantTessavo::roomOccupantMapFromDictionaries(entries);
    auto room = this->room();
    if (!grouped || !room) return;
    // An affiliation that the answer does not mention gives an empty list, so members, admins and
    // bans are emptied when nobody holds them any more.
    auto take = [&](const char* affiliation) {
        auto it = grouped->find(affiliation);
        return it == grouped->end() ? XMPPRoomOccupantList{} : it->second;
    };
    // The owners are the exception: an answer that names none keeps those already known, as the
    // owner decides who may exit or destroy the group.
    if (auto owners = take("owner"); !owners.empty()) room->setOwners(owners);
    room->setMembers(take("member"));
    room->setAdmins(take("admin"));
    room->setBans(take("outcast"));
}

void KQGroupInternal::_updateGroupOccupantsWithOnlyOwner(bool onlyOwner) {
    auto room = this->room();
    auto map = occupantMap();
    if (!map) {
        map = std::make_shared<KQGroupOccupantMap>();
        setOccupantMap(map);
    }
    // Emptied before it is refilled, so that people who have left do not stay in it. Without a
    // room the map stays empty.
    map->removeAllObjects();
    if (!room) return;
    // Does two things at once: it puts each person into the occupant map and returns the names for
    // the group's own list. The calls below therefore matter even for the map.
    auto names = [&](const XMPPRoomOccupantList& records) {
        std::vector<std::string> out;
        for (const auto& r : records) {
            if (!r || !r->jid) continue;
            const std::string name = usernameConverter()->key2Username(r->jid->bare(), nullptr);
            map->addOccupantToMap(KQGroupOccupant::occupantWithUsername(name, r->groupNick));
            out.push_back(name);
        }
        return out;
    };
    // With several owners the last one is taken; with none, the stored owner is kept.
    if (auto owners = names(room->owners()); !owners.empty()) setOwner(owners.back());
    if (onlyOwner) return;
    setAdmins(names(room->admins()));
    setMembers(names(room->members()));
    setBans(names(room->bans()));
}



// ---- the room's listener ---------------------------------------------------------------------------

namespace {
// Once this client is out of the room and the event is handled, the room comes off the
// stream unless an operation still waits on it.
struct ReleaseRoomWhenDone {
    // A plain reference, so whoever creates this guard has to keep the internals alive until it is
    // gone.
    KQGroupInternal& internal;
    ~ReleaseRoomWhenDone() { internal.releaseRoomIfIdle(); }
};
}  // namespace

// Uses the same key as _requestAndWait, the action and the room's user part, so it reaches the
// waiting operation. It gives false once the internals are gone, and otherwise the tracker's
// answer, on which xmppRoomDidChangeRole depends.
bool KQGroupRoomListener::_signal(const char* action, const XMPPRoom& room, const std::shared_ptr<KQError>& error) {
    auto internal = internal_.lock();
    return internal &&
           internal->semaphoreTracker()->signal(KQGroupInternal::waitKey(action, room.roomJID().user()), waitInfoFor(error));
}


// The room exists at this point but has no settings yet, so the create is not signalled here; the
// form has to be fetched and sent back first.
void KQGroupRoomListener::xmppRoomDidCreate(XMPPRoom& room) {
    if (_isMyRoom(room)) room.fetchConfigurationForm();
}

void KQGroupRoomListener::xmppRoomDidFetchConfigurationForm(XMPPRoom& room, const XMPPElementPtr& form) {
    auto internal = internal_.lock();
    if (!internal || !_isMyRoom(room) || !form) return;
    // Works on a copy, so the form the room passed in stays unchanged. If no form came, nothing is
    // sent or signalled, and the create ends when its wait times out.
    auto filled = form->copy();
    // Only the fields the form has (with a value) are written; nothing is added.
    for (const auto& [var, value] : internal->configuration()->formFields()) XMPPSetFormFieldValue(filled, var, value);
    room.configureRoomUsingOptions(filled);
}

void KQGroupRoomListener::xmppRoomDidConfigure(XMPPRoom& room, const XMPPIQPtr&) {
    if (_isMyRoom(room)) _signal(KQGroupInternal::kCreateGroupAction, room, nullptr);
}

void KQGroupRoomListener::xmppRoomDidNotConfigure(XMPPRoom& room, const XMPPIQPtr& iq) {
    if (_isMyRoom(room)) _signal(KQGroupInternal::kCreateGroupAction, room, errorWithIQ(iq));
}

void KQGroupRoomListener::xmppRoomDidSucceedToJoinWithElement(XMPPRoom& room, const XMPPElementPtr&) {
    if (_isMyRoom(room)) _signal(KQGroupInternal::kJoinGroupAction, room, nullptr);
}

void KQGroupRoomListener::xmppRoomDidFailToJoinWithElement(XMPPRoom& room, const XMPPElementPtr& error) {
    if (_isMyRoom(room)) _signal(KQGroupInternal::kJoinGroupAction, room, errorWithElement(error));
}

void KQGroupRoomListener::xmppRoomDidLeave(XMPPRoom& room, XMPPRoomLeaveReason reason) {
    auto internal = internal_.lock();
    if (!internal) return;
    // Declared after internal and so destroyed before it: the release runs while the internals are
    // still alive, on each return path below.
    const ReleaseRoomWhenDone release{*internal};
    auto delegate = internal->delegate();
    auto group = internal->group();
    if (internal->isChatroom()) {
        if (!delegate) return;
        // Relies on the order of the enum: a reason up to Left can be reported as being put out of
        // the chatroom, while a later one goes to groupDidDestroy.
        if (reason <= XMPPRoomLeaveReasonLeft && delegate->respondsTo(KQGroupDelegate::kBeKickedOutFromGroup))
            delegate->beKickedOutFromGroup(group);
        else if (delegate->respondsTo(KQGroupDelegate::kGroupDidDestroy))
            delegate->groupDidDestroy(group);
        return;
    }
    if (!_isMyRoom(room)) return;
    if (reason == XMPPRoomLeaveReasonDestroyedByMe) {
        // Only a destroy still in progress is finished here. If it has timed out, its flag is
        // already cleared and a late report neither marks the group nor signals.
        if (internal->isDestroyingOrLeavingGroup()) {
            // The mark has to come before the flag is cleared. joinWithNick reads the flag first
            // and the mark second, so it sees at least one of them set; in the other order a join
            // could slip in between and create the room anew.
            internal->markDestroyed();
            internal->setIsDestroyingOrLeavingGroup(false);
            _signal(KQGroupInternal::kLeaveGroupAction, room, nullptr);
        }
    } else if (reason == XMPPRoomLeaveReasonLeft) {
        if (delegate && delegate->respondsTo(KQGroupDelegate::kDidLeaveWithReason))
            delegate->groupDidLeaveWithReason(group, KQGroupLeaveReasonUserLeft);
    }
}

void KQGroupRoomListener::xmppRoomDidChangeRole(XMPPRoom& room, const XMPPPresencePtr& presence) {
    auto internal = internal_.lock();
    if (!internal || !_isMyRoom(room)) return;
    const ReleaseRoomWhenDone release{*internal};  // sent when this client is out of the room
    // If leaveGroup was waiting, the change is its answer and the method ends here, so a user who
    // leaves by choice is not told of being kicked out. Only chatrooms go on to the status check.
    if (_signal(KQGroupInternal::kChangeRoleAction, room, nullptr) || !internal->isChatroom() || !presence) return;
    if (presence->type() != "unavailable") return;
    auto x = presence->elementForName("x", "http://jabber.org/protocol/muc#user");
    if (!x) return;
    for (const auto& status : x->elementsForName("status")) {
        const auto code = status->attributeIntValueForName("code");
        // In the multi-user chat protocol 307 marks a kick and 110 a presence about the client
        // itself. Other codes are passed over.
        if (code != 307 && code != 110) continue;
        auto delegate = internal->delegate();
        if (delegate && delegate->respondsTo(KQGroupDelegate::kBeKickedOutFromGroup))
            delegate->beKickedOutFromGroup(internal->group());
        // Stops at the first match, so a presence that carries both 110 and 307 calls the delegate
        // once.
        return;
    }
}

void KQGroupRoomListener::xmppRoomOccupantDidJoin(XMPPRoom&, const XMPPJID&, const XMPPPresencePtr& presence) {
    auto internal = internal_.lock();
    if (!internal || !internal->isChatroom() || !presence) return;
    const auto from = presence->from();
    auto delegate = internal->delegate();
    // In a room address the resource is the occupant's nickname: for room@service/nick the
    // delegate gets "nick". An address without one names the room itself and is not reported.
    if (from && !from->resource().empty() && delegate && delegate->respondsTo(KQGroupDelegate::kOccupantDidJoin))
        delegate->groupOccupantDidJoin(internal->group(), from->resource());
}

void KQGroupRoomListener::xmppRoomOccupantDidLeave(XMPPRoom&, const XMPPJID&, const XMPPPresencePtr& presence) {
    auto internal = internal_.lock();
    if (!internal || !internal->isChatroom() || !presence) return;
    const auto from = presence->from();
    auto delegate = internal->delegate();
    if (from && !from->resource().empty() && delegate && delegate->respondsTo(KQGroupDelegate::kOccupantDidLeave))
        delegate->groupOccupantDidLeave(internal->group(), from->resource());
}

void KQGroupRoomListener::xmppRoomDidChangeAffiliations(XMPPRoom& room, const XMPPIQPtr&) {
    auto internal = internal_.lock();
    if (!internal || !_isMyRoom(room)) return;
    // Cleared before the signal, because an admin who exits sets the flag again as soon as the
    // wait ends. Signalling first could let this line wipe out that new value.
    internal->setIsDestroyingOrLeavingGroup(false);
    _signal(KQGroupInternal::kChangeAffiliationAction, room, nullptr);
}

void KQGroupRoomListener::xmppRoomDidNotChangeAffiliations(XMPPRoom& room, const XMPPIQPtr& iq) {
    auto internal = internal_.lock();
    if (!internal || !_isMyRoom(room)) return;
    internal->setIsDestroyingOrLeavingGroup(false);
    _signal(KQGroupInternal::kChangeAffiliationAction, room, errorWithIQ(iq));
}

void KQGroupRoomListener::xmppRoomDidKickOccupants(XMPPRoom& room, const XMPPIQPtr&) {
    if (_isMyRoom(room)) _signal(KQGroupInternal::kRemoveOccupantAction, room, nullptr);
}

void KQGroupRoomListener::xmppRoomDidNotKickOccupants(XMPPRoom& room, const XMPPIQPtr& iq) {
    // Code 406 arrives here as an error like others; it is removeOccupants that accepts it.
    if (_isMyRoom(room)) _signal(KQGroupInternal::kRemoveOccupantAction, room, errorWithIQ(iq));
}

void KQGroupRoomListener::xmppRoomDidBlockOccupants(XMPPRoom& room, const XMPPIQPtr&) {
    if (_isMyRoom(room)) _signal(KQGroupInternal::kBlockOccupantAction, room, nullptr);
}

void KQGroupRoomListener::xmppRoomDidNotBlockOccupants(XMPPRoom& room, const XMPPIQPtr& iq) {
    // Code 405 stands for a user who may not block others, and is turned into the privilege error.
    // Other codes are reported as errorWithIQ maps them.
    if (_isMyRoom(room)) _signal(KQGroupInternal::kBlockOccupantAction, room, privilegeError(errorWithIQ(iq), 405));
}

void KQGroupRoomListener::xmppRoomDidUnblockOccupants(XMPPRoom& room, const XMPPIQPtr&) {
    if (_isMyRoom(room)) _signal(KQGroupInternal::kUnblockOccupantAction, room, nullptr);
}

void KQGroupRoomListener::xmppRoomDidNotUnblockOccupants(XMPPRoom& room, const XMPPIQPtr& iq) {
    if (_isMyRoom(room)) _signal(KQGroupInternal::kUnblockOccupantAction, room, privilegeError(errorWithIQ(iq), 405));
}

void KQGroupRoomListener::xmppRoomDidChangeRoomName(XMPPRoom& room, const XMPPIQPtr&) {
    auto internal = internal_.lock();
    if (!internal || !_isMyRoom(room)) return;
    // The room took the new name; the group's name is the room's.
    internal->setGroupSubject(room.roomSubject());
    _signal(KQGroupInternal::kChangeSubjectAction, room, nullptr);
}

void KQGroupRoomListener::xmppRoomDidNotChangeRoomName(XMPPRoom& room, const XMPPIQPtr& iq) {
    // Here it is 400, not 405, that is read as lacking the privilege.
    if (_isMyRoom(room)) _signal(KQGroupInternal::kChangeSubjectAction, room, privilegeError(errorWithIQ(iq), 400));
}

void KQGroupRoomListener::xmppRoomDidChangeDescription(XMPPRoom& room, const XMPPIQPtr&) {
    auto internal = internal_.lock();
    if (!internal || !_isMyRoom(room)) return;
    // Stored before the signal, so the caller of changeDescription finds the new text in place
    // when its wait ends.
    internal->setGroupDescription(room.roomDescription());
    _signal(KQGroupInternal::kChangeDescriptionAction, room, nullptr);
}

void KQGroupRoomListener::xmppRoomDidNotChangeDescription(XMPPRoom& room, const XMPPIQPtr& iq) {
    if (_isMyRoom(room)) _signal(KQGroupInternal::kChangeDescriptionAction, room, errorWithIQ(iq));
}

void KQGroupRoomListener::xmppRoomDidFetchOccupants(XMPPRoom& room, const std::vector<XMPPJID>& occupants,
                                                    const std::string& type) {
    auto internal = internal_.lock();
    if (!internal || !_isMyRoom(room)) return;
    std::vector<std::string> names;
    auto converter = internal->usernameConverter();
    // The bare address is converted, so a resource does not end up in the username.
    for (const auto& jid : occupants) names.push_back(converter->key2Username(jid.bare(), nullptr));
    // The owner is set to the first name, or cleared if the list is empty. The other types replace
    // their stored list only when at least one name came.
    if (type == "owner") {
        internal->setOwner(names.empty() ? std::optional<std::string>() : names.front());
    } else if (!names.empty()) {
        if (type == "admin") internal->setAdmins(names);
        else if (type == "member") internal->setMembers(names);
        else if (type == "outcast") internal->setBans(names);
    }
    // Sent for an empty list too, since that is also an answer; without it the fetch would wait
    // until its timeout.
    _signal(KQGroupInternal::kFetchGroupOccupantAction, room, nullptr);
}

void KQGroupRoomListener::xmppRoomDidNotFetchOccupants(XMPPRoom& room, const XMPPIQPtr& iq, const std::string&) {
    if (_isMyRoom(room)) _signal(KQGroupInternal::kFetchGroupOccupantAction, room, errorWithIQ(iq));
}
