/*
 * A strict decoder reads one code point at a time from a byte view, and validation and trimming
 * are built on it. The caller owns the position, which moves only after a successful decode, so a
 * failure leaves it at the start of the bad sequence. The trimmers copy nothing: they return views
 * into the caller's bytes, so a result is usable only as long as that buffer lives.
 */
#include "Utility/utils/KQUTF8.h"

#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>

bool kq_nextCodePoint(std::string_view text, std::size_t& pos, char32_t& codePoint) {
    const std::size_t n = text.size();
    if (pos >= n) return false;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t b0 = byte(pos);
    if (b0 < 0x80) {
        codePoint = b0;
        ++pos;
        return true;
    }
    // Sequence length, payload bits of the lead byte and the smallest value of that length
    // (anything below is an overlong form).
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
        minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
        minimum = 0x10000;
    } else {
        return false;
    }
    // Must come before the loop, which reads up to length - 1 bytes past pos. The subtraction
    // cannot wrap because pos < n here.
    if (n - pos < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t b = byte(pos + k);
        if ((b & 0xC0) != 0x80) return false;
        // E2 82 AC: the lead byte gives 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // C0 80 decodes to 0, which is below 0x80, so it is rejected as overlong.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    codePoint = cp;
    pos += length;
    return true;
}

bool kq_isValidUTF8(std::string_view text) {
    std::size_t pos = 0;
    char32_t cp;
    while (pos < text.size()) {
        // ASCII runs are the common case: eight bytes at a time.
        while (text.size() - pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + pos, sizeof word);
            // A set top bit in one of the eight bytes means non-ASCII; the single-byte steps below
            // then walk up to it.
            if (word & 0x8080808080808080ULL) break;
            pos += 8;
        }
        if (pos >= text.size()) break;
        if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        if (!kq_nextCodePoint(text, pos, cp)) return false;
    }
    return true;
}

bool kq_isWhiteSpaceOrNewline(char32_t codePoint) {
    if (codePoint < 0x80) return codePoint == ' ' || (codePoint >= 0x09 && codePoint <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(codePoint));
}

std::string_view kq_trimLeadingWhiteSpace(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        char32_t cp;
        if (!kq_nextCodePoint(text, next, cp) || !kq_isWhiteSpaceOrNewline(cp)) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view kq_trimTrailingWhiteSpace(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last sequence (at most 4 bytes).
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t next = start;
        char32_t cp;
        // For 20 80 the step back lands on the space, but decoding ends at 1 instead of 2, so the
        // stray byte stays.
        if (!kq_nextCodePoint(text, next, cp) || next != end || !kq_isWhiteSpaceOrNewline(cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view kq_trimWhiteSpaceBothEnds(std::string_view text) {
    return kq_trimTrailingWhiteSpace(kq_trimLeadingWhiteSpace(text));
}
