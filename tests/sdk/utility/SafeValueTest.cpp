// Null-safe reading of parsed dictionaries.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "Utility/Category/NSDictionary+SafeValue.h"

namespace {

using platform::Value;

// Parsed once on first use and then shared read-only by the tests. "big" is 2^64 - 1, above the
// signed 64-bit range, while "huge" and "tiny" are texts whose numbers overflow it in either
// direction.
const Value& sample() {
    static const Value v = *platform::parseJSON(R"({
        "text": "hello", "three": 3, "negative": -7, "half": 2.5, "whole": 4.0, "big": 18446744073709551615,
        "yes": true, "no": false, "null": null, "list": [1, 2], "object": {"a": 1},
        "spaced": " 42abc", "signed": "\t-17 apples", "plus": "+5", "none": "abc", "empty": "",
        "huge": "99999999999999999999", "tiny": "-99999999999999999999", "farFloat": 1e30, "nearZero": -0.9
    })");
    return v;
}

// Numbers become their shortest text, so 4.0 reads as "4", and booleans become "1" or "0". Null,
// containers and missing keys all give the empty text, so a caller cannot tell them apart.
TEST(SafeValue, StringValue) {
    const std::pair<const char*, const char*> cases[] = {
        {"text", "hello"}, {"three", "3"}, {"negative", "-7"}, {"half", "2.5"}, {"whole", "4"},
        {"big", "18446744073709551615"}, {"yes", "1"}, {"no", "0"}, {"null", ""}, {"list", ""},
        {"object", ""}, {"missing", ""},
    };
    for (const auto& [key, expected] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(safeStringValueForKey(sample(), key), expected);
    }
}

TEST(SafeValue, IntegerValue) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // Fractions are cut toward zero, so 2.5 gives 2 and -0.9 gives 0. Texts are read as optional
    // whitespace, a sign and digits up to the first other character: "\t-17 apples" gives -17.
    // Values out of range stop at the nearest limit instead of wrapping.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"three", 3}, {"negative", -7}, {"half", 2}, {"nearZero", 0}, {"yes", 1}, {"no", 0},
        {"spaced", 42}, {"signed", -17}, {"plus", 5}, {"none", 0}, {"empty", 0},
        {"huge", kMax}, {"tiny", kMin}, {"big", kMax}, {"farFloat", kMax},
        {"null", 0}, {"list", 0}, {"object", 0}, {"missing", 0},
    };
    for (const auto& [key, expected] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(safeIntegerValueForKey(sample(), key), expected);
    }
}

// The dictionary readers of the client (safe values, the message model) read numbers alike;
// only the model turns a number JSON cannot carry into 0.
TEST(SafeValue, IntegerReadersAgree) {
    // The infinities are built directly because JSON has no notation for them. The last value,
    // 2^63, is one more than the largest signed 64-bit integer.
    const Value cases[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           1e30, -2.9, "  -17 apples", "99999999999999999999", true, std::uint64_t(1) << 63};
    for (const Value& v : cases) {
        SCOPED_TRACE(v.dump());
        const Value dictionary{{"k", v}};
        EXPECT_EQ(safeIntegerValueForKey(dictionary, "k"), KQModelJSON::integerValue(dictionary, "k"));
    }
    // The text "1e999" exceeds the range of a double, and the model reader gives 0 for it, not
    // infinity.
    EXPECT_EQ(KQModelJSON::doubleValue(Value{{"k", "1e999"}}, "k"), 0);
}

TEST(SafeValue, ObjectValueGivesNullAsNothing) {
    EXPECT_EQ(safeObjectForKey(sample(), "list"), std::optional<Value>(Value::array({1, 2})));
    // An empty text is still a value; only null and a missing key count as nothing.
    EXPECT_EQ(safeObjectForKey(sample(), "empty"), std::optional<Value>(Value("")));
    EXPECT_FALSE(safeObjectForKey(sample(), "null").has_value());
    EXPECT_FALSE(safeObjectForKey(sample(), "missing").has_value());
}

TEST(SafeValue, ReceiverThatIsNotADictionaryHasNoKeys) {
    // The array and the text both contain "text", so a reader that searched elements or characters
    // instead of dictionary keys would be caught.
    for (const Value& notDictionary : {Value(), Value::array({"text"}), Value("text"), Value(3)}) {
        SCOPED_TRACE(notDictionary.dump());
        EXPECT_EQ(safeStringValueForKey(notDictionary, "text"), "");
        EXPECT_EQ(safeIntegerValueForKey(notDictionary, "text"), 0);
        EXPECT_FALSE(safeObjectForKey(notDictionary, "text").has_value());
    }
}

}  // namespace
