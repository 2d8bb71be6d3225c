// The lenient number readers behind every integerValue/doubleValue-like read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/foundation/LenientNumber.h"

namespace {

using platform::Value;
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reading skips leading white space and stops at the first character that does not fit, giving 0
// when no number was found. The integer reader stops at a point or an exponent: "2.5e3x" gives 2
// but 2500 as a double, and "1e999" gives 1 but infinity. An exponent without digits is ignored,
// so "7e+" is 7, and hexadecimal, "inf" and "nan" texts are not numbers.
TEST(LenientNumber, TextsGiveTheirLeadingNumber) {
    struct Case {
        const char* text;
        std::int64_t integer;
        double real;
    } cases[] = {
        {" 42abc", 42, 42},          {"\t-17 apples", -17, -17},  {"+5", 5, 5},
        {"2.5e3x", 2, 2500},         {".5", 0, 0.5},              {"-.25e-1", 0, -0.025},
        {"7e", 7, 7},                {"7e+", 7, 7},               {"", 0, 0},
        {"abc", 0, 0},               {"-", 0, 0},                 {".", 0, 0},
        {"0x10", 0, 0},              {"inf", 0, 0},               {"nan", 0, 0},
        {"99999999999999999999", kMax, 1e20}, {"-99999999999999999999", kMin, -1e20},
        {"1e999", 1, kInf},          {"-1e999", -1, -kInf},       {"1e-999", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::leadingInteger(c.text), c.integer);
        EXPECT_EQ(platform::leadingDouble(c.text), c.real);
    }
}

// Integers saturate, infinities included; what is no number reads as 0.
TEST(LenientNumber, ValuesSaturateAndNonNumbersReadAsZero) {
    // Doubles are cut towards zero, so -2.9 becomes -2, and values outside the 64-bit signed range
    // stop at kMax or kMin. Texts go by their leading number, and arrays and objects read as 0
    // whatever they contain.
    struct Case {
        const char* name;
        Value value;
        std::int64_t integer;
        double real;
    } cases[] = {
        {"+inf", kInf, kMax, kInf},
        {"-inf", -kInf, kMin, -kInf},
        {"1e30", 1e30, kMax, 1e30},
        {"-2.9", -2.9, -2, -2.9},
        {"largest unsigned", std::numeric_limits<std::uint64_t>::max(), kMax, 18446744073709551615.0},
        {"true", true, 1, 1},
        {"text", "12.5kg", 12, 12.5},
        {"null", Value(), 0, 0},
        {"array", Value::array({1}), 0, 0},
        {"object", Value{{"a", 1}}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::lenientInteger(c.value), c.integer);
        EXPECT_EQ(platform::lenientDouble(c.value), c.real);
    }
    // NaN has no nearest integer and reads as 0, but stays NaN as a double. It needs isnan, since
    // NaN compares unequal to itself.
    EXPECT_EQ(platform::lenientInteger(std::nan("")), 0);
    EXPECT_TRUE(std::isnan(platform::lenientDouble(std::nan(""))));
}

}  // namespace
