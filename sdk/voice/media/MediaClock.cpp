/*
 * Reduces wall-clock seconds to a 32-bit millisecond count, so readings wrap about every 49.7 days
 * and shift when the system time is adjusted.
 */
#include "voice/media/MediaClock.h"

#include <cmath>

#include "platform/Clock.h"

namespace media {

std::uint32_t media_now_ms() {
    const double now = platform::Clock::current()->secondsSince1970();
    const auto seconds = static_cast<std::uint64_t>(now);
    const auto micros = static_cast<std::uint64_t>(std::llround((now - static_cast<double>(seconds)) * 1e6));
    const std::uint64_t ms = seconds * 1000 + static_cast<std::uint64_t>(micros / 1000.0 + 0.5);
    return static_cast<std::uint32_t>(ms - 390334464u);
}

}  // namespace media
