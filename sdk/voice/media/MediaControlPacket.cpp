/*
 * Encodes, decodes and sorts the control packets that arrive on the same sockets as media. A
 * receiver first asks the classify function for its kind of socket, which goes mainly by the first
 * byte, and then hands the datagram to the matching reader, which does the length checks. Builders
 * size the packet up front, fill it in order and, where the format has a checksum, write the XOR
 * last. The functions keep no state between calls.
 */
#include "voice/media/MediaControlPacket.h"

namespace media {

namespace {

constexpr std::size_t kMaxDatagram = 65507;

void putU32(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

void putU16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 8);
    at[1] = static_cast<std::uint8_t>(v);
}

std::uint32_t getU32(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

std::uint16_t getU16(const std::uint8_t* at) { return static_cast<std::uint16_t>((at[0] << 8) | at[1]); }

// Overwrites the last byte, so the packet must already include room for it. The old value does not
// matter, which lets selectRelayAck reseal a copied packet.
void sealXor(std::vector<std::uint8_t>& packet) {
    packet.back() = controlXor(Bytes(packet.data(), packet.size() - 1));
}

// Register and QuitConference share their body: sequence, conference id, channel id, rcode.
std::optional<std::vector<std::uint8_t>> buildChannelPacket(bool quit, std::uint32_t sequence,
                                                            std::string_view conferenceId, std::uint32_t channelId,
                                                            std::string_view rcode) {
    // Checked before anything is sized, so the one-byte length casts below lose nothing.
    if (conferenceId.size() > kMaxText || rcode.size() > kMaxText) return std::nullopt;
    const std::size_t head = quit ? 2 : 1;
    // The final 1 is the XOR byte. A register packet with a 4-byte conference id and a 3-byte
    // rcode takes 1+4+1+4+4+1+3+1 = 19 bytes.
    std::vector<std::uint8_t> p(head + 4 + 1 + conferenceId.size() + 4 + 1 + rcode.size() + 1);
    std::size_t at = 0;
    p[at++] = quit ? kQuitConferenceType : kRegisterType;
    if (quit) p[at++] = kQuitConferenceMarker;
    putU32(&p[at], sequence);
    at += 4;
    p[at++] = static_cast<std::uint8_t>(conferenceId.size());
    for (char c : conferenceId) p[at++] = static_cast<std::uint8_t>(c);
    putU32(&p[at], channelId);
    at += 4;
    p[at++] = static_cast<std::uint8_t>(rcode.size());
    for (char c : rcode) p[at++] = static_cast<std::uint8_t>(c);
    sealXor(p);
    return p;
}

}  // namespace

// Gives 0 for no bytes. Run over a whole sealed packet it also gives 0, since the last byte
// cancels the rest.
std::uint8_t controlXor(Bytes bytes) {
    std::uint8_t x = 0;
    for (auto b : bytes) x ^= b;
    return x;
}

bool xorMatches(Bytes packet) {
    // Without this, size() - 1 would wrap and back() would have nothing to read.
    if (packet.empty()) return false;
    return controlXor(packet.first(packet.size() - 1)) == packet.back();
}

std::optional<std::vector<std::uint8_t>> buildRegisterPacket(std::uint32_t sequence, std::string_view conferenceId,
                                                             std::uint32_t channelId, std::string_view rcode) {
    return buildChannelPacket(false, sequence, conferenceId, channelId, rcode);
}

std::optional<std::vector<std::uint8_t>> buildQuitConferencePacket(std::uint32_t sequence,
                                                                   std::string_view conferenceId,
                                                                   std::uint32_t channelId, std::string_view rcode) {
    return buildChannelPacket(true, sequence, conferenceId, channelId, rcode);
}

std::array<std::uint8_t, kVideoHeartbeatSize> buildVideoHeartbeat(std::uint32_t counter) {
    // The initializer sets the type byte and zeroes the rest. Unlike the audio form, this one
    // carries no XOR.
    std::array<std::uint8_t, kVideoHeartbeatSize> p{kHeartbeatType};
    putU32(&p[1], counter);
    return p;
}

std::array<std::uint8_t, kAudioHeartbeatSize> buildAudioHeartbeat(std::uint32_t counter) {
    std::array<std::uint8_t, kAudioHeartbeatSize> p{kHeartbeatType};
    putU32(&p[1], counter);
    // Covers the type and the counter: for counter 1 the result is 0xFF ^ 0x01 = 0xFE.
    p[5] = controlXor(Bytes(p.data(), 5));
    return p;
}

std::array<std::uint8_t, kDelayProbeSize> buildDelayProbe(std::uint32_t probeId, std::uint32_t sendTimeMs) {
    std::array<std::uint8_t, kDelayProbeSize> p{kDelayProbeType};
    putU32(&p[1], probeId);
    // The send time travels inside the probe, so when it comes back oneWayDelay can use it without
    // a table of outstanding probes.
    putU32(&p[5], sendTimeMs);
    return p;
}

std::array<std::uint8_t, kResendRequestSize> buildResendRequest(std::uint16_t first, std::uint16_t last) {
    std::array<std::uint8_t, kResendRequestSize> p{kResendRequestType};
    putU16(&p[1], first);
    putU16(&p[3], last);
    return p;
}

std::optional<std::vector<std::uint8_t>> buildRelayWrap(RelayWrapSubtype subtype, std::uint32_t sessionId,
                                                        std::uint32_t componentId, std::uint32_t transactionId,
                                                        Bytes payload) {
    // Leaves room for the 18-byte header and the XOR, so the largest payload is 65488 bytes.
    if (payload.size() > kMaxDatagram - kRelayWrapHeaderSize - 1) return std::nullopt;
    std::vector<std::uint8_t> p(kRelayWrapHeaderSize + payload.size() + 1);
    p[0] = kRelayWrapType;
    p[1] = static_cast<std::uint8_t>(subtype);
    putU32(&p[2], sessionId);
    putU32(&p[6], componentId);
    putU32(&p[10], transactionId);
    // Counts the payload alone; readRelayWrap compares it with the datagram size less header and
    // XOR.
    putU32(&p[14], static_cast<std::uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), p.begin() + kRelayWrapHeaderSize);
    sealXor(p);
    return p;
}

std::optional<std::vector<std::uint8_t>> selectRelayAck(Bytes selectRelay) {
    // Parsing first proves that the packet has at least 19 bytes, so the subtype and XOR bytes
    // written below exist.
    auto wrap = readRelayWrap(selectRelay);
    if (!wrap || wrap->subtype != static_cast<std::uint8_t>(RelayWrapSubtype::SelectRelay)) return std::nullopt;
    std::vector<std::uint8_t> p(selectRelay.begin(), selectRelay.end());
    p[1] = static_cast<std::uint8_t>(RelayWrapSubtype::SelectRelayAck);
    // The copied XOR belongs to the old subtype, so it has to be computed again.
    sealXor(p);
    return p;
}

std::optional<ChannelPacket> readChannelPacket(Bytes packet) {
    if (packet.empty()) return std::nullopt;
    const bool quit = packet[0] == kQuitConferenceType;
    if (!quit && packet[0] != kRegisterType) return std::nullopt;
    // QuitConference has a marker after its type, which moves every later field by one byte.
    const std::size_t head = quit ? 2 : 1;
    // Fixed part: head, sequence, L1, channel id, L2, XOR.
    if (packet.size() < head + 4 + 1 + 4 + 1 + 1 || !xorMatches(packet)) return std::nullopt;
    if (quit && packet[1] != kQuitConferenceMarker) return std::nullopt;
    ChannelPacket out;
    out.type = packet[0];
    std::size_t at = head;
    out.sequence = getU32(&packet[at]);
    at += 4;
    const std::size_t l1 = packet[at++];
    // l1 comes from the peer, so it is tested before the text and the fields after it are read. In
    // a 19-byte register packet with l1 = 4, at is 6 and 6+4+4+1 = 15 fits within 18.
    if (at + l1 + 4 + 1 > packet.size() - 1) return std::nullopt;  // room for channel id, L2, XOR
    out.conferenceId.assign(reinterpret_cast<const char*>(&packet[at]), l1);
    at += l1;
    out.channelId = getU32(&packet[at]);
    at += 4;
    const std::size_t l2 = packet[at++];
    // The second text must end exactly at the XOR byte, so neither a short packet nor extra bytes
    // pass.
    if (at + l2 != packet.size() - 1) return std::nullopt;
    out.rcode.assign(reinterpret_cast<const char*>(&packet[at]), l2);
    return out;
}

std::optional<Reply> readReply(Bytes packet) {
    // The type is returned, not checked, so one reader serves all three replies.
    if (packet.size() < kReplyMinSize) return std::nullopt;
    return Reply{packet[0], getU32(&packet[1]), packet[5]};
}

RegisterReplyCheck checkRegisterReply(Bytes packet, std::uint32_t sessionId) {
    // The order decides which failure is reported: size first so the reads stay in bounds, then
    // the XOR before any field is believed. The first byte is not compared here.
    if (packet.size() < kStrictRegisterReplyMinSize) return RegisterReplyCheck::TooShort;
    if (!xorMatches(packet)) return RegisterReplyCheck::BadChecksum;
    if (getU32(&packet[1]) != sessionId) return RegisterReplyCheck::WrongSequence;
    if (packet[5] != 0) return RegisterReplyCheck::Refused;
    return RegisterReplyCheck::Ok;
}

std::optional<DelayProbe> readDelayProbe(Bytes packet) {
    // Longer datagrams are accepted and their extra bytes ignored; the same goes for resend
    // requests.
    if (packet.size() < kDelayProbeSize || packet[0] != kDelayProbeType) return std::nullopt;
    return DelayProbe{getU32(&packet[1]), getU32(&packet[5])};
}

std::optional<ResendRequest> readResendRequest(Bytes packet) {
    if (packet.size() < kResendRequestSize || packet[0] != kResendRequestType) return std::nullopt;
    return ResendRequest{getU16(&packet[1]), getU16(&packet[3])};
}

std::optional<std::string> readRelayText(Bytes packet) {
    if (packet.size() < 3) return std::nullopt;
    // Low byte first: 0x05 then 0x01 means 261 bytes.
    const std::size_t n = packet[1] | (std::size_t{packet[2]} << 8);
    if (n > packet.size() - 3) return std::nullopt;
    // Cuts by bytes, so a multibyte character at the limit can be split.
    const std::size_t kept = n < kRelayTextCapacity ? n : kRelayTextCapacity;
    return std::string(reinterpret_cast<const char*>(&packet[3]), kept);
}

std::optional<RelayWrap> readRelayWrap(Bytes packet) {
    if (packet.size() < kRelayWrapHeaderSize + 1 || packet[0] != kRelayWrapType) return std::nullopt;
    const std::uint32_t length = getU32(&packet[14]);
    // The minimum size tested above keeps this subtraction from wrapping. The match must be exact,
    // which also bounds the payload view.
    if (length != packet.size() - kRelayWrapHeaderSize - 1) return std::nullopt;
    RelayWrap out;
    out.subtype = packet[1];
    out.sessionId = getU32(&packet[2]);
    out.componentId = getU32(&packet[6]);
    out.transactionId = getU32(&packet[10]);
    // No copy is made, so the caller must keep the datagram's buffer alive while using the
    // payload.
    out.payload = packet.subspan(kRelayWrapHeaderSize, length);
    // A wrong XOR does not reject the packet; the result is reported for the caller to act on.
    out.checksumOk = xorMatches(packet);
    return out;
}

Kind classifyVideo(Bytes d) {
    if (d.empty()) return Kind::Drop;
    switch (d[0]) {
    case kDelayProbeType: return Kind::DelayProbe;
    case kResendRequestType: return Kind::ResendRequest;
    case kRegisterType: return Kind::RegisterReply;
    case kHeartbeatType: return Kind::HeartbeatReply;
    default: break;
    }
    // The mask drops the RTP marker bit, so 0x60 and 0xE0 both count as payload type 96. The
    // first-byte limit keeps out relay wraps and the control types not listed above.
    if (d.size() >= 13 && (d[1] & 0x7F) == 96 && d[0] < kRelayWrapType) return Kind::Rtp;
    return Kind::Drop;
}

Kind classifyAudio(Bytes d, bool relayMode) {
    if (d.empty()) return Kind::Drop;
    if (d[0] == kDelayProbeType) return Kind::DelayProbe;
    // In direct mode even a first byte of 0xFE goes to RTP. In relay mode anything below 0xFA
    // does, including 0xF7.
    if (!relayMode || d[0] < kDelayProbeType) return Kind::Rtp;
    switch (d[0]) {
    // The same 0xFB byte that classifyVideo treats as a resend request carries text here.
    case kResendRequestType:
    case kQuitConferenceType: return Kind::RelayText;
    case kFloorAckType: return Kind::FloorAck;
    case kRegisterType: return Kind::RegisterReply;
    // Only 0xFF can get this far.
    default: return Kind::HeartbeatReply;
    }
}

Kind classifyRelay(Bytes d) {
    if (d.empty()) return Kind::Drop;
    switch (d[0]) {
    case kRelayWrapType: return Kind::RelayWrap;
    case kRegisterType: return Kind::RegisterReply;
    case kQuitConferenceType: return Kind::QuitConference;
    case kHeartbeatType: return Kind::HeartbeatReply;
    // RTP has no branch on this socket, so media packets end here too.
    default: return Kind::Drop;
    }
}

}  // namespace media
