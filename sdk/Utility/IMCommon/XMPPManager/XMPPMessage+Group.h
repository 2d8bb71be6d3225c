#pragma once
// Reading the service's group messages: which kind a message is to the MUC module, the values
// each kind carries, and what a "notify" message (the service's mirror of a member's room
// presence) tells this client.
#include <optional>
#include <string>

#include "xmpp/XMPPMessage.h"

enum class XMPPGroupMessageKind {
    None,
    InvitationDecline,     // "decline" without type (or an empty one)
    RejectApplyJoinGroup,  // "decline" of type "apply"
    BeKickFromGroup,       // "decline" of type "beKick"
    Invitation,            // muc#user "invite", or a "jabber:x:conference" x
    ApplyJoinGroup,        // "apply"
    AcceptApplyJoinGroup,  // "accept"
};

// Looks at the first "invite", "decline", "apply" and "accept" of the muc#user "x" and at a
// "jabber:x:conference" x: a decline wins, then an invitation, an apply, an accept.
XMPPGroupMessageKind XMPPClassifyGroupMessage(const XMPPMessage& message);

// What a group message of that kind says; absent values are nullopt. JIDs said to be bare are
// the bare form of what the stanza wrote (nullopt when it is no JID).
struct XMPPGroupMessageValues {
    // Invitation and its decline: the sender (bare); apply and accept: their "to"; rejected
    // application and removal: the decline's "from".
    std::optional<std::string> room;
    // Invitation: the invite's "from" (bare); decline: its "from" (bare); apply, rejected
    // application and removal: the sender (bare); accept: its "from" as written.
    std::optional<std::string> from;
    // Apply: "toNick"; accept, rejected application, removal: "fromNick".
    std::optional<std::string> groupname;
    // The text of the payload element's "reason" child.
    std::optional<std::string> reason;
    // An invitation with the chatroom marker as a direct child of the message.
    bool chatroom = false;
};
XMPPGroupMessageValues XMPPReadGroupMessage(const XMPPMessage& message, XMPPGroupMessageKind kind);

// An "invite" in the muc#user "x", or an "x" of "jabber:x:conference".
bool XMPPIsInvitationMessage(const XMPPMessage& message);
// Some "actor" of some "item" of the muc#user "x" has the nick `userName`.
bool XMPPIsLeavingRoomMessage(const XMPPMessage& message, const std::string& userName);
// "presence_type" "unavailable" as written, a first "item" with affiliation and role "none",
// and a "destroy" in the muc#user "x".
bool XMPPIsDestroyRoomMessage(const XMPPMessage& message);
// The leave a notify message tells the client signed in as `userName`: 0 none, 1 removed,
// 2 left by itself, 3 destroyed.
int XMPPNotifyLeaveReason(const XMPPMessage& message, const std::string& userName);
