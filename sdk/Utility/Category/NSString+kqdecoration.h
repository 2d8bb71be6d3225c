#pragma once
// Trimming and splitting of texts (UTF-8). White space is the Unicode White_Space set
// (ASCII white space, NEL, NBSP, the Unicode spaces, line and paragraph separators).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The text without the white space at its start / its end / both ends.
std::string kq_trimLeft(std::string_view text);
std::string kq_trimRight(std::string_view text);
std::string kq_trim(std::string_view text);

// True when nothing but white space and line breaks is left.
bool kq_isBlank(std::string_view text);

// True when `part` occurs in the text (exact, case-sensitive). Like the phone's search, an
// empty `part` is never found.
bool kq_contains(std::string_view text, std::string_view part);

// The text without white space and line breaks at both ends.
std::string kq_stringByStrippingWhitespace(std::string_view text);

// Splits at every occurrence of the byte: n separators give n + 1 pieces (leading,
// consecutive and trailing separators give empty pieces); the empty text gives no piece.
std::vector<std::string> kq_splitOnChar(std::string_view text, char separator);

// The pieces between the occurrences of the delimiter; the empty text gives one empty piece
// and an empty delimiter gives the whole text.
std::vector<std::string> kq_splitByDelimeter(std::string_view text, std::string_view delimiter);

// The characters from `from` up to but not including `to`, counted in UTF-16 units (what the
// phone counts). Positions outside 0 <= from <= to <= length are clamped into that range.
std::string kq_substringFrom(std::string_view text, std::int64_t from, std::int64_t to);
