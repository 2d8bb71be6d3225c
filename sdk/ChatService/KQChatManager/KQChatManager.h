#pragma once
// The messaging client's one chat manager. Every chat-manager operation group (sign-in,
// options, robots, registration, chat, conversations, push, groups, ...) is a set of members
// of this object; every event leaves through its multicast delegate.
//
// Queues: chat_queue (serial) receives the events of the session layer and of the device
// manager; login_queue (serial) receives the outcomes of the sign-in's own XMPP attempts, so a
// busy chat_queue (the receive path) never delays a sign-in, and a sign-off started from
// chat_queue never waits on it; sendMessageQueue (concurrent) runs send tasks; the push
// manager's events arrive on the main queue.
//
// The sign-in state machine (loginWithUsername, logoff..., the session and device events) is
// defined in KQChatManager+Login.cpp; options and robots in KQChatManager+Options.cpp;
// registration and the data load in KQChatManager+Account.cpp; the conversation table and
// its operations in KQChatManager+Conversation.cpp; the move of a sent message's files into
// its receiver's folder in KQChatManager+MessageDirectory.cpp; received messages in
// KQChatManager+Receive.cpp; the send path in KQChatManager+Send.cpp; acknowledgements,
// answers and receipts in KQChatManager+Receipts.cpp.
//
// Owners. The state written from several queues lives in parts that each own it:
//   send tracking      KQSendTracker: its lock; the id swap of an answered message and the
//                      acks and refusals that read it run in order on its serial id queue
//   sign-in machine    KQSignInMachine: the state word (compare-and-swap), its attempt
//                      registry's lock, and the two locks that order sign-in and sign-off
//   held group msgs    KQHeldGroupMessages: its lock (with the group fetcher)
//   chatrooms          KQChatroomTable: its lock
//   conversations      KQConversationTable: its lock
//   downloads          KQDownloadQueue: its lock
//   files in transfer  KQDownloadFlights: its lock
//   acks on their way  unwrittenAcksLock_
// Each of those locks is taken only inside its owner, for a few map operations, and never
// across a delegate, callback, database call or network wait.
// The remaining locks of this class guard the fields marked GUARDED_BY and follow the same
// rule, each taken alone: helpersLock_, storedReceivedLock_, commandProcessorsLock_, buddyListLock_,
// robotListLock_, groupListLock_, optionsLock_, backupLock_, and the class-wide classLock()
// and delegateLock(). Flags and counters read without a lock are atomics. The value objects
// (messages, groups, chatrooms, conversations) guard their own fields with leaf locks that
// call nothing out; a group's updateLock() comes before its field lock.
//
// The one lock order that remains is the sign-in machine's (KQSignInMachine.h):
//   bodyLock() -> xmppStepLock() -> its attempt registry's lock -> an attempt's own lock.
// These two are the one exception to the rule above, and the chat manager's only serialising
// locks: bodyLock() is held by the body of a sign-in and of a sign-off, across the sign-in's
// steps (host list, REST token, database open, XMPP start and its wait), so a sign-off waits
// for the step under way before it blanks the login info or closes the database;
// xmppStepLock() is held while an XMPP sign-in is started or the session is asked to end. No
// delegate or completion runs under either.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManagerDelegate.h"
#include "ChatService/KQChatManager/internal/KQConversationInternal.h"
#include "ChatService/KQChatManager/types/IKQChatCryptor.h"
#include "ChatService/KQChatManager/types/IKQChatProgressDelegate.h"
#include "ChatService/KQChatManager/types/IKQCommandProcessor.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQDeviceManager/KQDeviceManager.h"
#include "ChatService/KQPushManager/KQPushManagerDelegate.h"
#include "Utility/IMCommon/KQSemaphoreTracker.h"
#include "Utility/IMCommon/XMPPManager/XMPPDelegate.h"
#include "Utility/utils/IUsernameConverter.h"
#include "platform/Mutex.h"
#include "platform/Value.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/MulticastDelegate.h"

class IKQMessageBody;
class KQBackupOptions;
class KQBuddy;
class KQChatFile;
class KQChatImage;
class KQChatVideo;
class KQChatVoice;
class KQHostModel;
class KQChatroom;
class KQConversation;
class KQConversationTable;
class KQChatroomTable;
class KQDownloadFlights;
class KQDownloadQueue;
class KQHeldGroupMessages;
class KQCursorResult;
class KQGroup;
class KQGroupInternal;
class KQGroupDelegate;
class KQGroupStyleSetting;
class KQMessage;
class KQMessageSendBuffer;
class KQOfflineMessageBuffer;
class KQReceipt;
class KQSendTracker;
class KQSendOutbox;
class KQSignInAttempt;
class KQSignInMachine;
enum KQMessageType : std::int64_t;
enum KQAttachmentDownloadStatus : std::uint64_t;
class KQPushNotificationOptions;
class KQRobot;
class XMPPChatdata;

class KQChatManager : public XMPPDelegate,
                      public KQPushManagerDelegate,
                      public ConversationDelegate,
                      public IKQChatProgressDelegate,
                      public std::enable_shared_from_this<KQChatManager> {
public:
    using Delegates = platform::MulticastDelegate<KQChatManagerDelegate>;
    using Queue = std::shared_ptr<platform::DispatchQueue>;
    using ErrorPtr = std::shared_ptr<KQError>;
    using LoginCompletion = std::function<void(const std::optional<platform::Value>&, ErrorPtr)>;
    using RegisterCompletion = std::function<void(const std::string&, const std::string&, ErrorPtr)>;
    using RobotList = std::vector<std::shared_ptr<KQRobot>>;

    // Sign-in states (loginState).
    static constexpr std::int64_t kLoginStateIdle = 0;
    static constexpr std::int64_t kLoginStateCheckingInput = 1;
    static constexpr std::int64_t kLoginStateCheckingAppkey = 2;
    static constexpr std::int64_t kLoginStateGettingToken = 3;
    static constexpr std::int64_t kLoginStateOpeningDatabase = 4;
    static constexpr std::int64_t kLoginStateLoggingInXMPP = 5;
    static constexpr std::int64_t kLoginStateLoggedIn = 6;
    static constexpr std::int64_t kLoginStateLoggingOff = 7;
    static constexpr std::int64_t kLoginStateLogoffFailed = 8;

    // Send statuses of chatStatusDictionary.
    static constexpr std::int64_t KQChatSendStatusSent = 1;
    static constexpr std::int64_t KQChatSendStatusResent = 2;
    static constexpr std::int64_t KQChatSendStatusAnswered = 3;
    static constexpr std::int64_t KQChatSendStatusGivenUp = -1;

    // Seconds a send waits in the send buffer for a connection, and for the server's answer.
    // Both are scaled by KQLoginWaits::factor().
    static constexpr double kSendBufferTimeout = 60;
    static constexpr double kSendAnswerTimeout = 120;
    // Send-task steps of sendMessageQueue running at once.
    static constexpr std::size_t kSendQueueWidth = 4;

    // Kinds of stored receipts: read acknowledgements, and delivered ones kept apart so a
    // replay sends each as what it was.
    static constexpr std::int64_t kReceiptTypeRead = 1;
    static constexpr std::int64_t kReceiptTypeDelivered = 2;

    // The registration request's time-out (seconds).
    static constexpr double kRegisterTimeout = 40;

    // The one chat manager, made on first use under a class-wide lock. The device manager
    // must exist before (it is made here when it does not).
    static std::shared_ptr<KQChatManager> sharedInstance();
    ~KQChatManager() override;
    KQChatManager(const KQChatManager&) = delete;
    KQChatManager& operator=(const KQChatManager&) = delete;

    // ---- delegates, queues, helpers -----------------------------------------------------
    // nullptr queue: the main queue. Both under the class-wide delegate lock.
    void addDelegate(const std::weak_ptr<KQChatManagerDelegate>& delegate, Queue queue);
    // nullptr is ignored.
    void removeDelegate(const KQChatManagerDelegate* delegate);
    std::shared_ptr<Delegates> delegates() const { return delegates_; }
    std::shared_ptr<KQSemaphoreTracker> semaphoreTracker() const;
    void setSemaphoreTracker(std::shared_ptr<KQSemaphoreTracker> tracker);
    std::shared_ptr<IKQChatCryptor> chatCryptor() const;
    void setChatCryptor(std::shared_ptr<IKQChatCryptor> cryptor);
    std::shared_ptr<IUsernameConverter> usernameConverter() const { return usernameConverter_; }
    Queue chatQueue() const { return chat_queue_; }
    Queue sendMessageQueue() const { return sendMessageQueue_; }
    // The queue-specific key of chat_queue; DispatchQueue::getCurrentSpecific(chatQueueTag())
    // is non-null exactly while running on chat_queue.
    static platform::DispatchQueue::SpecificKey chatQueueTag();
    bool isOnChatQueue() const;
    // Runs the block on chat_queue: directly when already there, else synchronously.
    void runOnChatQueue(const std::function<void()>& block);

    // Sends waiting for a connection; registered as a chat-manager delegate (main queue).
    std::shared_ptr<KQMessageSendBuffer> messageSendBuffer() const { return messageSendBuffer_; }
    // Batches the offline messages of a sign-in; made with `delegates` as its delegate.
    std::shared_ptr<KQOfflineMessageBuffer> offlineMessageBuffer() const { return offlineMessageBuffer_; }

    // The blocked-list operation in progress: 0 none, 1 fetch, 2 block, 3 unblock.
    static constexpr std::int64_t kBlockListOperationNone = 0;
    static constexpr std::int64_t kBlockListOperationFetch = 1;
    static constexpr std::int64_t kBlockListOperationBlock = 2;
    static constexpr std::int64_t kBlockListOperationUnblock = 3;
    std::int64_t blockListOperation() const { return blockListOperation_; }
    // Claims the blocked list for `operation` by compare-and-set from 0; false while another
    // operation holds it.
    bool _beginBlockListOperation(std::int64_t operation);
    void _endBlockListOperation() { blockListOperation_ = kBlockListOperationNone; }

    bool isLockedScreen() const { return isLockedScreen_; }
    void setIsLockedScreen(bool locked) { isLockedScreen_ = locked; }

    void registerNotifications();
    void unregisterNotifications();
    // Lets the remote debug commands sign off and read the signed-in user.
    void registerDebugCommandHooks();

    // Sends didReceivePromptStr: with the prompt table's text; nothing for an unknown key.
    void sendPromptKey(const std::string& key);

    // Empties the in-memory state of the signed-in account; state 0, no push nickname.
    void _clearMemoryInfo();
    // _clearMemoryInfo, then closes the account database and blanks the stored login info.
    void _clearForLogoff();

    // ---- in-memory tables ---------------------------------------------------------------
    std::map<std::string, std::shared_ptr<KQGroup>> loginGroups() const;
    std::map<std::string, std::shared_ptr<KQChatroom>> joinedChatrooms() const;
    // The account's stored groups become the registry (didUpdateGroupList with append2Chat);
    // nullopt, registry untouched, when the database gives no list.
    std::optional<std::vector<std::shared_ptr<KQGroup>>> loadAllMyGroupsFromDatabaseWithAppend2Chat(bool append2Chat);
    // The buddies of the open account database become the buddy list; their records are
    // appended to the session manager's roster cache.
    std::vector<std::shared_ptr<KQBuddy>> loadAllBuddiesFromDatabase();

    // ---- groups (KQChatManager+Group.cpp, KQChatManager+GroupOperations.cpp) ------------------
    // The operations check their input, join the group's room under the signed-in name when
    // not in it, hand the room work to the group's internals (which block up to 40 s per
    // answer) and keep the registry of the user's groups (loginGroupsDictionary under
    // groupListLock) and its database rows. The asynchronous forms run the synchronous one on
    // the global queue and report to the delegates or to the completion.
    using GroupPtr = std::shared_ptr<KQGroup>;
    using Strings = std::vector<std::string>;
    using GroupCompletion = std::function<void(GroupPtr, ErrorPtr)>;
    using GroupLeaveCompletion = std::function<void(GroupPtr, std::int64_t, ErrorPtr)>;
    using AddOccupantsCompletion = std::function<void(Strings, GroupPtr, std::string, ErrorPtr)>;
    using ErrorCompletion = std::function<void(ErrorPtr)>;

    GroupPtr createGroupWithSubject(const std::string& subject, const std::string& description, const Strings& invitees,
                                    const std::string& welcomeMessage,
                                    const std::shared_ptr<KQGroupStyleSetting>& setting, ErrorPtr* error);
    GroupPtr createAnonymousGroupWithSubject(const std::string& subject, const std::string& description,
                                             const std::string& welcomeMessage, const std::string& nickname,
                                             const std::shared_ptr<KQGroupStyleSetting>& setting, ErrorPtr* error);
    GroupPtr leaveGroup(const std::string& groupId, ErrorPtr* error);
    GroupPtr destroyGroup(const std::string& groupId, ErrorPtr* error);
    GroupPtr addOccupants(const Strings& usernames, const std::string& groupId, const std::string& welcomeMessage,
                          ErrorPtr* error);
    GroupPtr removeOccupants(const Strings& usernames, const std::string& groupId, ErrorPtr* error);
    GroupPtr blockOccupants(const Strings& usernames, const std::string& groupId, ErrorPtr* error);
    GroupPtr unblockOccupants(const Strings& usernames, const std::string& groupId, ErrorPtr* error);
    GroupPtr changeGroupSubject(const std::string& subject, const std::string& groupId, ErrorPtr* error);
    GroupPtr changeDescription(const std::string& description, const std::string& groupId, ErrorPtr* error);
    std::vector<GroupPtr> groupList() const;

    void asyncCreateGroupWithSubject(const std::string& subject, const std::string& description,
                                     const Strings& invitees, const std::string& welcomeMessage,
                                     const std::shared_ptr<KQGroupStyleSetting>& setting);
    void asyncCreateGroupWithSubject(const std::string& subject, const std::string& description,
                                     const Strings& invitees, const std::string& welcomeMessage,
                                     const std::shared_ptr<KQGroupStyleSetting>& setting,
                                     GroupCompletion completion, Queue queue);
    void asyncCreateAnonymousGroupWithSubject(const std::string& subject, const std::string& description,
                                              const std::string& welcomeMessage, const std::string& nickname,
                                              const std::shared_ptr<KQGroupStyleSetting>& setting);
    void asyncCreateAnonymousGroupWithSubject(const std::string& subject, const std::string& description,
                                              const std::string& welcomeMessage, const std::string& nickname,
                                              const std::shared_ptr<KQGroupStyleSetting>& setting,
                                              GroupCompletion completion, Queue queue);
    void asyncLeaveGroup(const std::string& groupId);
    void asyncLeaveGroup(const std::string& groupId, GroupLeaveCompletion completion, Queue queue);
    void asyncDestroyGroup(const std::string& groupId);
    void asyncDestroyGroup(const std::string& groupId, GroupLeaveCompletion completion, Queue queue);
    void asyncAddOccupants(const Strings& usernames, const std::string& groupId, const std::string& welcomeMessage);
    void asyncAddOccupants(const Strings& usernames, const std::string& groupId, const std::string& welcomeMessage,
                           AddOccupantsCompletion completion, Queue queue);
    void asyncRemoveOccupants(const Strings& usernames, const std::string& groupId);
    void asyncRemoveOccupants(const Strings& usernames, const std::string& groupId, GroupCompletion completion,
                              Queue queue);
    void asyncBlockOccupants(const Strings& usernames, const std::string& groupId);
    void asyncBlockOccupants(const Strings& usernames, const std::string& groupId, GroupCompletion completion,
                             Queue queue);
    void asyncUnblockOccupants(const Strings& usernames, const std::string& groupId);
    void asyncUnblockOccupants(const Strings& usernames, const std::string& groupId, GroupCompletion completion,
                               Queue queue);
    void asyncChangeGroupSubject(const std::string& subject, const std::string& groupId);
    void asyncChangeGroupSubject(const std::string& subject, const std::string& groupId, GroupCompletion completion,
                                 Queue queue);
    void asyncChangeDescription(const std::string& description, const std::string& groupId);
    void asyncChangeDescription(const std::string& description, const std::string& groupId,
                                GroupCompletion completion, Queue queue);

    // Applications, invitations, blocking a whole group.
    void acceptApplyJoinGroup(const std::string& groupId, const std::string& groupname, const std::string& applicant,
                              ErrorPtr* error);
    void asyncAcceptApplyJoinGroup(const std::string& groupId, const std::string& groupname,
                                   const std::string& applicant);
    void asyncAcceptApplyJoinGroup(const std::string& groupId, const std::string& groupname,
                                   const std::string& applicant, ErrorCompletion completion, Queue queue);
    void rejectApplyJoinGroup(const std::string& groupId, const std::string& groupname, const std::string& applicant,
                              const std::string& reason);
    GroupPtr blockGroup(const std::string& groupId, ErrorPtr* error);
    void asyncBlockGroup(const std::string& groupId, GroupCompletion completion, Queue queue);
    GroupPtr unblockGroup(const std::string& groupId, ErrorPtr* error);
    void asyncUnblockGroup(const std::string& groupId, GroupCompletion completion, Queue queue);
    GroupPtr _acceptInvitationFromGroup(const std::string& groupId, ErrorPtr* error);
    void _asyncAcceptInvitationFromGroup(const std::string& groupId);

    // Older names.
    std::optional<std::vector<GroupPtr>> loadAllMyGroupsFromDatabase();
    GroupPtr createPrivateGroupWithSubject(const std::string& subject, const std::string& description,
                                           const Strings& invitees, const std::string& welcomeMessage, ErrorPtr* error);
    GroupPtr createPublicGroupWithSubject(const std::string& subject, const std::string& description,
                                          const Strings& invitees, const std::string& welcomeMessage, ErrorPtr* error);
    GroupPtr changePassword(const std::string& password, const std::string& groupId, ErrorPtr* error);
    GroupPtr changeAffiliation(std::int64_t affiliation, const Strings& occupants, const std::string& groupId,
                               ErrorPtr* error);
    GroupPtr acceptInvitationFromGroup(const std::string& groupId, ErrorPtr* error);
    void rejectInvitationForGroup(const std::string& groupId, const std::string& inviter, const std::string& reason);

    // The registry.
    std::shared_ptr<KQGroupDelegate> groupDelegate() const { return groupDelegate_; }
    GroupPtr _loginGroupById(const std::string& groupId) const;
    // Files the group under its id.
    void _registerGroup(const GroupPtr& group);
    // didUpdateGroupList:error: with the registry and no error.
    void _didUpdateGroupList();
    void _resetLoginGroups(const std::vector<GroupPtr>& groups);
    void _removeLoginGroupById(const std::string& groupId, bool append2Chat);
    GroupPtr _checkBeforeExitOrDestroyGroup(const std::string& groupId, bool isDestroy, ErrorPtr* error);
    // A group not in the registry that the server lists the user in: registered and stored.
    GroupPtr _fetchJoinedGroupById(const std::string& groupId);
    // A group's internals left its room (on the group queue; moved onto chat_queue).
    void groupDidLeaveWithReason(const GroupPtr& group, std::int64_t reason);
    // Cancels every running group wait and unlinks the registry's groups (sign-off).
    void _clearGroupsForLogoff();
    // Rooms for new groups, the receive path's group fetch, the owner look-up of removal notices.
    void _setUpGroups();

    // XMPP group events (on chat_queue).
    void xmppDidReceiveGroupInvitationFrom(XMPPManager& xmpp, const std::string& roomJid,
                                           const std::optional<std::string>& inviter,
                                           const std::optional<std::string>& message,
                                           const std::shared_ptr<KQError>& error) override;
    void xmppDidReceiveGroupRejectFrom(XMPPManager& xmpp, const std::string& roomJid,
                                       const std::optional<std::string>& invitee,
                                       const std::optional<std::string>& reason,
                                       const std::shared_ptr<KQError>& error) override;
    void xmppDidReceiveApplyJoinGroup(XMPPManager& xmpp, const std::string& roomJid, const std::string& fromJID,
                                      const std::string& groupname, const std::string& reason,
                                      const std::shared_ptr<KQError>& error) override;
    void xmppDidReceiveRejectApplyJoinGroupFrom(XMPPManager& xmpp, const std::string& fromJid,
                                                const std::string& groupname, const std::string& reason,
                                                const std::shared_ptr<KQError>& error) override;
    void xmppDidReceiveAcceptApplyJoinGroup(XMPPManager& xmpp, const std::string& roomJid, const std::string& fromJID,
                                            const std::string& groupname,
                                            const std::shared_ptr<KQError>& error) override;
    void xmppDidReceiveBeKickFromGroup(XMPPManager& xmpp, const std::string& roomJid, const std::string& fromJID,
                                       const std::optional<std::string>& groupname,
                                       const std::shared_ptr<KQError>& error) override;
    void xmppDidReceiveDestroyedFromGroup(XMPPManager& xmpp, const std::string& roomJid, const std::string& fromJID,
                                          const std::optional<std::string>& groupname,
                                          const std::shared_ptr<KQError>& error) override;

    // ---- buddies (KQChatManager+Buddy.cpp) ------------------------------------------------
    // The list holds one buddy per roster entry in every follow state, mirrored in the Buddy
    // table; what the app is given holds only valid buddies (follow state 2 or 3). The list
    // changes on chat_queue (and at sign-in) under buddyListLock_; readers get copies.
    // Request, remove, accept and reject return once the stanzas are on their way: 1002 when
    // not signed in, 1003 when not connected.
    using BuddyList = std::vector<std::shared_ptr<KQBuddy>>;
    using BuddyListCompletion = std::function<void(const std::optional<BuddyList>&, ErrorPtr)>;
    static constexpr const char* kFetchBuddyListKey = "fetch_buddyList_action";
    // Seconds the roster fetch waits (scaled by KQLoginWaits::factor()).
    static constexpr double kFetchBuddyListTimeout = 40;
    // Blocks up to the wait; with a roster request outstanding, the current valid buddies.
    std::optional<BuddyList> fetchBuddyListWithError(ErrorPtr* error);
    void asyncFetchBuddyList();
    void asyncFetchBuddyListWithCompletion(BuddyListCompletion completion, Queue queue);
    bool addBuddy(const std::string& username, const std::string& message, ErrorPtr* error);
    bool addBuddy(const std::string& username, const std::string& message, const std::vector<std::string>& groups,
                  ErrorPtr* error);
    // The nickname is ignored.
    bool addBuddyWithNickname(const std::string& username, const std::string& nickname, const std::string& message,
                              ErrorPtr* error);
    bool addBuddyWithNickname(const std::string& username, const std::string& nickname, const std::string& message,
                              const std::vector<std::string>& groups, ErrorPtr* error);
    bool removeBuddy(const std::string& username, bool removeFromRemote, ErrorPtr* error);
    bool acceptBuddyRequest(const std::string& username, ErrorPtr* error);
    // The reason is not sent.
    bool rejectBuddyRequest(const std::string& username, const std::string& reason, ErrorPtr* error);
    // The valid buddies.
    BuddyList buddyList() const;
    // Every listed buddy, all follow states.
    BuddyList allBuddies() const;
    std::optional<platform::Value> buddyGroupList() const { return std::nullopt; }

    std::string jid2Username(const std::string& jid) const;
    std::string username2Jid(const std::string& username) const;
    std::shared_ptr<KQBuddy> buddyWithXMPPBuddy(const XMPPBuddyDataPtr& record) const;
    BuddyList embuddyListWithXMPPBuddyList(const std::vector<XMPPBuddyDataPtr>& records) const;
    XMPPBuddyDataPtr xmppBuddyDataFromBuddy(const std::shared_ptr<KQBuddy>& buddy) const;
    std::vector<XMPPBuddyDataPtr> xmppBuddyDataListFromBuddyList(const BuddyList& buddies) const;
    static BuddyList validBuddiesFromBuddyList(const BuddyList& buddies);

    // Session events (on chat_queue).
    void xmppDidReceiveBuddyRequest(XMPPManager& xmpp, const std::string& from,
                                    const std::optional<std::string>& message) override;
    void xmppDidAcceptedByBuddy(XMPPManager& xmpp, const std::string& bareJid) override;
    void xmppDidAcceptBuddySucceed(XMPPManager& xmpp, const std::string& bareJid) override;
    void xmppDidRejectedByBuddy(XMPPManager& xmpp, const std::string& bareJid) override;
    void xmppDidRemovedByBuddy(XMPPManager& xmpp, const std::string& bareJid) override;
    void xmppDidUpdateBuddy(XMPPManager& xmpp, const XMPPBuddyDataPtr& record) override;
    void xmppDidFetchedBuddyList(XMPPManager& xmpp, const std::vector<XMPPBuddyDataPtr>& records) override;
    void xmppBuddyListIsUpToData(XMPPManager& xmpp) override;
    void xmppDidUpdateBuddyList(XMPPManager& xmpp, const std::vector<XMPPBuddyDataPtr>& records,
                                const std::vector<XMPPBuddyDataPtr>& changed, bool isAdd) override;

    // ---- group queries (KQChatManager+GroupQueries.cpp) ----------------------------------
    // Lists come from the REST server (GET, "Authorization" with the REST token, 40 s, one
    // retry); single-group work is the group internals'. Synchronous forms block their caller.
    using Groups = std::vector<std::shared_ptr<KQGroup>>;
    using GroupsCompletion = std::function<void(const std::optional<Groups>&, ErrorPtr)>;
    using StringsCompletion = std::function<void(const std::optional<Strings>&, ErrorPtr)>;
    using CursorCompletion = std::function<void(std::shared_ptr<KQCursorResult>, ErrorPtr)>;
    using ChatroomCompletion = std::function<void(std::shared_ptr<KQChatroom>, ErrorPtr)>;
    static constexpr std::int64_t kPublicGroupsPageSize = 500;
    // The walk over all public groups stops after this many pages, or on a cursor it has seen
    // or that is no whole number, and keeps what it collected.
    static constexpr int kPublicGroupsMaxPages = 200;
    static constexpr double kGroupRestTimeout = 40;

    // The group internals' work on one group (room and REST) that these use, each nullptr on
    // success or the error.
    struct GroupInternalWork {
        std::function<ErrorPtr(const std::shared_ptr<KQGroup>&, const std::optional<std::string>& nick)> joinWithNick;
        std::function<ErrorPtr(const std::shared_ptr<KQGroup>&)> leaveGroup;
        std::function<ErrorPtr(const std::shared_ptr<KQGroup>&, bool withOccupants)> fetchGroupInfoWithOccupants;
        std::function<ErrorPtr(const std::shared_ptr<KQGroup>&)> fetchGroupInfo;
        std::function<ErrorPtr(const std::shared_ptr<KQGroup>&)> fetchOccupantsList;
        std::function<ErrorPtr(const std::shared_ptr<KQGroup>&)> fetchGroupBans;
        std::function<ErrorPtr(const std::shared_ptr<KQGroup>&)> fetchGroupOwner;
        std::function<ErrorPtr(const std::shared_ptr<KQGroup>&, const std::string& subject, const std::string& message)>
            applyJoinGroupWithGroupSubject;
        // Makes the chat manager the internals' delegate (true) or clears it (false).
        std::function<void(const std::shared_ptr<KQGroup>&, bool chatManager)> setDelegate;
    };

    std::shared_ptr<KQGroup> fetchGroupInfo(const std::string& groupId, ErrorPtr* error);
    std::shared_ptr<KQGroup> fetchGroupInfo(const std::string& groupId, bool includesOccupantList, ErrorPtr* error);
    std::optional<Strings> fetchOccupantList(const std::string& groupId, ErrorPtr* error);
    std::optional<Strings> fetchGroupBansList(const std::string& groupId, ErrorPtr* error);
    // The registry after the fetch: kept groups keep their object and style, new ones enter
    // the registry and the database without a style, the others leave both.
    std::optional<Groups> fetchMyGroupsListWithError(ErrorPtr* error);
    std::optional<Groups> fetchAllPublicGroupsWithError(ErrorPtr* error);
    std::shared_ptr<KQCursorResult> fetchPublicGroupsFromServerWithCursor(const std::optional<std::string>& cursor,
                                                                         std::int64_t pageSize, ErrorPtr* error);
    std::shared_ptr<KQGroup> joinPublicGroup(const std::string& groupId, ErrorPtr* error);
    std::shared_ptr<KQGroup> joinAnonymousPublicGroup(const std::string& groupId, const std::string& nickname,
                                                      ErrorPtr* error);
    std::shared_ptr<KQGroup> _joinPublicGroup(const std::string& groupId, const std::string& nickname, ErrorPtr* error);
    std::shared_ptr<KQGroup> applyJoinPublicGroup(const std::string& groupId, const std::string& groupname,
                                                  const std::string& message, ErrorPtr* error);
    // 404 for a private group.
    std::shared_ptr<KQGroup> searchPublicGroupWithGroupId(const std::string& groupId, ErrorPtr* error);

    void asyncFetchGroupInfo(const std::string& groupId);
    void asyncFetchGroupInfo(const std::string& groupId, GroupCompletion completion, Queue queue);
    void asyncFetchGroupInfo(const std::string& groupId, bool includesOccupantList);
    void asyncFetchGroupInfo(const std::string& groupId, bool includesOccupantList, GroupCompletion completion,
                             Queue queue);
    void asyncFetchOccupantList(const std::string& groupId);
    void asyncFetchOccupantList(const std::string& groupId, StringsCompletion completion, Queue queue);
    void asyncFetchGroupBansList(const std::string& groupId);
    void asyncFetchGroupBansList(const std::string& groupId, StringsCompletion completion, Queue queue);
    void asyncFetchMyGroupsList();
    void asyncFetchMyGroupsListWithCompletion(GroupsCompletion completion, Queue queue);
    void asyncFetchAllPublicGroups();
    void asyncFetchAllPublicGroupsWithCompletion(GroupsCompletion completion, Queue queue);
    // The completion runs on the main queue.
    void asyncFetchPublicGroupsFromServerWithCursor(const std::optional<std::string>& cursor, std::int64_t pageSize,
                                                    CursorCompletion completion);
    void asyncJoinPublicGroup(const std::string& groupId);
    void asyncJoinPublicGroup(const std::string& groupId, GroupCompletion completion, Queue queue);
    void asyncJoinAnonymousPublicGroup(const std::string& groupId, const std::string& nickname);
    void asyncJoinAnonymousPublicGroup(const std::string& groupId, const std::string& nickname,
                                       GroupCompletion completion, Queue queue);
    void asyncApplyJoinPublicGroup(const std::string& groupId, const std::string& groupname,
                                   const std::string& message);
    void asyncApplyJoinPublicGroup(const std::string& groupId, const std::string& groupname,
                                   const std::string& message, GroupCompletion completion, Queue queue);
    void asyncSearchPublicGroupWithGroupId(const std::string& groupId, GroupCompletion completion, Queue queue);

    // ---- chatrooms (KQChatManager+Chatroom.cpp) --------------------------------------------
    // Joined chatrooms and pending leaves live in KQChatroomTable; its lock is never held
    // across room or database work. Asynchronous forms complete on the main queue.
    std::shared_ptr<KQCursorResult> fetchChatroomsFromServerWithCursor(const std::optional<std::string>& cursor,
                                                                      std::int64_t pageSize, ErrorPtr* error);
    void asyncFetchChatroomsFromServerWithCursor(const std::optional<std::string>& cursor, std::int64_t pageSize,
                                                 CursorCompletion completion);
    std::shared_ptr<KQChatroom> fetchChatroomInfo(const std::string& chatroomId, ErrorPtr* error);
    void asyncFetchChatroomInfo(const std::string& chatroomId, ChatroomCompletion completion);
    std::shared_ptr<KQCursorResult> fetchOccupantsForChatroom(const std::string& chatroomId,
                                                              const std::optional<std::string>& cursor,
                                                              std::int64_t pageSize, ErrorPtr* error);
    void asyncFetchOccupantsForChatroom(const std::string& chatroomId, const std::optional<std::string>& cursor,
                                        std::int64_t pageSize, CursorCompletion completion);
    std::shared_ptr<KQChatroom> joinChatroom(const std::string& chatroomId, ErrorPtr* error);
    void asyncJoinChatroom(const std::string& chatroomId, ChatroomCompletion completion);
    std::shared_ptr<KQChatroom> leaveChatroom(const std::string& chatroomId, ErrorPtr* error);
    void asyncLeaveChatroom(const std::string& chatroomId, ChatroomCompletion completion);
    // The stored chatrooms of the account are left (connected only); none stays joined.
    void leaveAllJoinedChatrooms();
    // Leaves asked for while the session was down, after a reconnection.
    void leavePendingChatrooms();
    // Events of a chatroom's internals (for chatrooms only) and the chatroom invitation.
    void groupOccupantDidJoin(const std::shared_ptr<KQGroup>& group, const std::string& nickname);
    void groupOccupantDidLeave(const std::shared_ptr<KQGroup>& group, const std::string& nickname);
    void beKickedOutFromGroup(const std::shared_ptr<KQGroup>& group);
    void groupDidDestroy(const std::shared_ptr<KQGroup>& group);
    void xmppDidReceiveChatroomInvitationFrom(XMPPManager& xmpp, const std::string& roomJid,
                                              const std::optional<std::string>& inviter,
                                              const std::optional<std::string>& message,
                                              const std::shared_ptr<KQError>& error) override;

    // ---- conversations (KQChatManager+Conversation.cpp) ---------------------------------
    // The table maps the lower-cased chatter to its conversation. "Signed in" means the
    // configuration manager has a login account; the database calls pass it lower-cased.
    // append2Chat: whether a change also reaches the table and the delegates
    // (didUpdateConversationList, didUnreadMessagesCountChanged). Every operation runs on the
    // caller's thread; the table (KQConversationTable) takes its own lock only inside itself.
    using ConversationList = std::vector<std::shared_ptr<KQConversation>>;
    using MessageList = std::vector<std::shared_ptr<KQMessage>>;

    // Find or create with append2Chat on.
    std::shared_ptr<KQConversation> conversationForChatter(const std::string& chatter, KQConversationType type);
    std::shared_ptr<KQConversation> conversationForChatter(const std::string& chatter, bool isGroup);
    // The table's entry for the chatter as given (no lower-casing, no database).
    std::shared_ptr<KQConversation> conversationForChatter(const std::string& chatter) const;
    // nullptr for an empty chatter or nobody signed in. Table entry, else the database's
    // (into the table with append2Chat, unannounced), else a new one written to the database
    // and read back (announced with append2Chat).
    std::shared_ptr<KQConversation> _conversationForChatter(const std::string& chatter, KQConversationType type,
                                                            bool append2Chat);
    static KQConversationType conversationTypeFromMessageType(KQMessageType type);
    // All values of the table (no order).
    ConversationList conversations() const;

    // The database's conversations refill the table (nullopt, table untouched, when the
    // database gives none); announced with append2Chat.
    std::optional<ConversationList> loadAllConversationsFromDatabaseWithAppend2Chat(bool append2Chat);
    std::optional<ConversationList> loadAllConversationsFromDatabase();
    std::optional<ConversationList> loadAllConversations();
    std::int64_t saveAllConversations() { return 0; }

    bool insertConversationToDB(const std::shared_ptr<KQConversation>& conversation, bool append2Chat);
    // The number put in the table.
    std::uint64_t insertConversationsToDB(const ConversationList& conversations, bool append2Chat);

    bool removeConversationByChatter(const std::string& chatter, bool deleteMessages, bool append2Chat);
    bool removeConversationByChatter(const std::string& chatter, bool deleteMessages);
    // The number of chatters listed; an empty name is skipped.
    std::uint64_t removeConversationsByChatters(const std::vector<std::string>& chatters, bool deleteMessages,
                                                bool append2Chat);
    std::uint64_t removeConversationsByChatters(const std::vector<std::string>& chatters, bool deleteMessages);
    // Empties the table before asking the database.
    bool removeAllConversationsWithDeleteMessages(bool deleteMessages, bool append2Chat);
    bool removeAllConversationsWithDeleteMessages(bool deleteMessages);

    // Unread totals, always from the database.
    std::uint64_t loadTotalUnreadMessagesCountFromDatabase();
    std::uint64_t totalUnreadMessagesCount();
    std::uint64_t unreadMessagesCountForConversation(const std::string& chatter);
    std::uint64_t unreadConversationsCount() { return 0; }

    // Search results come back as the pool's live objects.
    MessageList searchMessagesWithCriteria(const std::string& criteria);
    MessageList searchMessagesWithCriteria(const std::string& criteria, const std::string& chatter);

    // Imports of messages made elsewhere (the caller sets type, read flag and state).
    bool insertMessageToDB(const std::shared_ptr<KQMessage>& message);
    bool insertMessageToDB(const std::shared_ptr<KQMessage>& message, bool append2Chat);
    // The number of messages written; no conversation in memory changes, no event.
    std::int64_t insertMessagesToDB(const MessageList& messages);
    bool insertMessagesToDB(const MessageList& messages, const std::string& chatter, bool append2Chat);
    bool saveMessage(const std::shared_ptr<KQMessage>& message) { return insertMessageToDB(message); }
    bool importMessage(const std::shared_ptr<KQMessage>& message, bool append2Chat) {
        return insertMessageToDB(message, append2Chat);
    }
    std::int64_t saveMessages(const MessageList& messages) { return insertMessagesToDB(messages); }

    bool removeAllMessagesByChatter(const std::string& chatter);
    bool removeAllMessagesByChatter(const std::string& chatter, bool append2Chat);
    // Replaces the stored row and the pool entry; the conversation learns the message.
    bool updateMessageToDB(const std::shared_ptr<KQMessage>& message);

    // Pooled messages still being delivered (or downloading) are stored as failed; the pool
    // is emptied.
    void changeAllDeliveringMessageToFailed();

    // ---- attachment files of sent messages (KQChatManager+MessageDirectory.cpp) ---------
    // Moves the files of the message's image, video, voice and file bodies into the messages
    // folder of its receiver (`to`): an image its picture, then its thumbnail; the others
    // their one content file. A file already under that folder, or missing, stays where it
    // is; a file of the same name there is kept and the moved one gets a free name. Runs on
    // the caller's thread. Returns the message.
    std::shared_ptr<KQMessage> _adjustMessageDirectoryForSendMessage(const std::shared_ptr<KQMessage>& message);
    // One body; other body types are returned untouched.
    std::shared_ptr<IKQMessageBody> _adjustMessageBodyDirectory(const std::shared_ptr<IKQMessageBody>& body,
                                                                const std::string& chatter);
    std::shared_ptr<KQChatImage> _adjustChatImage(const std::shared_ptr<KQChatImage>& image, const std::string& chatter);
    std::shared_ptr<KQChatVideo> _adjustChatVideo(const std::shared_ptr<KQChatVideo>& video, const std::string& chatter);
    std::shared_ptr<KQChatVoice> _adjustChatVoice(const std::shared_ptr<KQChatVoice>& voice, const std::string& chatter);
    std::shared_ptr<KQChatFile> _adjustChatFile(const std::shared_ptr<KQChatFile>& file, const std::string& chatter);

    // ---- sending (KQChatManager+Send.cpp) -----------------------------------------------
    // Every form returns the message it was given. Preparation runs on the caller's thread;
    // the send task waits up to 60 s twice in the send buffer and 120 s twice for the answer:
    // the synchronous forms block the caller's thread meanwhile, the others wait on
    // continuations on sendMessageQueue and hold no thread.
    using Progress = std::shared_ptr<IKQChatProgressDelegate>;
    using MessageCallback = std::function<void(const std::shared_ptr<KQMessage>&, ErrorPtr)>;
    std::shared_ptr<KQMessage> sendMessage(const std::shared_ptr<KQMessage>& message, const Progress& progress,
                                           ErrorPtr* error);
    std::shared_ptr<KQMessage> asyncSendMessage(const std::shared_ptr<KQMessage>& message, const Progress& progress);
    std::shared_ptr<KQMessage> asyncSendMessage(const std::shared_ptr<KQMessage>& message, const Progress& progress,
                                                MessageCallback prepare, Queue prepareQueue,
                                                MessageCallback completion, Queue completionQueue);
    std::shared_ptr<KQMessage> resendMessage(const std::shared_ptr<KQMessage>& message, const Progress& progress,
                                             ErrorPtr* error);
    std::shared_ptr<KQMessage> asyncResendMessage(const std::shared_ptr<KQMessage>& message,
                                                  const Progress& progress);
    std::shared_ptr<KQMessage> asyncResendMessage(const std::shared_ptr<KQMessage>& message, const Progress& progress,
                                                  MessageCallback prepare, Queue prepareQueue,
                                                  MessageCallback completion, Queue completionQueue);
    // Not implemented: nullptr; 1041 in the error, or to the completion at once on the caller's
    // thread (never to the prepare callback); the delegate forms report nothing.
    std::shared_ptr<KQMessage> forwardMessage(const std::shared_ptr<KQMessage>& message,
                                              const std::optional<platform::Value>& ext, const std::string& to,
                                              bool isGroup, const Progress& progress, ErrorPtr* error);
    std::shared_ptr<KQMessage> forwardMessage(const std::shared_ptr<KQMessage>& message,
                                              const std::optional<platform::Value>& ext, const std::string& to,
                                              KQMessageType messageType, const Progress& progress, ErrorPtr* error);
    std::shared_ptr<KQMessage> asyncForwardMessage(const std::shared_ptr<KQMessage>& message,
                                                   const std::optional<platform::Value>& ext, const std::string& to,
                                                   bool isGroup, const Progress& progress);
    std::shared_ptr<KQMessage> asyncForwardMessage(const std::shared_ptr<KQMessage>& message,
                                                   const std::optional<platform::Value>& ext, const std::string& to,
                                                   KQMessageType messageType, const Progress& progress);
    std::shared_ptr<KQMessage> asyncForwardMessage(const std::shared_ptr<KQMessage>& message,
                                                   const std::optional<platform::Value>& ext, const std::string& to,
                                                   bool isGroup, const Progress& progress, MessageCallback prepare,
                                                   Queue prepareQueue, MessageCallback completion,
                                                   Queue completionQueue);
    std::shared_ptr<KQMessage> asyncForwardMessage(const std::shared_ptr<KQMessage>& message,
                                                   const std::optional<platform::Value>& ext, const std::string& to,
                                                   KQMessageType messageType, const Progress& progress,
                                                   MessageCallback prepare, Queue prepareQueue,
                                                   MessageCallback completion, Queue completionQueue);

    // With `rowStored` the new row's write does not wait: `rowStored` is called once the row is
    // committed (on the database's queue), or at once when no row is written; never when the
    // preparation fails with an error.
    std::shared_ptr<KQMessage> _formattedMessageBeforeSend(const std::shared_ptr<KQMessage>& message, ErrorPtr* error,
                                                           std::function<void()> rowStored = nullptr);
    std::shared_ptr<KQMessage> _formattedMessageBeforeResend(const std::shared_ptr<KQMessage>& message,
                                                             ErrorPtr* error);
    // The three forms over the send (resend = false) or resend preparation.
    std::shared_ptr<KQMessage> _sendForm(const std::shared_ptr<KQMessage>& message, const Progress& progress,
                                         ErrorPtr* error, bool resend);
    std::shared_ptr<KQMessage> _asyncSendForm(const std::shared_ptr<KQMessage>& message, const Progress& progress,
                                              bool resend);
    std::shared_ptr<KQMessage> _asyncSendForm(const std::shared_ptr<KQMessage>& message, const Progress& progress,
                                              MessageCallback prepare, Queue prepareQueue, MessageCallback completion,
                                              Queue completionQueue, bool resend);
    // The send task on the calling thread, which its waits block; true when the final state
    // was written to the database.
    bool _sendMessage(const std::shared_ptr<KQMessage>& message, const Progress& progress, ErrorPtr* error);
    // The same task on sendMessageQueue, where each wait is a continuation instead of a blocked
    // thread; `completion` gets the task's error there. It takes its place in the outbox now;
    // with a gate it starts once the gate has been passed as well (the message's row committed).
    struct SendTask;
    struct SendGate;
    void _startSendTask(const std::shared_ptr<KQMessage>& message, const Progress& progress,
                        std::function<void(ErrorPtr)> completion, const std::shared_ptr<SendGate>& gate = nullptr);
    // The preparation of the asynchronous forms: a send's row is written without waiting, and
    // its task starts through the returned gate once the row is committed (a resend has none).
    std::shared_ptr<SendGate> _prepareAsyncSend(const std::shared_ptr<KQMessage>& message, bool resend,
                                                ErrorPtr* prepared);
    // The chat record of a prepared message (rawMessage empty when the JSON could not be made).
    std::shared_ptr<XMPPChatdata> _chatdataForMessage(const std::shared_ptr<KQMessage>& message);
    // "<group id>__<nick>" split at every "__": the group id, and the other pieces joined.
    static std::pair<std::string, std::string> _splitAnonymousChatter(const std::string& chatter);
    // The signed-in user's nickname in the group ("" without one).
    std::string _nicknameInGroup(const std::string& groupId) const;
    // Uploads the attachments of a message being sent; nullptr when there is nothing to upload.
    ErrorPtr _uploadMessage(const std::shared_ptr<KQMessage>& message, const Progress& progress);

    // ---- chat backup and restore (KQChatManager+Backup.cpp) ----------------------------
    // One job at a time (a backup or a restore), held in backupOptions_ under backupLock_. A
    // job runs as one block on the global queue and reports there: the status callback gets
    // the reported status and an error or nullptr; the progress receiver gets 0.0 first, the
    // bytes of completed parts over the archive size, and 1.0 last. Backup reports: 1
    // preparing, 2 compressing, 3 uploading, 4 saving the record, 5 cancelled, 6 failed, 7
    // finished. Restore reports: 1 downloading, 2 unpacking, 3 importing, 4 cancelled, 5
    // failed, 6 finished.
    using BackupProgress = std::function<void(float)>;
    using BackupStatusCompletion = std::function<void(std::int64_t status, ErrorPtr error)>;
    void asyncBackupMessagesWithProgress(BackupProgress progress, BackupStatusCompletion completion);
    // A running backup (not yet at its record) stops before its next part and reports 5.
    void cancelBackupMessages();
    void asyncRestoreBackupsWithProgress(BackupProgress progress, BackupStatusCompletion completion);
    // A restore still downloading stops before its next part and reports 4.
    void cancelRestoreBackups();
    // The running job's state (nullptr when none).
    std::shared_ptr<KQBackupOptions> backupOptions();

    ErrorPtr _checkBeforeMessagesOption();
    // The start check and the claim of backupOptions_ in one step.
    ErrorPtr _claimBackupJob(const std::shared_ptr<KQBackupOptions>& job);
    // The jobs' blocks.
    void _backupJob(const BackupProgress& progress, const BackupStatusCompletion& completion);
    void _restoreJob(const BackupProgress& progress, const BackupStatusCompletion& completion);
    // Removes the job's working folder, then frees the job slot.
    void _endBackupJob(const std::string& root);
    // Cancels the running job of that kind while its status is at most `lastStatus`.
    void _cancelBackupJob(std::int32_t type, std::int64_t lastStatus, std::int64_t cancelled,
                          const char* folderSuffix);
    // Sign-off: the running backup or restore, at whatever step, is cancelled.
    void _cancelBackupJobsForSignOff();
    // Whether the running job is still its account's: not cancelled, and that account signed
    // in with its database open.
    bool _backupJobStillOwned(const std::shared_ptr<KQBackupOptions>& job);
    static std::vector<std::string> _allFilesAtPath(const std::string& path);
    // The archive of the database (a snapshot file) and the chat files, cut into parts.
    std::optional<std::vector<std::string>> _compressionFilesWithDBPath(const std::string& dbPath,
                                                                        const std::string& filesPath,
                                                                        const std::string& rootPath,
                                                                        std::uint64_t* totalSize);
    // The parts' full addresses; nullopt unless every part went up (those that did are then
    // deleted on the server).
    std::optional<std::vector<std::string>> _uploadBackupsWithPaths(const std::vector<std::string>& paths,
                                                                    float totalSize, const BackupProgress& progress,
                                                                    ErrorPtr* error);
    void _asyncDeleteBackupsWithPaths(const std::vector<std::string>& paths);
    std::optional<std::vector<std::string>> _downloadBackupsWithPaths(const std::vector<std::string>& paths,
                                                                      const std::string& rootPath, float totalSize,
                                                                      const BackupProgress& progress,
                                                                      ErrorPtr* error);
    // The folder the archive was unpacked into; nullopt when it could not be unpacked whole.
    std::optional<std::string> _decompressionBackupsWithPaths(const std::vector<std::string>& paths,
                                                              const std::string& rootPath);
    // Copies the unpacked chat files in and merges the backup database; nullptr when the merge
    // is complete, else the error (with the counts of what was restored, when the file read as
    // a database).
    ErrorPtr _importBackupsWithRootPath(const std::string& rootPath);

    // ---- attachment upload (KQChatManager+Upload.cpp) ------------------------------------
    // Run on the send task's thread, one file at a time. With encryption every file goes up as
    // an enciphered copy of its own in the app's temporary folder, removed after its upload
    // whatever the outcome. A file missing at send time fails the send with 1010 (enciphered
    // or not).
    // "uploadAppendixPath" / "uploadThumbnailPath": the files to send. An entry holding ""
    // stands for a file that could not be prepared (missing, or not enciphered).
    platform::Value _filePathForUploadWithMessageBody(const std::shared_ptr<IKQMessageBody>& body,
                                                      const std::shared_ptr<KQMessage>& message);
    ErrorPtr _uploadThumbnailWithMessageBody(const std::shared_ptr<IKQMessageBody>& body,
                                             const std::shared_ptr<KQMessage>& message, const std::string& localPath,
                                             const std::string& token, const std::string& uploadApi);
    ErrorPtr _uploadAppendixWithMessageBody(const std::shared_ptr<IKQMessageBody>& body,
                                            const std::shared_ptr<KQMessage>& message, const std::string& localPath,
                                            const std::string& token, const std::string& uploadApi,
                                            const Progress& progress);
    // The enciphered copy (a new file name per call), or "" when there is no file at the path
    // or the cryptor gives nothing.
    std::string encryptedFile(const std::string& path, const std::shared_ptr<KQMessage>& message);

    // ---- attachment download (KQChatManager+Download.cpp) --------------------------------
    // On demand: the synchronous forms block the caller; the asynchronous ones run on the
    // global queue and report to the delegates or the completion (main queue when none).
    std::shared_ptr<KQMessage> fetchMessage(const std::shared_ptr<KQMessage>& message, const Progress& progress,
                                            ErrorPtr* error);
    void asyncFetchMessage(const std::shared_ptr<KQMessage>& message, const Progress& progress);
    void asyncFetchMessage(const std::shared_ptr<KQMessage>& message, const Progress& progress,
                           MessageCallback completion, Queue queue);
    std::shared_ptr<KQMessage> fetchMessageThumbnail(const std::shared_ptr<KQMessage>& message,
                                                     const Progress& progress, ErrorPtr* error);
    void asyncFetchMessageThumbnail(const std::shared_ptr<KQMessage>& message, const Progress& progress);
    void asyncFetchMessageThumbnail(const std::shared_ptr<KQMessage>& message, const Progress& progress,
                                    MessageCallback completion, Queue queue);
    std::shared_ptr<KQMessage> fetchMessage(const std::shared_ptr<KQMessage>& message, bool fullDownload,
                                            const Progress& progress, ErrorPtr* error);
    // A file body's remote path escaped exactly once; nullopt for other bodies.
    static std::optional<std::string> remoteUrlForMessageBody(const std::shared_ptr<IKQMessageBody>& body);
    // The address a remote path is fetched from: the configured REST host's base address and
    // the path of the remote URL (its own scheme and host are never used). nullopt, with
    // 1013, for a URL without a scheme or path, or when no REST host is known.
    std::optional<std::string> _downloadAddressForRemotePath(const std::string& remotePath, ErrorPtr* error);
    // Automatic download: at most kMaxAutomaticDownloads messages at once, the rest wait in
    // arrival order (KQDownloadQueue, under its own lock).
    static constexpr std::size_t kMaxAutomaticDownloads = 11;
    void asyncFetchAttachmentForMessage(const std::shared_ptr<KQMessage>& message);
    std::size_t downloadingMessageCount() const;
    ErrorPtr _downloadMessage(const std::shared_ptr<KQMessage>& message, const std::string& token, bool fullDownload,
                              const Progress& progress);
    std::vector<platform::Value> _downloadPathsForMessageBody(const std::shared_ptr<IKQMessageBody>& body,
                                                              bool isEncryptedOnServer, bool fullDownload);
    std::vector<platform::Value> _downloadPathsForMessageBody(const std::shared_ptr<IKQMessageBody>& body,
                                                              bool isEncryptedOnServer);
    // The automatic transfer fetches only files not present yet (one fetched on demand stays as
    // it is) and deciphers only those it fetched, before it records success.
    ErrorPtr _downloadAttachmentsForMessage(const std::shared_ptr<KQMessage>& message, bool performFullDownload);
    // One transfer per local file at a time: a fetch of a file being fetched (on demand or
    // automatically) waits for that transfer and shares its outcome; an enciphered file is
    // fetched beside its path and deciphered into place, so the path only ever holds the
    // whole, plain file.
    ErrorPtr _downloadMessageBody(const std::shared_ptr<IKQMessageBody>& body, bool isEncryptedOnServer,
                                  const std::string& token, const std::shared_ptr<KQMessage>& message);
    // Deciphers the file in place; a missing file stays missing, a cipher failure removes it.
    std::string _decryptFile(const std::string& path, const std::shared_ptr<KQMessage>& message);
    void _downloadNextMessageAttachment();
    void _removeMessageFromDownloadingQueue(const std::shared_ptr<KQMessage>& message);
    void saveMessageDownloadStatus(const std::shared_ptr<KQMessage>& message, bool fullDownload,
                                   KQAttachmentDownloadStatus status);

    // Wakes every send task waiting for its first answer (on chat_queue).
    void resendMessagesIfNecessary();
    // Session events of the send path (on chat_queue).
    void xmppDidDisconnect() override;
    void xmppDidFailToSendMessage(XMPPManager& xmpp, const std::string& chatId) override;
    // The send status of a message id's task (0 when there is none).
    std::int64_t sendStatusForMessageId(const std::string& messageId);

    // Sends an ended process left: rows of the account stored pending or delivering that no
    // send of this process holds. At sign-in, with the database open and before the session:
    // the service's answers for them (repeated to a new session) are expected.
    void _collectLeftoverSends(const std::string& username) EXCLUDES(leftoverSendsLock_);
    // Signed in: the repeated answers come right after the session's start; a moment later
    // the leftover rows still waiting are failed (_failUnansweredLeftoverSends).
    void _awaitLeftoverAnswers() EXCLUDES(leftoverSendsLock_);
    // Once signed in, after the moment the repeated answers take: the leftover rows no answer
    // completed are marked failed, for the member to resend (a later answer still completes one).
    void _failUnansweredLeftoverSends() EXCLUDES(leftoverSendsLock_);
    // An answer no send task waits for: the row of ours under chatId, not delivered yet,
    // takes the server id as delivered, and the delegates hear of it as of a send's end. False
    // when there is no such row.
    bool _settleSentRowWithAnswer(const std::string& chatId, const std::string& serverId)
        EXCLUDES(leftoverSendsLock_);
    // A row settled with no send task of its own (delivered, or failed with `error`) reported
    // to the delegates as a send's end is (didSendMessage).
    void _reportSettledSend(const std::shared_ptr<KQMessage>& message, const std::shared_ptr<KQError>& error);
    platform::Mutex leftoverSendsLock_;
    std::set<std::string> leftoverSends_ GUARDED_BY(leftoverSendsLock_);

    // ---- acknowledgements and answers (KQChatManager+Receipts.cpp) ------------------------
    // Read acknowledgement, at most once per message; stored as a receipt while not connected.
    void sendReadAckForMessage(const std::shared_ptr<KQMessage>& message);
    void sendHasReadResponseForMessage(const std::shared_ptr<KQMessage>& message) { sendReadAckForMessage(message); }
    // Delivered acknowledgement; stored as a delivered receipt while not connected.
    void sendHasDeliveredResponseForMessage(const std::shared_ptr<KQMessage>& message);
    void sendReadAck(const std::shared_ptr<KQReceipt>& receipt);
    void sendDeliveredAck(const std::shared_ptr<KQReceipt>& receipt);
    bool saveReceipt(const std::shared_ptr<KQReceipt>& receipt);
    void saveReceipts(const std::vector<std::shared_ptr<KQReceipt>>& receipts);
    bool removeReceipt(const std::shared_ptr<KQReceipt>& receipt);
    void removeReceipts(const std::vector<std::shared_ptr<KQReceipt>>& receipts);
    bool removeAllReceiptsForType(std::int64_t type);
    std::shared_ptr<KQReceipt> loadReceipt(const std::string& receiptId, std::int64_t type);
    std::vector<std::shared_ptr<KQReceipt>> loadReceipts(const std::vector<std::string>& receiptIds, std::int64_t type);
    std::vector<std::shared_ptr<KQReceipt>> loadAllReceiptsForType(std::int64_t type);

    // Session events (on chat_queue).
    void xmppDidMessageSendSuccess(XMPPManager& xmpp, const XMPPReceiptRespPtr& resp) override;
    void xmppDidMessageSendFailure(XMPPManager& xmpp, const XMPPMessagePtr& message) override;
    void xmppDidReceiveHasReadResponse(XMPPManager& xmpp, const XMPPReceiptRespPtr& resp) override;
    void xmppDidReceiveHasDeliveredResponse(XMPPManager& xmpp, const XMPPReceiptRespPtr& resp) override;
    void xmppWillReconnect() override;
    void xmppDidReconnect() override;
    // An ack the stream wrote (a replayed receipt is then deleted) or dropped as it closed (a
    // fresh one is then stored).
    void xmppDidWriteAck(XMPPManager& xmpp, const std::string& chatId, bool delivered) override;
    void xmppDidFailToSendAck(XMPPManager& xmpp, const std::string& chatId, bool delivered) override;
    // Writes every stored receipt not already on its way (on chat_queue).
    void _replayStoredReceipts();
    // The refusal error of a service code.
    static ErrorPtr errorForRefusalCode(std::int64_t code);

    // ---- sign-in and sign-off (KQChatManager+Login.cpp) ---------------------------------
    std::optional<platform::Value> loginWithUsername(const std::string& username, const std::string& password,
                                                     ErrorPtr* error);
    void asyncLoginWithUsername(const std::string& username, const std::string& password);
    void asyncLoginWithUsername(const std::string& username, const std::string& password,
                                LoginCompletion completion, Queue queue);
    void asyncAutoLoginWithUsername(const std::string& username, const std::string& password);
    std::optional<platform::Value> logoffWithUnbindDeviceToken(bool unbind, ErrorPtr* error);
    void asyncLogoffWithUnbindDeviceToken(bool unbind);
    void asyncLogoffWithUnbindDeviceToken(bool unbind, LoginCompletion completion, Queue queue);
    std::optional<platform::Value> logoffWithError(ErrorPtr* error);
    void asyncLogoff();
    void asyncLogoffWithCompletion(LoginCompletion completion, Queue queue);
    // "username", "password" and "token" of the configuration manager's login info, or
    // nullopt when any of them is missing.
    std::optional<platform::Value> loginInfo() const;
    platform::Value loadLastLoginInfo() const;
    bool isLoggedIn() const;
    bool isConnected() const;
    // Forced sign-offs after a change of servers or application key.
    void serversAddressChanged();
    void sdkAppkeyChanged();

    // Session events (on chat_queue). The sign-in's outcomes and the end of a sign-off come
    // from the session to the attempt that asked for them (KQChatManager+Login.cpp).
    void xmppDidLoginFromOtherDevice() override;
    void xmppDidRemovedFromServer() override;
    // Device event (on chat_queue).
    void didConnectionChanged(std::int64_t newType, std::int64_t oldType);

    std::int64_t loginState() const;

    // ---- options (KQChatManager+Options.cpp) --------------------------------------------
    bool isAutoLoginEnabled() const { return isAutoLoginEnabled_; }
    // Only while signed in and only when the value differs: set and stored.
    void setIsAutoLoginEnabled(bool enabled);
    void enableAutoLogin() { setIsAutoLoginEnabled(true); }
    void disableAutoLogin() { setIsAutoLoginEnabled(false); }
    // Invitations from a buddy or a member of one of the user's groups are accepted without
    // asking; those from anyone else reach the delegates as invitations all the same.
    bool isAutoAcceptGroupInvitation() const { return isAutoAcceptGroupInvitation_; }
    // When the value differs: set; stored only while signed in.
    void setIsAutoAcceptGroupInvitation(bool accept);
    bool isAutoFetchBuddyList() const { return isAutoFetchBuddyList_; }
    bool autoFetchBuddyList() const { return isAutoFetchBuddyList(); }
    // When the value differs: stored and set.
    void setIsAutoFetchBuddyList(bool fetch);
    void setAutoFetchBuddyList(bool fetch) { setIsAutoFetchBuddyList(fetch); }
    void enableAutoFetchBuddyList() { setIsAutoFetchBuddyList(true); }
    void disableAutoFetchBuddyList() { setIsAutoFetchBuddyList(false); }
    // The SDK configuration's IP access.
    bool isUseIp() const;
    void setIsUseIp(bool useIp);
    void enableUseIp() { setIsUseIp(true); }
    void disableUseIp() { setIsUseIp(false); }
    bool isAutoLeaveChatroomWhenLogin() const { return isAutoLeaveChatroomWhenLogin_; }
    // When the value differs: set and stored.
    void setIsAutoLeaveChatroomWhenLogin(bool leave);
    void enableAutoLeaveChatroom() { setIsAutoLeaveChatroomWhenLogin(true); }
    void disableAutoLeaveChatroom() { setIsAutoLeaveChatroomWhenLogin(false); }
    bool isAutoDeleteConversationWhenLeaveGroup() const { return isAutoDeleteConversationWhenLeaveGroup_; }
    void setIsAutoDeleteConversationWhenLeaveGroup(bool del) { isAutoDeleteConversationWhenLeaveGroup_ = del; }
    void enableAutoDeleteConversatonWhenLeaveGroup() { setIsAutoDeleteConversationWhenLeaveGroup(true); }
    void disableAutoDeleteConversatonWhenLeaveGroup() { setIsAutoDeleteConversationWhenLeaveGroup(false); }
    bool shouldSendDeliveryNotification() const { return shouldSendDeliveryNotification_; }
    void enableDeliveryNotification() { shouldSendDeliveryNotification_ = true; }
    void disableDeliveryNotification() { shouldSendDeliveryNotification_ = false; }
    std::optional<std::string> apnsNickname() const;
    // Signed in: kept only when the server took it; otherwise kept at once.
    void setApnsNickname(const std::optional<std::string>& nickname);
    std::optional<std::string> nickname() const { return apnsNickname(); }
    void setNickname(const std::optional<std::string>& nickname) { setApnsNickname(nickname); }
    // The offline buffer's period: seconds offline messages are held before a batch goes out.
    std::uint64_t offlineMessageCacheSeconds() const;
    void setOfflineMessageCacheSeconds(std::uint64_t seconds);

    void loadSDKOptionsFromDatabase();
    bool saveSDKOptionsToDB();
    // Sets and stores automatic sign-in whatever the state.
    void saveAutoLoginEnabledToDB(bool enabled);

    // ---- robots -------------------------------------------------------------------------
    RobotList robotList() const;
    // The REST API's robots (signed in only), kept as robotList; a failure keeps robotList.
    std::optional<RobotList> fetchRobotsFromServerWithError(ErrorPtr* error);
    // The same off the caller's thread; the callback runs on the main queue.
    void asyncFetchRobotsFromServerWithCompletion(
        const std::function<void(const std::optional<RobotList>&, ErrorPtr)>& completion);

    // ---- registration and data (KQChatManager+Account.cpp) ------------------------------
    bool registerNewAccount(const std::string& username, const std::string& password, ErrorPtr* error);
    void asyncRegisterNewAccount(const std::string& username, const std::string& password);
    void asyncRegisterNewAccount(const std::string& username, const std::string& password,
                                 RegisterCompletion completion, Queue queue);
    ErrorPtr loadDataFromDatabase();
    ErrorPtr importDataToNewDatabase();
    ErrorPtr upgradeDBFromSDKVersion(const std::string& fromVersion, const std::string& toVersion);

    // ---- push ---------------------------------------------------------------------------
    std::shared_ptr<KQPushNotificationOptions> pushNotificationOptions() const;
    std::shared_ptr<KQPushNotificationOptions> updatePushOptions(const std::shared_ptr<KQPushNotificationOptions>& options,
                                                                 ErrorPtr* error);
    // (KQChatManager+PushNotification.cpp) Forwarded to the push manager; the asynchronous
    // forms run on the global queue and report didUpdatePushOptions / didIgnoreGroupPushNotification
    // to the chat delegates, or to the completion.
    using PushOptionsCompletion = std::function<void(std::shared_ptr<KQPushNotificationOptions>, ErrorPtr)>;
    using GroupIdsCompletion = std::function<void(const std::optional<std::vector<std::string>>&, ErrorPtr)>;
    void asyncUpdatePushOptions(const std::shared_ptr<KQPushNotificationOptions>& options);
    void asyncUpdatePushOptions(const std::shared_ptr<KQPushNotificationOptions>& options,
                                PushOptionsCompletion completion, Queue queue);
    std::optional<std::vector<std::string>> ignoreGroupPushNotification(const std::string& groupId, bool ignore,
                                                                        ErrorPtr* error);
    void asyncIgnoreGroupPushNotification(const std::string& groupId, bool isIgnore);
    void asyncIgnoreGroupPushNotification(const std::string& groupId, bool isIgnore, GroupIdsCompletion completion,
                                          Queue queue);
    // A copy of the push manager's ignored list.
    std::optional<std::vector<std::string>> ignoredGroupIds() const;
    std::optional<std::vector<std::string>> ignoredGroupList() const { return ignoredGroupIds(); }

    // ---- blocked list (KQChatManager+BlockedList.cpp) -----------------------------------
    // The server's privacy list "special" as user names. One operation at a time (claimed by
    // compare-and-set of blockListOperation); each waits up to 40 s under the key
    // "fetch_blockedList_action" until a received list (or its absence) ends it. A block or
    // unblock before this session's copy of the list has arrived fetches it first.
    static constexpr const char* kBlockedListWaitKey = "fetch_blockedList_action";
    using BlockedListCompletion = std::function<void(const std::optional<Strings>&, ErrorPtr)>;
    using BuddyCompletion = std::function<void(const std::string&, ErrorPtr)>;
    // A copy of the list as last fetched; nullopt before the first one, after the server said
    // there is none, and after sign-off.
    std::optional<Strings> blockedList() const;
    std::optional<Strings> fetchBlockedList(ErrorPtr* error);
    // Fires didUpdateBlockedList with the fetched list (nullopt on failure).
    void asyncFetchBlockedList();
    void asyncFetchBlockedList(BlockedListCompletion completion, Queue queue);
    void asyncFetchBlockList(BlockedListCompletion completion, Queue queue) {
        asyncFetchBlockedList(std::move(completion), std::move(queue));
    }
    ErrorPtr blockBuddy(const std::string& username, std::int64_t relationship);
    void asyncBlockBuddy(const std::string& username, std::int64_t relationship);
    void asyncBlockBuddy(const std::string& username, std::int64_t relationship, BuddyCompletion completion,
                         Queue queue);
    ErrorPtr unblockBuddy(const std::string& username);
    void asyncUnblockBuddy(const std::string& username);
    void asyncUnblockBuddy(const std::string& username, BuddyCompletion completion, Queue queue);
    // Session events (on chat_queue). An answer ends the wait in progress only when it
    // answers that wait's request (or one sent after it): an answer to an earlier request
    // still updates the list but is not taken for the answer to a later change.
    void xmppDidFetchBlockedListSucceed(XMPPManager& xmpp, const std::vector<std::string>& jids,
                                        std::uint64_t request) override;
    void xmppDidFetchBlockedListFailure(XMPPManager& xmpp, const ErrorPtr& error, std::uint64_t request) override;
    // Files the wait under the blocked-list key, lets `send` write the request (setting the
    // lowest retrieval number that answers it), then waits for that answer: one that came
    // before the wait blocks is kept. nullptr for a list or its absence, the error the list's
    // failure carried, 1009 when the key is busy (then nothing is sent) or the waits are
    // cancelled, 1004 after 40 s; `send`'s own refusal as it is.
    ErrorPtr _sendAndWaitForBlockedList(const std::function<ErrorPtr(std::uint64_t& answeredFrom)>& send);

    // ---- received messages (KQChatManager+Receive.cpp) ----------------------------------
    // One received chat record (on chat_queue): a chatroom id already stored is dropped; the
    // record becomes a message (the sender of a one-to-one message is the stanza's sender, the
    // group of a group message its room); messages of chatrooms not joined are dropped, those
    // of groups not joined stored undelivered; offline ones go to the offline buffer; command
    // messages pass the remote-debug check and are not stored; others are filed into their
    // conversation; then the delegates hear didReceiveMessage / didReceiveCmdMessage (unless
    // buffered) and image, video and voice messages queue for download. A message of a group
    // not in memory waits while the group is fetched on a global queue, so chat_queue never
    // waits for the server; an id found to be no group of the user's is remembered until
    // sign-off.
    void xmppDidReceiveMessage(XMPPManager& xmpp, const XMPPChatdataPtr& chatdata) override;
    // Ends the offline phase once the service has handed over everything it held.
    void xmppDidReceiveStoredMessages(XMPPManager& xmpp) override;
    // The record's message with its flags, type, id, time, chatter and read flag; nullptr when
    // the body does not decipher, is no JSON object or names a null sender or receiver.
    std::shared_ptr<KQMessage> _deserializeChat(const XMPPChatdataPtr& chatdata);
    std::shared_ptr<KQMessage> _chatdataToMessage(const XMPPChatdataPtr& chatdata);
    // Strips null values from the body objects; NO when "from" or "to" is null.
    static bool _isContainNullWithMessage(platform::Value& payload);
    // Any body is a command body.
    static bool _didContainsCommandInMessage(const std::shared_ptr<KQMessage>& message);
    // A body is an image, video or voice body (the attachments fetched on receipt).
    static bool _needDownloadForMessage(const std::shared_ptr<KQMessage>& message);
    void setupCommandProcessors();
    std::vector<std::shared_ptr<IKQCommandProcessor>> commandProcessors() const;
    // Queues the message for the automatic download of its attachments.
    void addMessageToDownloadQueue(const std::shared_ptr<KQMessage>& message);
    std::vector<std::shared_ptr<KQMessage>> willDownloadMessages() const;
    // The registered group of the id (memory only); nullptr for an empty id.
    std::shared_ptr<KQGroup> _joinedGroupById(const std::string& groupId) const;
    std::shared_ptr<KQChatroom> _joinedChatroomById(const std::string& chatroomId) const;
    bool _isLeavingChatroom(const std::string& chatroomId) const;
    // Files a chatroom joined in this session (the chatroom's join).
    void _addJoinedChatroom(const std::shared_ptr<KQChatroom>& chatroom);
    // Fetches a group the user may belong to and is not in memory: the group when the user is
    // one of its occupants, else nullptr. Runs on a global queue; the groups subsystem sets it.
    using JoinedGroupFetcher = std::function<std::shared_ptr<KQGroup>(const std::string& groupId)>;
    void setJoinedGroupFetcher(JoinedGroupFetcher fetcher);
    // Attachment progress: nothing to do.
    void setProgress(float progress, const std::shared_ptr<KQMessage>& message,
                     const std::shared_ptr<IKQMessageBody>& messageBody) override;
    void setProgress(float progress, const std::shared_ptr<KQMessage>& message) override;
    void setProgress(float progress) override;

    // A conversation's unread count changed: didUnreadMessagesCountChanged to the delegates.
    void didUnreadMessagesChanged() override;

    bool respondsTo(std::string_view event) const override;

private:
    KQChatManager();
    static platform::Mutex& classLock();
    static platform::Mutex& delegateLock();
    class DeviceDelegate;

    // Sign-in helpers (KQChatManager+Login.cpp).
    using LoginAttempt = KQSignInAttempt;
    using AttemptPtr = std::shared_ptr<KQSignInAttempt>;
    ErrorPtr _loginSteps(const AttemptPtr& attempt, const std::string& username, const std::string& password);
    // The REST token: the stored one of the same credentials, else a grant, whose write to the
    // settings file is handed back in `persist` for the caller to run.
    std::shared_ptr<KQError> _loginUsergrid(const std::string& username, const std::string& password,
                                            std::function<void()>* persist);
    std::shared_ptr<KQError> _loginXMPP(const AttemptPtr& attempt, const std::string& username,
                                        const std::string& password);
    // Starts (again) the XMPP sign-in of an attempt still waiting for it, at the given host or
    // the host lists' one. False without an error when the attempt is over.
    bool _startXMPPLogin(const AttemptPtr& attempt, const std::shared_ptr<KQHostModel>& host, ErrorPtr* refused);
    // An outcome of the attempt's XMPP session (on login_queue).
    void _xmppLoginResult(const AttemptPtr& attempt, const platform::Value& info, const ErrorPtr& error);
    void _xmppLoginFailed(const AttemptPtr& attempt, const ErrorPtr& error);
    bool _isWaitingForXMPP(const LoginAttempt& attempt) const;
    std::optional<platform::Value> _loginFinishedWithUsername(const std::string& username, const ErrorPtr& error);
    void _bindAndRegisterDevice();
    // Sets the state, keeping the attempt number.
    void _setLoginState(std::int64_t state);

    // ---- fields, in the order they are made ---------------------------------------------
    std::shared_ptr<Delegates> delegates_;
    // Receives the device manager's events for the chat manager (on chat_queue).
    std::shared_ptr<KQDeviceManagerDelegate> deviceDelegate_;
    // Receives the group internals' events for this manager.
    std::shared_ptr<KQGroupDelegate> groupDelegate_;
    mutable platform::Mutex helpersLock_;
    std::shared_ptr<KQSemaphoreTracker> semaphoreTracker_ GUARDED_BY(helpersLock_);
    std::shared_ptr<IKQChatCryptor> chatCryptor_ GUARDED_BY(helpersLock_);
    std::shared_ptr<IUsernameConverter> usernameConverter_;
    Queue chat_queue_;

    // The send tasks' waits, statuses and server ids (its own lock and id queue).
    std::unique_ptr<KQSendTracker> sendTracker_;
    // The records of the sends not yet settled, per conversation in the order sent; every
    // write of a send's record goes through it.
    std::unique_ptr<KQSendOutbox> sendOutbox_;
    // A received answer for a message of a conversation in memory: marks it and tells the
    // delegates (read or delivered).
    void _handleAckResponse(const XMPPReceiptRespPtr& resp, bool read);
    // Writes or stores the acknowledgement of a received message.
    void _acknowledge(const std::shared_ptr<KQMessage>& message, bool read);
    // Writes the ack to the stream (true), or stores its receipt for a later replay (false).
    bool _sendAck(const std::shared_ptr<KQMessage>& message, bool read);
    // Hands the ack of the receipt (a stored one when `stored`) to the stream and files it
    // until the stream has written or dropped it; true when it went, or was already on its way.
    bool _writeAck(const std::shared_ptr<KQReceipt>& receipt, bool stored);
    // Acks handed to the stream and not yet written or dropped, by type and chat id.
    struct UnwrittenAck {
        std::shared_ptr<KQReceipt> receipt;
        bool stored = false;
    };
    platform::Mutex unwrittenAcksLock_;
    std::map<std::pair<std::int64_t, std::string>, UnwrittenAck> unwrittenAcks_ GUARDED_BY(unwrittenAcksLock_);
    // Takes the ack filed under that chat id and kind, if any.
    std::optional<UnwrittenAck> _takeUnwrittenAck(const std::string& chatId, bool delivered)
        EXCLUDES(unwrittenAcksLock_);
    // A received chat from its arrival to its report. Steps are reported on chat_queue in
    // arrival order, each once its row's write has found the row new (stored), already there
    // (a repeat: acknowledged and confirmed again, never reported) or failed; a step with no
    // row to write is ready at once.
    struct ReceivedStep {
        static constexpr int kPending = 0, kStored = 1, kRepeat = 2, kFailed = 3;
        std::shared_ptr<KQMessage> message;  // null: a step that only ends the offline phase
        std::shared_ptr<KQConversationInternal> conversation;  // its row is written; null: none
        std::string chatId;        // confirmed to the service; empty: nothing to confirm
        bool acknowledge = false;  // a delivered acknowledgement goes to the sender
        bool offline = false;      // goes to the offline buffer instead of being reported
        bool isCmd = false;
        bool endsOffline = false;  // ends the offline phase (a step with no message)
        std::atomic<int> outcome{kPending};
    };
    std::deque<std::shared_ptr<ReceivedStep>> receivedSteps_;  // chat_queue only
    // chat_queue only: an offline message went to the buffer since the last end of a phase
    // asked for here, so a live message ends the phase (a no-op if it ended meanwhile).
    bool offlineHandedOver_ = false;
    platform::Mutex storedReceivedLock_;
    bool storedReceivedQueued_ GUARDED_BY(storedReceivedLock_) = false;
    void _queueReceivedStep(std::shared_ptr<ReceivedStep> step);
    // On the database's queue: the step's write is done; the report is queued on chat_queue.
    void _didStoreReceived(const std::shared_ptr<ReceivedStep>& step, int outcome) EXCLUDES(storedReceivedLock_);
    // On chat_queue: reports the ready steps at the front, in order, with their confirmations
    // and acknowledgements.
    void _reportReceivedSteps() EXCLUDES(storedReceivedLock_);

    Queue sendMessageQueue_;
    // The automatic downloads (their own lock).
    std::unique_ptr<KQDownloadQueue> downloadQueue_;
    // The transfers under way, by local file (their own lock).
    std::unique_ptr<KQDownloadFlights> downloadFlights_;

    mutable platform::Mutex commandProcessorsLock_;
    std::vector<std::shared_ptr<IKQCommandProcessor>> commandProcessors_ GUARDED_BY(commandProcessorsLock_);
    std::shared_ptr<KQOfflineMessageBuffer> offlineMessageBuffer_;
    std::shared_ptr<KQMessageSendBuffer> messageSendBuffer_;

    std::atomic<bool> shouldSendDeliveryNotification_{false};

    // The sign-in state machine: its state word, attempt, retry mark and locks
    // (KQChatManager+Login.cpp drives it).
    std::unique_ptr<KQSignInMachine> signIn_;
    Queue loginQueue_;
    std::atomic<bool> hasFetchedMyGroupsFromServer_{false};

    mutable platform::Mutex buddyListLock_;
    std::vector<std::shared_ptr<KQBuddy>> buddyList_ GUARDED_BY(buddyListLock_);
    std::optional<std::vector<std::string>> blockedList_ GUARDED_BY(buddyListLock_);
    std::atomic<std::int64_t> blockListOperation_{kBlockListOperationNone};
    // Whether the blocked-list answer numbered `request` ends the wait in progress; records
    // it for a wait whose request number is not known yet, and then sets *beforeItsWait.
    bool _takeBlockedListAnswer(std::uint64_t request, const std::optional<platform::Value>& info,
                                bool* beforeItsWait = nullptr);
    // The lowest retrieval number that ends the blocked-list wait in progress (none: no wait
    // knows its number yet), and the highest-numbered answer received with its wait info.
    mutable platform::Mutex blockedListAnswerLock_;
    std::optional<std::uint64_t> blockedListAwaited_ GUARDED_BY(blockedListAnswerLock_);
    bool blockedListSending_ GUARDED_BY(blockedListAnswerLock_) = false;  // a wait's request is being sent
    std::uint64_t blockedListLatest_ GUARDED_BY(blockedListAnswerLock_) = 0;
    std::optional<platform::Value> blockedListLatestInfo_ GUARDED_BY(blockedListAnswerLock_);

    mutable platform::Mutex robotListLock_;
    RobotList robotList_ GUARDED_BY(robotListLock_);

    mutable platform::Mutex groupListLock_;
    std::map<std::string, std::shared_ptr<KQGroup>> loginGroupsDictionary_ GUARDED_BY(groupListLock_);

    GroupInternalWork _groupInternalWork() const;
    // One GET of the REST API: the answer, or nullopt with the error (none for an empty one).
    std::optional<platform::Value> _groupRestGet(const std::string& path, ErrorPtr* error) const;
    // A joined chatroom the user was put out of: no delegate, no row, no dictionaries, no
    // buffered offline messages.
    void _forgetChatroom(const std::shared_ptr<KQChatroom>& chatroom);

    // The chatrooms joined and those leaving (their own lock).
    std::unique_ptr<KQChatroomTable> chatroomTable_;

    // Group messages waiting for their group's fetch, the ids found to be no group of the
    // user's, and the fetcher (their own lock).
    std::unique_ptr<KQHeldGroupMessages> heldGroupMessages_;
    // On chat_queue: the fetch of a held group ended; its messages run again.
    void _didFetchJoinedGroup(const std::string& groupId, const std::shared_ptr<KQGroup>& group,
                              std::uint64_t generation);
    // Writes the message of a group the user is not in: stored undelivered, reported to nobody.
    void _storeMessageOfUnjoinedGroup(const std::shared_ptr<KQMessage>& message, const std::string& chatter);
    // On chat_queue, at sign-off: the messages still held for a group look-up are stored as
    // messages of a group not joined (the service had the client's confirmation of each).
    void _storeHeldGroupMessagesForSignOff();
    // The conversation a received message files under: the peer or group, never the user.
    static std::string _chatterOfReceived(const KQMessage& message);
    // The service's copy of a group message this account sent: true when it completed or
    // matched a message already held (nothing more to do with it).
    bool _didReceiveOwnGroupCopy(const XMPPChatdataPtr& chatdata);
    // A bare or full JID of a room of the group service (application prefix and domain).
    bool _isGroupRoomJid(const std::string& jid) const;
    // An acceptance of the user's application, sent by accepterJid, that the group's service
    // backs: the sender is the group's owner or an admin, and the user is a member.
    bool _isAcceptedByGroupManager(KQGroupInternal& internal, const std::string& accepterJid);

    // The conversations in memory (their own lock).
    std::unique_ptr<KQConversationTable> conversationTable_;
    void _sendConversationList(ConversationList list);

    mutable platform::Mutex optionsLock_;
    std::optional<std::string> apnsNickname_ GUARDED_BY(optionsLock_);
    std::atomic<bool> isAutoLoginEnabled_{false};
    std::atomic<bool> isAutoAcceptGroupInvitation_{true};
    std::atomic<bool> isAutoFetchBuddyList_{false};
    std::atomic<bool> isAutoDeleteConversationWhenLeaveGroup_{true};
    std::atomic<bool> isAutoLeaveChatroomWhenLogin_{true};

    platform::Mutex backupLock_;
    std::shared_ptr<KQBackupOptions> backupOptions_ GUARDED_BY(backupLock_);

    std::atomic<bool> isLockedScreen_{false};
};
