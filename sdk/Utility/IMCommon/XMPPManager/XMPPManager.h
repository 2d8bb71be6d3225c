#pragma once
// The one owner of the client's XMPP connection: builds the stream and its modules, signs a
// JID in against the IM host, keeps the session state, reconnects after a lost connection,
// signs off, and hands every event to its own listeners (XMPPDelegate), each on its queue.
//
// Session state (`loginState`): 0 idle, 1 signing in, 2 signed in, 3 reconnecting. Every
// change that depends on the state it replaces is a compare-and-swap, so a sign-off (which
// sets 0 from a global queue) is never overwritten by a stream event that read the state
// before it.
//
// A session is what one loginWithJid starts: its stream and every stream rebuilt for it by a
// reconnection. It keeps the sign-in's password and, when the caller gave one, its login
// observer, until the next sign-in or a sign-off replaces them.
//
// Queues: stream, module and network events and the reconnect timer run on the serial
// "xmpp_queue"; Jingle events on "xmpp_call_queue"; sign-in on the caller's thread; sign-off
// on a global queue 0.1 s after the call.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ChatService/KQChatManager/types/KQError.h"
#include "Utility/DNS/KQHostModel.h"
#include "Utility/IMCommon/XMPPManager/XMPPChatdata.h"
#include "Utility/IMCommon/XMPPManager/IXMPPJingle.h"
#include "Utility/IMCommon/XMPPManager/IXMPPNetworkSource.h"
#include "Utility/IMCommon/XMPPManager/XMPPDelegate.h"
#include "Utility/IMCommon/XMPPManager/XMPPMUC.h"
#include "Utility/IMCommon/XMPPManager/XMPPPrivacy.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceiptResp.h"
#include "Utility/IMCommon/XMPPManager/XMPPRosterMemoryStorage.h"
#include "Utility/utils/IUsernameConverter.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceivedOrder.h"
#include "platform/Mutex.h"
#include "platform/Value.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/MulticastDelegate.h"
#include "xmpp/XMPPStream.h"

class XMPPRoster;
class XMPPRosterMemoryStorage;
class XMPPCapabilities;
class XMPPCapabilitiesStorage;
class XMPPMUC;
class XMPPRoom;
class IXMPPJingle;

class KQSDKConfigModel;

class XMPPManager : public XMPPStreamDelegate,
                    public XMPPNetworkDelegate,
                    public XMPPMUCDelegate,
                    public XMPPPrivacyDelegate,
                    public std::enable_shared_from_this<XMPPManager> {
public:
    // Seconds the sign-in's connection may take.
    static constexpr double kLoginConnectTimeout = 40;
    // The first reconnect wait, and the longest.
    static constexpr double kInitialReconnectDelay = 2;
    static constexpr double kMaxReconnectDelay = 30;
    // Sent records whose recipient is remembered until the service answers them.
    static constexpr std::size_t kMaxUnansweredRecords = 10000;
    // Conversations whose last live time is kept before the stale ones are let go.
    static constexpr std::size_t kMaxLiveTimeConversations = XMPPReceivedOrder::kMaxLiveTimeConversations;

    // Session states.
    static constexpr std::int64_t kLoginStateIdle = 0;
    static constexpr std::int64_t kLoginStateLoggingIn = 1;
    static constexpr std::int64_t kLoginStateLoggedIn = 2;
    static constexpr std::int64_t kLoginStateReconnecting = 3;

    // The manager, created once.
    static std::shared_ptr<XMPPManager> sharedInstance();
    ~XMPPManager() override;
    XMPPManager(const XMPPManager&) = delete;
    XMPPManager& operator=(const XMPPManager&) = delete;

    // The call engine, when linked, provides its Jingle module (made at every stream set-up)
    // and the statistics sink that hears the network type's name. Unset: no Jingle.
    // endCalls runs at a sign-off while the stream is still up, so the peers hear the end.
    struct CallEngineHooks {
        std::function<std::shared_ptr<IXMPPJingle>()> makeJingle;
        std::function<void(const std::string&)> setNetworkType;
        std::function<void(XMPPManager&)> endCalls;
    };
    static void setCallEngineHooks(CallEngineHooks hooks);

    // The connection type's source for the whole process (the device manager); a session set
    // up before one is registered does not hear of network changes.
    static void setNetworkSource(std::shared_ptr<IXMPPNetworkSource> source);
    static std::shared_ptr<IXMPPNetworkSource> networkSource();
    // The source's connection type; 0 (none) without a source.
    static std::int64_t currentConnectionType();

    // ---- listeners ------------------------------------------------------------------------
    // nullptr queue: the main queue.
    void addDelegate(const std::weak_ptr<XMPPDelegate>& delegate, std::shared_ptr<platform::DispatchQueue> queue);
    void removeDelegate(const XMPPDelegate* delegate);
    // The multicast delegate every event goes through.
    const platform::MulticastDelegate<XMPPDelegate>& delegates() const { return delegates_; }

    // ---- state --------------------------------------------------------------------------
    std::shared_ptr<XMPPStream> xmppStream() const;
    std::shared_ptr<XMPPRoster> xmppRoster() const;
    std::shared_ptr<XMPPRosterMemoryStorage> xmppRosterStorage() const;
    std::shared_ptr<XMPPCapabilities> xmppCapabilities() const;
    std::shared_ptr<XMPPMUC> xmppMuc() const;
    std::shared_ptr<XMPPPrivacy> xmppPrivacy() const;
    std::shared_ptr<IXMPPJingle> xmppJingle() const;
    const std::shared_ptr<platform::DispatchQueue>& xmppQueue() const { return xmppQueue_; }
    const std::shared_ptr<platform::DispatchQueue>& xmppCallQueue() const { return xmppCallQueue_; }
    // The tag of xmpp_queue (its key and value are both this address).
    static const void* queueTag();
    std::shared_ptr<IUsernameConverter> usernameConverter() const { return usernameConverter_; }

    std::int64_t loginState() const { return loginState_.load(); }
    void setLoginState(std::int64_t state) { loginState_.store(state); }
    // "jid", "LastLoginTime", "password" and "resource" of the configuration manager's login
    // info; nullopt when any of them is missing.
    std::optional<platform::Value> loginInfo() const;
    bool isLoggedIn() const;
    bool isConnected() const;
    bool isConnecting() const;
    bool isDisconnected() const;
    bool isReconnecting() const;
    std::uint64_t numberOfBytesSent() const;
    std::uint64_t numberOfBytesReceived() const;
    // The wait before the next scheduled reconnect (seconds; one value for the process).
    double reconnectDelay() const;
    // Every reconnect wait is multiplied by this factor when it is scheduled (1 unless a test
    // shortens them; one value for the process).
    static void setReconnectWaitFactor(double factor);
    static double reconnectWaitFactor();
    bool hasReconnectTimer() const;

    // ---- sign-in and sign-off -------------------------------------------------------------
    // Hears every sign-in outcome of the session it was given with (the sign-in's own and a
    // failed authentication of a later reconnection), called directly on the thread that
    // produced it (xmpp_queue, or the caller's thread for a refusal at once), whatever queue
    // the delegates are on. It must not block.
    using LoginObserver = std::function<void(const platform::Value& info, const std::shared_ptr<KQError>& error)>;

    // Signs in at the IM host of the host lists. False with the host lists' error, or with
    // 1003 when the attempt could not start; true: the outcome arrives as
    // xmppDidLoginWithInfo (and to the observer).
    bool loginWithJid(const std::string& jid, const std::string& password, std::shared_ptr<KQError>* error);
    bool loginWithJid(const std::string& jid, const std::string& password, const std::string& hostName,
                      std::uint16_t hostPort, std::shared_ptr<KQError>* error);
    bool loginWithJid(const std::string& jid, const std::string& password, LoginObserver observer,
                      std::shared_ptr<KQError>* error);
    bool loginWithJid(const std::string& jid, const std::string& password, const std::string& hostName,
                      std::uint16_t hostPort, LoginObserver observer, std::shared_ptr<KQError>* error);
    // Opens the connection of a sign-in ahead of it, while the session is idle: the stream for
    // the IM host of the host lists connects (TCP, TLS, compression, features) and waits
    // unauthenticated, and the salted password is derived meanwhile when the salt of the JID's
    // last sign-in is known. The next loginWithJid for the same JID and host takes it over
    // and only authenticates; any other rebuilds the stream. False when nothing was started.
    bool prepareConnection(const std::string& jid, const std::string& password);
    // Ends the stream prepareConnection opened when no sign-in took it over, and wipes what
    // was derived for it.
    void abandonPreparedConnection();
    // After 0.1 s on a global queue: closing tag, xmppDidLogoff, login info cleared, state 0;
    // then `ended` (when given) on that queue. It ends the session that was current when it
    // was called: when a sign-in has started another one meanwhile, that one is left alone
    // and only `ended` runs.
    void logoff();
    void logoff(std::function<void()> ended);

    void setupStreamWithHostName(const std::string& hostName, std::uint16_t hostPort, bool needActivityRooms);
    void teardownStream();
    // Sign-off's end of the stream: it writes what it was handed and its closing tag, its I/O
    // thread is joined, and it leaves the manager with its modules. Not on xmpp_queue's
    // stream events, never under a lock.
    void endStream();
    void registerNotifications();
    void unregisterNotifications();
    bool _authenticate(std::shared_ptr<KQError>* error);
    // The sign-in's authentication as the stream becomes connected, on its I/O thread: once
    // per session (shared with xmppStreamDidConnect), only while signing in on this stream.
    void _authenticateWhenConnected(XMPPStream& sender);
    void _clearLoginInfo();
    void sendVersionInfo();
    void _sendImLoginTime(double imLoginTime, double chatLoginTime);
    // Presence with one "status": "unavailable" 0, "Away" 2, "Busy" 3, "Invisible" 4, else "Online".
    void _changeStatus(std::int64_t status);
    bool _isSentFromMyself(const XMPPChatdata& chatdata) const;
    static std::shared_ptr<KQError> errorWithXMPPMessage(const XMPPMessage& message);

    // ---- connection and reconnection -----------------------------------------------------
    bool connect();
    bool connectWithHost(const std::shared_ptr<KQHostModel>& host);
    // Closes the stream and builds a fresh one with the same JID, host and port; the state
    // stays as it is.
    void disconnect();
    void cancelReconnecting();
    void reconnectAfterTimeInterval(double seconds, bool updateServer);
    // Signed in: state 3 and a fresh stream; no connection is started.
    void scheduleReconnect();
    // Reconnecting with a network: connect now.
    void tryReconnect();
    void tryReconnectWithHost(const std::shared_ptr<KQHostModel>& host);

    bool _isLoginFromOtherDevice(const XMPPElement& element) const;
    bool _isRemovedFromServer(const XMPPElement& element) const;
    bool _isServerShutdown(const XMPPElement& element) const;

    // ---- chat -----------------------------------------------------------------------------
    // What a received message stanza is once its sender is checked: the service's answers
    // (send-success, refusals) count only from the service (its domain, a room of its group
    // domain, or for a refusal the recipient of a record sent and not yet answered); has-read
    // and has-delivered acks only from the chatter of the message they name. Anything else of
    // those kinds is Ignored, except an ack from a user that names an id not known yet
    // (Unattributed): it waits for the service's answer that names that id (see
    // unattributedAcks_).
    enum class ReceivedKind { Notify, HasRead, SendSuccess, HasDelivered, Error, Other, Ignored, Unattributed };
    struct ReceivedClass {
        ReceivedKind kind;
        XMPPReceiptRespPtr receipt;  // the answer or ack read to check it; null for the other kinds
    };
    ReceivedClass classifyReceivedMessage(const XMPPMessage& message) const;
    // A has-read (read) or has-delivered ack to the delegates.
    void _deliverAck(const XMPPReceiptRespPtr& resp, bool read);
    // The bare JID of the chatter of the message with this id (for a group, its room), or
    // nullopt when there is no such message; set by the chat engine. Unset: no ack is taken.
    using MessageChatterLookup = std::function<std::optional<std::string>(const std::string& messageId)>;
    void setMessageChatterLookup(MessageChatterLookup lookup);
    // On: a one-to-one chat, or a group's copy for this member, is confirmed to the service only
    // once its receiver has stored it (confirmStoredChat, from the chat engine, which turns this
    // on); off: as it is parsed.
    // Only what the service has a confirmation of is lost to it when the process dies.
    void setConfirmChatsWhenStored(bool on) { confirmChatsWhenStored_ = on; }
    // The time of the latest stored message of a conversation, which the first live chat of it
    // in this process is sorted after; set by the chat engine. Unset: the live times alone.
    void setStoredChatTimeLookup(XMPPReceivedOrder::StoredTimeLookup lookup) {
        receivedOrder_.setStoredTimeLookup(std::move(lookup));
    }
    // The chat handed over under this id is stored (or dropped for good): its confirmation
    // goes out on the current connection. Nothing for an id not waiting for it.
    void confirmStoredChat(const std::string& chatId) EXCLUDES(unstoredChatsLock_);
    // A record an earlier process sent to `to` (a bare JID) under chatId: the service's answer
    // for it, repeated to the next session after its sign-in, is taken as for one sent in it.
    // Forgotten at a sign-off.
    void expectAnswerInNextSession(const std::string& chatId, const std::string& to) EXCLUDES(sentRecipientsLock_);

    // Sends the record while connected (false for an empty text); otherwise keeps it for
    // _handleReconnect and returns false.
    bool sendMessage(const XMPPChatdataPtr& chatdata);
    // Writes the chat message stanza: "message" with "type" ("groupchat" or "chat"), "to",
    // "id" (when given) and, for anonymous chat, "isAnonymous"; children "body", "encrypt"
    // when enciphered, "roomtype" for a chatroom. False, nothing sent, for an empty text or
    // while not connected. A sent record the stream then drops (it was closing) is reported
    // as xmppDidFailToSendMessage.
    bool _sendRawMessage(const std::string& rawMessage, const std::string& to, bool isGroupChat,
                         const std::string& messageId, bool needEncrypt, bool isChatroom, bool isAnonymousChat);
    bool _sendRawMessage(const std::string& rawMessage, const std::string& to, bool isGroupChat,
                         const std::string& messageId, bool needEncrypt, bool isChatroom);
    // Writes the record on the connection now, keeping nothing: false, nothing sent, while not
    // connected (or for an empty text).
    bool writeChat(const XMPPChatdata& chatdata);
    // The authenticated connection that is current (XMPPStream::authenticatedSession); 0 while
    // not connected. A later connection has a greater number.
    std::uint64_t connectionNumber() const;
    // Drops the kept record (a send task that gave up on it); true when it was kept.
    bool removePendingChat(const XMPPChatdataPtr& chatdata);
    // Has-read / has-delivered acks, handed to the stream only while connected; false when not
    // handed over. One handed over is then reported as xmppDidWriteAck once the service has
    // taken it (XMPPAckConfirmations), or as xmppDidFailToSendAck when the connection ended
    // first.
    bool sendAck(const XMPPReceiptRespPtr& resp);
    bool sendDelivered(const XMPPReceiptRespPtr& resp);
    // After a re-authentication that follows a reconnect: _handleBufferedChats.
    void _handleReconnect();
    // While connected, sends the kept records in order; those that could not go stay kept.
    void _handleBufferedChats();
    // Group notification messages (type "notify"); the groups subsystem handles them.
    void _handleNotifyWithXMPPStream(XMPPStream& stream, const XMPPMessagePtr& message);

    // ---- received chat (XMPPManager+Chat.cpp, on xmpp_queue) ----------------------------------
    // Ids remembered by the duplicate filter.
    static constexpr std::size_t kLastMessagesCount = XMPPReceivedOrder::kLastMessagesCount;
    // A chat, group-chat or chat-state stanza (none of the service's answers): one-to-one
    // chats and chat states here, every other type through the group path.
    void _didReceiveChatMessage(XMPPStream& stream, const XMPPMessagePtr& message);
    // The group path's filter: a room subject, a stanza of an occupant that is no group chat
    // with text, or one of the room itself without a body does not pass.
    bool xmppStreamIsReceiveGroupMessage(XMPPStream& stream, const XMPPMessage& message) const;
    // A group or chatroom record from a group chat with text; `occupant` is the sender's JID.
    void xmppStreamDidReceiveGroupMessage(XMPPStream& stream, const XMPPMessagePtr& message,
                                          const std::optional<XMPPJID>& occupant);
    // True when the same sender sent a stanza with this id among the last ten that passed;
    // otherwise the stanza is remembered (the oldest forgotten).
    bool _isDuplicatedMessage(const XMPPMessage& message);
    // The delay stamp (XEP-0082) in milliseconds since 1970, else the current time.
    static std::int64_t _timestampFromXMPPMessage(const XMPPMessage& message);
    // 1 "composing", 2 "paused" (chat-state namespace), else 0.
    static std::int64_t remoteChatStateFromMessage(const XMPPMessage& message);
    std::size_t pendingChatsCount() const;

    // ---- chatrooms (re-bound to every new stream) --------------------------------------------
    // nullptr removes the entry.
    void setChatroom(const std::string& chatroomId, std::shared_ptr<XMPPRoom> room);
    std::map<std::string, std::shared_ptr<XMPPRoom>> chatroomDict() const;

    // ---- groups (XMPPManager+Group.cpp) ---------------------------------------------------------
    // Activates the room on the current stream, then files it in the room table under its
    // room JID (full string).
    void activateRoom(const std::shared_ptr<XMPPRoom>& room);
    // Takes the room out of the room table when it is the one filed under its JID.
    void deactivateRoom(const std::shared_ptr<XMPPRoom>& room);
    // Whether the JID the text names is the stream's own JID in bare form (false for "").
    bool roomJidIsEqualToUserJidStr(const std::string& jidText) const;
    // The acceptance / rejection of an application to join the group `roomJid`, sent to the
    // applicant from this client's full JID (rejection: "decline" with "type" "apply").
    void acceptApplyJoinGroup(const std::string& roomJid, const std::string& groupname, const std::string& applicant,
                              const std::string& reason);
    void rejectApplyJoinGroup(const std::string& roomJid, const std::string& groupname, const std::string& applicant,
                              const std::string& reason);
    // The owner (bare JID) of the group with this room JID as the client knows it, or nullopt;
    // set by the chat engine. A removal notice counts only from the group's room or this owner.
    using GroupOwnerLookup = std::function<std::optional<std::string>(const std::string& roomJid)>;
    void setGroupOwnerLookup(GroupOwnerLookup lookup);

    // Notify messages (the service's mirror of a member's room presence): a removal or destroy
    // of this client's group becomes its event (XMPPNotifyLeaveReason, XMPPMessage+Group.h).
    void _dealLeaveGroupWithMessage(const XMPPMessagePtr& message, int reason);

    // ---- MUC module events (on xmpp_queue) ---------------------------------------------------
    void xmppMUCDidReceiveInvitation(XMPPMUC& muc, const XMPPJID& roomJID, const XMPPMessagePtr& message) override;
    void xmppMUCDidReceiveInvitationDecline(XMPPMUC& muc, const XMPPJID& roomJID,
                                            const XMPPMessagePtr& message) override;
    void xmppMUCDidReceiveApplyJoinGroup(XMPPMUC& muc, const XMPPMessagePtr& message) override;
    void xmppMUCDidReceiveRejectApplyJoinGroup(XMPPMUC& muc, const XMPPMessagePtr& message) override;
    void xmppMUCDidReceiveAcceptApplyJoinGroup(XMPPMUC& muc, const XMPPMessagePtr& message) override;
    void xmppMUCDidReceiveBeKickFromGroup(XMPPMUC& muc, const XMPPMessagePtr& message) override;
    // ---- roster (XMPPManager+Roster.cpp) -------------------------------------------------------
    // The roster cache: one record per roster user, changed on xmpp_queue under its lock. The
    // operations below return false, sending nothing, while not connected; otherwise they run
    // the roster call on xmpp_queue (directly when already there) and return true at once.
    bool addBuddy(const std::string& jid, const std::string& message, const std::vector<std::string>& groups,
                  bool isAccept);
    bool addBuddy(const std::string& jid, const std::string& message, const std::vector<std::string>& groups);
    bool addBuddy(const std::string& jid, const std::string& message);
    // true: the roster item goes; false: only our subscription to the buddy's presence.
    bool removeBuddy(const std::string& jid, bool removeFromRemoteParty);
    bool acceptBuddyRequest(const std::string& jid, bool addToRoster);
    // The reason is not sent.
    bool rejectBuddyRequest(const std::string& jid, const std::string& reason);
    // nullptr once the roster get is on its way; 1031 while one is outstanding (or no stream).
    std::shared_ptr<KQError> fetchBuddyList();
    // The cache (the records themselves).
    std::vector<XMPPBuddyDataPtr> buddyList() const;
    // Appends records whose JID is not cached yet (the chat manager's stored buddies).
    void appendBuddyList(const std::vector<XMPPBuddyDataPtr>& records);
    void clearBuddyList();
    std::vector<XMPPBuddyGroupData> buddyGroupList() const;
    // Saves the roster module's version for the signed-in account.
    void updateRosterVersion();
    // nullptr for a user whose JID's user part is "admin".
    static XMPPBuddyDataPtr createBuddyFromRosterUser(const XMPPUserMemoryStorageObject& user);
    static std::vector<XMPPBuddyDataPtr> loadBuddyList(const std::vector<XMPPUserPtr>& users);
    std::vector<XMPPBuddyGroupData> loadGroupList() const;
    void buddyListUpdated(const XMPPBuddyDataPtr& record, bool isAdded);
    void groupListUpdated(const XMPPBuddyDataPtr& record, bool isAdded);
    // Whether the cache shows our own request to the bare JID (pending, or granted: "to" or
    // "both"); the roster module answers a "[resp:true]" request only then.
    bool hasOwnRequestTo(const XMPPJID& bareJid) const;

    // Roster module and store events (on xmpp_queue).
    void xmppRosterDidReceivePresenceSubscriptionRequest(const XMPPPresencePtr& presence);
    void xmppRosterDidAcceptedByBuddy(const XMPPJID& bareJid);
    void xmppRosterDidRemovedByBuddy(const XMPPJID& bareJid);
    void xmppRosterIsUpToDate();
    void xmppRosterDidPopulate(XMPPRosterMemoryStorage& storage);
    void xmppRosterDidAddUser(const XMPPUserPtr& user);
    void xmppRosterDidUpdateUser(const XMPPUserPtr& user);
    void xmppRosterDidRemoveUser(const XMPPUserPtr& user);
    void xmppRosterDidChangeResource(const XMPPUserPtr& user);

    // ---- blocked list: the privacy list "special" (XMPPManager+Privacy.cpp) -----------------
    static constexpr const char* kBlockedListName = "special";
    // Each request below sets `answeredFrom` (when given and the request went out) to the
    // lowest retrieval number whose answer (xmppDidFetchBlockedList...) answers it: an answer
    // numbered lower came from a request sent before.
    // Asks the privacy-list module for "special"; 1002 when there is no module yet.
    std::shared_ptr<KQError> fetchBlockedJids(std::uint64_t* answeredFrom = nullptr);
    // Writes "special" with the JID denied ("from": messages only; "both", "to": every
    // stanza). 1026 for an empty JID, 1003 while not connected, 1032 while neither a copy of
    // the list nor its absence is known in this session (the write would drop the entries on
    // the server: fetch first). The write's answer is the list retrieved after it (the
    // server's change notice asks for that).
    std::shared_ptr<KQError> blockBuddy(const std::string& jid, const std::string& relationship,
                                        std::uint64_t* answeredFrom = nullptr);
    // Writes "special" without the JID, declining the default list first when at most one JID
    // is blocked (the list then goes away on the server). 1003 while not connected, 1033
    // without a known copy, as for a block.
    std::shared_ptr<KQError> unblockBuddy(const std::string& jid, std::uint64_t* answeredFrom = nullptr);
    // Whether a copy of "special" (or its absence on the server) is known in this session.
    bool hasBlockedListCopy() const;
    // The JIDs of the last "special" received (empty at every stream set-up and after 404).
    std::vector<std::string> blockedBuddyJIDs() const;
    static XMPPElementPtr elementWithBlockItem(const XMPPElementPtr& item);
    static std::vector<XMPPElementPtr> addBlockJid(const std::string& jid, const std::vector<XMPPElementPtr>& items,
                                                   const std::string& relationship);
    static std::vector<XMPPElementPtr> removeBlockJid(const std::string& jid, const std::vector<XMPPElementPtr>& items);
    static std::vector<std::string> specialBuddiesUsernameWithElementItems(const std::vector<XMPPElementPtr>& items);
    // 404 "KQErrorNotFound" when the IQ's (the element's) "error" has code="404", else nullptr.
    static std::shared_ptr<KQError> errorWithXMPPIQ(const XMPPIQPtr& iq);
    static std::shared_ptr<KQError> errorWithXMLElement(const XMPPElementPtr& error);
    // Privacy-list events (on xmpp_queue): "special" received makes it the default and active
    // list when it is not the default, and goes to the listeners as its JIDs; "special" not
    // received goes to them as 404, 1004 (time-out), 1039 (connection lost) or no error.
    void xmppPrivacyDidReceiveListWithName(XMPPPrivacy& sender, const std::string& name,
                                           const std::vector<XMPPElementPtr>& items, std::uint64_t request) override;
    void xmppPrivacyDidNotReceiveListWithName(XMPPPrivacy& sender, const std::string& name, const XMPPIQPtr& errorIQ,
                                              std::int64_t failureCode, std::uint64_t request) override;

    // ---- stream events (on xmpp_queue) ------------------------------------------------------
    bool respondsTo(std::string_view event) const override;
    void xmppStreamWillSecureWithSettings(XMPPStream& sender,
                                          const std::shared_ptr<XMPPSecuritySettings>& settings) override;
    void xmppStreamDidSecure(XMPPStream& sender) override;
    void xmppStreamDidConnect(XMPPStream& sender) override;
    void xmppStreamDidAuthenticate(XMPPStream& sender) override;
    void xmppStreamDidNotAuthenticate(XMPPStream& sender, const XMPPElementPtr& error) override;
    void xmppStreamDidReceiveMessage(XMPPStream& sender, const XMPPMessagePtr& message) override;
    void xmppStreamDidReceiveError(XMPPStream& sender, const XMPPElementPtr& error) override;
    void xmppStreamDidDisconnectWithError(XMPPStream& sender, const XMPPErrorPtr& error) override;

    // ---- network (on xmpp_queue) -------------------------------------------------------------
    void didConnectionChanged(std::int64_t newType, std::int64_t oldType) override;

    // The CA file the server certificate is evaluated against (empty: the system's).
    std::string trustedCAFile() const;
    void setTrustedCAFile(std::string path);

    // Calls: the call layer's signalling (CallService XMPPCallSignalling) serves this manager;
    // the Jingle module hands its events there.

private:
    // The configuration in force: the config manager's, else the bundle's.
    static std::shared_ptr<KQSDKConfigModel> sdkConfig();
    XMPPManager();
    // A copy of the process's call-engine hooks.
    static CallEngineHooks callEngineHooks();

    // The stream's transport failure as the session reads it: 1 refused connect, 8 socket
    // failure, 0 anything else.
    static int transportErrorCode(const XMPPErrorPtr& error);
    double keepAliveInterval() const;
    void runOnXmppQueue(const std::function<void()>& block);
    bool isCurrentStream(const XMPPStream& sender) const EXCLUDES(streamMutex_);
    void setReconnectDelay(double seconds);
    void loginFailed(std::shared_ptr<KQError> error);
    void notifyLogin(const std::shared_ptr<KQError>& error) EXCLUDES(streamMutex_);
    // Moves the state from `from` to `to` when it is still `from`.
    bool changeLoginState(std::int64_t from, std::int64_t to);
    // True once per session: its first authentication has two ways to start (the connect's
    // event, or loginWithJid on a stream connected ahead) and only the first goes on.
    bool claimSignInAuthentication() EXCLUDES(streamMutex_);
    // The idle stream prepareConnection opened, whose events are nobody's yet.
    bool isPreparedWhileIdle(const XMPPStream& sender) const EXCLUDES(streamMutex_);
    // Keeps the failure for the sign-in that takes over the idle stream opened ahead, when
    // `sender` is that stream; false otherwise. On xmpp_queue.
    bool notePreparedClosed(const XMPPStream& sender, std::shared_ptr<KQError> failure) EXCLUDES(streamMutex_);
    // Empties what the session kept of received and sent chat.
    void clearKeptChats() EXCLUDES(pendingChatsLock_, sentRecipientsLock_);

    std::shared_ptr<platform::DispatchQueue> xmppQueue_;
    std::shared_ptr<platform::DispatchQueue> xmppCallQueue_;
    std::shared_ptr<IUsernameConverter> usernameConverter_;

    // Thread-safe on its own (its own lock guards its listeners).
    platform::MulticastDelegate<XMPPDelegate> delegates_;

    std::atomic<std::int64_t> loginState_{kLoginStateIdle};

    // Locks: each lock below guards the fields marked with it, is taken alone (no lock of this
    // manager is taken while another is held) and is released before any call into a stream,
    // a module, a room, a listener, an observer, a look-up set by the chat engine or the
    // configuration manager. What is called is copied out under the lock and called after it.

    // The one lock held across calls: a sign-off's end of its session and a sign-in's start run
    // one after the other, so a sign-in started once the state reads idle never has its new
    // stream ended or its login info cleared by the sign-off before it. Taken before any
    // other, never from a listener or on xmpp_queue.
    mutable platform::Mutex sessionTurnMutex_;

    // The stream and its modules; replaced at every set-up. Also the session's number,
    // password and login observer, replaced at every sign-in.
    mutable platform::Mutex streamMutex_;
    std::uint64_t session_ GUARDED_BY(streamMutex_) = 0;
    std::string sessionPassword_ GUARDED_BY(streamMutex_);
    LoginObserver loginObserver_ GUARDED_BY(streamMutex_);
    std::uint64_t authenticatingSession_ GUARDED_BY(streamMutex_) = 0;
    // The stream opened ahead of a sign-in, with the JID and host it was opened for.
    struct PreparedConnection {
        std::shared_ptr<XMPPStream> stream;
        std::string jid;
        std::string hostName;
        std::uint16_t hostPort = 0;
        // Set when it closed before a sign-in took it over: that sign-in's outcome.
        std::shared_ptr<KQError> closedWith;
    };
    PreparedConnection prepared_ GUARDED_BY(streamMutex_);
    std::shared_ptr<XMPPStream> xmppStream_ GUARDED_BY(streamMutex_);
    std::shared_ptr<XMPPRoster> xmppRoster_ GUARDED_BY(streamMutex_);
    std::shared_ptr<XMPPRosterMemoryStorage> xmppRosterStorage_ GUARDED_BY(streamMutex_);
    std::shared_ptr<XMPPCapabilities> xmppCapabilities_ GUARDED_BY(streamMutex_);
    std::shared_ptr<XMPPCapabilitiesStorage> xmppCapabilitiesStorage_ GUARDED_BY(streamMutex_);
    std::shared_ptr<XMPPMUC> xmppMuc_ GUARDED_BY(streamMutex_);
    std::shared_ptr<XMPPPrivacy> xmppPrivacy_ GUARDED_BY(streamMutex_);
    std::shared_ptr<IXMPPJingle> xmppJingle_ GUARDED_BY(streamMutex_);
    std::string trustedCAFile_ GUARDED_BY(streamMutex_);

    // The JIDs of the last blocked list received.
    mutable platform::Mutex buddyListLock_;
    std::vector<std::string> blockedBuddyJIDs_ GUARDED_BY(buddyListLock_);

    mutable platform::Mutex groupOwnerLookupLock_;
    GroupOwnerLookup groupOwnerLookup_ GUARDED_BY(groupOwnerLookupLock_);
    // The roster cache; the listener that hands roster events to this manager.
    mutable platform::Mutex buddyCacheLock_;
    std::vector<XMPPBuddyDataPtr> buddyCache_ GUARDED_BY(buddyCacheLock_);
    // The cached records by JID (a cached record's JID does not change).
    std::unordered_map<std::string, XMPPBuddyDataPtr> buddyIndex_ GUARDED_BY(buddyCacheLock_);
    std::shared_ptr<platform::DelegateBase> rosterListener_ GUARDED_BY(buddyCacheLock_);
    // Buddies that cancelled our subscription, until the server's roster push of the same
    // cancellation is seen: that push must not bring them back.
    std::unordered_set<std::string> removedByBuddy_ GUARDED_BY(buddyCacheLock_);
    XMPPBuddyDataPtr cachedBuddyLocked(const std::string& jid) const REQUIRES(buddyCacheLock_);
    // Appends the record, or puts it in the place of the cached one of its JID.
    void putBuddyLocked(const XMPPBuddyDataPtr& record) REQUIRES(buddyCacheLock_);
    // The removed record, nullptr when none was cached.
    XMPPBuddyDataPtr eraseBuddyLocked(const std::string& jid) REQUIRES(buddyCacheLock_);
    // A cached record is never changed once cached (delegates may still be reading it): the
    // change is made to a copy that takes its place. The copy, nullptr when none was cached.
    XMPPBuddyDataPtr changeBuddyLocked(const std::string& jid, const std::function<void(XMPPBuddyData&)>& change)
        REQUIRES(buddyCacheLock_);
    mutable platform::Mutex groupListLock_;
    std::vector<XMPPBuddyGroupData> groupList_ GUARDED_BY(groupListLock_);
    // Runs a roster call on xmpp_queue (directly when there); false while not connected.
    bool withRoster(const std::function<void(XMPPRoster&)>& call);
    // The roster module's room filter and own-request look-up (at stream set-up), and the
    // listener registered on it.
    void configureRoster(XMPPRoster& roster, const std::shared_ptr<XMPPMUC>& muc);
    std::shared_ptr<platform::DelegateBase> rosterListener() EXCLUDES(buddyCacheLock_);

    mutable platform::Mutex chatroomDictLock_;
    std::map<std::string, std::shared_ptr<XMPPRoom>> chatroomDict_ GUARDED_BY(chatroomDictLock_);

    // Duplicate filter and sorting times of received chat (guarded on its own).
    XMPPReceivedOrder receivedOrder_;
    std::atomic<bool> confirmChatsWhenStored_{false};
    // The chats handed to the chat engine and not stored yet: id -> the confirmation it owes.
    // Confirmations are written under the lock, so a repeat of the chat on a later connection
    // is confirmed either at once (stored already) or by the store.
    mutable platform::Mutex unstoredChatsLock_;
    std::map<std::string, XMPPMessagePtr> unstoredChats_ GUARDED_BY(unstoredChatsLock_);
    // Confirms a chat not handed over (a repeat, a record not kept): at once unless the same
    // id waits for its store.
    void _confirmUnhandedChat(const XMPPMessage& message) EXCLUDES(unstoredChatsLock_);

    // Chat id -> bare recipient of records sent and not yet answered (refusals come from them).
    mutable platform::Mutex sentRecipientsLock_;
    std::map<std::string, std::string> sentRecipients_ GUARDED_BY(sentRecipientsLock_);
    // Records of an earlier process whose answers the next session takes (chat id -> recipient).
    std::map<std::string, std::string> expectedAnswers_ GUARDED_BY(sentRecipientsLock_);
    // Server id -> bare recipient of records answered lately: a peer's ack may name the server
    // id before the chat manager has stored the message under it. Oldest dropped first.
    std::map<std::string, std::string> answeredRecipients_ GUARDED_BY(sentRecipientsLock_);
    std::deque<std::string> answeredOrder_ GUARDED_BY(sentRecipientsLock_);
    // Acks that came before the answer naming their id (the answer was lost with a connection
    // and comes again later): taken once that answer shows them from the message's recipient;
    // the oldest let go past kMaxUnattributedAcks.
    struct UnattributedAck {
        XMPPReceiptRespPtr resp;
        std::string from;  // bare sender
        bool read = false;
    };
    static constexpr std::size_t kMaxUnattributedAcks = 1000;
    std::deque<UnattributedAck> unattributedAcks_ GUARDED_BY(sentRecipientsLock_);
    mutable platform::Mutex chatterLookupLock_;
    MessageChatterLookup chatterLookup_ GUARDED_BY(chatterLookupLock_);

    // Records kept while not connected, in the order they were given.
    mutable platform::Mutex pendingChatsLock_;
    std::vector<XMPPChatdataPtr> pendingChats_ GUARDED_BY(pendingChatsLock_);

    // After each sign-in, a ping whose answer comes after every message the service held for
    // the session (it writes them first): its answer is xmppDidReceiveStoredMessages.
    void _askForEndOfStoredMessages(XMPPStream& stream) EXCLUDES(storedEndLock_);
    // True when `iq` is the service's answer to that ping on that stream.
    bool _didReceiveEndOfStoredMessages(const XMPPStream& stream, const XMPPIQ& iq, const std::string& serviceDomain)
        EXCLUDES(storedEndLock_);
    mutable platform::Mutex storedEndLock_;
    const XMPPStream* storedEndStream_ GUARDED_BY(storedEndLock_) = nullptr;
    std::string storedEndId_ GUARDED_BY(storedEndLock_);

    // Listens to every stream set up here for as long as it lives, for chat records it drops
    // (a stream left behind still reports what it had been handed); made with the first stream.
    struct DroppedChatListener;
    std::shared_ptr<DroppedChatListener> droppedChatListener_ GUARDED_BY(streamMutex_);
    void _didDropChatMessage(const XMPPMessagePtr& message) EXCLUDES(sentRecipientsLock_);
    // An ack stanza the stream wrote (written) or dropped; false for any other message.
    bool _didEndAck(const XMPPMessagePtr& message, bool written);
    // xmppDidWriteAck (taken by the service) or xmppDidFailToSendAck.
    void _reportAck(const std::string& chatId, bool delivered, bool written);

    mutable platform::Mutex reconnectTimerLock_;
    std::shared_ptr<platform::DispatchTimer> reconnectTimer_ GUARDED_BY(reconnectTimerLock_);

};
