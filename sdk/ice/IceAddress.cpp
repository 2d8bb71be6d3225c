/*
 * Converts transport addresses between text, socket structures and one plain value. The family
 * decides how many of the 16 IP bytes count; IPv4 leaves the last twelve at zero, which the
 * whole-array comparisons in the header depend on. The port is in host byte order in the value and
 * in network order only inside a sockaddr.
 */
#include "ice/IceAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace ice {

std::optional<Address> Address::fromText(std::string_view ipText, std::uint16_t port) {
    if (ipText.empty() || ipText.size() > INET6_ADDRSTRLEN) return std::nullopt;
    // inet_pton needs a terminating NUL, which a string_view does not promise.
    const std::string text(ipText);
    Address a;
    a.port = port;
    // IPv6 literals contain a colon and IPv4 literals do not, so this picks the parser.
    if (text.find(':') != std::string::npos) {
        if (inet_pton(AF_INET6, text.c_str(), a.ip.data()) != 1) return std::nullopt;
        a.family = AF_INET6;
    } else {
        if (inet_pton(AF_INET, text.c_str(), a.ip.data()) != 1) return std::nullopt;
        a.family = AF_INET;
    }
    return a;
}

std::optional<Address> Address::fromSockaddr(const sockaddr* sa, socklen_t len) {
    Address a;
    // The length is checked before the cast, so a short buffer is not read past its end.
    if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        a.family = AF_INET;
        std::memcpy(a.ip.data(), &in->sin_addr, 4);
        a.port = ntohs(in->sin_port);
        return a;
    }
    if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        a.family = AF_INET6;
        std::memcpy(a.ip.data(), &in6->sin6_addr, 16);
        a.port = ntohs(in6->sin6_port);
        return a;
    }
    return std::nullopt;
}

Address Address::any(int family, std::uint16_t port) {
    Address a;
    a.family = family;
    a.port = port;
    return a;
}

// Without a family four bytes are tested, so a default Address also counts as any; valid() tells
// them apart.
bool Address::isAny() const {
    return std::all_of(ip.begin(), ip.begin() + static_cast<long>(ipSize()), [](auto b) { return b == 0; });
}

std::string Address::ipText() const {
    if (!valid()) return {};
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(family, ip.data(), buf, sizeof buf);
    return buf;
}

std::string Address::toString() const {
    if (!valid()) return "-";
    return isV6() ? "[" + ipText() + "]:" + std::to_string(port) : ipText() + ":" + std::to_string(port);
}

socklen_t Address::toSockaddr(sockaddr_storage& out) const {
    // Clears the fields not set below, such as the IPv6 scope id.
    std::memset(&out, 0, sizeof out);
    if (isV6()) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
        in6->sin6_family = AF_INET6;
        std::memcpy(&in6->sin6_addr, ip.data(), 16);
        in6->sin6_port = htons(port);
        return sizeof(sockaddr_in6);
    }
    auto* in = reinterpret_cast<sockaddr_in*>(&out);
    in->sin_family = AF_INET;
    std::memcpy(&in->sin_addr, ip.data(), 4);
    in->sin_port = htons(port);
    return sizeof(sockaddr_in);
}

}  // namespace ice
