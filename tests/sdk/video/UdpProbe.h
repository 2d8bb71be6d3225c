#pragma once
// A loopback UDP socket for the tests: binds an ephemeral port (or a given one) and receives
// datagrams with a time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace videotest {

class UdpProbe {
public:
    // Port 0 lets the kernel pick a free port. A given port that is already taken shows only as
    // bound() being false, so check that before relying on it.
    explicit UdpProbe(std::uint16_t port = 0) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        int big = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    ~UdpProbe() { ::close(fd_); }
    // A copy would close the same descriptor twice.
    UdpProbe(const UdpProbe&) = delete;
    UdpProbe& operator=(const UdpProbe&) = delete;

    bool bound() const { return bound_; }
    int fd() const { return fd_; }
    // Asks the kernel, because a port it picked is known only after the bind.
    std::uint16_t port() const {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    struct Datagram {
        std::vector<std::uint8_t> bytes;
        std::uint16_t fromPort = 0;
    };
    // Empty on a time-out or an error; a zero-length datagram still returns a Datagram, with no
    // bytes.
    std::optional<Datagram> receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        Datagram d;
        // Larger than any UDP payload over IPv4 (65507 bytes), so nothing is cut before the shrink
        // to the received size.
        d.bytes.resize(65536);
        sockaddr_in from{};
        socklen_t n = sizeof from;
        const ssize_t got = ::recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (got < 0) return std::nullopt;
        d.bytes.resize(static_cast<std::size_t>(got));
        d.fromPort = ntohs(from.sin_port);
        return d;
    }
    void sendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

}  // namespace videotest
