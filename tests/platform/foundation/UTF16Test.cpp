#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/UTF16.h"

using namespace platform;

namespace {

const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
const std::string kFFFD = "\xEF\xBF\xBD";

}  // namespace

TEST(UTF16, LengthCountsUnitsTheWayThePhoneDoes) {
    struct Case {
        std::string text;
        std::size_t units;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"中文", 2},
        {kGrin, 2},
        {"a" + kGrin + "b", 4},
        {"é", 1},
        {"\xFF", 1},              // stray byte
        {"\xE4\xB8", 1},          // truncated sequence: one replacement
        {"\xC0\xAF", 2},          // overlong form: each byte replaced
        {"\xED\xA0\x80", 3},      // an encoded surrogate is not UTF-8
        {"\xF4\x90\x80\x80", 4},  // beyond U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
}

TEST(UTF16, CutsNeverSplitASurrogatePair) {
    const std::string text = "a" + kGrin + "中" + kGrin;  // units: a=0, pair=1..2, 中=3, pair=4..5
    struct Case {
        std::size_t from, to;
        std::string expected;
    };
    const Case cases[] = {
        {0, 1, "a"},
        {0, 2, "a"},  // `to` inside the pair: the pair is left out
        {0, 3, "a" + kGrin},
        {1, 3, kGrin},
        {2, 4, "中"},  // `from` inside the pair
        {3, 4, "中"},
        {4, 6, kGrin},
        {5, 6, ""},
        {0, 100, text},
        {4, 2, ""},
        {100, 200, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf16Substring(text, c.from, c.to), c.expected) << c.from << ".." << c.to;

    EXPECT_EQ(utf16Prefix(kGrin + kGrin, 3), kGrin);
    EXPECT_EQ(utf16Prefix("中文字", 2), "中文");
    EXPECT_EQ(utf16Prefix("abc", 0), "");

    // Every cut that is not inside a pair splits the text into two pieces that join back.
    for (std::size_t k = 0; k <= utf16Length(text); ++k) {
        if (k == 2 || k == 5) continue;  // inside a pair
        EXPECT_EQ(utf16Prefix(text, k) + utf16Substring(text, k, 1000), text) << k;
        EXPECT_EQ(utf16Length(utf16Prefix(text, k)), k);
    }
}

TEST(UTF16, InvalidInputComesOutAsValidText) {
    const std::string bad = "ok\xFF" "中\xE4\xB8" "x\xED\xA0\x80";
    EXPECT_FALSE(isValidUTF8(bad));
    const std::string fixed = toValidUTF8(bad);
    EXPECT_TRUE(isValidUTF8(fixed));
    EXPECT_EQ(fixed, "ok" + kFFFD + "中" + kFFFD + "x" + kFFFD + kFFFD + kFFFD);
    EXPECT_EQ(utf16Length(fixed), utf16Length(bad));
    for (std::size_t from = 0; from <= utf16Length(bad); ++from)
        for (std::size_t to = from; to <= utf16Length(bad); ++to)
            EXPECT_TRUE(isValidUTF8(utf16Substring(bad, from, to))) << from << ".." << to;
    // A real U+FFFD in valid text is kept as it is.
    EXPECT_TRUE(isValidUTF8(kFFFD));
    EXPECT_EQ(toValidUTF8("a" + kFFFD), "a" + kFFFD);
}

TEST(UTF16, ConvertsBothWays) {
    const std::string text = "Hi 中文 " + kGrin + " é";
    const std::u16string units = utf8ToUTF16(text);
    EXPECT_EQ(units, u"Hi 中文 \U0001F600 é");
    EXPECT_EQ(units.size(), utf16Length(text));
    EXPECT_EQ(utf16ToUTF8(units), text);
    // Lone surrogates (either half) become U+FFFD.
    EXPECT_EQ(utf16ToUTF8(std::u16string{0xD83D, u'x', 0xDE00}), kFFFD + "x" + kFFFD);
    EXPECT_EQ(utf16ToUTF8(std::u16string{u'a', 0xD83D}), "a" + kFFFD);
}
