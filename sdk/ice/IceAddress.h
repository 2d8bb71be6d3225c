#pragma once
// A UDP transport address (IPv4 or IPv6 literal and port) as the ICE layer passes it around.
// A plain value; no thread rules.
#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ice {

struct Address {
    int family = 0;  // AF_INET, AF_INET6, or 0 for none
    std::array<std::uint8_t, 16> ip{};  // IPv4 in the first 4 bytes
    std::uint16_t port = 0;

    // Accepts IP literals only (never a host name).
    static std::optional<Address> fromText(std::string_view ipText, std::uint16_t port);
    static std::optional<Address> fromSockaddr(const sockaddr* sa, socklen_t len);
    static Address any(int family, std::uint16_t port = 0);

    bool valid() const { return family == AF_INET || family == AF_INET6; }
    bool isV6() const { return family == AF_INET6; }
    bool isAny() const;
    std::size_t ipSize() const { return isV6() ? 16 : 4; }
    std::string ipText() const;
    // "1.2.3.4:5" or "[::1]:5".
    std::string toString() const;
    socklen_t toSockaddr(sockaddr_storage& out) const;

    auto operator<=>(const Address&) const = default;
    bool sameIp(const Address& o) const { return family == o.family && ip == o.ip; }
};

}  // namespace ice
