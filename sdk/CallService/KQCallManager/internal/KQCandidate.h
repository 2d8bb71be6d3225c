#pragma once
// One ICE candidate, or one relay allocation on the media server (type "relayMS"), as read
// from the ICE library's JSON, a Jingle "candidate" element or a relay reply's conference
// node, and written back as a dictionary or a Jingle element.
//
// Immutable once made except `component`; the setter is for the reader that renumbers video
// candidates before the object is shared. Read from any thread.
#include <memory>
#include <string>

#include "platform/Value.h"
#include "xmpp/XMPPElement.h"

class KQCandidate;
using KQCandidatePtr = std::shared_ptr<KQCandidate>;

class KQCandidate {
public:
    static constexpr const char* kRelayType = "relayMS";

    // Keys "id", "component", "ip", "port", "foundation", "generation", "rel-addr",
    // "rel-port", "network", "priority", "protocol", "type".
    static KQCandidatePtr initWithIceDictionary(const platform::Value& dictionary);
    // Keys "conferenceId", "component", "ip", "port", "protocol", "type" ("relayMS" when
    // empty), "rcode", "channelId", "vchannelId".
    static KQCandidatePtr initWithRelayDictionary(const platform::Value& dictionary);
    // An ICE element when its "id" is non-empty, else a relay element ("conferenceId",
    // "serverIp", "serverPort", "rcode", "channelId", "vchannelId"; no type).
    static KQCandidatePtr initWithCandidateNode(const XMPPElement& node);
    // The text children of a relay reply's ConferencePacketExtension; type "relayMS".
    static KQCandidatePtr initWithConferenceNode(const XMPPElement& node);

    // Members only for non-empty fields; numbers are the text read as a 32-bit integer (0 when
    // the text is not wholly a decimal integer).
    platform::Value candidateToDictionary() const;
    // "candidate" with the ICE attributes in their fixed order, each only when non-empty.
    XMPPElementPtr toElement() const;

    const std::string& candidateId() const { return candidateId_; }
    const std::string& component() const { return component_; }
    void setComponent(std::string component) { component_ = std::move(component); }
    const std::string& ip() const { return ip_; }
    const std::string& port() const { return port_; }
    const std::string& foundation() const { return foundation_; }
    const std::string& generation() const { return generation_; }
    const std::string& network() const { return network_; }
    const std::string& priority() const { return priority_; }
    const std::string& protocol() const { return protocol_; }
    const std::string& type() const { return type_; }
    const std::string& raddr() const { return raddr_; }
    const std::string& rport() const { return rport_; }
    const std::string& rcode() const { return rcode_; }
    const std::string& channelId() const { return channelId_; }
    const std::string& vchannelId() const { return vchannelId_; }

private:
    std::string candidateId_, component_, ip_, port_, foundation_, generation_, network_, priority_, protocol_,
        type_, raddr_, rport_, rcode_, channelId_, vchannelId_;
};

// A dictionary value as text: missing or null gives "", a number its decimal text.
std::string KQSafeStringValue(const platform::Value& dictionary, const char* key);
// Leading decimal digits (with a sign) as an integer, clamped to 32 bits; 0 when none.
int KQIntValue(const std::string& text);
