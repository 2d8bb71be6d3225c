#pragma once
// Reading the room stanzas of the service (presences of a room, occupant-list answers,
// configuration forms) and the names they use. Pure functions of the stanza.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Utility/IMCommon/XMPPManager/XMPPRoomOccupantTessavo.h"
#include "xmpp/XMPPIQ.h"
#include "xmpp/XMPPPresence.h"

inline constexpr const char* XMPPMUCNamespace = "http://jabber.org/protocol/muc";
inline constexpr const char* XMPPMUCUserNamespace = "http://jabber.org/protocol/muc#user";
inline constexpr const char* XMPPMUCOwnerNamespace = "http://jabber.org/protocol/muc#owner";
inline constexpr const char* XMPPMUCAdminNamespace = "http://jabber.org/protocol/muc#admin";
inline constexpr const char* XMPPDataFormsNamespace = "jabber:x:data";

// What the room makes of one of its presences.
struct XMPPRoomPresenceInfo {
    bool isError = false;
    // An error presence carrying back the "join" marker of a join.
    bool hasJoinMarker = false;
    // Unavailable, no destroy, first item role "none", exactly one status, 110: the client's
    // role ended.
    bool isLeaveRoom = false;
    // Unavailable, first item role "none", and a "destroy" element (whatever affiliation the
    // item names).
    bool isDestroy = false;
    bool isAvailable = false;
    bool isUnavailable = false;
    // The "code" of every "status" in the muc#user "x".
    std::set<long long> statusCodes;
    bool has(long long code) const { return statusCodes.count(code) != 0; }
};
XMPPRoomPresenceInfo XMPPReadRoomPresence(const XMPPPresence& presence);

// The items of an occupant-list answer's muc#admin query, in order (JID from "jid",
// affiliation, nickname from "nick").
XMPPRoomOccupantList XMPPOccupantsFromListAnswer(const XMPPIQ& answer);

// The affiliation an occupant-list id names ("admin", "member", "owner", "outcast", or "" for
// none), ignoring case.
std::string XMPPAffiliationFromListId(std::string_view elementId);

// The "x" form (jabber:x:data) inside the muc#owner query of an answer; nullptr without one.
XMPPElementPtr XMPPConfigurationFormOf(const XMPPIQ& answer);

// Sets the text of the "value" child of the first field named `var`; false when the form has
// no such field. A field without a "value" child is left as it is (true).
bool XMPPSetFormFieldValue(const XMPPElementPtr& form, std::string_view var, std::string_view value);
