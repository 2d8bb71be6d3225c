#pragma once
// Text lengths and cuts as the phone counts them: in UTF-16 code units. Texts are UTF-8;
// invalid UTF-8 is read as U+FFFD (one unit per maximal invalid subsequence), never as UB.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Number of UTF-16 units of the text (an emoji outside the BMP counts 2, a CJK ideograph 1).
std::size_t utf16Length(std::string_view utf8);

// The units [from, to) as UTF-8. Indices beyond the end are clamped; from >= to gives "".
// A surrogate pair is never cut in half: a pair straddling either bound is left out.
std::string utf16Substring(std::string_view utf8, std::size_t from, std::size_t to);

// The longest head of at most maxUnits units that does not end inside a surrogate pair.
std::string utf16Prefix(std::string_view utf8, std::size_t maxUnits);

std::u16string utf8ToUTF16(std::string_view utf8);
// Lone surrogates become U+FFFD.
std::string utf16ToUTF8(std::u16string_view utf16);

// The text with every invalid sequence replaced by U+FFFD (valid text comes back unchanged).
std::string toValidUTF8(std::string_view utf8);
bool isValidUTF8(std::string_view utf8);

// Decodes the code point at byte `i` and moves `i` past it. Invalid input gives U+FFFD and
// skips the maximal subpart of the ill-formed sequence. `i` must be below utf8.size().
char32_t decodeUTF8(std::string_view utf8, std::size_t& i);

// Appends the UTF-8 form of a code point (surrogates and values beyond U+10FFFF as U+FFFD).
void appendUTF8(std::string& out, char32_t codePoint);

}  // namespace platform
