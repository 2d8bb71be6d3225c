/*
 * Trims, searches, splits and cuts UTF-8 texts, returning new strings that do not refer to the
 * input. Trimming relies on the shared white-space helpers; splitting works on bytes, while
 * substrings are counted in UTF-16 units.
 */
#include "Utility/Category/NSString+kqdecoration.h"

#include <algorithm>

#include "platform/foundation/UTF16.h"
#include "Utility/utils/KQUTF8.h"

std::string kq_trimLeft(std::string_view text) { return std::string(kq_trimLeadingWhiteSpace(text)); }

std::string kq_trimRight(std::string_view text) { return std::string(kq_trimTrailingWhiteSpace(text)); }

std::string kq_trim(std::string_view text) { return std::string(kq_trimWhiteSpaceBothEnds(text)); }

bool kq_isBlank(std::string_view text) { return kq_trimWhiteSpaceBothEnds(text).empty(); }

bool kq_contains(std::string_view text, std::string_view part) {
    // A plain find would report an empty part at position 0, hence the separate test.
    return !part.empty() && text.find(part) != std::string_view::npos;
}

std::string kq_stringByStrippingWhitespace(std::string_view text) {
    return std::string(kq_trimWhiteSpaceBothEnds(text));
}

// Keep the separator ASCII: such a byte does not occur inside a multi-byte UTF-8 character, so no
// character is cut. "a,,b" gives "a", "" and "b".
std::vector<std::string> kq_splitOnChar(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            break;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
    return pieces;
}

std::vector<std::string> kq_splitByDelimeter(std::string_view text, std::string_view delimiter) {
    std::vector<std::string> pieces;
    if (delimiter.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(delimiter, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            break;
        }
        pieces.emplace_back(text.substr(start, at - start));
        // Matches do not overlap, as the search goes on behind the delimiter: "aaa" split by "aa"
        // gives "" and "a".
        start = at + delimiter.size();
    }
    return pieces;
}

std::string kq_substringFrom(std::string_view text, std::int64_t from, std::int64_t to) {
    const auto length = static_cast<std::int64_t>(platform::utf16Length(text));
    from = std::clamp<std::int64_t>(from, 0, length);
    // from is clamped first because it is the lower bound here. With length 5, (-2, 9) becomes (0,
    // 5) and (4, 2) becomes (4, 4), the empty text.
    to = std::clamp<std::int64_t>(to, from, length);
    return platform::utf16Substring(text, static_cast<std::size_t>(from), static_cast<std::size_t>(to));
}
