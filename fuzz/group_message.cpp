// Fuzz target for reading the service's group messages: the input is one message stanza's XML.
// Sorting, reading its values and reading it as a notify message must hold up, and agree:
// JIDs read as bare are bare, a destroy reason needs the destroy marker, and an invitation is
// never a leave.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Utility/IMCommon/XMPPManager/XMPPMessage+Group.h"
#include "xmpp/XMPPJID.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void checkBare(const std::optional<std::string>& jid) {
    if (!jid) return;
    auto parsed = XMPPJID::jidWithString(*jid);
    check(parsed.has_value());
    check(parsed->resource().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    auto element = XMPPElement::elementWithXMLString(input);
    if (!element) return 0;
    auto message = XMPPMessage::messageFromElement(element);
    if (!message) return 0;

    const auto kind = XMPPClassifyGroupMessage(*message);
    const auto values = XMPPReadGroupMessage(*message, kind);
    switch (kind) {
        case XMPPGroupMessageKind::Invitation:
            check(XMPPIsInvitationMessage(*message));
            checkBare(values.room);
            checkBare(values.from);
            break;
        case XMPPGroupMessageKind::InvitationDecline:
            checkBare(values.room);
            checkBare(values.from);
            check(!values.chatroom);
            break;
        case XMPPGroupMessageKind::ApplyJoinGroup:
        case XMPPGroupMessageKind::RejectApplyJoinGroup:
        case XMPPGroupMessageKind::BeKickFromGroup:
            checkBare(values.from);
            break;
        case XMPPGroupMessageKind::None:
            check(!values.room && !values.from && !values.groupname && !values.reason && !values.chatroom);
            break;
        default:
            break;
    }

    for (const char* user : {"bob", ""}) {
        const int reason = XMPPNotifyLeaveReason(*message, user);
        check(reason >= 0 && reason <= 3);
        if (reason != 0) check(!XMPPIsInvitationMessage(*message));
        if (reason == 3) check(XMPPIsDestroyRoomMessage(*message));
        if (reason == 2) check(XMPPIsLeavingRoomMessage(*message, user));
    }
    return 0;
}
