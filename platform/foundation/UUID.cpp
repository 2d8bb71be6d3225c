/*
 * Builds a random UUID: fillRandom supplies sixteen bytes, then makeUUIDString overwrites the
 * version and variant bits and prints the bytes in order as hex.
 */
#include "platform/foundation/UUID.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>

namespace platform {

namespace {

// Fills the buffer from the kernel's random source; std::random_device when that fails.
void fillRandom(std::array<std::uint8_t, 16>& bytes) {
    // Counts the bytes filled so far, since getrandom may return fewer than asked or be
    // interrupted by a signal.
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (got == bytes.size()) return;
    std::random_device device;
    // Starts at got, keeping the bytes the kernel did deliver.
    for (std::size_t i = got; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(device() & 0xFF);
}

}  // namespace

std::string makeUUIDString() {
    std::array<std::uint8_t, 16> b{};
    fillRandom(b);
    // Only the high four bits change: 0xAB becomes 0x4B.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0x0F]);
    }
    return out;
}

}  // namespace platform
