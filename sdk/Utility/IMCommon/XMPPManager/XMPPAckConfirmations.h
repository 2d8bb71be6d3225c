#pragma once
// Read and delivered acknowledgements count as written only once the service has taken them.
// A stream that wrote an acknowledgement sends a ping to the service after it; the service
// handles a connection's stanzas in order, so its answer to the ping (a result or an error)
// proves every acknowledgement written before the ping arrived. Those a connection wrote but
// never saw proven when it ended are reported as not sent, to be written again after the next
// sign-in: bytes written just before a connection breaks are often lost on the way.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "xmpp/XMPPIQ.h"
#include "xmpp/XMPPMessage.h"

class XMPPStream;

class XMPPAckConfirmations {
public:
    struct Ack {
        std::string chatId;
        bool delivered = false;
    };

    // The acknowledgement a message stanza carries, if any.
    static std::optional<Ack> ackOf(const XMPPMessage& message);

    // The stream wrote `ack`; the ping to write now when none is on its way.
    XMPPIQPtr didWrite(const XMPPStream& stream, Ack ack) EXCLUDES(lock_);

    struct Proof {
        std::vector<Ack> proven;
        XMPPIQPtr nextPing;  // for the acknowledgements written while the ping was on its way
    };
    // An iq the stream received: when it is the service's answer to this stream's ping, the
    // acknowledgements it proves. `serviceDomain` is the only sender (besides none) allowed.
    std::optional<Proof> didReceiveIQ(const XMPPStream& stream, const XMPPIQ& iq, const std::string& serviceDomain)
        EXCLUDES(lock_);

    // The stream's connection ended: every acknowledgement it wrote that was not proven.
    std::vector<Ack> didDisconnect(const XMPPStream& stream) EXCLUDES(lock_);

private:
    struct Pending {
        std::string pingId;         // the ping on its way; empty when none
        std::vector<Ack> beforePing;  // written before it
        std::vector<Ack> afterPing;   // written since
    };
    static XMPPIQPtr makePing(const XMPPStream& stream, Pending& pending);

    platform::Mutex lock_;
    std::map<const XMPPStream*, Pending> streams_ GUARDED_BY(lock_);
};
