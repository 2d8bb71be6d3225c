/*
 * Turns texts and loosely typed values into integers and doubles without reporting errors. The
 * functions taking a Value choose a branch by the type it holds, then hand texts to the two text
 * parsers and floats to the saturating conversion. The text parsers find the extent of the number
 * themselves and ignore what follows it.
 */
#include "platform/foundation/LenientNumber.h"

#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <limits>
#include <string>

namespace platform {

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t skipSpace(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    return i;
}

}  // namespace

std::int64_t leadingInteger(std::string_view text) {
    std::size_t i = skipSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated as a negative number so the minimum fits.
    std::int64_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        const int digit = text[i] - '0';
        // Tests before multiplying whether value * 10 - digit would pass the minimum. With value
        // -922337203685477580 the digit 8 still fits and gives exactly kMin, while 9 moves the
        // bound to -922337203685477579 and saturates.
        if (value < (kMin + digit) / 10) return negative ? kMin : kMax;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart: "9223372036854775808" accumulates to kMin, whose
    // negation would overflow.
    return value == kMin ? kMax : -value;
}

double leadingDouble(std::string_view text) {
    const std::size_t start = skipSpace(text);
    std::size_t i = start;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        // An exponent counts only with a digit behind it, so "2e" and "2e+x" both read as 2.
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) ++j;
            i = j;
        }
    }
    // Only the decimal number found above reaches strtod, read with "." whatever the locale.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const std::string number(text.substr(start, i - start));
    return ::strtod_l(number.c_str(), nullptr, cLocale);
}

std::int64_t saturatedInteger(double value) {
    if (std::isnan(value)) return 0;
    // The literal rounds to 2^63 as a double, so >= also catches the first value whose cast would
    // be undefined. NaN compares false with both bounds and is therefore handled before them.
    if (value >= 9223372036854775807.0) return kMax;
    if (value <= -9223372036854775808.0) return kMin;
    return static_cast<std::int64_t>(value);
}

std::int64_t lenientInteger(const Value& value) {
    if (value.is_string()) return leadingInteger(value.get_ref<const std::string&>());
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Tested before is_number_integer, which is also true of unsigned numbers and would let one
    // above kMax wrap to a negative.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) return saturatedInteger(value.get<double>());
    return 0;
}

double lenientDouble(const Value& value) {
    if (value.is_string()) return leadingDouble(value.get_ref<const std::string&>());
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number()) return value.get<double>();
    return 0;
}

}  // namespace platform
