#pragma once
// A byte filter below the XML layer (stream compression plugs in here). Once installed on a
// stream every byte written goes through `outgoing` just before the socket, and every block
// read goes through `incoming` just after it, before the XML parser. Both run on the stream's
// I/O thread, in order; the byte counters count the socket side.
#include "platform/Value.h"
#include "xmpp/XMPPError.h"

class XMPPStreamByteFilter {
public:
    virtual ~XMPPStreamByteFilter() = default;
    // What is written instead of `data`.
    virtual platform::Data outgoing(const platform::Data& data) = 0;
    // What the parser gets instead of the block read; empty data drops the block.
    virtual platform::Data incoming(const platform::Data& data) = 0;
    // Non-null once a call failed: the stream then closes at once with this error instead of
    // writing or parsing what that call returned.
    virtual XMPPErrorPtr failure() const { return nullptr; }
};
