#pragma once
// The call media engine's millisecond clock: an unsigned 32-bit reading of the one clock's
// wall time; only differences of two readings on one device mean anything. Threads: any.
#include <cstdint>

namespace media {

std::uint32_t media_now_ms();

}  // namespace media
