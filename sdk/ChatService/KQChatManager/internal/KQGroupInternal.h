#pragma once
// The state of one group (or of the group a chatroom wraps): identity, subject, style, member
// lists, the occupant map and the group's room. Every field is guarded by one lock and handed
// out as a copy; `updateLock` is held around a whole update of the member lists (and by readers
// that need the lists of one update together).
//
// Room operations (defined with the chat manager, KQGroupInternal+Room.cpp, where the room
// module is in reach) block their caller: each files a keyed wait (action, "_", the room JID's
// user part) before its request goes out, then waits up to 40 s (scaled by
// KQLoginWaits::factor()) for the room event that answers it: 1004 on time-out, 1009 when the
// same wait runs or the waits were cancelled, else the answer's error. Room events arrive on
// `groupQueue()` (the global concurrent queue) at the room's listener, which only signals
// waits, updates the lists or calls the delegate. The room and its listener are attached by
// the hook the chat manager registers (setRoomAttacher); without it a group has no room.
// The room goes on the session's stream only when a room operation first needs it, and comes
// off once it is left or destroyed with no operation waiting, or when the internal goes: an
// account with thousands of groups keeps only the rooms it uses on the stream.
//
// References: the group holds its internal, the internal holds its room and the room's
// listener, the room holds the internal and its delegates weakly, so dropping the group frees
// all of them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <atomic>

#include "ChatService/KQChatManager/types/KQGroupOccupantMap.h"
#include "ChatService/KQChatManager/types/KQGroupStyleSetting.h"
#include "platform/Mutex.h"
#include "platform/Value.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MulticastDelegate.h"

class KQGroup;
class KQError;
class KQSemaphoreTracker;
class IUsernameConverter;
class XMPPChatroomConfigInfo;
class XMPPRoom;

// Why this client is no longer in a group.
enum KQGroupLeaveReason : std::int64_t {
    KQGroupLeaveReasonRemoved = 1,
    KQGroupLeaveReasonUserLeft = 2,
    KQGroupLeaveReasonDestroyed = 3,
};

enum KQGroupMemberRole : std::int64_t {
    KQGroupMemberRoleMember = 0,
    KQGroupMemberRoleAdmin = 1,
    KQGroupMemberRoleOwner = 2,
};

// Events of one group's internals, called on the group queue; every method is optional
// (respondsTo names the ones a delegate handles).
class KQGroupDelegate : public virtual platform::DelegateBase {
public:
    static constexpr const char* kDidLeaveWithReason = "group:didLeaveWithReason:";
    static constexpr const char* kOccupantDidJoin = "group:occupantDidJoin:";
    static constexpr const char* kOccupantDidLeave = "group:occupantDidLeave:";
    static constexpr const char* kBeKickedOutFromGroup = "beKickedOutFromGroup:";
    static constexpr const char* kGroupDidDestroy = "groupDidDestroy:";

    virtual void groupDidLeaveWithReason(const std::shared_ptr<KQGroup>& /*group*/, KQGroupLeaveReason /*reason*/) {}
    virtual void groupOccupantDidJoin(const std::shared_ptr<KQGroup>& /*group*/, const std::string& /*nickname*/) {}
    virtual void groupOccupantDidLeave(const std::shared_ptr<KQGroup>& /*group*/, const std::string& /*nickname*/) {}
    virtual void beKickedOutFromGroup(const std::shared_ptr<KQGroup>& /*group*/) {}
    virtual void groupDidDestroy(const std::shared_ptr<KQGroup>& /*group*/) {}
};

class KQGroupInternal : public std::enable_shared_from_this<KQGroupInternal> {
public:
    using ErrorPtr = std::shared_ptr<KQError>;

    // Wait keys' action names.
    static constexpr const char* kCreateGroupAction = "create_group_action";
    static constexpr const char* kJoinGroupAction = "join_group_action";
    static constexpr const char* kChangeRoleAction = "change_role_action";
    static constexpr const char* kLeaveGroupAction = "leave_group_action";
    static constexpr const char* kChangeAffiliationAction = "change_affiliation_action";
    static constexpr const char* kRemoveOccupantAction = "remove_occupant_action";
    static constexpr const char* kBlockOccupantAction = "block_occupant_action";
    static constexpr const char* kUnblockOccupantAction = "unblock_occupant_action";
    static constexpr const char* kChangeSubjectAction = "change_subject_action";
    static constexpr const char* kChangeDescriptionAction = "change_description_action";
    static constexpr const char* kFetchGroupOccupantAction = "fetch_group_occupant_action";
    // Seconds each room operation waits (scaled by KQLoginWaits::factor()).
    static constexpr double kOperationTimeout = 40;
    // Seconds of a REST request of the group's information or members.
    static constexpr double kRestTimeout = 40;

    // The group is held weakly. A non-empty id gets its room through the attacher.
    static std::shared_ptr<KQGroupInternal> initWithGroupId(const std::string& groupId,
                                                            const std::shared_ptr<KQGroup>& group);
    // Makes the room of a new internal with a non-empty id (with its listener and update
    // queue) and registers it. Thread-safe; unset: groups have no room.
    using RoomAttacher = std::function<void(const std::shared_ptr<KQGroupInternal>&)>;
    static void setRoomAttacher(RoomAttacher attacher);

    // ---- set up by the attacher ------------------------------------------------------------
    void setRoomListener(const std::shared_ptr<platform::DelegateBase>& listener);
    std::shared_ptr<platform::DelegateBase> roomListener() const;
    std::shared_ptr<platform::DispatchQueue> updateInfoQueue() const;
    void setUpdateInfoQueue(const std::shared_ptr<platform::DispatchQueue>& queue);
    // The global concurrent queue, taken on first use.
    std::shared_ptr<platform::DispatchQueue> groupQueue() const;
    // Made on first use.
    std::shared_ptr<KQSemaphoreTracker> semaphoreTracker() const;
    std::shared_ptr<IUsernameConverter> usernameConverter() const;
    std::shared_ptr<XMPPChatroomConfigInfo> configuration() const;
    std::shared_ptr<KQGroupDelegate> delegate() const;
    void setDelegate(const std::weak_ptr<KQGroupDelegate>& delegate);

    // Set while an exit or destroy runs; claimed by compare-and-set.
    bool isDestroyingOrLeavingGroup() const { return isDestroyingOrLeavingGroup_; }
    bool claimDestroyingOrLeavingGroup();
    void setIsDestroyingOrLeavingGroup(bool v) { isDestroyingOrLeavingGroup_ = v; }
    // Set when this client's destroy of the room succeeded, before the exit-or-destroy flag is
    // cleared: a later exit or destroy of the same object is refused with 404, and no join puts
    // the destroyed room back on the service.
    bool isDestroyed() const { return isDestroyed_; }
    void markDestroyed() { isDestroyed_ = true; }

    // ---- room life cycle (KQGroupInternal+Room.cpp) -----------------------------------------
    void registerNotifications();
    void unregisterNotifications();
    ErrorPtr createGroupWithSubject(const std::string& subject, const std::string& description,
                                    const std::vector<std::string>& invitees, const std::string& welcomeMessage,
                                    const std::shared_ptr<KQGroupStyleSetting>& setting);
    ErrorPtr createAnonymousGroupWithSubject(const std::string& subject, const std::string& description,
                                             const std::string& nickname, const std::string& welcomeMessage,
                                             const std::shared_ptr<KQGroupStyleSetting>& setting);
    // Empty nickname: the signed-in user name. No wait when joined or joining already.
    ErrorPtr joinWithNick(const std::string& nickname);
    // Sends the application to the owner (fetched when unknown); nothing is awaited.
    ErrorPtr applyJoinGroupWithGroupSubject(const std::string& subject, const std::string& message);
    // Invites and makes members one after the other; 1024 when any failed.
    ErrorPtr invite(const std::vector<std::string>& usernames, const std::string& message);
    ErrorPtr exitGroup();
    ErrorPtr destroyGroup();
    // The chatroom leave.
    ErrorPtr leaveGroup();
    // The room, put on the session's stream (and in its room table) when it is not there yet.
    std::shared_ptr<XMPPRoom> roomOnStream();
    // Takes the room off the stream when it is neither joined nor joining and no wait of this
    // group runs; the next operation puts it back.
    void releaseRoomIfIdle();
    // Ends every running wait of this group with 1009.
    void cancelPendingOperations();

    // ---- occupants and information (KQGroupInternal+Room.cpp) -------------------------------
    static std::string _affiliationForRole(KQGroupMemberRole role);
    // A successful change of the signed-in user's own affiliation sets (admin) or clears the
    // blocked mark; another occupant's change leaves it alone.
    ErrorPtr changeAffiliation(KQGroupMemberRole role, const std::string& username);
    ErrorPtr removeOccupants(const std::vector<std::string>& usernames);
    ErrorPtr blockOccupants(const std::vector<std::string>& usernames);
    ErrorPtr unblockOccupants(const std::vector<std::string>& usernames);
    ErrorPtr changeSubject(const std::string& subject);
    ErrorPtr changeDescription(const std::string& description);
    ErrorPtr fetchGroupOwner();
    ErrorPtr fetchGroupBans();
    // fetchGroupInfoWithOccupants(true) on the group's update queue.
    ErrorPtr fetchGroupInfo();
    ErrorPtr fetchGroupInfoWithOccupants(bool withOccupants);
    ErrorPtr fetchOccupantsList();
    void _updateGroupInfoFromHttpResponse(const platform::Value& response);
    void _updateGroupOccupantsFromOccupantDictionaries(const platform::Value& entries);
    void _updateGroupOccupantsWithOnlyOwner(bool onlyOwner);
    void addOccupantToMap(const std::shared_ptr<KQGroupOccupant>& occupant);
    // The wait key of an action for a room user part (the room JID's user: appkey "_" id).
    static std::string waitKey(const char* action, const std::string& roomUser);

    std::string groupId() const;
    std::shared_ptr<KQGroup> group() const;
    bool isChatroom() const;
    void setIsChatroom(bool v);

    std::optional<std::string> groupSubject() const;
    void setGroupSubject(const std::optional<std::string>& v);
    std::optional<std::string> groupDescription() const;
    void setGroupDescription(const std::optional<std::string>& v);
    std::shared_ptr<KQGroupStyleSetting> groupSetting() const;
    void setGroupSetting(const std::shared_ptr<KQGroupStyleSetting>& v);
    std::int64_t groupOccupantsCount() const;
    void setGroupOccupantsCount(std::int64_t v);

    std::optional<std::string> owner() const;
    void setOwner(const std::optional<std::string>& v);
    std::vector<std::string> admins() const;
    void setAdmins(const std::vector<std::string>& v);
    std::vector<std::string> members() const;
    void setMembers(const std::vector<std::string>& v);
    std::vector<std::string> bans() const;
    void setBans(const std::vector<std::string>& v);
    std::shared_ptr<KQGroupOccupantMap> occupantMap() const;
    void setOccupantMap(const std::shared_ptr<KQGroupOccupantMap>& v);
    // The member's occupant from the occupant map, or nullptr.
    std::shared_ptr<KQGroupOccupant> occupantWithUsername(const std::string& username) const;

    std::int64_t groupOnlineOccupantsCount() const;
    void setGroupOnlineOccupantsCount(const std::int64_t& v);
    // The user blocked the group's messages.
    bool isShieldGroup() const;
    void setIsShieldGroup(const bool& v);
    // Held while the group's information is replaced from an answer, and by readers that need
    // several fields from one version of it; taken before lock_.
    platform::Mutex& updateLock() const RETURN_CAPABILITY(updateLock_) { return updateLock_; }

    // The group's room (held strongly; the room holds this internal weakly).
    std::shared_ptr<XMPPRoom> room() const;
    void setRoom(const std::shared_ptr<XMPPRoom>& room);

    // NO when the push options' ignored group ids hold the group's id.
    bool isPushNotificationEnabled() const;
    // Where the ignored group ids are read from (the push manager registers it); unset: none
    // ignored. Thread-safe.
    using IgnoredGroupIdsSource = std::function<std::optional<std::vector<std::string>>()>;
    static void setIgnoredGroupIdsSource(IgnoredGroupIdsSource source);

private:
    ErrorPtr _createGroup(const std::string& subject, const std::string& description,
                          const std::vector<std::string>& invitees, const std::string& nickname, bool isAnonymous,
                          const std::string& welcomeMessage, const std::shared_ptr<KQGroupStyleSetting>& setting);
    ErrorPtr _checkBeforeExitOrDestroy(bool isDestroy);
    // Files the wait of `action`, hands the request to the room (when the wait could be filed
    // and there is a room) and waits.
    ErrorPtr _requestAndWait(const char* action, const std::function<void(XMPPRoom&)>& request);
    std::string _signedInUser() const;

    std::atomic<bool> isDestroyingOrLeavingGroup_{false};
    std::atomic<bool> isDestroyed_{false};
    // Orders putting the room on the stream and taking it off (held across that hand-over to the
    // session manager, which only files or drops the room).
    platform::Mutex roomUseLock_;
    bool roomOnStream_ GUARDED_BY(roomUseLock_) = false;
    mutable platform::Mutex lock_;
    mutable std::shared_ptr<KQSemaphoreTracker> semaphoreTracker_ GUARDED_BY(lock_);
    mutable std::shared_ptr<IUsernameConverter> usernameConverter_ GUARDED_BY(lock_);
    mutable std::shared_ptr<XMPPChatroomConfigInfo> configuration_ GUARDED_BY(lock_);
    mutable std::shared_ptr<platform::DispatchQueue> groupQueue_ GUARDED_BY(lock_);
    std::shared_ptr<platform::DispatchQueue> updateInfoQueue_ GUARDED_BY(lock_);
    std::shared_ptr<platform::DelegateBase> roomListener_ GUARDED_BY(lock_);
    std::weak_ptr<KQGroupDelegate> delegate_ GUARDED_BY(lock_);

    mutable platform::Mutex updateLock_ ACQUIRED_BEFORE(lock_);
    std::string groupId_ GUARDED_BY(lock_);
    std::weak_ptr<KQGroup> group_ GUARDED_BY(lock_);
    bool isChatroom_ GUARDED_BY(lock_) = false;
    std::optional<std::string> groupSubject_ GUARDED_BY(lock_);
    std::optional<std::string> groupDescription_ GUARDED_BY(lock_);
    std::shared_ptr<KQGroupStyleSetting> groupSetting_ GUARDED_BY(lock_) = KQGroupStyleSetting::init();
    std::int64_t groupOccupantsCount_ GUARDED_BY(lock_) = 0;
    std::optional<std::string> owner_ GUARDED_BY(lock_);
    std::vector<std::string> admins_ GUARDED_BY(lock_);
    std::vector<std::string> members_ GUARDED_BY(lock_);
    std::vector<std::string> bans_ GUARDED_BY(lock_);
    std::shared_ptr<KQGroupOccupantMap> occupantMap_ GUARDED_BY(lock_) = std::make_shared<KQGroupOccupantMap>();
    std::int64_t groupOnlineOccupantsCount_ GUARDED_BY(lock_) = 0;
    bool isShieldGroup_ GUARDED_BY(lock_) = false;
    std::shared_ptr<XMPPRoom> room_ GUARDED_BY(lock_);
};
