#pragma once
// The call engine's own control packets, which share the media sockets with RTP: register,
// heartbeat, delay probe, resend request, QuitConference, floor acknowledgement, relay text and
// relay wrap. Builders write the exact byte layouts; readers check every length a peer sends
// before reading a field and return nothing for a datagram they cannot use. The per-receiver
// demultiplexing (video session, audio channel in relay or direct mode) lives here too.
//
// Integers are big-endian except the relay text's length (little-endian). "XOR" is a trailing
// byte: the exclusive OR of every byte before it. Plain functions; no thread rules.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace media {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kRelayWrapType = 0xF7;
inline constexpr std::uint8_t kDelayProbeType = 0xFA;
inline constexpr std::uint8_t kResendRequestType = 0xFB;
inline constexpr std::uint8_t kQuitConferenceType = 0xFC;
inline constexpr std::uint8_t kFloorAckType = 0xFD;
inline constexpr std::uint8_t kRegisterType = 0xFE;
inline constexpr std::uint8_t kHeartbeatType = 0xFF;
inline constexpr std::uint8_t kQuitConferenceMarker = 0x66;

inline constexpr std::size_t kDelayProbeSize = 9;
inline constexpr std::size_t kResendRequestSize = 5;
inline constexpr std::size_t kVideoHeartbeatSize = 5;
inline constexpr std::size_t kAudioHeartbeatSize = 6;
inline constexpr std::size_t kReplyMinSize = 6;             // type, sequence, status
inline constexpr std::size_t kStrictRegisterReplyMinSize = 8;
inline constexpr std::size_t kRelayWrapHeaderSize = 18;     // before the payload and the XOR
inline constexpr std::size_t kMaxText = 255;                // one-byte text lengths
inline constexpr std::size_t kRelayTextCapacity = 1023;     // the audio channel keeps at most this

enum class RelayWrapSubtype : std::uint8_t { IcePacket = 0, SelectRelay = 1, SelectRelayAck = 2 };

std::uint8_t controlXor(Bytes bytes);
// True when the last byte is the XOR of the ones before it (false for an empty datagram).
bool xorMatches(Bytes packet);

// Register (0xFE) and QuitConference (0xFC, 0x66) packets; nothing when a text is over 255
// bytes (its one-byte length could not say it).
std::optional<std::vector<std::uint8_t>> buildRegisterPacket(std::uint32_t sequence, std::string_view conferenceId,
                                                             std::uint32_t channelId, std::string_view rcode);
std::optional<std::vector<std::uint8_t>> buildQuitConferencePacket(std::uint32_t sequence,
                                                                   std::string_view conferenceId,
                                                                   std::uint32_t channelId, std::string_view rcode);
std::array<std::uint8_t, kVideoHeartbeatSize> buildVideoHeartbeat(std::uint32_t counter);
std::array<std::uint8_t, kAudioHeartbeatSize> buildAudioHeartbeat(std::uint32_t counter);
std::array<std::uint8_t, kDelayProbeSize> buildDelayProbe(std::uint32_t probeId, std::uint32_t sendTimeMs);
std::array<std::uint8_t, kResendRequestSize> buildResendRequest(std::uint16_t first, std::uint16_t last);
// Relay wrap (0xF7): nothing when the payload is longer than a datagram can carry.
std::optional<std::vector<std::uint8_t>> buildRelayWrap(RelayWrapSubtype subtype, std::uint32_t sessionId,
                                                        std::uint32_t componentId, std::uint32_t transactionId,
                                                        Bytes payload);
// The acknowledgement of a select relay packet: the same bytes with subtype 2 and a new XOR.
std::optional<std::vector<std::uint8_t>> selectRelayAck(Bytes selectRelay);

// What a media server reads of a register or QuitConference packet (checked lengths and XOR).
struct ChannelPacket {
    std::uint8_t type = 0;
    std::uint32_t sequence = 0;
    std::string conferenceId;
    std::uint32_t channelId = 0;
    std::string rcode;
};
std::optional<ChannelPacket> readChannelPacket(Bytes packet);

// Register, heartbeat and floor replies as the video session and the audio channel read them:
// sequence (bytes 1..4) and status (byte 5); neither XOR nor sequence is verified.
struct Reply {
    std::uint8_t type = 0;
    std::uint32_t sequence = 0;
    std::uint8_t status = 0;
};
std::optional<Reply> readReply(Bytes packet);
// The relay part's strict reading of a register reply: at least 8 bytes, a matching XOR, the
// expected sequence and status 0.
enum class RegisterReplyCheck { Ok, TooShort, BadChecksum, WrongSequence, Refused };
RegisterReplyCheck checkRegisterReply(Bytes packet, std::uint32_t sessionId);

struct DelayProbe {
    std::uint32_t probeId = 0;
    std::uint32_t sendTimeMs = 0;
};
std::optional<DelayProbe> readDelayProbe(Bytes packet);
// One-way delay of a returned own probe, in unsigned 32-bit arithmetic.
inline std::uint32_t oneWayDelay(std::uint32_t nowMs, std::uint32_t sendTimeMs) { return (nowMs - sendTimeMs) >> 1; }

struct ResendRequest {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
};
std::optional<ResendRequest> readResendRequest(Bytes packet);

// The relay text (bytes 3.. of a 0xFB/0xFC packet from the media server). Nothing when the
// length field claims more bytes than arrived; a longer text than the channel keeps is cut to
// kRelayTextCapacity bytes.
std::optional<std::string> readRelayText(Bytes packet);

struct RelayWrap {
    std::uint8_t subtype = 0;
    std::uint32_t sessionId = 0;
    std::uint32_t componentId = 0;
    std::uint32_t transactionId = 0;
    Bytes payload;  // points into the packet read
    bool checksumOk = false;
};
// Nothing when the datagram is shorter than its header and XOR or its payload length does not
// match the datagram's size.
std::optional<RelayWrap> readRelayWrap(Bytes packet);

// Per-receiver demultiplexing.
enum class Kind {
    Rtp,
    DelayProbe,
    ResendRequest,
    RelayText,
    FloorAck,
    RegisterReply,
    HeartbeatReply,
    RelayWrap,
    QuitConference,
    Drop,
};
// Video session: 0xFA, 0xFB, 0xFE, 0xFF are control; RTP only when >= 13 bytes with payload
// type 96; everything else is dropped.
Kind classifyVideo(Bytes datagram);
// Audio channel: in relay mode every type from 0xFA up is control; in direct mode only 0xFA.
Kind classifyAudio(Bytes datagram, bool relayMode);
// Relay sockets: 0xF7 and 0xFE handled, 0xFC and 0xFF consumed silently, the rest dropped.
Kind classifyRelay(Bytes datagram);

}  // namespace media
