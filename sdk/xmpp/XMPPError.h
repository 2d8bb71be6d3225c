#pragma once
// Error of the XMPP layer: a domain, a code and a description, shaped like the platform's
// error object so the session layer can wrap it.
#include <memory>
#include <string>

#include "platform/Error.h"

inline constexpr const char* XMPPStreamErrorDomain = "XMPPStreamErrorDomain";
inline constexpr const char* XMPPParserErrorDomain = "XMPPParserErrorDomain";
inline constexpr const char* XMPPSocketErrorDomain = "XMPPSocketErrorDomain";
inline constexpr const char* XMPPPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* XMPPTLSErrorDomain = "XMPPTLSErrorDomain";

// Codes of XMPPStreamErrorDomain.
enum XMPPStreamErrorCode : int {
    XMPPStreamInvalidType = 0,
    XMPPStreamInvalidState = 1,      // connect while already connecting or connected
    XMPPStreamInvalidProperty = 2,   // missing host name / JID
    XMPPStreamInvalidParameter = 3,
    XMPPStreamUnsupportedAction = 4, // e.g. PLAIN on an unencrypted stream, no common mechanism
    XMPPStreamNegotiationFailed = 5, // TLS required but not offered, bind refused, ...
    XMPPStreamReceivedStreamError = 6,
    XMPPStreamTimedOut = 7,
};

// Codes of XMPPSocketErrorDomain (transport).
enum XMPPSocketErrorCode : int {
    XMPPSocketBadConfigError = 1,
    XMPPSocketConnectTimeoutError = 3,
    XMPPSocketClosedError = 7,
    XMPPSocketOtherError = 8,  // any other socket failure (resolution, unreachable, ...)
};

// Codes of XMPPParserErrorDomain.
enum XMPPParserErrorCode : int {
    XMPPParserMalformed = 1,
    XMPPParserRestrictedXML = 2,  // DOCTYPE, entity declarations or references, comments, PIs
    XMPPParserStanzaTooLarge = 3,
    XMPPParserTooDeep = 4,
};

class XMPPError {
public:
    XMPPError(std::string domain, int code, std::string description)
        : domain_(std::move(domain)), code_(code), description_(std::move(description)) {}

    static std::shared_ptr<XMPPError> errorWithDomain(std::string domain, int code,
                                                      std::string description) {
        return std::make_shared<XMPPError>(std::move(domain), code, std::move(description));
    }

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }
    const std::string& localizedDescription() const { return description_; }

    // The same error as the platform's error value (what KQError::errorWithNSError wraps).
    platform::Error platformError() const { return platform::Error{domain_, code_, description_}; }

private:
    std::string domain_;
    int code_;
    std::string description_;
};

using XMPPErrorPtr = std::shared_ptr<XMPPError>;
