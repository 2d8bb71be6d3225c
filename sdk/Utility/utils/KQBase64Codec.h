#pragma once
// Table-driven Base64 (standard alphabet, "=" padding) over caller-owned buffers, so the
// helpers can size their one result buffer up front and stream through it.
#include <cstddef>
#include <cstdint>

class KQBase64Codec {
public:
    // Characters `encode` writes for n bytes; the wrap width is rounded down to a multiple
    // of 4 (0: one line).
    static std::size_t encodedLength(std::size_t n, std::size_t wrapWidth);
    // Writes the encoding of n bytes and returns the end. With a wrap width, CRLF follows
    // every full line of whole-group output (also at the very end); the padded remainder
    // gets no break. Called on a multiple of 3 bytes with width 0, it can encode a long input
    // in slices.
    static char* encode(const std::uint8_t* in, std::size_t n, std::size_t wrapWidth, char* out);

    // Most bytes `decode` plus `finish` can write for n characters.
    static std::size_t decodedCapacity(std::size_t n) { return n / 4 * 3 + 3; }

    // Lenient streaming decoder: bytes outside the alphabet (padding, white space, line
    // breaks, non-ASCII) are skipped; every 4 alphabet characters give 3 bytes.
    // Returns the bytes written to `out` (at most n / 4 * 3 + 3).
    std::size_t decode(const char* in, std::size_t n, std::uint8_t* out);
    // The bytes of the last 2 or 3 left-over characters (1 left over gives nothing).
    std::size_t finish(std::uint8_t* out);

private:
    std::uint32_t acc_ = 0;
    int count_ = 0;
};
