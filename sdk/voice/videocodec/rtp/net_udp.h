#pragma once
// The UDP layer under the RTP session: one socket with a fixed remote address and port. Opening
// first asks the conference ICE library for the socket it kept for the local port and adopts
// it (keeping its binding); only when there is none does it bind a socket of its own.
//
// Threads: no lock; the RTP session's owner serialises calls, except that udp_recv and udp_send
// may run on another thread while the socket stays open.
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace video {

struct socket_udp;

// address: dotted IPv4, a host name, or an IPv6 literal (any text with ':'). Local port 0 binds
// an ephemeral port. None when the address does not resolve or the socket cannot be made.
socket_udp* udp_init(const char* address, std::uint16_t rx_port, std::uint16_t tx_port, int ttl);
void udp_exit(socket_udp* s);
// Bytes sent, or -1 with errno.
int udp_send(socket_udp* s, const std::uint8_t* data, std::size_t length);
int udp_sendv(socket_udp* s, const iovec* pieces, int count);
// Bytes read, or 0 when nothing could be read.
int udp_recv(socket_udp* s, std::uint8_t* buffer, std::size_t size);
// Reads one datagram and keeps it only when it came from the remote address and port and fits
// the buffer whole: bytes read; 0 when nothing could be read; -1 for a datagram that was dropped.
int udp_recv_remote(socket_udp* s, std::uint8_t* buffer, std::size_t size);
int udp_fd(const socket_udp* s);
bool udp_adopted_ice_socket(const socket_udp* s);
std::uint16_t udp_local_port(const socket_udp* s);
// Half-closes the socket so a blocked read returns; the descriptor stays until udp_exit.
void udp_shutdown(socket_udp* s);
// The host's address for names and logs: the first IPv4 interface address other than
// 127.0.0.1 (IPv4 sockets), or the local address a socket connected to the peer gets (IPv6).
// Empty when there is none.
std::string udp_host_addr(const socket_udp* s);

}  // namespace video
