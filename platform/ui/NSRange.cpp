/*
 * Handles ranges counted in UTF-16 units over text stored as UTF-8, decoding from the start to
 * count units.
 */
#include "platform/ui/NSRange.h"

#include <algorithm>

#include "platform/foundation/UTF16.h"

namespace ui {

NSRange NSIntersectionRange(NSRange a, NSRange b) {
    const NSUInteger lo = std::max(a.location, b.location);
    const NSUInteger hi = std::min(NSMaxRange(a), NSMaxRange(b));
    // Touching ranges count as empty, and the test keeps the unsigned subtraction from wrapping:
    // {2, 3} and {5, 1} give lo = hi = 5.
    return hi <= lo ? NSRange{0, 0} : NSRange{lo, hi - lo};
}

std::size_t utf8OffsetOfUTF16Index(std::string_view utf8, NSUInteger index) {
    std::size_t i = 0;
    NSUInteger units = 0;
    while (i < utf8.size() && units < index) {
        std::size_t next = i;
        // For "a" plus an emoji, index 2 overshoots to 3 units, so the result stays at byte 1.
        units += platform::decodeUTF8(utf8, next) >= 0x10000 ? 2 : 1;
        if (units > index) break;  // inside a surrogate pair: the pair's start
        i = next;
    }
    return i;
}

std::string stringByReplacingCharactersInRange(std::string_view utf8, NSRange range, std::string_view with) {
    std::string out = platform::utf16Prefix(utf8, range.location);
    out += with;
    out += platform::utf16Substring(utf8, NSMaxRange(range), std::string::npos);
    return out;
}

}  // namespace ui
