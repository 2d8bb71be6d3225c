#pragma once
// UTF-8 reading shared by the text helpers: strict validation, code point decoding and the
// white-space-and-newline set (Unicode White_Space: ASCII white space, NEL, NBSP, the
// Unicode spaces and the line and paragraph separators).
#include <cstddef>
#include <string_view>

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF). NUL bytes are allowed.
bool kq_isValidUTF8(std::string_view text);

// Decodes the code point at `pos` and moves `pos` past it. False (pos unchanged) when the
// bytes there are not well-formed UTF-8 or pos is at the end.
bool kq_nextCodePoint(std::string_view text, std::size_t& pos, char32_t& codePoint);

bool kq_isWhiteSpaceOrNewline(char32_t codePoint);

// `text` without white space and line breaks at the start, at the end, or at both ends.
// A malformed byte counts as content.
std::string_view kq_trimLeadingWhiteSpace(std::string_view text);
std::string_view kq_trimTrailingWhiteSpace(std::string_view text);
std::string_view kq_trimWhiteSpaceBothEnds(std::string_view text);
