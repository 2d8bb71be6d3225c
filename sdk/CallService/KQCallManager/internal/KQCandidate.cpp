/*
 * Reads candidates from JSON or XML into one all-text form and writes them back out. Every reader
 * turns a missing field into an empty string, and the writers leave empty fields out, so absence
 * survives the round trip. Relay allocations share the fields of ICE candidates, with the
 * conference id held as the candidate id; the type decides which set of keys the dictionary gets.
 */
#include "CallService/KQCallManager/internal/KQCandidate.h"

#include <cctype>
#include <climits>

std::string KQSafeStringValue(const platform::Value& dictionary, const char* key) {
    if (!dictionary.is_object()) return "";
    auto it = dictionary.find(key);
    if (it == dictionary.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    if (it->is_number_float()) {
        double value = it->get<double>();
        // A whole number stored as a float loses its fraction: 5000.0 gives "5000", 5000.5 keeps
        // its JSON text. The range test comes first because casting a double that does not fit a
        // long long is undefined.
        if (value >= -9e18 && value <= 9e18 && value == static_cast<double>(static_cast<long long>(value)))
            return std::to_string(static_cast<long long>(value));
        return it->dump();
    }
    if (it->is_boolean()) return it->get<bool>() ? "1" : "0";
    return "";
}

// Skips leading white space and stops at the first character that is not a digit, so " -7x" gives
// -7 and "host" gives 0.
int KQIntValue(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Stops before the sum can overflow: "99999999999" breaks off at its tenth digit and is
        // clamped. The limit is one above INT_MAX so that "-2147483648" is still read exactly.
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

namespace {

std::string attribute(const XMPPElement& node, const char* name) {
    // An absent attribute and an empty one are the same to the readers.
    return node.attributeStringValueForName(name).value_or("");
}

std::string childText(const XMPPElement& node, const char* name) {
    auto child = node.elementForName(name);
    return child ? child->stringValue() : "";
}

// A number the dictionary carries on: only text that is wholly a decimal integer ("5000.5",
// "12abc" or " 7" are 0, which the ICE library refuses where zero is out of range).
int wholeIntValue(const std::string& text) {
    // A minus sign is skipped only when something follows it; a lone "-" then fails the digit test
    // and gives 0. A plus sign is not accepted.
    std::size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
    if (i == text.size()) return 0;
    for (; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    return KQIntValue(text);
}

}  // namespace

// The values may be JSON numbers or strings; both end up as text, so port 5000 and "5000" give the
// same candidate.
KQCandidatePtr KQCandidate::initWithIceDictionary(const platform::Value& d) {
    auto c = std::make_shared<KQCandidate>();
    c->candidateId_ = KQSafeStringValue(d, "id");
    c->component_ = KQSafeStringValue(d, "component");
    c->ip_ = KQSafeStringValue(d, "ip");
    c->port_ = KQSafeStringValue(d, "port");
    c->foundation_ = KQSafeStringValue(d, "foundation");
    c->generation_ = KQSafeStringValue(d, "generation");
    c->raddr_ = KQSafeStringValue(d, "rel-addr");
    c->rport_ = KQSafeStringValue(d, "rel-port");
    c->network_ = KQSafeStringValue(d, "network");
    c->priority_ = KQSafeStringValue(d, "priority");
    c->protocol_ = KQSafeStringValue(d, "protocol");
    c->type_ = KQSafeStringValue(d, "type");
    return c;
}

// Reads the address from "ip" and "port", whereas candidateToDictionary writes a relay candidate's
// as "serverIp" and "serverPort"; the two dictionaries are not interchangeable.
KQCandidatePtr KQCandidate::initWithRelayDictionary(const platform::Value& d) {
    auto c = std::make_shared<KQCandidate>();
    c->candidateId_ = KQSafeStringValue(d, "conferenceId");
    c->component_ = KQSafeStringValue(d, "component");
    c->ip_ = KQSafeStringValue(d, "ip");
    c->port_ = KQSafeStringValue(d, "port");
    c->protocol_ = KQSafeStringValue(d, "protocol");
    c->type_ = KQSafeStringValue(d, "type");
    if (c->type_.empty()) c->type_ = kRelayType;
    c->rcode_ = KQSafeStringValue(d, "rcode");
    c->channelId_ = KQSafeStringValue(d, "channelId");
    c->vchannelId_ = KQSafeStringValue(d, "vchannelId");
    return c;
}

KQCandidatePtr KQCandidate::initWithCandidateNode(const XMPPElement& node) {
    auto c = std::make_shared<KQCandidate>();
    c->candidateId_ = attribute(node, "id");
    // The id alone decides the kind of element: without one, the other ICE attributes are not read
    // at all.
    if (!c->candidateId_.empty()) {
        c->component_ = attribute(node, "component");
        c->ip_ = attribute(node, "ip");
        c->port_ = attribute(node, "port");
        c->foundation_ = attribute(node, "foundation");
        c->generation_ = attribute(node, "generation");
        c->raddr_ = attribute(node, "rel-addr");
        c->rport_ = attribute(node, "rel-port");
        c->network_ = attribute(node, "network");
        c->priority_ = attribute(node, "priority");
        c->protocol_ = attribute(node, "protocol");
        c->type_ = attribute(node, "type");
    } else {
        c->candidateId_ = attribute(node, "conferenceId");
        c->ip_ = attribute(node, "serverIp");
        c->port_ = attribute(node, "serverPort");
        c->rcode_ = attribute(node, "rcode");
        c->channelId_ = attribute(node, "channelId");
        c->vchannelId_ = attribute(node, "vchannelId");
    }
    return c;
}

KQCandidatePtr KQCandidate::initWithConferenceNode(const XMPPElement& node) {
    auto c = std::make_shared<KQCandidate>();
    c->candidateId_ = childText(node, "conferenceId");
    c->ip_ = childText(node, "serverIp");
    c->port_ = childText(node, "serverPort");
    c->rcode_ = childText(node, "rcode");
    c->channelId_ = childText(node, "channelId");
    c->vchannelId_ = childText(node, "vchannelId");
    // Set here because the conference node's type is not read; candidateToDictionary needs it to
    // choose the relay keys.
    c->type_ = kRelayType;
    return c;
}

platform::Value KQCandidate::candidateToDictionary() const {
    platform::Value d = platform::Value::object();
    auto text = [&](const char* key, const std::string& v) {
        if (!v.empty()) d[key] = v;
    };
    auto number = [&](const char* key, const std::string& v) {
        // Port "5000" becomes the number 5000 and "12abc" becomes 0, while an empty field gets no
        // member. Values beyond 32 bits are clamped, so a priority of "4294967295" is written as
        // 2147483647.
        if (!v.empty()) d[key] = wholeIntValue(v);
    };
    if (type_ == kRelayType) {
        text("conferenceId", candidateId_);
        text("serverIp", ip_);
        number("serverPort", port_);
        text("rcode", rcode_);
        number("channelId", channelId_);
        number("vchannelId", vchannelId_);
    } else {
        number("component", component_);
        text("foundation", foundation_);
        text("generation", generation_);
        // Written as a number here, unlike the relay's conference id above, which stays text; an
        // id that is not a decimal integer becomes 0.
        number("id", candidateId_);
        text("ip", ip_);
        text("network", network_);
        number("port", port_);
        number("priority", priority_);
        text("protocol", protocol_);
        text("rel-addr", raddr_);
        number("rel-port", rport_);
        text("type", type_);
    }
    return d;
}

// Writes the stored text unchanged, without the number conversion of the dictionary. The relay
// code and channel ids have no attribute here, so a relay candidate loses them in this form.
XMPPElementPtr KQCandidate::toElement() const {
    auto e = XMPPElement::elementWithName("candidate");
    auto put = [&](const char* name, const std::string& v) {
        if (!v.empty()) e->addAttributeWithName(name, v);
    };
    put("component", component_);
    put("foundation", foundation_);
    put("generation", generation_);
    put("id", candidateId_);
    put("network", network_);
    put("ip", ip_);
    put("port", port_);
    put("priority", priority_);
    put("protocol", protocol_);
    put("type", type_);
    put("rel-addr", raddr_);
    put("rel-port", rport_);
    return e;
}
