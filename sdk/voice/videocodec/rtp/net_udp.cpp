/*
 * Opens, uses and closes one UDP socket that sends to a fixed remote address, over IPv4, IPv6 or
 * multicast. udp_init resolves the remote first, because that decides the address family, then
 * adopts the ICE socket for the port or creates and binds its own, and finally joins the group if
 * the remote is multicast. The send and receive calls work on the descriptor and remote stored
 * then. The caller owns the returned object until udp_exit, and apart from udp_exit the functions
 * taking one expect it non-null.
 */
#include "voice/videocodec/rtp/net_udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "voice/pj/eice/eice.h"
#include "voice/videocodec/rtp/rtp_log.h"

namespace video {

// There is no destructor, so freeing this does not close fd: udp_init's failure paths and udp_exit
// close it themselves, an adopted ICE descriptor included. Ports are kept in host byte order.
struct socket_udp {
    int family = AF_INET;
    int fd = -1;
    sockaddr_storage remote{};
    socklen_t remoteLength = 0;
    std::uint16_t rxPort = 0;
    std::uint16_t txPort = 0;
    int ttl = 0;
    bool adopted = false;
    bool multicast = false;
    std::string address;
};

namespace {

bool resolve(socket_udp& s, const char* address) {
    // A colon can only be an IPv6 literal, which is parsed without a name lookup. Anything else is
    // tried as a dotted IPv4 address and then looked up as a host name, which can block. txPort
    // must be set before this call.
    if (std::strchr(address, ':')) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&s.remote);
        if (::inet_pton(AF_INET6, address, &a->sin6_addr) != 1) return false;
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(s.txPort);
        s.family = AF_INET6;
        s.remoteLength = sizeof(sockaddr_in6);
        s.multicast = a->sin6_addr.s6_addr[0] == 0xff;
        return true;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&s.remote);
    if (::inet_pton(AF_INET, address, &a->sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(address, nullptr, &hints, &found) != 0 || !found) {
            rtp_log(1, "Can't resolve IP address for %s", address);
            return false;
        }
        a->sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        ::freeaddrinfo(found);
    }
    a->sin_family = AF_INET;
    a->sin_port = htons(s.txPort);
    s.family = AF_INET;
    s.remoteLength = sizeof(sockaddr_in);
    s.multicast = (ntohl(a->sin_addr.s_addr) >> 28) == 0xE;
    return true;
}

bool joinGroup(socket_udp& s) {
    // Loopback is on, so members on this host also receive what is sent. Each chain stops at its
    // first failing call, which leaves that call's errno for udp_init to log. IPv4 takes the TTL
    // as a single byte, IPv6 takes its hop limit as an int.
    const int loop = 1;
    if (s.family == AF_INET) {
        ip_mreq m{};
        m.imr_multiaddr = reinterpret_cast<sockaddr_in*>(&s.remote)->sin_addr;
        m.imr_interface.s_addr = htonl(INADDR_ANY);
        const unsigned char ttl = static_cast<unsigned char>(s.ttl);
        return ::setsockopt(s.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0 &&
               ::setsockopt(s.fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0 &&
               ::setsockopt(s.fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0;
    }
    ipv6_mreq m{};
    m.ipv6mr_multiaddr = reinterpret_cast<sockaddr_in6*>(&s.remote)->sin6_addr;
    const int hops = s.ttl;
    return ::setsockopt(s.fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m) == 0 &&
           ::setsockopt(s.fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof loop) == 0 &&
           ::setsockopt(s.fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops) == 0;
}

}  // namespace

socket_udp* udp_init(const char* address, std::uint16_t rx_port, std::uint16_t tx_port, int ttl) {
    if (!address) return nullptr;
    auto s = std::make_unique<socket_udp>();
    s->rxPort = rx_port;
    s->txPort = tx_port;
    s->ttl = ttl;
    if (!resolve(*s, address)) return nullptr;
    // Port 0 asks for an ephemeral port, for which ICE holds no socket.
    const int ice = rx_port ? eice_get_global_socket(rx_port) : -1;
    // Only an adopted socket is made non-blocking; one created below stays blocking. Failure to
    // change the mode is logged and the socket used anyway.
    if (ice >= 0) {
        s->fd = ice;
        s->adopted = true;
        const int flags = ::fcntl(s->fd, F_GETFL);
        if (flags < 0 || ::fcntl(s->fd, F_SETFL, flags | O_NONBLOCK) != 0)
            rtp_log(1, "Failed to make socket nonblocking:%s", std::strerror(errno));
        ::fcntl(s->fd, F_SETFD, FD_CLOEXEC);
    } else {
        s->fd = ::socket(s->family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s->fd < 0) {
            rtp_log(1, "socket:%s", std::strerror(errno));
            return nullptr;
        }
    }
    // Both options have to be set before bind, which is where the kernel checks whether the port
    // may be shared.
    const int on = 1;
    if (::setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        rtp_log(1, "setsockopt SO_REUSEADDR:%s", std::strerror(errno));
        ::close(s->fd);
        return nullptr;
    }
    if (::setsockopt(s->fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
        rtp_log(1, "setsockopt SO_REUSEPORT:%s", std::strerror(errno));
        ::close(s->fd);
        return nullptr;
    }
    rtp_log(3, "to bind: port %d", rx_port);
    // An adopted socket keeps the address it came with. A new one is bound to all interfaces; with
    // rx_port 0 the kernel picks the port, which udp_local_port then reports.
    if (!s->adopted) {
        sockaddr_storage local{};
        socklen_t length;
        if (s->family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&local);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(rx_port);
            a->sin6_addr = in6addr_any;
            length = sizeof(sockaddr_in6);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&local);
            a->sin_family = AF_INET;
            a->sin_port = htons(rx_port);
            a->sin_addr.s_addr = htonl(INADDR_ANY);
            length = sizeof(sockaddr_in);
        }
        if (::bind(s->fd, reinterpret_cast<sockaddr*>(&local), length) != 0) {
            rtp_log(1, "bind: port %d:%s", rx_port, std::strerror(errno));
            rtp_log(1, "aaaa bind error");
            ::close(s->fd);
            return nullptr;
        }
    }
    if (s->multicast && !joinGroup(*s)) {
        rtp_log(1, "multicast join:%s", std::strerror(errno));
        ::close(s->fd);
        return nullptr;
    }
    s->address = address;
    return s.release();
}

void udp_exit(socket_udp* s) {
    if (!s) return;
    // The group is left while the descriptor is still open, using the same group address that
    // joinGroup used.
    if (s->multicast) {
        if (s->family == AF_INET) {
            ip_mreq m{};
            m.imr_multiaddr = reinterpret_cast<sockaddr_in*>(&s->remote)->sin_addr;
            ::setsockopt(s->fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m);
        } else {
            ipv6_mreq m{};
            m.ipv6mr_multiaddr = reinterpret_cast<sockaddr_in6*>(&s->remote)->sin6_addr;
            ::setsockopt(s->fd, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &m, sizeof m);
        }
    }
    if (s->fd >= 0) ::close(s->fd);
    delete s;
}

int udp_send(socket_udp* s, const std::uint8_t* data, std::size_t length) {
    const iovec piece{const_cast<std::uint8_t*>(data), length};
    return udp_sendv(s, &piece, 1);
}

// Gathers the pieces into one datagram, so a header and a payload in separate buffers need no
// joining copy. IPv4 sends never wait, while IPv6 follows the socket's own mode. A failure gives
// -1 without a log, a full send buffer on a non-waiting send included.
int udp_sendv(socket_udp* s, const iovec* pieces, int count) {
    msghdr m{};
    m.msg_name = &s->remote;
    m.msg_namelen = s->remoteLength;
    m.msg_iov = const_cast<iovec*>(pieces);
    m.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t sent = ::sendmsg(s->fd, &m, s->family == AF_INET ? MSG_DONTWAIT : 0);
    if (sent < 0) return -1;
    return static_cast<int>(sent);
}

// Accepts a datagram from any sender, and one longer than the buffer is cut without notice. The
// result 0 stands for an error as well as for an empty datagram.
int udp_recv(socket_udp* s, std::uint8_t* buffer, std::size_t size) {
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(s->fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
        if (errno != ECONNREFUSED) rtp_log(1, "recvfrom:%s", std::strerror(errno));
        return 0;
    }
    return static_cast<int>(n);
}

namespace {

// Compares family, port and address only; a memcmp of the whole structures would also take in
// padding and the IPv6 flow label and scope. Both sides are in network byte order, so no
// conversion is needed.
bool sameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

}  // namespace

// Gives the length of a datagram from the remote, 0 for an error or nothing waiting, and -1 for
// one that was read but rejected, so the caller can tell an idle socket from a dropped packet.
// With a 1500-byte buffer, a 1600-byte datagram makes n 1600 and returns -1. The buffer has been
// overwritten by then.
int udp_recv_remote(socket_udp* s, std::uint8_t* buffer, std::size_t size) {
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC: the datagram's whole length, so a cut one is seen and dropped.
    const ssize_t n =
        ::recvfrom(s->fd, buffer, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
        if (errno != ECONNREFUSED && errno != EAGAIN && errno != EWOULDBLOCK) rtp_log(1, "recvfrom:%s", std::strerror(errno));
        return 0;
    }
    if (static_cast<std::size_t>(n) > size || !sameEndpoint(from, s->remote)) return -1;
    return static_cast<int>(n);
}

int udp_fd(const socket_udp* s) { return s->fd; }
bool udp_adopted_ice_socket(const socket_udp* s) { return s->adopted; }

// Asks the kernel rather than returning rxPort, which is 0 when an ephemeral port was requested. A
// failed query also gives 0.
std::uint16_t udp_local_port(const socket_udp* s) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(s->fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
}

// The descriptor stays open and the object stays allocated, so udp_exit is still needed
// afterwards.
void udp_shutdown(socket_udp* s) { ::shutdown(s->fd, SHUT_RDWR); }

std::string udp_host_addr(const socket_udp* s) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (s->family == AF_INET6) {
        // Connecting a UDP socket sends nothing; it makes the kernel choose a route and with it
        // the local address that getsockname reads back. A separate probe is used because
        // connecting s->fd would limit it to datagrams from that one peer.
        const int probe = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (probe < 0) return {};
        sockaddr_in6 local{};
        socklen_t length = sizeof local;
        const bool ok = ::connect(probe, reinterpret_cast<const sockaddr*>(&s->remote), s->remoteLength) == 0 &&
                        ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                        ::inet_ntop(AF_INET6, &local.sin6_addr, text, sizeof text);
        ::close(probe);
        return ok ? std::string(text) : std::string();
    }
    // The interface list comes from getifaddrs, which needs no socket and cannot end the process.
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::string found;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        rtp_log(7, "name = [%s]\n", text);
        if (std::strcmp(text, "127.0.0.1") != 0) {
            found = text;
            break;
        }
    }
    ::freeifaddrs(list);
    rtp_log(7, "hname:%s", found.c_str());
    return found;
}

}  // namespace video
