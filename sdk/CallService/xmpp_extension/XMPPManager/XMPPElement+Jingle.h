#pragma once
// Builders of the Jingle elements and the sid (the Jingle category of the element class, as
// free functions). Names and their numbers are in XMPPJingleTypes.h.
#include <optional>
#include <string>

#include "CallService/xmpp_extension/XMPPManager/XMPPJingleTypes.h"
#include "xmpp/XMPPElement.h"
#include "xmpp/XMPPIQ.h"

// "jingle" in urn:xmpp:jingle:1 with "action" (only for a named type), "initiator",
// "responder" (each when given) and "sid" (a new one when none is given), in this order.
XMPPElementPtr jingleElementWithAction(XMPPJingleActionType action, const std::optional<std::string>& initiator,
                                       const std::optional<std::string>& responder,
                                       const std::optional<std::string>& sid);
// "content" with "creator", "disposition", "name", "senders", each when given.
XMPPElementPtr jingleContentWithCreator(const std::optional<std::string>& creator,
                                        const std::optional<std::string>& disposition,
                                        const std::optional<std::string>& name,
                                        const std::optional<std::string>& senders);
XMPPElementPtr jingleContentDescription();
XMPPElementPtr jingleContentTransportWithPwd(const std::optional<std::string>& pwd,
                                             const std::optional<std::string>& ufrag);
XMPPElementPtr jingleContentSecurity();

// The last eight lower-case hexadecimal digits of the clock's whole milliseconds since 1970.
std::string generateJingleSID();
// The same for a given millisecond count.
std::string jingleSIDForMilliseconds(long long milliseconds);

// The action's name; nullopt outside 1..16.
std::optional<std::string> actionType2String(XMPPJingleActionType action);
// A reason's element name; nullopt outside 0..16.
std::optional<std::string> jingleReason2String(XMPPJingleReason reason);

bool isJinglePacket(const XMPPElement& element);
std::optional<std::string> jingleSidFromIQ(const XMPPIQ& iq);
