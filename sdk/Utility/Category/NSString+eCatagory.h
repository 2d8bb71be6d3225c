#pragma once
// Input checks on texts (UTF-8).
#include <optional>
#include <string>
#include <string_view>

// True for the "organisation#application" form: not empty and exactly one "#" (either side
// may be empty). False for nullopt.
bool kq_isAppkey(std::optional<std::string_view> text);

// True when the text is one or more characters, each from U+4E00 to U+9FA5.
bool kq_isChinese(std::string_view text);

// True for nullopt and the empty text; white space counts as content.
bool kq_isNonexistence(std::optional<std::string_view> text);

// The text without white space and line breaks at both ends; nullopt gives nullopt.
std::optional<std::string> kq_trimWhiteSpace(std::optional<std::string_view> text);

// "mm:ss:mmm" of a time interval in seconds: minutes (two digits or more), seconds and
// milliseconds, each cut toward zero.
std::string mmssmsFromTimeInterval(double seconds);
