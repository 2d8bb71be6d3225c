/*
 * Builds the stanzas and timing values used at sign-in and sorts the errors that come back. The
 * functions keep no state, so the caller sends the results and holds values such as the current
 * reconnect delay. The version answer and the time-statistics presence share XMPPVersionText, so
 * both report the same shortened version. Two of the stream error checks go through one conflict
 * matcher and differ just in the text they expect.
 */
#include "Utility/IMCommon/XMPPManager/XMPPSessionStanzas.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "ChatService/KQChatManager/types/KQError.h"

#include "xmpp/XMPPJID.h"

namespace {
constexpr const char* kStreamsNamespace = "urn:ietf:params:xml:ns:xmpp-streams";

// The sizes are compared first because std::equal takes no end for `b` and would read past it if
// `a` were longer. The characters arrive as unsigned char because std::tolower is undefined for
// negative values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool isConflictWithText(const XMPPElement& error, std::string_view text) {
    const auto name = error.name();
    if (name != "stream:error" && name != "error") return false;
    // The conflict alone does not tell a replaced session from a removed user, so the text must
    // match too. Both children must be in the streams namespace; a conflict without a text gives
    // false.
    if (!error.elementForName("conflict", kStreamsNamespace)) return false;
    auto textElement = error.elementForName("text", kStreamsNamespace);
    return textElement && equalsIgnoringCase(textElement->stringValue(), text);
}
}  // namespace

std::string XMPPVersionText(std::string_view sdkVersion) {
    std::string out;
    bool seenDot = false;
    for (char c : sdkVersion) {
        if (c == '.') {
            if (seenDot) continue;
            seenDot = true;
        }
        out.push_back(c);
    }
    return out;
}

double XMPPKeepAliveInterval(double pingIntervalWIFI, double pingIntervalWWAN, int connectionType) {
    // Types 0 and 2 and negative ones take the WIFI interval.
    const double interval = (connectionType == 1 || connectionType > 2) ? pingIntervalWWAN : pingIntervalWIFI;
    // An interval of 30 gives 100 seconds. The result is positive only for intervals above 5.
    return 4 * interval - 20;
}

// Starting from 0 the delays run 5, 10, 15 and so on up to 30, and then stay there.
double XMPPNextReconnectDelay(double delay) { return std::min(delay + 5, 30.0); }

XMPPElementPtr XMPPConfirmingBindExtension() { return XMPPElement::elementWithName("confirm", "tessavo:x:delivery"); }

XMPPIQPtr XMPPVersionIQ(std::string_view chatDomain, std::string_view sdkVersion) {
    auto query = XMPPElement::elementWithName("query", "jabber:iq:version");
    query->addChild(XMPPElement::elementWithNameStringValue("name", "tessavo"));
    query->addChild(XMPPElement::elementWithNameStringValue("version", XMPPVersionText(sdkVersion)));
    query->addChild(XMPPElement::elementWithNameStringValue("os", "ios"));
    auto domain = XMPPJID::jidWithString(chatDomain);
    // A chat domain that does not parse as a JID leaves the answer without an addressee.
    auto iq = XMPPIQ::iqWithType("result", domain ? std::optional<XMPPJID>(domain->bareJID()) : std::nullopt);
    iq->addChild(query);
    return iq;
}

bool XMPPIsLoginFromOtherDevice(const XMPPElement& error) {
    return isConflictWithText(error, "Replaced by new connection");
}

bool XMPPIsRemovedFromServer(const XMPPElement& error) { return isConflictWithText(error, "User removed"); }

bool XMPPIsServerShutdown(const XMPPElement& error) {
    // Unlike the conflict checks, this one takes just the prefixed name and looks the child up
    // without a namespace.
    return error.name() == "stream:error" && error.elementForName("system-shutdown") != nullptr;
}

XMPPPresencePtr XMPPTimeStatisticsPresence(std::string_view uuid, double imLoginTime, double chatLoginTime,
                                           std::string_view sdkVersion) {
    auto presence = XMPPPresence::presenceWithType("time_statistics");
    presence->addAttributeWithName("id", uuid);
    auto addDuration = [&](const char* name, double ms) {
        // Written as a negated comparison so that NaN is left out along with zero and negative
        // durations.
        if (!(ms > 0)) return;
        char text[64];
        // Rounds to a whole number: 1234.6 is sent as "1235".
        std::snprintf(text, sizeof text, "%.0lf", ms);
        presence->addChild(XMPPElement::elementWithNameStringValue(name, text));
    };
    addDuration("im_login_time", imLoginTime);
    addDuration("chat_login_time", chatLoginTime);
    presence->addChild(XMPPElement::elementWithNameStringValue("version", XMPPVersionText(sdkVersion)));
    presence->addChild(XMPPElement::elementWithNameStringValue("os", "ios"));
    return presence;
}

std::shared_ptr<KQError> XMPPErrorWithXMPPMessage(const XMPPMessage& message) {
    if (!message.isErrorMessage()) return nullptr;
    auto error = message.elementForName("error");
    if (!error) return nullptr;
    auto text = error->elementForName("text");
    return KQError::errorWithCode(error->attributeIntValueForName("code"), text ? text->stringValue() : "");
}
