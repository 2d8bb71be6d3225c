// The session manager's groups: the room table, the senders of the service's group messages,
// the MUC module's events turned into group and chatroom events, and "notify" messages.
#include <algorithm>
#include <cctype>

#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPMessage+Group.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoom.h"
#include "Utility/utils/KQLog.h"
#include "Utility/utils/KQSDKConfigModel.h"

namespace {

// Namespace of the x element put around outgoing answers; _dealLeaveGroupWithMessage also requires
// an x in it before it raises an event.
constexpr const char* kMUCUser = "http://jabber.org/protocol/muc#user";

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// which bytes above 127 give where char is signed. In the default C locale such bytes stay
// unchanged, so only ASCII letters are folded.
std::string lowered(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Read afresh on each call, so a changed configuration counts from the next message on. The
// configuration manager's copy wins, and the shared model steps in while it has none. A missing
// domain becomes "", which isServiceRoom treats as matching nothing.
std::string groupDomain() {
    auto config = KQConfigManager::shareManager()->sdkConfig();
    if (!config) config = KQSDKConfigModel::shareSDKConfig();
    return lowered(config->groupDomain().value_or(""));
}

// A room of the service's group domain.
bool isServiceRoom(const XMPPJID& jid) {
    // Without a configured domain no JID counts as a service room, so the handlers relying on this
    // check drop their messages. A JID made of the domain alone has no user part and is refused
    // too.
    const std::string domain = groupDomain();
    return !domain.empty() && !jid.user().empty() && lowered(jid.domain()) == domain;
}

// The sender's bare JID, lower-cased ("" without one).
std::string senderBare(const XMPPMessage& message) {
    const auto from = message.from();
    return from ? lowered(from->bare()) : std::string();
}

// A JID text naming a room of the service's group domain.
bool namesServiceRoom(const std::optional<std::string>& text) {
    // Absent text and text that does not parse both end as nullopt and give false, so callers can
    // pass an optional field straight in.
    const auto jid = text ? XMPPJID::jidWithString(*text) : std::nullopt;
    return jid && isServiceRoom(*jid);
}

// The group message the applicant gets: "accept" (or "decline" with type "apply") in a muc#user x.
XMPPMessagePtr applicationAnswer(const char* element, const char* type, const std::string& roomJid,
                                 const std::string& groupname, const std::string& applicant,
                                 const std::string& reason, const XMPPStream& stream) {
    // The message goes straight to the applicant; the room appears only in the answer's own "to".
    // The outer "from" is the full JID and the inner one the bare JID; both are left out while the
    // stream has no JID.
    auto message = XMPPMessage::message();
    message->addAttributeWithName("to", applicant);
    if (auto me = stream.myJID()) message->addAttributeWithName("from", me->full());
    message->addAttributeWithName("id", stream.generateUUID());
    auto x = XMPPElement::elementWithName("x", kMUCUser);
    auto answer = XMPPElement::elementWithName(element);
    answer->addAttributeWithName("to", roomJid);
    if (auto me = stream.myJID()) answer->addAttributeWithName("from", me->bare());
    answer->addAttributeWithName("fromNick", groupname);
    if (type) answer->addAttributeWithName("type", type);
    answer->addChild(XMPPElement::elementWithNameStringValue("reason", reason));
    x->addChild(answer);
    message->addChild(x);
    return message;
}

}  // namespace

// ---- room table and senders ------------------------------------------------------------------

void XMPPManager::activateRoom(const std::shared_ptr<XMPPRoom>& room) {
    // The room enters the table even without a stream; it is then just not activated here. The key
    // is the full room JID, the same text deactivateRoom looks it up by.
    if (!room) return;
    if (auto stream = xmppStream()) room->activate(stream);
    setChatroom(room->roomJID().full(), room);
}

// Erases the entry only if it still holds this very object. If a second room was activated under
// the same JID in the meantime, a late call for the first one leaves the second in the table.
void XMPPManager::deactivateRoom(const std::shared_ptr<XMPPRoom>& room) {
    if (!room) return;
    platform::MutexLock lock(chatroomDictLock_);
    auto it = chatroomDict_.find(room->roomJID().full());
    if (it != chatroomDict_.end() && it->second == room) chatroomDict_.erase(it);
}

bool XMPPManager::roomJidIsEqualToUserJidStr(const std::string& jidText) const {
    if (jidText.empty()) return false;
    auto jid = XMPPJID::jidWithString(jidText);
    auto stream = xmppStream();
    auto me = stream ? stream->myJID() : std::nullopt;
    return jid && me && *jid == me->bareJID();
}

// With no stream nothing is sent, and as the method returns nothing, the caller gets no sign of
// it. The stream is passed along because the answer takes its id and sender from it.
void XMPPManager::acceptApplyJoinGroup(const std::string& roomJid, const std::string& groupname,
                                       const std::string& applicant, const std::string& reason) {
    if (auto stream = xmppStream())
        stream->sendElement(applicationAnswer("accept", nullptr, roomJid, groupname, applicant, reason, *stream));
}

void XMPPManager::rejectApplyJoinGroup(const std::string& roomJid, const std::string& groupname,
                                       const std::string& applicant, const std::string& reason) {
    if (auto stream = xmppStream())
        stream->sendElement(applicationAnswer("decline", "apply", roomJid, groupname, applicant, reason, *stream));
}

// Replaces any earlier lookup. With an empty function, xmppMUCDidReceiveBeKickFromGroup finds no
// owner and accepts removal notices from the room alone.
void XMPPManager::setGroupOwnerLookup(GroupOwnerLookup lookup) {
    platform::MutexLock lock(groupOwnerLookupLock_);
    groupOwnerLookup_ = std::move(lookup);
}

// ---- MUC module events -------------------------------------------------------------------------

void XMPPManager::xmppMUCDidReceiveInvitation(XMPPMUC& /*muc*/, const XMPPJID& roomJID,
                                              const XMPPMessagePtr& message) {
    const auto v = XMPPReadGroupMessage(*message, XMPPGroupMessageKind::Invitation);
    const std::string room = roomJID.bare();
    // Invitations come through the room of the group service they invite to.
    if (!isServiceRoom(roomJID)) {
        KQLog("ignored an invitation from %s", message->fromStr().c_str());
        return;
    }
    // An error in the message does not suppress the event; the delegates get it as the last
    // argument. The blocks hold self and copies of the values, so they stay valid even after this
    // method has returned.
    auto error = errorWithXMPPMessage(*message);
    auto self = shared_from_this();
    if (v.chatroom)
        delegates_.invoke([self, room, v, error](XMPPDelegate& d) {
            d.xmppDidReceiveChatroomInvitationFrom(*self, room, v.from, v.reason, error);
        });
    else
        delegates_.invoke([self, room, v, error](XMPPDelegate& d) {
            d.xmppDidReceiveGroupInvitationFrom(*self, room, v.from, v.reason, error);
        });
}

void XMPPManager::xmppMUCDidReceiveInvitationDecline(XMPPMUC& /*muc*/, const XMPPJID& roomJID,
                                                     const XMPPMessagePtr& message) {
    const auto v = XMPPReadGroupMessage(*message, XMPPGroupMessageKind::InvitationDecline);
    const std::string room = roomJID.bare();
    if (!isServiceRoom(roomJID)) {
        KQLog("ignored an invitation decline from %s", message->fromStr().c_str());
        return;
    }
    auto error = errorWithXMPPMessage(*message);
    auto self = shared_from_this();
    delegates_.invoke([self, room, v, error](XMPPDelegate& d) {
        d.xmppDidReceiveGroupRejectFrom(*self, room, v.from, v.reason, error);
    });
}

void XMPPManager::xmppMUCDidReceiveApplyJoinGroup(XMPPMUC& /*muc*/, const XMPPMessagePtr& message) {
    if (XMPPClassifyGroupMessage(*message) != XMPPGroupMessageKind::ApplyJoinGroup) return;
    const auto v = XMPPReadGroupMessage(*message, XMPPGroupMessageKind::ApplyJoinGroup);
    if (!namesServiceRoom(v.room)) {
        KQLog("ignored an application for %s", v.room.value_or("(none)").c_str());
        return;
    }
    auto error = errorWithXMPPMessage(*message);
    auto self = shared_from_this();
    delegates_.invoke([self, v, error](XMPPDelegate& d) {
        // v.room is known to be set here, since namesServiceRoom refuses a missing one. A missing
        // sender, group name or reason reaches the delegates as "".
        d.xmppDidReceiveApplyJoinGroup(*self, v.room.value_or(""), v.from.value_or(""), v.groupname.value_or(""),
                                       v.reason.value_or(""), error);
    });
}

void XMPPManager::xmppMUCDidReceiveRejectApplyJoinGroup(XMPPMUC& /*muc*/, const XMPPMessagePtr& message) {
    if (XMPPClassifyGroupMessage(*message) != XMPPGroupMessageKind::RejectApplyJoinGroup) return;
    // v.room is compared below as lower-cased text without being parsed. The sender's resource is
    // cut off first, so it does not matter which device sent the message, but a v.room that
    // carries a resource itself does not match.
    const auto v = XMPPReadGroupMessage(*message, XMPPGroupMessageKind::RejectApplyJoinGroup);
    // The rejection names whoever sent it; one in someone else's name is dropped.
    if (!v.room || lowered(*v.room) != senderBare(*message)) {
        KQLog("ignored a rejected application in the name of %s from %s", v.room.value_or("(none)").c_str(),
              message->fromStr().c_str());
        return;
    }
    auto error = errorWithXMPPMessage(*message);
    auto self = shared_from_this();
    delegates_.invoke([self, v, error](XMPPDelegate& d) {
        d.xmppDidReceiveRejectApplyJoinGroupFrom(*self, v.room.value_or(""), v.groupname.value_or(""),
                                                 v.reason.value_or(""), error);
    });
}

void XMPPManager::xmppMUCDidReceiveAcceptApplyJoinGroup(XMPPMUC& /*muc*/, const XMPPMessagePtr& message) {
    if (XMPPClassifyGroupMessage(*message) != XMPPGroupMessageKind::AcceptApplyJoinGroup) return;
    const auto v = XMPPReadGroupMessage(*message, XMPPGroupMessageKind::AcceptApplyJoinGroup);
    // An acceptance names a room of the group service and is sent by whoever it names.
    const auto accepter = v.from ? XMPPJID::jidWithString(*v.from) : std::nullopt;
    // Unlike in the rejection, the name is parsed first, so a resource in v.from makes no
    // difference.
    if (!namesServiceRoom(v.room) || !accepter || lowered(accepter->bare()) != senderBare(*message)) {
        KQLog("ignored an accepted application for %s from %s", v.room.value_or("(none)").c_str(),
              message->fromStr().c_str());
        return;
    }
    auto error = errorWithXMPPMessage(*message);
    auto self = shared_from_this();
    delegates_.invoke([self, v, error](XMPPDelegate& d) {
        d.xmppDidReceiveAcceptApplyJoinGroup(*self, v.room.value_or(""), v.from.value_or(""),
                                             v.groupname.value_or(""), error);
    });
}

void XMPPManager::xmppMUCDidReceiveBeKickFromGroup(XMPPMUC& /*muc*/, const XMPPMessagePtr& message) {
    if (XMPPClassifyGroupMessage(*message) != XMPPGroupMessageKind::BeKickFromGroup) return;
    const auto v = XMPPReadGroupMessage(*message, XMPPGroupMessageKind::BeKickFromGroup);
    // Acted on only from the group's room or its owner as this client knows them.
    const auto roomJid = v.room ? XMPPJID::jidWithString(*v.room) : std::nullopt;
    std::optional<std::string> owner;
    if (roomJid) {
        // Copying the lookup under the lock and calling the copy after its release leaves the
        // callback free to take other locks or to set a new lookup without a deadlock.
        GroupOwnerLookup lookup;
        {
            platform::MutexLock lock(groupOwnerLookupLock_);
            lookup = groupOwnerLookup_;
        }
        if (lookup) owner = lookup(roomJid->bare());
    }
    // v.from must equal the room's bare JID exactly, case included, so a v.from with a resource
    // does not pass as the room. The owner comparison ignores case and fails when no owner is
    // known.
    const bool fromRoom = roomJid && v.from && *v.from == roomJid->bare();
    const bool fromOwner = owner && v.from && lowered(*owner) == lowered(*v.from);
    if (!roomJid || !isServiceRoom(*roomJid) || !(fromRoom || fromOwner)) {
        KQLog("ignored a removal notice for %s from %s", v.room.value_or("(none)").c_str(),
              v.from.value_or("(none)").c_str());
        return;
    }
    auto error = errorWithXMPPMessage(*message);
    auto self = shared_from_this();
    // Both fromRoom and fromOwner need v.from, so past the check it has a value and the
    // dereference is valid. The group goes out as a bare JID, without any resource v.room carried.
    const std::string group = roomJid->bare(), from = *v.from;
    delegates_.invoke([self, group, from, groupname = v.groupname, error](XMPPDelegate& d) {
        d.xmppDidReceiveBeKickFromGroup(*self, group, from, groupname, error);
    });
}

// ---- notify messages -------------------------------------------------------------------------

void XMPPManager::_handleNotifyWithXMPPStream(XMPPStream& /*stream*/, const XMPPMessagePtr& message) {
    if (!message) return;
    // Only reasons 1 and 3 go on; _dealLeaveGroupWithMessage turns 1 into the removal event and 3
    // into the destroyed event.
    const int reason = XMPPNotifyLeaveReason(*message, KQConfigManager::shareManager()->loginAccount());
    if (reason != 1 && reason != 3) return;
    // Only the group's own room speaks for it.
    const auto from = message->from();
    if (!from || !isServiceRoom(*from)) {
        KQLog("ignored a notify message from %s", message->fromStr().c_str());
        return;
    }
    _dealLeaveGroupWithMessage(message, reason);
}

void XMPPManager::_dealLeaveGroupWithMessage(const XMPPMessagePtr& message, int reason) {
    if (!message->elementForName("x", kMUCUser)) return;
    const auto from = message->from();
    if (!from) return;
    // The delegates get the room as a bare JID and the sender as the text of the whole "from", so
    // the two differ when the notice carries a resource.
    const std::string room = from->bare();
    const std::string sender = message->fromStr();
    auto error = errorWithXMPPMessage(*message);
    auto self = shared_from_this();
    // Reason 1 raises the same event as xmppMUCDidReceiveBeKickFromGroup, but with no group name,
    // so delegates must cope with nullopt there.
    if (reason == 1)
        delegates_.invoke([self, room, sender, error](XMPPDelegate& d) {
            d.xmppDidReceiveBeKickFromGroup(*self, room, sender, std::nullopt, error);
        });
    else if (reason == 3)
        delegates_.invoke([self, room, sender, error](XMPPDelegate& d) {
            d.xmppDidReceiveDestroyedFromGroup(*self, room, sender, std::nullopt, error);
        });
}
