/*
 * Turns bytes into Base64 text and back through tables built at compile time. Encoding is
 * stateless: whole 3-byte groups go through encodeGroups, and encode pads what remains. Decoding
 * keeps up to three pending characters in acc_ and count_, so a text may be cut anywhere between
 * decode calls; finish comes last, emits what is pending and resets the object for another text.
 */
#include "Utility/utils/KQBase64Codec.h"

#include <algorithm>
#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Real values are at most 63, so the top bit of this mark lets decode test four characters with
// one OR.
constexpr std::uint8_t kSkip = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kSkip;
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = makeDecodeTable();

// Two alphabet characters per 12 bits: one table load writes two output characters.
struct PairTable {
    std::array<char, 4096 * 2> chars{};
    constexpr PairTable() {
        for (std::size_t v = 0; v < 4096; ++v) {
            chars[2 * v] = kAlphabet[v >> 6];
            chars[2 * v + 1] = kAlphabet[v & 0x3F];
        }
    }
};
constexpr PairTable kPairs;

inline char* encodeGroups(const std::uint8_t* in, std::size_t groups, char* out) {
    for (std::size_t g = 0; g < groups; ++g, in += 3, out += 4) {
        const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
        // The 24 bits are looked up as two 12-bit halves: "Man" is 0x4D616E, where 0x4D6 gives
        // "TW" and 0x16E gives "Fu".
        const char* hi = &kPairs.chars[2 * (v >> 12)];
        const char* lo = &kPairs.chars[2 * (v & 0xFFF)];
        out[0] = hi[0];
        out[1] = hi[1];
        out[2] = lo[0];
        out[3] = lo[1];
    }
    return out;
}

}  // namespace

std::size_t KQBase64Codec::encodedLength(std::size_t n, std::size_t wrapWidth) {
    // Must round as encode does, or the buffer size is wrong: 7 bytes at wrap width 6 use width 4,
    // so 8 group characters, two CRLFs and a padded 4 make 16.
    const std::size_t width = wrapWidth / 4 * 4;
    const std::size_t groupChars = n / 3 * 4;
    const std::size_t breaks = width ? groupChars / width : 0;
    return groupChars + breaks * 2 + (n % 3 ? 4 : 0);
}

char* KQBase64Codec::encode(const std::uint8_t* in, std::size_t n, std::size_t wrapWidth, char* out) {
    const std::size_t width = wrapWidth / 4 * 4;
    std::size_t groups = n / 3;
    if (width == 0) {
        out = encodeGroups(in, groups, out);
        in += groups * 3;
    } else {
        const std::size_t groupsPerLine = width / 4;
        while (groups > 0) {
            const std::size_t take = std::min(groups, groupsPerLine);
            out = encodeGroups(in, take, out);
            in += take * 3;
            groups -= take;
            if (take == groupsPerLine) {
                *out++ = '\r';
                *out++ = '\n';
            }
        }
    }
    const std::size_t rest = n % 3;
    if (rest != 0) {
        // Absent bytes count as zero bits: the single byte 0x4D gives 19 and 16, hence "TQ==".
        const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (rest == 2 ? std::uint32_t(in[1]) << 8 : 0);
        *out++ = kAlphabet[(v >> 18) & 0x3F];
        *out++ = kAlphabet[(v >> 12) & 0x3F];
        *out++ = rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        *out++ = '=';
    }
    return out;
}

std::size_t KQBase64Codec::decode(const char* text, std::size_t n, std::uint8_t* out) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(text);
    std::uint8_t* o = out;
    std::size_t i = 0;
    while (i < n) {
        // Fast path: four alphabet characters at a group boundary.
        if (count_ == 0) {
            while (i + 4 <= n) {
                const std::uint8_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]],
                                   d = kDecode[in[i + 3]];
                // One foreign character sends the group to the slow path below, which takes single
                // characters and returns here once count_ is 0 again.
                if ((a | b | c | d) & 0x80) break;
                const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) |
                                        (std::uint32_t(c) << 6) | d;
                o[0] = std::uint8_t(v >> 16);
                o[1] = std::uint8_t(v >> 8);
                o[2] = std::uint8_t(v);
                o += 3;
                i += 4;
            }
            if (i >= n) break;
        }
        const std::uint8_t v = kDecode[in[i++]];
        if (v == kSkip) continue;
        acc_ = (acc_ << 6) | v;
        if (++count_ == 4) {
            o[0] = std::uint8_t(acc_ >> 16);
            o[1] = std::uint8_t(acc_ >> 8);
            o[2] = std::uint8_t(acc_);
            o += 3;
            acc_ = 0;
            count_ = 0;
        }
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t KQBase64Codec::finish(std::uint8_t* out) {
    std::size_t written = 0;
    // Two characters carry 12 bits, of which the low 4 are filler: "TQ" leaves 1232, and 1232 >> 4
    // is 77. Three carry 18 bits, with 2 of filler. A single one holds only 6 bits, too few for a
    // byte.
    if (count_ == 2) {
        out[0] = std::uint8_t(acc_ >> 4);
        written = 1;
    } else if (count_ == 3) {
        out[0] = std::uint8_t(acc_ >> 10);
        out[1] = std::uint8_t(acc_ >> 2);
        written = 2;
    }
    acc_ = 0;
    count_ = 0;
    return written;
}
