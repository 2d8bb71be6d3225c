/*
 * Sorts incoming group messages into kinds, reads out the values each kind carries, and works out
 * from mirrored room presence whether the signed-in user has left a room. XMPPClassifyGroupMessage
 * yields the kind by which XMPPReadGroupMessage chooses the payload element and attributes to
 * read; the reader doesn't check that kind against the message again. XMPPNotifyLeaveReason is a
 * separate path that combines the invitation, leaving and destroy tests with the muc#user status
 * codes. The functions keep no state, and absent elements or attributes end as nullopt, false or
 * 0.
 */
#include "Utility/IMCommon/XMPPManager/XMPPMessage+Group.h"

#include <cctype>

namespace {

constexpr const char* kMUCUser = "http://jabber.org/protocol/muc#user";
constexpr const char* kConference = "jabber:x:conference";
constexpr const char* kRoomType = "tessavo:x:roomtype";

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// and a plain char can be negative for non-ASCII bytes.
std::string lowered(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Accepts a null element, so XMPPReadGroupMessage can pass on a payload lookup without testing it
// first.
std::optional<std::string> attribute(const XMPPElementPtr& element, const char* name) {
    return element ? element->attributeStringValueForName(name) : std::nullopt;
}

std::optional<std::string> bareOf(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto jid = XMPPJID::jidWithString(*text);
    if (!jid) return std::nullopt;
    return jid->bare();
}

std::optional<std::string> reasonOf(const XMPPElementPtr& element) {
    auto reason = element ? element->elementForName("reason") : nullptr;
    if (!reason) return std::nullopt;
    return reason->stringValue();
}

// The first child of that name in the message's muc#user "x".
XMPPElementPtr payload(const XMPPMessage& message, const char* name) {
    auto x = message.elementForName("x", kMUCUser);
    return x ? x->elementForName(name) : nullptr;
}

}  // namespace

XMPPGroupMessageKind XMPPClassifyGroupMessage(const XMPPMessage& message) {
    if (auto decline = payload(message, "decline")) {
        // A missing type and an empty one are folded together here. The comparisons are
        // case-sensitive, and an unknown type ends at None at once, even if the message also holds
        // an invite or an apply.
        const std::string type = decline->attributeStringValueForName("type").value_or("");
        if (type.empty()) return XMPPGroupMessageKind::InvitationDecline;
        if (type == "apply") return XMPPGroupMessageKind::RejectApplyJoinGroup;
        if (type == "beKick") return XMPPGroupMessageKind::BeKickFromGroup;
        return XMPPGroupMessageKind::None;
    }
    if (XMPPIsInvitationMessage(message)) return XMPPGroupMessageKind::Invitation;
    if (payload(message, "apply")) return XMPPGroupMessageKind::ApplyJoinGroup;
    if (payload(message, "accept")) return XMPPGroupMessageKind::AcceptApplyJoinGroup;
    return XMPPGroupMessageKind::None;
}

XMPPGroupMessageValues XMPPReadGroupMessage(const XMPPMessage& message, XMPPGroupMessageKind kind) {
    XMPPGroupMessageValues v;
    // The sender stands for the room in an invitation and its decline, but for the other party in
    // an application, a rejection or a removal. An accept doesn't use it.
    const auto sender = bareOf(message.attributeStringValueForName("from"));
    switch (kind) {
        case XMPPGroupMessageKind::Invitation: {
            auto invite = payload(message, "invite");
            v.room = sender;
            // When the invitation was recognised by its conference element alone, invite is null,
            // and both from and reason stay nullopt.
            v.from = bareOf(attribute(invite, "from"));
            v.reason = reasonOf(invite);
            auto marker = message.elementForName("roomtype", kRoomType);
            // A marker without a type compares unequal, so the element's presence alone doesn't
            // make this a chatroom.
            v.chatroom = marker && marker->attributeStringValueForName("type") == "chatroom";
            break;
        }
        case XMPPGroupMessageKind::InvitationDecline: {
            auto decline = payload(message, "decline");
            v.room = sender;
            v.from = bareOf(attribute(decline, "from"));
            v.reason = reasonOf(decline);
            break;
        }
        case XMPPGroupMessageKind::ApplyJoinGroup: {
            auto apply = payload(message, "apply");
            v.room = attribute(apply, "to");
            v.from = sender;
            v.groupname = attribute(apply, "toNick");
            v.reason = reasonOf(apply);
            break;
        }
        case XMPPGroupMessageKind::AcceptApplyJoinGroup: {
            auto accept = payload(message, "accept");
            v.room = attribute(accept, "to");
            v.from = attribute(accept, "from");
            v.groupname = attribute(accept, "fromNick");
            v.reason = reasonOf(accept);
            break;
        }
        case XMPPGroupMessageKind::RejectApplyJoinGroup:
        case XMPPGroupMessageKind::BeKickFromGroup: {
            auto decline = payload(message, "decline");
            v.room = attribute(decline, "from");
            v.from = sender;
            v.groupname = attribute(decline, "fromNick");
            v.reason = reasonOf(decline);
            break;
        }
        case XMPPGroupMessageKind::None:
            break;
    }
    return v;
}

bool XMPPIsInvitationMessage(const XMPPMessage& message) {
    return payload(message, "invite") || message.elementForName("x", kConference);
}

bool XMPPIsLeavingRoomMessage(const XMPPMessage& message, const std::string& userName) {
    auto x = message.elementForName("x", kMUCUser);
    if (!x) return false;
    for (const auto& item : x->elementsForName("item"))
        for (const auto& actor : item->elementsForName("actor"))
            if (actor->attributeStringValueForName("nick") == userName) return true;
    return false;
}

bool XMPPIsDestroyRoomMessage(const XMPPMessage& message) {
    if (message.attributeStringValueForName("presence_type") != "unavailable") return false;
    auto x = message.elementForName("x", kMUCUser);
    auto item = x ? x->elementForName("item") : nullptr;
    return item && item->attributeStringValueForName("affiliation") == "none" &&
           item->attributeStringValueForName("role") == "none" && x->elementForName("destroy");
}

int XMPPNotifyLeaveReason(const XMPPMessage& message, const std::string& userName) {
    if (XMPPIsInvitationMessage(message)) return 0;
    const std::string presenceType =
        lowered(message.attributeStringValueForName("presence_type").value_or("available"));
    if (presenceType == "error") return 0;
    const bool leaving = XMPPIsLeavingRoomMessage(message, userName);
    const bool destroy = XMPPIsDestroyRoomMessage(message);
    bool aboutMe = false, removed = false;
    if (auto x = message.elementForName("x", kMUCUser))
        for (const auto& status : x->elementsForName("status")) {
            const auto code = status->attributeIntValueForName("code");
            if (code == 110) aboutMe = true;
            // Codes 307 (kicked) and 321 (affiliation change) count as a removal unless the user
            // is the actor. For user "bob", 110 with 307 and actor "admin" gives 1; the same
            // message with actor "bob" gives 2.
            if ((code == 307 || code == 321) && !leaving) removed = true;
        }
    // Without the self-presence code 110, the message still concerns this user if the sender's
    // resource, which is the room nick, equals userName.
    if (!aboutMe) {
        const auto from = message.from();
        aboutMe = from && from->resource() == userName;
    }
    if (!aboutMe || presenceType != "unavailable") return 0;
    // The order settles overlaps: a destroyed room gives 3 even when a removal code is present or
    // the user is the actor.
    if (removed && !destroy) return 1;
    if (destroy) return 3;
    if (leaving) return 2;
    return 0;
}
