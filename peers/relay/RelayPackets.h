#pragma once
// What the media relay reads of the datagrams it receives, and the replies it writes. Every
// length is checked before a field is read; a datagram the relay cannot use reads as nothing.
// Plain functions; no thread rules.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace peers::relay {

using Bytes = std::span<const std::uint8_t>;

enum class PacketKind { Register, Heartbeat, Quit, Forward };

// The first byte decides: 0xFE register, 0xFF heartbeat, 0xFC 0x66 QuitConference; anything
// else (RTP, probes, wrapped ICE and select packets) is forwarded to the party's peer.
PacketKind kindOf(Bytes datagram);

// A register or QuitConference packet: its sequence, conference id, channel id and rcode.
struct ChannelRequest {
    std::uint32_t sequence = 0;
    std::string conferenceId;
    std::uint32_t channelId = 0;
    std::string rcode;
};
// Nothing when the lengths do not add up or the checksum does not match.
std::optional<ChannelRequest> readRegister(Bytes datagram);
std::optional<ChannelRequest> readQuit(Bytes datagram);
// A heartbeat's counter (5 bytes, or 6 with a checksum that must match).
std::optional<std::uint32_t> readHeartbeat(Bytes datagram);

// Register reply: 0xFE, the sequence, the status, one spare byte and the checksum (8 bytes).
std::vector<std::uint8_t> registerReply(std::uint32_t sequence, std::uint8_t status);
// Heartbeat reply: 0xFF, the counter, the status (1: not registered) and the checksum.
std::vector<std::uint8_t> heartbeatReply(std::uint32_t counter, std::uint8_t status);

// A wrapped select relay packet (0xF7, subtype 1) of a well-formed length.
bool isSelectRelay(Bytes datagram);

}  // namespace peers::relay
