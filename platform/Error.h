#pragma once
// A platform error: a domain, a code and the full description text.
#include <cstdint>
#include <string>

namespace platform {

struct Error {
    std::string domain;
    std::int64_t code = 0;
    // The full description (not a localized short form).
    std::string description;
};

}  // namespace platform
