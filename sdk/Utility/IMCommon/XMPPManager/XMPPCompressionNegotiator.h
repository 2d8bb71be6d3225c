#pragma once
// Stream compression (XEP-0138, zlib) as a negotiation step of the XMPP stream. Install it on
// a stream whose configuration enables compression:
//   stream->setFeatureNegotiator(std::make_shared<XMPPCompressionNegotiator>());
// When the features offer "compression", a new XMPPZIPCompressor is made and "compress"
// with the method "zlib" is requested. On "compressed" the stream restarts through a byte
// filter that zips every write and unzips every read. Any other answer (a "failure")
// leaves compression off and the negotiation goes on uncompressed. A zlib error in either
// direction closes the stream with an error, so the session's reconnection takes over.
#include <cstdint>
#include <memory>

#include "Utility/IMCommon/XMPPManager/IXMPPCompressor.h"
#include "platform/Mutex.h"
#include "xmpp/XMPPStreamFeatureNegotiator.h"

// Domain of the error a failed compression closes the stream with. The codes keep clear of 1
// (a refused connect) and 8 (a socket failure), which the session layer reads as such.
inline constexpr const char* XMPPCompressionErrorDomain = "XMPPCompressionErrorDomain";
enum XMPPCompressionErrorCode : int {
    XMPPCompressionDeflateFailed = 2,
    XMPPCompressionInflateFailed = 3,
};

class XMPPCompressionNegotiator : public XMPPStreamFeatureNegotiator {
public:
    XMPPCompressionNegotiator() = default;

    XMPPElementPtr requestForFeatures(XMPPStream& stream, const XMPPElementPtr& features) override;
    std::shared_ptr<XMPPStreamByteFilter> handleResponse(XMPPStream& stream,
                                                         const XMPPElementPtr& response) override;

    // 0 none, 1 zlib active on the stream's current connection.
    std::int32_t compressionMethod() const;
    // The compressor of the last offer (nullptr before one).
    std::shared_ptr<IXMPPCompressor> xmppCompressor() const;

private:
    mutable platform::Mutex mutex_;
    std::shared_ptr<IXMPPCompressor> compressor_ GUARDED_BY(mutex_);
    // The installed filter; it expires when the stream drops it at the connection's end.
    std::weak_ptr<XMPPStreamByteFilter> filter_ GUARDED_BY(mutex_);
};
