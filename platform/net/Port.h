#pragma once
// The one reader of TCP port numbers (host lists, configuration, addresses).
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::net {

// Decimal digits only, 1 to 65535; nullopt for anything else ("", "-1", "80a", "70000").
std::optional<std::uint16_t> parsePort(std::string_view text);
// A number in 1 to 65535 as a port; nullopt otherwise.
std::optional<std::uint16_t> portFromNumber(std::int64_t number);

}  // namespace platform::net
