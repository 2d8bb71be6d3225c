/*
 * Builds the Jingle XML elements that call signalling sends, and finds the jingle element and its
 * sid in what arrives. The builders leave out an attribute whose optional value is missing, except
 * sid, which is then generated from the clock. Enum numbers become wire names by indexing two
 * tables, so the enum values and the table order must stay in step. Nothing here keeps state
 * between calls.
 */
#include "CallService/xmpp_extension/XMPPManager/XMPPElement+Jingle.h"

#include <array>
#include <cinttypes>
#include <cstdio>

#include "platform/Clock.h"

namespace {

// The index is the XMPPJingleActionType value, so 4 gives "session-terminate". Slot 0 is a null
// placeholder that must not reach a std::string constructor.
constexpr std::array<const char*, 17> kActionNames = {
    nullptr,           "session-initiate", "session-accept",   "call-accept",      "session-terminate",
    "session-info",    "content-accept",   "content-add",      "content-modify",   "content-reject",
    "content-remove",  "description-info", "security-info",    "transport-accept", "transport-info",
    "transport-reject", "transport-replace"};

// Indexed by XMPPJingleReason from 0, with no placeholder: 8 gives "failed-transport". Inserting a
// name in the middle would change what the later reasons send.
constexpr std::array<const char*, 17> kReasonNames = {
    "success", "busy", "cancel", "connectivity-error", "decline", "alternative-session", "expired",
    "failed-application", "failed-transport", "general-error", "gone", "incompatible-parameters",
    "media-error", "security-error", "timeout", "unsupported-transports", "unsupported-applications"};

// Only nullopt leaves the attribute out; an empty string that is given still writes an empty
// attribute.
void putIfGiven(XMPPElement& e, const char* name, const std::optional<std::string>& value) {
    if (value) e.addAttributeWithName(name, *value);
}

}  // namespace

XMPPElementPtr jingleElementWithAction(XMPPJingleActionType action, const std::optional<std::string>& initiator,
                                       const std::optional<std::string>& responder,
                                       const std::optional<std::string>& sid) {
    auto jingle = XMPPElement::elementWithName("jingle", XMPPJingleNamespace);
    putIfGiven(*jingle, "action", actionType2String(action));
    putIfGiven(*jingle, "initiator", initiator);
    putIfGiven(*jingle, "responder", responder);
    jingle->addAttributeWithName("sid", sid ? *sid : generateJingleSID());
    return jingle;
}

XMPPElementPtr jingleContentWithCreator(const std::optional<std::string>& creator,
                                        const std::optional<std::string>& disposition,
                                        const std::optional<std::string>& name,
                                        const std::optional<std::string>& senders) {
    auto content = XMPPElement::elementWithName("content");
    putIfGiven(*content, "creator", creator);
    putIfGiven(*content, "disposition", disposition);
    putIfGiven(*content, "name", name);
    putIfGiven(*content, "senders", senders);
    return content;
}

XMPPElementPtr jingleContentDescription() { return XMPPElement::elementWithName("description", XMPPJingleRTPNamespace); }

XMPPElementPtr jingleContentTransportWithPwd(const std::optional<std::string>& pwd,
                                             const std::optional<std::string>& ufrag) {
    auto transport = XMPPElement::elementWithName("transport", XMPPJingleICEUDPNamespace);
    putIfGiven(*transport, "pwd", pwd);
    putIfGiven(*transport, "ufrag", ufrag);
    return transport;
}

XMPPElementPtr jingleContentSecurity() { return XMPPElement::elementWithName("security", XMPPJingleXTLSNamespace); }

std::string jingleSIDForMilliseconds(long long milliseconds) {
    char text[32];
    // Eight is a minimum width, so 255 becomes "000000ff", while a present-day clock value gives
    // eleven digits.
    std::snprintf(text, sizeof text, "%08llx", static_cast<unsigned long long>(milliseconds));
    std::string hex(text);
    // Keeps the low 32 bits: 1700000000000 prints as "18bcfe56800" and yields "cfe56800". The
    // padding above guarantees at least eight digits, so the subtraction cannot wrap. Values come
    // round again after 2^32 ms, about 49.7 days.
    return hex.substr(hex.size() - 8);
}

std::string generateJingleSID() {
    auto ms = static_cast<long long>(platform::Clock::current()->secondsSince1970() * 1000.0);
    return jingleSIDForMilliseconds(ms);
}

std::optional<std::string> actionType2String(XMPPJingleActionType action) {
    // The lower bound is 1, not 0, because slot 0 holds the null pointer.
    if (action < 1 || action >= static_cast<XMPPJingleActionType>(kActionNames.size())) return std::nullopt;
    return kActionNames[static_cast<std::size_t>(action)];
}

std::optional<std::string> jingleReason2String(XMPPJingleReason reason) {
    if (reason < 0 || reason >= static_cast<XMPPJingleReason>(kReasonNames.size())) return std::nullopt;
    return kReasonNames[static_cast<std::size_t>(reason)];
}

bool isJinglePacket(const XMPPElement& element) {
    return element.elementForName("jingle", XMPPJingleNamespace) != nullptr;
}

std::optional<std::string> jingleSidFromIQ(const XMPPIQ& iq) {
    auto jingle = iq.elementForName("jingle", XMPPJingleNamespace);
    if (!jingle) return std::nullopt;
    return jingle->attributeStringValueForName("sid");
}
