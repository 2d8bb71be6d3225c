#pragma once
// Ranges of text in UTF-16 units, as the phone counts them (an emoji outside the BMP is 2).
// Any thread.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace ui {

using NSUInteger = std::size_t;
inline constexpr NSUInteger NSNotFound = static_cast<NSUInteger>(std::numeric_limits<long>::max());

struct NSRange {
    NSUInteger location = 0;
    NSUInteger length = 0;
    bool operator==(const NSRange&) const = default;
};

inline NSRange NSMakeRange(NSUInteger location, NSUInteger length) { return {location, length}; }
inline NSUInteger NSMaxRange(NSRange r) { return r.location + r.length; }
inline bool NSLocationInRange(NSUInteger loc, NSRange r) { return loc >= r.location && loc - r.location < r.length; }
NSRange NSIntersectionRange(NSRange a, NSRange b);

// The byte offset in `utf8` of the UTF-16 index (clamped to the end); an index inside a
// surrogate pair gives the pair's start.
std::size_t utf8OffsetOfUTF16Index(std::string_view utf8, NSUInteger index);
// The text with the units of `range` replaced (clamped to the text); a surrogate pair cut by
// either bound is removed whole.
std::string stringByReplacingCharactersInRange(std::string_view utf8, NSRange range, std::string_view with);

}  // namespace ui
