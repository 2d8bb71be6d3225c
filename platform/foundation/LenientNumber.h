#pragma once
// Numbers read the lenient way the phone's integerValue and doubleValue read texts and
// values: the leading number of a text, booleans as 1 and 0, anything else 0. Integers
// saturate: a number beyond the range (infinities included) gives the nearest bound, NaN 0.
#include <cstdint>
#include <string_view>

#include "platform/Value.h"

namespace platform {

// The leading decimal integer after white space ("  42abc" -> 42, "x" -> 0).
std::int64_t leadingInteger(std::string_view text);
// The leading decimal number after white space ("2.5e3x" -> 2500); ±HUGE_VAL on overflow.
// Hexadecimal, "inf" and "nan" are no decimal numbers and read as 0.
double leadingDouble(std::string_view text);
// The integer part of a number, saturated.
std::int64_t saturatedInteger(double value);

// A value as an integer or a double by the rules above: texts by their leading number,
// booleans 1 or 0, numbers as they are, anything else (null, arrays, objects) 0.
std::int64_t lenientInteger(const Value& value);
double lenientDouble(const Value& value);

}  // namespace platform
