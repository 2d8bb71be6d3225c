#pragma once
// An extra step of the stream-feature negotiation run after the TLS step and before
// authentication and binding (stream compression uses it). When the negotiator takes the
// features, the stream sends its request, enters state 4 (requesting compression) and hands
// the next top-level element to `handleResponse`. A filter in the answer is installed and
// the stream restarts (new header, new parser) through it; no filter means the step failed
// and the negotiation goes on with the same features as if the step had not been offered.
// All calls run on the stream's I/O thread.
#include <memory>

#include "xmpp/XMPPElement.h"
#include "xmpp/XMPPStreamByteFilter.h"

class XMPPStream;

class XMPPStreamFeatureNegotiator {
public:
    virtual ~XMPPStreamFeatureNegotiator() = default;
    // The request to send for these features, or nullptr to let them pass.
    virtual XMPPElementPtr requestForFeatures(XMPPStream& stream, const XMPPElementPtr& features) = 0;
    // The server's answer to the request: a filter on success, nullptr otherwise.
    virtual std::shared_ptr<XMPPStreamByteFilter> handleResponse(XMPPStream& stream,
                                                                 const XMPPElementPtr& response) = 0;
};
