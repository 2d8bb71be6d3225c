/*
 * Converts between UTF-8 and UTF-16, and measures, cuts and repairs UTF-8 text. Reading of
 * non-ASCII UTF-8 goes through decodeUTF8, which advances by at least one byte per call, so the
 * loops built on it end even on invalid input. Code points are encoded by appendUTF8, which
 * replaces what UTF-8 cannot hold. Since an error and a genuine U+FFFD decode to the same value,
 * callers that must tell them apart look at the source bytes.
 */
#include "platform/foundation/UTF16.h"

#include <cstdint>
#include <cstring>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// The Unicode "substitution of maximal subparts".
char32_t decodeUTF8(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only start overlong forms, so they fall to the last branch with stray
    // continuation bytes and F5 to FF, each skipped as a single error.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;        // no overlongs
        else if (b0 == 0xED) hi = 0x9F;   // no UTF-16 surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;        // no overlongs
        else if (b0 == 0xF4) hi = 0x8F;   // nothing beyond U+10FFFF
    } else {
        ++i;
        return kReplacement;
    }
    ++i;
    for (std::size_t k = 0; k < need; ++k) {
        // A sequence cut off by the end of the text counts as one error for all the bytes it had.
        if (i >= s.size()) return kReplacement;
        const unsigned char b = byte(i);
        if (b < lo || b > hi) return kReplacement;  // this byte starts the next sequence
        // The narrowed range applies to the second byte alone; later ones may be anything from 80
        // to BF.
        lo = 0x80;
        hi = 0xBF;
        // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    return cp;
}

namespace {

inline std::size_t unitsOf(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

}  // namespace

void appendUTF8(std::string& out, char32_t cp) {
    // Replacing first means the branches below see only encodable values, so what is appended is
    // valid UTF-8.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 becomes C3 A9: the top bits 3 go into the lead byte, the low six bits 0x29 into
        // the second.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) units += unitsOf(decodeUTF8(utf8, i));
    return units;
}

std::string utf16Substring(std::string_view utf8, std::size_t from, std::size_t to) {
    std::string out;
    if (from >= to) return out;
    std::size_t unit = 0;  // units before the current code point
    for (std::size_t i = 0; i < utf8.size() && unit < to;) {
        const std::size_t start = i;
        const char32_t cp = decodeUTF8(utf8, i);
        const std::size_t n = unitsOf(cp);
        // Only code points lying wholly inside the range are kept. With "a", an emoji and "b", the
        // emoji holds units 1 and 2, so [0, 2) gives "a" and [2, 4) gives "b".
        if (unit >= from && unit + n <= to) {
            // Invalid bytes are replaced so that the result is valid UTF-8; all else is copied as
            // it stands. Length alone would not do, as a truncated four-byte sequence can also
            // span three bytes.
            if (cp == kReplacement && !(i - start == 3 && utf8.substr(start, 3) == "\xEF\xBF\xBD"))
                appendUTF8(out, kReplacement);
            else
                out.append(utf8.substr(start, i - start));
        }
        unit += n;
    }
    return out;
}

std::string utf16Prefix(std::string_view utf8, std::size_t maxUnits) {
    return utf16Substring(utf8, 0, maxUnits);
}

std::u16string utf8ToUTF16(std::string_view utf8) {
    std::u16string out;
    // The byte count is an upper bound: one to three bytes give one unit, four give two.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = decodeUTF8(utf8, i);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose top ten bits give D83D and low ten bits DE00.
            const char32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16ToUTF8(std::u16string_view utf16) {
    std::string out;
    // Three bytes per unit is the most needed, since a pair takes four bytes for two units.
    out.reserve(utf16.size() * 3);
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            appendUTF8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(utf16[i + 1]) - 0xDC00));
            // The low half is already used; without this step it would come out again as U+FFFD.
            ++i;
        } else {
            appendUTF8(out, u);  // a lone surrogate comes out as U+FFFD
        }
    }
    return out;
}

bool isValidUTF8(std::string_view utf8) {
    const std::size_t n = utf8.size();
    for (std::size_t i = 0; i < n;) {
        // Runs of ASCII, eight bytes at a time.
        for (std::uint64_t word; i + 8 <= n; i += 8) {
            // Copying into the word avoids an unaligned read. The mask tests the top bit of each
            // byte, so byte order does not matter.
            std::memcpy(&word, utf8.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
        }
        if (i == n) break;
        // Reached with a short tail or when the non-ASCII byte lies further on in the word, so
        // ASCII is stepped over singly.
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        // A U+FFFD spelled out in the text is valid and must not count as an error.
        if (decodeUTF8(utf8, i) == kReplacement && utf8.substr(start, i - start) != "\xEF\xBF\xBD")
            return false;
    }
    return true;
}

std::string toValidUTF8(std::string_view utf8) {
    if (isValidUTF8(utf8)) return std::string(utf8);
    std::string out;
    out.reserve(utf8.size() + 8);
    for (std::size_t i = 0; i < utf8.size();) appendUTF8(out, decodeUTF8(utf8, i));
    return out;
}

}  // namespace platform
