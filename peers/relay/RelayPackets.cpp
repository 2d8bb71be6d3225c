/*
 * Recognises, reads and builds the relay's control packets, whose numbers are big-endian. kindOf()
 * looks only at the leading bytes; the reader for that kind then checks lengths and checksum and
 * returns nullopt when they do not fit. Whatever has no control prefix is Forward, so media needs
 * no parsing.
 */
#include "peers/relay/RelayPackets.h"

namespace peers::relay {

namespace {

std::uint32_t u32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint8_t xorOf(Bytes b) {
    std::uint8_t x = 0;
    for (auto v : b) x ^= v;
    return x;
}

// The last byte must be the xor of all bytes before it.
bool sealed(Bytes d) { return !d.empty() && xorOf(d.first(d.size() - 1)) == d.back(); }

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// type [marker] sequence(4) L1 conference(L1) channel(4) L2 rcode(L2) xor
std::optional<ChannelRequest> readChannel(Bytes d, std::size_t head) {
    // The smallest packet has two empty strings: 12 bytes for a register packet, whose head is 1.
    if (d.size() < head + 4 + 1 + 4 + 1 + 1 || !sealed(d)) return std::nullopt;
    ChannelRequest r;
    std::size_t at = head;
    r.sequence = u32(&d[at]);
    at += 4;
    const std::size_t l1 = d[at++];
    // L1 comes from the packet, so the size is checked again before anything behind the conference
    // id is read.
    if (d.size() < at + l1 + 4 + 1 + 1) return std::nullopt;
    r.conferenceId.assign(reinterpret_cast<const char*>(&d[at]), l1);
    at += l1;
    r.channelId = u32(&d[at]);
    at += 4;
    const std::size_t l2 = d[at++];
    // Must fit exactly: a 3-byte conference id and a 2-byte rcode make a 17-byte register packet,
    // and one byte more is refused.
    if (d.size() != at + l2 + 1) return std::nullopt;
    r.rcode.assign(reinterpret_cast<const char*>(&d[at]), l2);
    return r;
}

}  // namespace

PacketKind kindOf(Bytes d) {
    if (d.empty()) return PacketKind::Forward;
    if (d[0] == 0xFE) return PacketKind::Register;
    if (d[0] == 0xFF) return PacketKind::Heartbeat;
    if (d[0] == 0xFC && d.size() > 1 && d[1] == 0x66) return PacketKind::Quit;
    return PacketKind::Forward;
}

std::optional<ChannelRequest> readRegister(Bytes d) {
    if (d.empty() || d[0] != 0xFE) return std::nullopt;
    return readChannel(d, 1);
}

std::optional<ChannelRequest> readQuit(Bytes d) {
    if (d.size() < 2 || d[0] != 0xFC || d[1] != 0x66) return std::nullopt;
    return readChannel(d, 2);
}

std::optional<std::uint32_t> readHeartbeat(Bytes d) {
    if (d.empty() || d[0] != 0xFF) return std::nullopt;
    // Accepted with or without the closing xor byte: 5 bytes are taken as they are, 6 must have a
    // matching checksum.
    if (d.size() == 5) return u32(&d[1]);
    if (d.size() == 6 && sealed(d)) return u32(&d[1]);
    return std::nullopt;
}

std::vector<std::uint8_t> registerReply(std::uint32_t sequence, std::uint8_t status) {
    std::vector<std::uint8_t> out{0xFE};
    putU32(out, sequence);
    out.push_back(status);
    out.push_back(0);
    out.push_back(xorOf(out));
    return out;
}

std::vector<std::uint8_t> heartbeatReply(std::uint32_t counter, std::uint8_t status) {
    std::vector<std::uint8_t> out{0xFF};
    putU32(out, counter);
    out.push_back(status);
    out.push_back(xorOf(out));
    return out;
}

// The size test comes first, so that bytes 14 to 17 exist when they are read.
bool isSelectRelay(Bytes d) { return d.size() == 19 && d[0] == 0xF7 && d[1] == 1 && u32(&d[14]) == 0; }

}  // namespace peers::relay
