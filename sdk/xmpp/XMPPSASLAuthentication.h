#pragma once
// A SASL mechanism as the stream runs it: `start` gives the <auth/> element, then every
// <challenge/>, <success/> or <failure/> goes to `handleAuth`, which may give a reply.
#include <string>
#include <string_view>

#include "platform/Value.h"
#include "xmpp/XMPPElement.h"

inline constexpr const char* XMPPSASLNamespace = "urn:ietf:params:xml:ns:xmpp-sasl";

enum XMPPHandleAuthResponse {
    XMPPHandleAuthResponseFailed,
    XMPPHandleAuthResponseSuccess,
    XMPPHandleAuthResponseContinue,
};

class XMPPSASLAuthentication {
public:
    virtual ~XMPPSASLAuthentication() = default;

    virtual std::string mechanismName() const = 0;
    // The <auth/> element; nullptr when the mechanism cannot start (bad credentials text).
    virtual XMPPElementPtr start() = 0;
    // Handles the server's element; `reply` is set when something must be sent back.
    virtual XMPPHandleAuthResponse handleAuth(const XMPPElementPtr& element, XMPPElementPtr& reply) = 0;

    // Base64 of the SASL payloads (standard alphabet, padded).
    static std::string base64Encode(const platform::Data& data);
    static std::string base64Encode(std::string_view data);
    // nullopt-like empty result with ok=false on bad input.
    static bool base64Decode(std::string_view text, platform::Data& out);

protected:
    // <name xmlns="urn:ietf:params:xml:ns:xmpp-sasl">payload</name>; "=" for an empty payload.
    static XMPPElementPtr saslElement(std::string_view name, std::string_view payloadBase64);
};
