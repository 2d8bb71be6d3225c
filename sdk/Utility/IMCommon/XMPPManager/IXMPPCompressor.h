#pragma once
// Stream compression (XEP-0138) as the stream uses it.
#include <optional>
#include <string>

#include "platform/Value.h"
#include "xmpp/XMPPElement.h"

inline constexpr const char* kXMPPCompressFeatureNamespace = "http://jabber.org/features/compress";
inline constexpr const char* kXMPPCompressProtocolNamespace = "http://jabber.org/protocol/compress";

class IXMPPCompressor {
public:
    virtual ~IXMPPCompressor() = default;
    // "compress" with one "method" "zlib"; also prepares the compression states.
    virtual XMPPElementPtr generateCompressionRequest() = 0;
    virtual bool isSupportCompressionNode(const XMPPElement& element) const = 0;
    virtual bool isSupportCompression(const XMPPElement& features) const = 0;
    virtual bool isSetupCompressionFailureReasonNode(const XMPPElement& element) const = 0;
    virtual std::optional<std::string> setupCompressionFailureReason(const XMPPElement& element) const = 0;
    virtual bool isSetupCompressionSuccessNode(const XMPPElement& element) const = 0;
    virtual bool isSetupCompressionSuccess(const XMPPElement& element) const = 0;
    // One block each way; nullopt on a zlib error, after which the stream must be closed.
    virtual std::optional<platform::Data> zip(const platform::Data& data) = 0;
    virtual std::optional<platform::Data> unzip(const platform::Data& data) = 0;
};
