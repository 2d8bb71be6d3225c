#pragma once
// An RTP/RTCP session after RFC 3550, used as a sender only: data packets go out on the data
// socket and are kept in a 1024-slot history for resends; the only RTCP sent is the goodbye
// (an empty receiver report and a BYE) at the end. The control socket binds an ephemeral local
// port and sends to the remote data port + 1. Media are not encrypted.
//
// Threads: the session has no lock of its own; its owner serialises every call. The event
// callback runs on the calling thread.
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace video {

struct socket_udp;
struct rtp;

enum class RtpEventType { SourceCreated, SourceDeleted, SR, RR, SDES, BYE, APP, RRTimeout };

struct RtpEvent {
    RtpEventType type;
    std::uint32_t ssrc;  // the source the event is about (the reporter for SR/RR)
};

using rtp_callback = std::function<void(rtp* session, const RtpEvent& event)>;

constexpr int kRtpHistorySlots = 1024;
constexpr std::size_t kRtpHistoryPacketSize = 2048;

// One slot of the send history (slot = sequence number modulo 1024).
struct RtpHistorySlot {
    bool used = false;  // a packet has been sent through this slot
    std::uint16_t seq = 0;
    std::uint16_t length = 0;
    std::uint8_t packet[kRtpHistoryPacketSize];
};

struct RtpExtension {
    std::uint16_t profile = 0;
    const std::uint32_t* words = nullptr;  // host order
    std::uint16_t count = 0;
};

// None when the TTL is negative or either socket cannot be opened. A TTL above 127 becomes 127.
rtp* rtp_session_open(const char* address, std::uint16_t rx_port, std::uint16_t tx_port, int ttl,
                      rtp_callback callback, void* userdata, double rtcp_bw);
// Bytes sent, -1 while a BYE is being sent or when the packet does not fit the history, else
// the socket's error (negative).
int rtp_send_packet(rtp* session, std::uint32_t timestamp, std::uint8_t pt, int marker, int cc,
                    const std::uint32_t* csrc, const iovec* pieces, int count, const RtpExtension* extension);
void rtp_session_update(rtp* session);
void rtp_send_bye_reconsidered(rtp* session);
void rtp_session_done(rtp* session);
socket_udp* rtp_get_data_socket(rtp* session);

// Sends again, exactly as first sent, each sequence number from first to last (both included,
// wrapping) that its history slot still holds; others are skipped. Nothing when first > last.
// Returns the number of packets sent again.
int rtp_resend_from_history(rtp* session, std::uint16_t first, std::uint16_t last);
const RtpHistorySlot& rtp_history_slot(const rtp* session, std::uint16_t seq);

// Readings for the owner and the tests.
std::uint32_t rtp_my_ssrc(const rtp* session);
std::uint16_t rtp_next_seq(const rtp* session);
int rtp_ttl(const rtp* session);
void* rtp_get_userdata(const rtp* session);
std::string rtp_cname(const rtp* session);
std::uint32_t rtp_packets_sent(const rtp* session);
std::uint32_t rtp_bytes_sent(const rtp* session);
bool rtp_we_sent(const rtp* session);
int rtp_members(const rtp* session);
int rtp_invalid_rtcp_count(const rtp* session);
double rtp_avg_rtcp_size(const rtp* session);
socket_udp* rtp_get_control_socket(rtp* session);
// Validates a received compound RTCP packet (RFC 3550 A.2) and, when valid, applies it to the
// source table. False when it was discarded.
bool rtp_process_rtcp(rtp* session, const std::uint8_t* packet, std::size_t length);
// The deterministic RTCP interval of RFC 3550 A.7 for the session's state, in seconds.
double rtp_deterministic_interval(const rtp* session);

}  // namespace video
