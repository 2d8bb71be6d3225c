#pragma once
// What a scanned code's text asks for. The text comes from whoever printed the code, so it is
// range-checked here: a member code ("lirvex_" then the name; the name is the text after the
// last "_") names a member only when that name is 1 to 64 bytes of printable UTF-8 without
// white space; an address is a text beginning "http" (case-sensitive) that is an http:// or
// https:// address of at most 2048 printable ASCII bytes with a host; everything else, and
// any of those that fail their checks, is plain text, cut to 4096 bytes at a character
// boundary for showing.
#include <string>
#include <string_view>

namespace phone {

inline constexpr std::string_view kMemberCodePrefix = "lirvex_";

struct ScanAction {
    enum class Kind { member, address, text };
    Kind kind = Kind::text;
    std::string value;  // the member's name, the address, or the text to show
};

ScanAction classifyScan(std::string_view text);

// The text a member's own code holds.
std::string memberCodeText(const std::string& name);

}  // namespace phone
