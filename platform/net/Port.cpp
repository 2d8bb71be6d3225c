/*
 * Turns decimal text or a number into a port, both through one range check.
 */
#include "platform/net/Port.h"

namespace platform::net {

std::optional<std::uint16_t> parsePort(std::string_view text) {
    // The length limit also rules out overflow; "00080" still gives 80.
    if (text.empty() || text.size() > 5) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return portFromNumber(value);
}

std::optional<std::uint16_t> portFromNumber(std::int64_t number) {
    if (number < 1 || number > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(number);
}

}  // namespace platform::net
