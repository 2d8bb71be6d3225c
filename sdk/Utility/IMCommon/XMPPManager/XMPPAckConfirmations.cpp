/*
 * Keeps, for each stream, two lists of acknowledgements around a single outstanding ping: those
 * written before it and those written since. didWrite fills the lists, didReceiveIQ hands out the
 * first when the ping is answered and moves the second up behind a new ping, and didDisconnect
 * returns whatever is left. The pings are only built here and returned for the caller to send. One
 * lock covers the map of all streams.
 */
#include "Utility/IMCommon/XMPPManager/XMPPAckConfirmations.h"

#include "Utility/IMCommon/XMPPManager/XMPPMessage+XMPPManager.h"
#include "xmpp/XMPPPing.h"
#include "xmpp/XMPPStream.h"

std::optional<XMPPAckConfirmations::Ack> XMPPAckConfirmations::ackOf(const XMPPMessage& message) {
    const bool read = message.elementForName("acked", kXMPPReceiptsNamespace) != nullptr;
    // Read wins when a stanza carries both elements, so one stanza yields a single Ack.
    const bool delivered = !read && message.elementForName("delivery", kXMPPReceiptsNamespace) != nullptr;
    if (!read && !delivered) return std::nullopt;
    return Ack{message.elementID(), delivered};
}

XMPPIQPtr XMPPAckConfirmations::makePing(const XMPPStream& stream, Pending& pending) {
    pending.pingId = stream.generateUUID();
    return XMPPIQ::iqWithType("get", std::nullopt, pending.pingId,
                              XMPPElement::elementWithName("ping", XMPPPingNamespace));
}

XMPPIQPtr XMPPAckConfirmations::didWrite(const XMPPStream& stream, Ack ack) {
    platform::MutexLock lock(lock_);
    Pending& pending = streams_[&stream];
    // The answer to a ping already out proves nothing about this later ack, so it waits. Writing
    // A, B and C in a row makes one ping: A goes to beforePing, B and C to afterPing; the answer
    // proves A and returns a second ping for B and C.
    if (!pending.pingId.empty()) {
        pending.afterPing.push_back(std::move(ack));
        return nullptr;
    }
    pending.beforePing.push_back(std::move(ack));
    return makePing(stream, pending);
}

std::optional<XMPPAckConfirmations::Proof> XMPPAckConfirmations::didReceiveIQ(const XMPPStream& stream,
                                                                               const XMPPIQ& iq,
                                                                               const std::string& serviceDomain) {
    if (!iq.isResultIQ() && !iq.isErrorIQ()) return std::nullopt;
    const std::string id = iq.elementID();
    if (id.empty()) return std::nullopt;
    // Only the service answers for the service.
    if (const auto from = iq.attributeStringValueForName("from"); from && !from->empty() && *from != serviceDomain)
        return std::nullopt;
    platform::MutexLock lock(lock_);
    auto it = streams_.find(&stream);
    if (it == streams_.end() || it->second.pingId != id) return std::nullopt;
    Pending& pending = it->second;
    Proof proof;
    proof.proven = std::move(pending.beforePing);
    pending.beforePing = std::move(pending.afterPing);
    // A moved-from vector has no specified content, so it is emptied explicitly before new acks
    // are added.
    pending.afterPing.clear();
    pending.pingId.clear();
    if (!pending.beforePing.empty())
        proof.nextPing = makePing(stream, pending);
    else
        streams_.erase(it);
    return proof;
}

std::vector<XMPPAckConfirmations::Ack> XMPPAckConfirmations::didDisconnect(const XMPPStream& stream) {
    platform::MutexLock lock(lock_);
    auto it = streams_.find(&stream);
    if (it == streams_.end()) return {};
    std::vector<Ack> unproven = std::move(it->second.beforePing);
    // Appended after the older ones, so the result keeps the order of writing.
    for (auto& ack : it->second.afterPing) unproven.push_back(std::move(ack));
    streams_.erase(it);
    return unproven;
}
