/*
 * Sorts a scanned text into one of three actions and builds the text for a member's own code.
 * classifyScan looks at the prefix first, then lets printableName or plainAddress decide; a text
 * that fails its check drops through to the plain-text result, which shown limits in length. Both
 * the name check and the cut rest on sequenceAt, which measures one UTF-8 character at a time.
 */
#include "phone/QRScanText.h"

#include <cstdint>

namespace phone {

namespace {

constexpr std::size_t kMaxName = 64;
constexpr std::size_t kMaxAddress = 2048;
constexpr std::size_t kMaxShown = 4096;

// Length of the well-formed UTF-8 sequence at `i` (0 when malformed).
std::size_t sequenceAt(std::string_view s, std::size_t i) {
    const auto c = std::uint8_t(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) return 1;
    // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so both fall
    // to the final return 0.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = std::uint8_t(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms and surrogates: E0 80 80 decodes to 0, and ED A0 80 to D800. Two-byte
    // forms need no test, since C2 already starts at 0x80.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

bool printableName(std::string_view name) {
    if (name.empty() || name.size() > kMaxName) return false;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = sequenceAt(name, i);
        if (n == 0) return false;
        if (n == 1 && (std::uint8_t(name[i]) <= 0x20 || name[i] == 0x7F)) return false;
        i += n;
    }
    return true;
}

bool plainAddress(std::string_view text) {
    if (text.size() > kMaxAddress) return false;
    std::size_t scheme = 0;
    if (text.substr(0, 7) == "http://") scheme = 7;
    else if (text.substr(0, 8) == "https://") scheme = 8;
    else return false;
    for (char c : text)
        if (std::uint8_t(c) <= 0x20 || std::uint8_t(c) >= 0x7F) return false;
    const std::string_view rest = text.substr(scheme);
    const std::size_t hostEnd = rest.find_first_of("/?#");
    const std::string_view host = rest.substr(0, hostEnd);
    // A host that begins with ":" is only a port, and "@" would put user information in front of
    // the real host.
    return !host.empty() && host.front() != ':' && host.find('@') == std::string_view::npos;
}

// At most kMaxShown bytes, not cutting a well-formed character.
std::string shown(std::string_view text) {
    if (text.size() <= kMaxShown) return std::string(text);
    std::size_t end = 0;
    while (end < kMaxShown) {
        const std::size_t n = sequenceAt(text, end);
        // A malformed byte counts as one, so the loop still moves on. A three-byte character at
        // 4094 would end at 4097, so the cut falls at 4094.
        const std::size_t step = n == 0 ? 1 : n;
        if (end + step > kMaxShown) break;
        end += step;
    }
    return std::string(text.substr(0, end));
}

}  // namespace

ScanAction classifyScan(std::string_view text) {
    if (text.substr(0, kMemberCodePrefix.size()) == kMemberCodePrefix) {
        // The prefix itself ends in "_", so rfind finds one here. The bare prefix gives an empty
        // name, which printableName refuses.
        const std::string_view name = text.substr(text.rfind('_') + 1);
        if (printableName(name)) return {ScanAction::Kind::member, std::string(name)};
    } else if (text.substr(0, 4) == "http" && plainAddress(text)) {
        return {ScanAction::Kind::address, std::string(text)};
    }
    return {ScanAction::Kind::text, shown(text)};
}

std::string memberCodeText(const std::string& name) { return std::string(kMemberCodePrefix) + name; }

}  // namespace phone
