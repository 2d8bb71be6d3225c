/*
 * Declares the callback interfaces through which the chat manager reports messaging, login,
 * contact, group, push and chatroom events to the app. An event is a pair: a string constant for
 * the respondsTo question and a virtual method with a do-nothing body for the call itself, so the
 * two have to change together. In a constant each colon stands for one argument, which is how two
 * overloads of one method get different names. The protocols share one virtual base and come
 * together in KQChatManagerDelegate, so an object can adopt a single protocol or the whole set.
 */
#pragma once
// The chat manager's event protocols. Every event is optional: a delegate overrides the ones
// it handles and names them in respondsTo (by the constants below), so the chat manager can
// ask whether anyone handles an event.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/dispatch/MulticastDelegate.h"

// Forward declarations are enough because the signatures below use these types only inside
// shared_ptr. A handler that looks into a message, group or error has to include that type's own
// header.
class KQBuddy;
class KQChatroom;
class KQConversation;
class KQError;
class KQGroup;
class KQMessage;
class KQPushNotificationOptions;
class KQReceipt;

namespace kqchat {
using Message = std::shared_ptr<KQMessage>;
using Messages = std::vector<std::shared_ptr<KQMessage>>;
using Error = std::shared_ptr<KQError>;
using Group = std::shared_ptr<KQGroup>;
using Groups = std::vector<std::shared_ptr<KQGroup>>;
using Buddies = std::vector<std::shared_ptr<KQBuddy>>;
using Strings = std::vector<std::string>;
using Info = std::optional<platform::Value>;
}  // namespace kqchat

// The inheritance is virtual here and in each protocol below, so a class that adopts several
// protocols still has one DelegateBase part. With plain inheritance KQChatManagerDelegate would
// hold nine of them, and converting it to a DelegateBase pointer would be ambiguous. The price is
// that a downcast from the base to a protocol needs dynamic_cast, since static_cast cannot go down
// through a virtual base.
class KQChatManagerDelegateBase : public virtual platform::DelegateBase {};

// Messages and errors arrive as shared pointers by value, so a handler may keep one after the call
// returns. The lists arrive by const reference and have to be copied if they are to outlast the
// call.
class KQChatManagerChatDelegate : public virtual KQChatManagerDelegateBase {
public:
    static constexpr const char* kWillSendMessage = "willSendMessage:error:";
    static constexpr const char* kDidSendMessage = "didSendMessage:error:";
    static constexpr const char* kDidReceiveMessage = "didReceiveMessage:";
    static constexpr const char* kDidReceiveCmdMessage = "didReceiveCmdMessage:";
    // Three colons, three arguments: the message id, the chatter and the error, in the order of
    // didReceiveMessageId below. A delegate that returns true for a slightly different spelling
    // does not match this event, so compare with the constant and not with a typed-in copy.
    static constexpr const char* kDidReceiveMessageId = "didReceiveMessageId:chatter:error:";
    static constexpr const char* kDidFetchingMessageAttachments = "didFetchingMessageAttachments:progress:";
    static constexpr const char* kDidMessageAttachmentsStatusChanged = "didMessageAttachmentsStatusChanged:error:";
    static constexpr const char* kDidReceiveHasReadResponse = "didReceiveHasReadResponse:";
    static constexpr const char* kDidReceiveHasDeliveredResponse = "didReceiveHasDeliveredResponse:";
    static constexpr const char* kDidUpdateConversationList = "didUpdateConversationList:";
    // There is no colon because the event carries no argument. The handler learns that the count
    // changed but not the new count, and has to ask for it elsewhere.
    static constexpr const char* kDidUnreadMessagesCountChanged = "didUnreadMessagesCountChanged";
    static constexpr const char* kWillReceiveOfflineMessages = "willReceiveOfflineMessages";
    static constexpr const char* kDidReceiveOfflineMessages = "didReceiveOfflineMessages:";
    static constexpr const char* kDidReceiveOfflineCmdMessages = "didReceiveOfflineCmdMessages:";
    // This name and the one two lines down differ from their list versions only by the final
    // colon. Without it the event has no argument; with it, as in the two constants ending in
    // List, it brings the messages. A comparison that drops the colon would mix the two up.
    static constexpr const char* kDidFinishedReceiveOfflineMessages = "didFinishedReceiveOfflineMessages";
    static constexpr const char* kDidFinishedReceiveOfflineCmdMessages = "didFinishedReceiveOfflineCmdMessages";
    static constexpr const char* kDidFinishedReceiveOfflineCmdMessagesList = "didFinishedReceiveOfflineCmdMessages:";
    static constexpr const char* kDidFinishedReceiveOfflineMessagesList = "didFinishedReceiveOfflineMessages:";

    // The empty bodies are what makes an event optional: a call to a method that a delegate did
    // not override does nothing. Were they pure virtual, each delegate would have to implement the
    // full protocol.
    virtual void willSendMessage(kqchat::Message, kqchat::Error) {}
    virtual void didSendMessage(kqchat::Message, kqchat::Error) {}
    virtual void didReceiveMessage(kqchat::Message) {}
    virtual void didReceiveCmdMessage(kqchat::Message) {}
    virtual void didReceiveMessageId(const std::string& /*messageId*/, const std::string& /*chatter*/,
                                     kqchat::Error) {}
    virtual void didFetchingMessageAttachments(kqchat::Message, float /*progress*/) {}
    // The error is a pointer and can be null, so a handler tests it before reading a code or text
    // from it. The same holds for the error arguments of the other protocols.
    virtual void didMessageAttachmentsStatusChanged(kqchat::Message, kqchat::Error) {}
    virtual void didReceiveHasReadResponse(std::shared_ptr<KQReceipt>) {}
    virtual void didReceiveHasDeliveredResponse(std::shared_ptr<KQReceipt>) {}
    virtual void didUpdateConversationList(const std::vector<std::shared_ptr<KQConversation>>&) {}
    virtual void didUnreadMessagesCountChanged() {}
    virtual void willReceiveOfflineMessages() {}
    virtual void didReceiveOfflineMessages(const kqchat::Messages&) {}
    virtual void didReceiveOfflineCmdMessages(const kqchat::Messages&) {}
    // Two overloads share this name, and so do the two for command messages. A subclass that
    // overrides just one hides the other for calls made through the subclass type; calls through
    // this protocol still reach both. A using declaration in the subclass brings the hidden one
    // back.
    virtual void didFinishedReceiveOfflineMessages() {}
    virtual void didFinishedReceiveOfflineCmdMessages() {}
    virtual void didFinishedReceiveOfflineCmdMessages(const kqchat::Messages&) {}
    virtual void didFinishedReceiveOfflineMessages(const kqchat::Messages&) {}
};

// The login information is an optional value, so a handler checks that it is present before
// reading fields from it. Its layout is not fixed by a type here, which means that each field also
// needs a check of its own.
class KQChatManagerLoginDelegate : public virtual KQChatManagerDelegateBase {
public:
    static constexpr const char* kWillAutoLoginWithInfo = "willAutoLoginWithInfo:error:";
    static constexpr const char* kDidAutoLoginWithInfo = "didAutoLoginWithInfo:error:";
    static constexpr const char* kDidLoginWithInfo = "didLoginWithInfo:error:";
    static constexpr const char* kDidLogoffWithError = "didLogoffWithError:";
    static constexpr const char* kDidLoginFromOtherDevice = "didLoginFromOtherDevice";
    static constexpr const char* kDidRemovedFromServer = "didRemovedFromServer";
    static constexpr const char* kDidServersChanged = "didServersChanged";
    static constexpr const char* kDidAppkeyChanged = "didAppkeyChanged";
    static constexpr const char* kDidReconnect = "didReconnect";
    // The first part of the name stands for the username, which is why only password and error are
    // spelled out. The three parts match the three arguments of didRegisterNewAccount.
    static constexpr const char* kDidRegisterNewAccount = "didRegisterNewAccount:password:error:";
    static constexpr const char* kWillAutoReconnect = "willAutoReconnect";
    // Unlike willAutoReconnect, which has no argument, the finishing event carries an error, so a
    // handler can tell how the attempt ended.
    static constexpr const char* kDidAutoReconnectFinishedWithError = "didAutoReconnectFinishedWithError:";

    virtual void willAutoLoginWithInfo(const kqchat::Info&, kqchat::Error) {}
    virtual void didAutoLoginWithInfo(const kqchat::Info&, kqchat::Error) {}
    virtual void didLoginWithInfo(const kqchat::Info&, kqchat::Error) {}
    virtual void didLogoffWithError(kqchat::Error) {}
    virtual void didLoginFromOtherDevice() {}
    virtual void didRemovedFromServer() {}
    virtual void didServersChanged() {}
    virtual void didAppkeyChanged() {}
    virtual void didReconnect() {}
    virtual void didRegisterNewAccount(const std::string& /*username*/, const std::string& /*password*/,
                                       kqchat::Error) {}
    virtual void willAutoReconnect() {}
    virtual void didAutoReconnectFinishedWithError(kqchat::Error) {}
};

// Declares no events, yet it is a base of KQChatManagerDelegate, so a full delegate converts to
// this type like to the other protocols. An event added here becomes available to full delegates
// without a change to them.
class KQChatManagerEncryptionDelegate : public virtual KQChatManagerDelegateBase {};

class KQChatManagerBuddyDelegate : public virtual KQChatManagerDelegateBase {
public:
    static constexpr const char* kDidReceiveBuddyRequest = "didReceiveBuddyRequest:message:";
    static constexpr const char* kDidAcceptedByBuddy = "didAcceptedByBuddy:";
    static constexpr const char* kDidRejectedByBuddy = "didRejectedByBuddy:";
    static constexpr const char* kDidAcceptBuddySucceed = "didAcceptBuddySucceed:";
    static constexpr const char* kDidRemovedByBuddy = "didRemovedByBuddy:";
    // Three parts for the whole list, the changed buddies and the add flag, in that order. The
    // first two arguments have the same type, so swapping them in an override or a call would
    // still compile.
    static constexpr const char* kDidUpdateBuddyList = "didUpdateBuddyList:changedBuddies:isAdd:";
    static constexpr const char* kDidUpdateBuddyGroupList = "didUpdateBuddyGroupList:";
    static constexpr const char* kDidFetchedBuddyList = "didFetchedBuddyList:error:";
    // The status comes before the buddy it belongs to, following the order of the name's parts.
    static constexpr const char* kDidChangedOnlineStatus = "didChangedOnlineStatus:forBuddy:";
    static constexpr const char* kDidUpdateBlockedList = "didUpdateBlockedList:";
    static constexpr const char* kDidBlockBuddy = "didBlockBuddy:error:";
    static constexpr const char* kDidUnblockBuddy = "didUnblockBuddy:error:";

    // The request text is nullopt when the request carried none.
    virtual void didReceiveBuddyRequest(const std::string& /*username*/, const std::optional<std::string>& /*message*/) {}
    virtual void didAcceptedByBuddy(const std::string& /*username*/) {}
    virtual void didRejectedByBuddy(const std::string& /*username*/) {}
    virtual void didAcceptBuddySucceed(const std::string& /*username*/) {}
    virtual void didRemovedByBuddy(const std::string& /*username*/) {}
    // One flag covers the whole list of changed buddies, so additions and removals cannot be told
    // in a single call; a mixed change needs two.
    virtual void didUpdateBuddyList(const kqchat::Buddies& /*buddyList*/, const kqchat::Buddies& /*changed*/,
                                    bool /*isAdd*/) {}
    // The groups come as a generic value and not as a typed list like the buddies, so a handler
    // has to check the shape before it walks through it.
    virtual void didUpdateBuddyGroupList(const platform::Value& /*groupList*/) {}
    // An absent list differs from an empty one: nullopt says that there is no list to show, an
    // empty list says that there are no buddies. Reading the optional without a check is undefined
    // behaviour when it is absent.
    virtual void didFetchedBuddyList(const std::optional<kqchat::Buddies>&, kqchat::Error) {}
    virtual void didChangedOnlineStatus(bool /*online*/, std::shared_ptr<KQBuddy>) {}
    virtual void didUpdateBlockedList(const std::optional<kqchat::Strings>&) {}
    virtual void didBlockBuddy(const std::string& /*username*/, kqchat::Error) {}
    virtual void didUnblockBuddy(const std::string& /*username*/, kqchat::Error) {}
};

// Reports finished fetches of a message or its thumbnail, and changes of the connection. The state
// is a plain integer and not an enum, so the compiler does not catch a value outside the two noted
// below.
class KQChatManagerUtilDelegate : public virtual KQChatManagerDelegateBase {
public:
    static constexpr const char* kDidFetchMessage = "didFetchMessage:error:";
    static constexpr const char* kDidFetchMessageThumbnail = "didFetchMessageThumbnail:error:";
    static constexpr const char* kDidConnectionStateChanged = "didConnectionStateChanged:";

    virtual void didFetchMessage(kqchat::Message, kqchat::Error) {}
    virtual void didFetchMessageThumbnail(kqchat::Message, kqchat::Error) {}
    // 0 connected, 1 disconnected.
    virtual void didConnectionStateChanged(std::int64_t /*connectionState*/) {}
};

class KQChatManagerGroupDelegate : public virtual KQChatManagerDelegateBase {
public:
    static constexpr const char* kGroupDidCreate = "group:didCreateWithError:";
    // The middle part stands for the reason, an integer between the group and the error in
    // groupDidLeave.
    static constexpr const char* kGroupDidLeave = "group:didLeave:error:";
    static constexpr const char* kGroupDidUpdateInfo = "groupDidUpdateInfo:error:";
    // Several group events exist in two forms, with and without an error at the end, and each form
    // has its own constant. Since the strings differ by the final part, a delegate can answer true
    // for one form and false for the other. Answering true for both means that either overload may
    // be called.
    static constexpr const char* kDidReceiveGroupInvitationFrom = "didReceiveGroupInvitationFrom:inviter:message:";
    static constexpr const char* kDidAutoAcceptedGroupInvitationFrom =
        "didAutoAcceptedGroupInvitationFrom:inviter:message:";
    static constexpr const char* kDidAcceptInvitationFromGroup = "didAcceptInvitationFromGroup:error:";
    static constexpr const char* kDidReceiveGroupInvitationFromWithError =
        "didReceiveGroupInvitationFrom:inviter:message:error:";
    static constexpr const char* kDidReceiveGroupRejectFrom = "didReceiveGroupRejectFrom:invitee:reason:";
    static constexpr const char* kDidReceiveGroupRejectFromWithError =
        "didReceiveGroupRejectFrom:invitee:reason:error:";
    static constexpr const char* kDidReceiveApplyToJoinGroup =
        "didReceiveApplyToJoinGroup:groupname:applyUsername:reason:";
    static constexpr const char* kDidReceiveApplyToJoinGroupWithError =
        "didReceiveApplyToJoinGroup:groupname:applyUsername:reason:error:";
    static constexpr const char* kDidReceiveRejectApplyToJoinGroupFrom =
        "didReceiveRejectApplyToJoinGroupFrom:groupname:reason:";
    static constexpr const char* kDidReceiveRejectApplyToJoinGroupFromWithError =
        "didReceiveRejectApplyToJoinGroupFrom:groupname:reason:error:";
    static constexpr const char* kDidReceiveAcceptApplyToJoinGroup = "didReceiveAcceptApplyToJoinGroup:groupname:";
    static constexpr const char* kDidReceiveAcceptApplyToJoinGroupWithError =
        "didReceiveAcceptApplyToJoinGroup:groupname:error:";
    static constexpr const char* kDidAcceptApplyJoinGroup = "didAcceptApplyJoinGroup:username:error:";
    static constexpr const char* kDidUpdateGroupList = "didUpdateGroupList:error:";
    static constexpr const char* kDidFetchAllPublicGroups = "didFetchAllPublicGroups:error:";
    static constexpr const char* kDidFetchGroupInfo = "didFetchGroupInfo:error:";
    static constexpr const char* kDidFetchGroupOccupantsList = "didFetchGroupOccupantsList:error:";
    static constexpr const char* kDidFetchGroupBans = "didFetchGroupBans:list:error:";
    static constexpr const char* kDidJoinPublicGroup = "didJoinPublicGroup:error:";
    static constexpr const char* kDidApplyJoinPublicGroup = "didApplyJoinPublicGroup:error:";
    // The odd one out among the constants, as it names a question and not a report: the delegate
    // is asked for a nickname and gives one back.
    static constexpr const char* kNicknameForAccount = "nicknameForAccount:inGroup:";

    virtual void groupDidCreateWithError(kqchat::Group, kqchat::Error) {}
    virtual void groupDidLeave(kqchat::Group, std::int64_t /*reason*/, kqchat::Error) {}
    virtual void groupDidUpdateInfo(kqchat::Group, kqchat::Error) {}
    virtual void didReceiveGroupInvitationFrom(const std::string& /*groupId*/, const std::string& /*inviter*/,
                                               const std::string& /*message*/) {}
    virtual void didAutoAcceptedGroupInvitationFrom(const std::string& /*groupId*/, const std::string& /*inviter*/,
                                                    const std::string& /*message*/) {}
    virtual void didAcceptInvitationFromGroup(kqchat::Group, kqchat::Error) {}
    // Same name as the overload above plus an error. An override has to repeat the full argument
    // list; marking it override makes the compiler reject one that matches neither form.
    virtual void didReceiveGroupInvitationFrom(const std::string& /*groupId*/, const std::string& /*inviter*/,
                                               const std::string& /*message*/, kqchat::Error) {}
    virtual void didReceiveGroupRejectFrom(const std::string& /*groupId*/, const std::string& /*invitee*/,
                                           const std::string& /*reason*/) {}
    virtual void didReceiveGroupRejectFrom(const std::string& /*groupId*/, const std::string& /*invitee*/,
                                           const std::string& /*reason*/, kqchat::Error) {}
    virtual void didReceiveApplyToJoinGroup(const std::string& /*groupId*/, const std::string& /*groupname*/,
                                            const std::string& /*applyUsername*/, const std::string& /*reason*/) {}
    virtual void didReceiveApplyToJoinGroup(const std::string& /*groupId*/, const std::string& /*groupname*/,
                                            const std::string& /*applyUsername*/, const std::string& /*reason*/,
                                            kqchat::Error) {}
    // The first argument is called fromId here, while the neighbouring events call theirs groupId.
    // All the strings have one type, so their order is the only thing that keeps them apart.
    virtual void didReceiveRejectApplyToJoinGroupFrom(const std::string& /*fromId*/,
                                                      const std::string& /*groupname*/,
                                                      const std::string& /*reason*/) {}
    virtual void didReceiveRejectApplyToJoinGroupFrom(const std::string& /*fromId*/,
                                                      const std::string& /*groupname*/,
                                                      const std::string& /*reason*/, kqchat::Error) {}
    virtual void didReceiveAcceptApplyToJoinGroup(const std::string& /*groupId*/, const std::string& /*groupname*/) {}
    virtual void didReceiveAcceptApplyToJoinGroup(const std::string& /*groupId*/, const std::string& /*groupname*/,
                                                  kqchat::Error) {}
    virtual void didAcceptApplyJoinGroup(const std::string& /*groupId*/, const std::string& /*username*/,
                                         kqchat::Error) {}
    // The list is not optional here, so an empty one has to be read together with the error. In
    // didFetchAllPublicGroups the list can be absent as well.
    virtual void didUpdateGroupList(const kqchat::Groups&, kqchat::Error) {}
    virtual void didFetchAllPublicGroups(const std::optional<kqchat::Groups>&, kqchat::Error) {}
    virtual void didFetchGroupInfo(kqchat::Group, kqchat::Error) {}
    virtual void didFetchGroupOccupantsList(const std::optional<kqchat::Strings>&, kqchat::Error) {}
    virtual void didFetchGroupBans(const std::string& /*groupId*/, const std::optional<kqchat::Strings>&,
                                   kqchat::Error) {}
    virtual void didJoinPublicGroup(kqchat::Group, kqchat::Error) {}
    virtual void didApplyJoinPublicGroup(kqchat::Group, kqchat::Error) {}
    // The one method in these protocols that returns something. The default gives an empty string,
    // so a caller who needs to tell "no handler" from "empty nickname" has to ask respondsTo
    // first.
    virtual std::string nicknameForAccount(const std::string& /*username*/, const std::string& /*groupId*/) {
        return {};
    }
};

// Both events carry an error next to their result. The options may be a null pointer and the list
// of ignored groups may be absent, so a handler checks the result before it uses it.
class KQChatManagerPushNotificationDelegate : public virtual KQChatManagerDelegateBase {
public:
    static constexpr const char* kDidUpdatePushOptions = "didUpdatePushOptions:error:";
    static constexpr const char* kDidIgnoreGroupPushNotification = "didIgnoreGroupPushNotification:error:";

    virtual void didUpdatePushOptions(std::shared_ptr<KQPushNotificationOptions>, kqchat::Error) {}
    virtual void didIgnoreGroupPushNotification(const std::optional<kqchat::Strings>&, kqchat::Error) {}
};

class KQChatManagerChatroomDelegate : public virtual KQChatManagerDelegateBase {
public:
    static constexpr const char* kChatroomOccupantDidJoin = "chatroom:occupantDidJoin:";
    static constexpr const char* kChatroomOccupantDidLeave = "chatroom:occupantDidLeave:";
    static constexpr const char* kBeKickedOutFromChatroom = "beKickedOutFromChatroom:reason:";
    static constexpr const char* kDidReceiveChatroomInvitationFrom = "didReceiveChatroomInvitationFrom:inviter:message:";

    virtual void chatroomOccupantDidJoin(std::shared_ptr<KQChatroom>, const std::string& /*username*/) {}
    virtual void chatroomOccupantDidLeave(std::shared_ptr<KQChatroom>, const std::string& /*username*/) {}
    // The reason is a bare integer, so a handler should keep a default branch for values it does
    // not know.
    virtual void beKickedOutFromChatroom(std::shared_ptr<KQChatroom>, std::int64_t /*reason*/) {}
    virtual void didReceiveChatroomInvitationFrom(const std::string& /*chatroomId*/, const std::string& /*inviter*/,
                                                  const std::string& /*message*/) {}
};

class KQChatManagerDebugDelegate : public virtual KQChatManagerDelegateBase {
public:
    static constexpr const char* kDidReceivePromptStr = "didReceivePromptStr:";

    virtual void didReceivePromptStr(const std::string& /*prompt*/) {}
};

// Joins all the protocols into one type. Because they share the virtual base, a single respondsTo
// answers for the events of all of them, so a new event needs a string that no other protocol uses
// already.
class KQChatManagerDelegate : public KQChatManagerChatDelegate,
                              public KQChatManagerLoginDelegate,
                              public KQChatManagerEncryptionDelegate,
                              public KQChatManagerBuddyDelegate,
                              public KQChatManagerUtilDelegate,
                              public KQChatManagerGroupDelegate,
                              public KQChatManagerPushNotificationDelegate,
                              public KQChatManagerChatroomDelegate,
                              public KQChatManagerDebugDelegate {};

// What the app's screens adopt.
class IChatManagerDelegate : public KQChatManagerDelegate {};
