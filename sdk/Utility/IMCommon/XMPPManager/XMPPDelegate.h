#pragma once
// Listeners of the XMPP session manager. XMPPDelegate is the union of seven sub-protocols;
// every method is optional (empty default). An `xmpp:`-event of the session takes the manager
// as its first argument and is named by joining its first two keywords
// (`xmpp:didReceiveMessage:` -> xmppDidReceiveMessage), since many of them take the same
// arguments.
//
// A delegate names the events it implements through respondsTo(), with the event's selector
// text ("xmpp:didLoginWithInfo:error:", "xmppDidLogoff", ...).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/types/KQError.h"
#include "Utility/IMCommon/XMPPManager/XMPPBuddyData.h"
#include "Utility/IMCommon/XMPPManager/XMPPBuddyGroupData.h"
#include "Utility/IMCommon/XMPPManager/XMPPChatdata.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceiptResp.h"
#include "platform/Value.h"
#include "platform/dispatch/MulticastDelegate.h"
#include "xmpp/XMPPMessage.h"

class XMPPManager;
class KQBuddy;
class KQGroup;
class KQChatroom;
// A call signalling session of the call engine.
class XMPPCallSession;


class XMPPDelegateBase : public virtual platform::DelegateBase {};

class XMPPDelegateChat : public virtual XMPPDelegateBase {
public:
    // Bare JID of the peer, chat state number.
    virtual void xmppChatStateDidChanged(XMPPManager& /*xmpp*/, const std::string& /*bareJid*/,
                                         std::int64_t /*newState*/) {}
    virtual void xmppDidReceiveMessage(XMPPManager& /*xmpp*/, const XMPPChatdataPtr& /*chatdata*/) {}
    // Every message the service held for this session has been handed over (the service
    // answered a request sent right after sign-in, and it writes what it held before that).
    // Comes after the xmppDidReceiveMessage events of those messages.
    virtual void xmppDidReceiveStoredMessages(XMPPManager& /*xmpp*/) {}
    // The error stanza of a refused chat message.
    virtual void xmppDidMessageSendFailure(XMPPManager& /*xmpp*/, const XMPPMessagePtr& /*message*/) {}
    virtual void xmppDidMessageSendSuccess(XMPPManager& /*xmpp*/, const XMPPReceiptRespPtr& /*resp*/) {}
    // A chat record written on a stream that then closed without sending it.
    virtual void xmppDidFailToSendMessage(XMPPManager& /*xmpp*/, const std::string& /*chatId*/) {}
    // A has-read (delivered false) or has-delivered ack about chatId that the stream wrote, or
    // dropped as it closed.
    virtual void xmppDidWriteAck(XMPPManager& /*xmpp*/, const std::string& /*chatId*/, bool /*delivered*/) {}
    virtual void xmppDidFailToSendAck(XMPPManager& /*xmpp*/, const std::string& /*chatId*/, bool /*delivered*/) {}
    virtual void xmppDidReceiveHasReadResponse(XMPPManager& /*xmpp*/, const XMPPReceiptRespPtr& /*resp*/) {}
    virtual void xmppDidReceiveHasDeliveredResponse(XMPPManager& /*xmpp*/, const XMPPReceiptRespPtr& /*resp*/) {}
};

class XMPPDelegateLogin : public virtual XMPPDelegateBase {
public:
    // A copy of the login info ("jid", "password", "resource", "LastLoginTime", ...), and the
    // error or nullptr.
    virtual void xmppDidLoginWithInfo(XMPPManager& /*xmpp*/, const platform::Value& /*info*/,
                                      const std::shared_ptr<KQError>& /*error*/) {}
    virtual void xmppDidLogoff() {}
    virtual void xmppDidLoginFromOtherDevice() {}
    virtual void xmppDidRemovedFromServer() {}
};

class XMPPDelegateGroup : public virtual XMPPDelegateBase {
public:
    // Room JIDs are bare JID texts; nullopt stands for an absent value.
    virtual void xmppDidReceiveGroupInvitationFrom(XMPPManager& /*xmpp*/, const std::string& /*roomJid*/,
                                                   const std::optional<std::string>& /*inviter*/,
                                                   const std::optional<std::string>& /*message*/,
                                                   const std::shared_ptr<KQError>& /*error*/) {}
    virtual void xmppDidReceiveGroupRejectFrom(XMPPManager& /*xmpp*/, const std::string& /*roomJid*/,
                                               const std::optional<std::string>& /*invitee*/,
                                               const std::optional<std::string>& /*reason*/,
                                               const std::shared_ptr<KQError>& /*error*/) {}
    virtual void xmppDidReceiveApplyJoinGroup(XMPPManager& /*xmpp*/, const std::string& /*roomJid*/,
                                              const std::string& /*fromJID*/, const std::string& /*groupname*/,
                                              const std::string& /*reason*/, const std::shared_ptr<KQError>& /*error*/) {}
    virtual void xmppDidReceiveRejectApplyJoinGroupFrom(XMPPManager& /*xmpp*/, const std::string& /*roomJid*/,
                                                        const std::string& /*groupname*/,
                                                        const std::string& /*reason*/,
                                                        const std::shared_ptr<KQError>& /*error*/) {}
    virtual void xmppDidReceiveAcceptApplyJoinGroup(XMPPManager& /*xmpp*/, const std::string& /*roomJid*/,
                                                    const std::string& /*fromJID*/,
                                                    const std::string& /*groupname*/,
                                                    const std::shared_ptr<KQError>& /*error*/) {}
    virtual void xmppDidReceiveBeKickFromGroup(XMPPManager& /*xmpp*/, const std::string& /*roomJid*/,
                                               const std::string& /*fromJID*/,
                                               const std::optional<std::string>& /*groupname*/,
                                               const std::shared_ptr<KQError>& /*error*/) {}
    virtual void xmppDidReceiveDestroyedFromGroup(XMPPManager& /*xmpp*/, const std::string& /*roomJid*/,
                                                  const std::string& /*fromJID*/,
                                                  const std::optional<std::string>& /*groupname*/,
                                                  const std::shared_ptr<KQError>& /*error*/) {}
    virtual void xmppDidCheckIfGroupExists(XMPPManager& /*xmpp*/, const std::string& /*groupId*/,
                                           bool /*isExists*/) {}
    virtual void xmppDidFetchMyGroupsList(XMPPManager& /*xmpp*/,
                                          const std::vector<std::shared_ptr<KQGroup>>& /*groups*/) {}
    virtual void xmppDidFetchAllPublicGroups(XMPPManager& /*xmpp*/,
                                             const std::vector<std::shared_ptr<KQGroup>>& /*groups*/) {}
};

class XMPPDelegateBuddy : public virtual XMPPDelegateBase {
public:
    // The request's "from" as a string, its status text (nullopt when empty).
    virtual void xmppDidReceiveBuddyRequest(XMPPManager& /*xmpp*/, const std::string& /*from*/,
                                            const std::optional<std::string>& /*message*/) {}
    // Bare JID strings.
    virtual void xmppDidAcceptedByBuddy(XMPPManager& /*xmpp*/, const std::string& /*bareJid*/) {}
    virtual void xmppDidAcceptBuddySucceed(XMPPManager& /*xmpp*/, const std::string& /*bareJid*/) {}
    virtual void xmppDidRejectedByBuddy(XMPPManager& /*xmpp*/, const std::string& /*bareJid*/) {}
    virtual void xmppDidRemovedByBuddy(XMPPManager& /*xmpp*/, const std::string& /*bareJid*/) {}
    // The cached record.
    virtual void xmppDidUpdateBuddy(XMPPManager& /*xmpp*/, const XMPPBuddyDataPtr& /*buddy*/) {}
    // A copy of the roster cache.
    virtual void xmppDidFetchedBuddyList(XMPPManager& /*xmpp*/, const std::vector<XMPPBuddyDataPtr>& /*buddyList*/) {}
    virtual void xmppBuddyListIsUpToData(XMPPManager& /*xmpp*/) {}
    // A copy of the cache, the changed record (empty when there was none), added or removed.
    virtual void xmppDidUpdateBuddyList(XMPPManager& /*xmpp*/, const std::vector<XMPPBuddyDataPtr>& /*buddyList*/,
                                        const std::vector<XMPPBuddyDataPtr>& /*changedBuddies*/, bool /*isAdd*/) {}
    virtual void xmppDidUpdateGroupList(XMPPManager& /*xmpp*/, const std::vector<XMPPBuddyGroupData>& /*groupList*/) {}
    virtual void xmppDidChangedOnlineStatus(XMPPManager& /*xmpp*/, bool /*isOnline*/,
                                            const XMPPBuddyDataPtr& /*buddy*/) {}
    // The JIDs of the blocked list; `request`: the number of the privacy retrieval answered
    // (XMPPPrivacy numbers its requests).
    virtual void xmppDidFetchBlockedListSucceed(XMPPManager& /*xmpp*/, const std::vector<std::string>& /*blockedList*/,
                                                std::uint64_t /*request*/) {}
    virtual void xmppDidFetchBlockedListFailure(XMPPManager& /*xmpp*/, const std::shared_ptr<KQError>& /*error*/,
                                                std::uint64_t /*request*/) {}
    virtual void xmppDidBlockBuddySucceed(XMPPManager& /*xmpp*/, const std::string& /*username*/) {}
    virtual void xmppDidBlockBuddyFailure(XMPPManager& /*xmpp*/, const std::shared_ptr<KQError>& /*error*/) {}
    virtual void xmppDidUnblockBuddySucceed(XMPPManager& /*xmpp*/, const std::string& /*username*/) {}
    virtual void xmppDidUnblockBuddyFailure(XMPPManager& /*xmpp*/, const std::shared_ptr<KQError>& /*error*/) {}
};

class XMPPDelegateConnection : public virtual XMPPDelegateBase {
public:
    virtual void xmppWillReconnect() {}
    virtual void xmppDidReconnect() {}
    virtual void xmppDidDisconnect() {}
};

class XMPPDelegateJingle : public virtual XMPPDelegateBase {
public:
    virtual void xmppDidCallStatusChanged(XMPPManager& /*xmpp*/, std::int64_t /*status*/,
                                          const std::shared_ptr<XMPPCallSession>& /*session*/,
                                          std::int64_t /*reason*/, const std::shared_ptr<KQError>& /*error*/) {}
    virtual void xmppDidCallStatusPauseAndResume(XMPPManager& /*xmpp*/, std::int64_t /*status*/,
                                                 const std::shared_ptr<XMPPCallSession>& /*session*/,
                                                 std::int64_t /*type*/) {}
};

class XMPPDelegateChatroom : public virtual XMPPDelegateBase {
public:
    virtual void xmppDidFetchAllChatroomList(XMPPManager& /*xmpp*/,
                                             const std::vector<std::shared_ptr<KQChatroom>>& /*chatrooms*/) {}
    virtual void xmppDidReceiveChatroomInvitationFrom(XMPPManager& /*xmpp*/, const std::string& /*roomJid*/,
                                                      const std::optional<std::string>& /*inviter*/,
                                                      const std::optional<std::string>& /*message*/,
                                                      const std::shared_ptr<KQError>& /*error*/) {}
};

class XMPPDelegate : public XMPPDelegateChat,
                     public XMPPDelegateLogin,
                     public XMPPDelegateGroup,
                     public XMPPDelegateBuddy,
                     public XMPPDelegateConnection,
                     public XMPPDelegateJingle,
                     public XMPPDelegateChatroom {};
