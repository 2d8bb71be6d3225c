#include <gtest/gtest.h>

#include <set>
#include <string>

#include "chatkit/util/VelkChineseToPinyin.h"
#include "chatkit/util/VelkChineseToPinyinTables.h"

namespace {

using P = VelkChineseToPinyin;

std::string pinyin(const std::string& text) { return P::pinyinFromChineseString(text).value_or("<nil>"); }

// Codes of one syllable in level 1, where the range table puts them.
std::string syllable(int code) {
    const char* s = P::syllableOfCode(code);
    return s ? s : "";
}

TEST(ChineseToPinyin, Level1RangesHoldTheirSyllables) {
    struct Row {
        const char* syllable;
        int first, last;
    };
    // A range across a zone end runs from x94 on to (x+1)01.
    for (const Row& r : {Row{"A", 1601, 1602}, Row{"AI", 1603, 1615}, Row{"BING", 1788, 1802}, Row{"JI", 2787, 2845},
                         Row{"LI", 3269, 3308}, Row{"LIA", 3309, 3309}, Row{"ZHONG", 5448, 5458},
                         Row{"ZUO", 5582, 5589}, Row{"YI", 5027, 5079}}) {
        for (int code = r.first; code <= r.last; ++code) {
            if (code % 100 == 0 || code % 100 > 94) continue;  // no such position
            EXPECT_EQ(syllable(code), r.syllable) << code;
        }
        EXPECT_NE(syllable(r.first - 1 - (r.first % 100 == 1 ? 6 : 0)), r.syllable) << r.syllable;
        EXPECT_NE(syllable(r.last + 1 + (r.last % 100 == 94 ? 6 : 0)), r.syllable) << r.syllable;
    }
    for (int code = 5590; code <= 5594; ++code) EXPECT_EQ(syllable(code), "") << code;
    // Below the first level-1 code: symbols, full-width letters and digits.
    for (int code : {101, 301, 365, 1594}) EXPECT_EQ(syllable(code), "") << code;
}

TEST(ChineseToPinyin, TablesAreOrderedAndComplete) {
    using namespace velk_pinyin;
    std::set<std::string> level1;
    for (size_t i = 0; i < kLevel1RangeCount; ++i) {
        const auto& r = kLevel1Ranges[i];
        EXPECT_LE(r.first, r.last);
        if (i) {
            EXPECT_LT(kLevel1Ranges[i - 1].last, r.first);
            EXPECT_LT(std::string(kSyllables[kLevel1Ranges[i - 1].syllable]), kSyllables[r.syllable]);
        }
        level1.insert(kSyllables[r.syllable]);
    }
    EXPECT_EQ(kLevel1Ranges[0].first, 1601);
    EXPECT_EQ(kLevel1Ranges[kLevel1RangeCount - 1].last, 5589);
    EXPECT_EQ(kLevel2Count, 8794u - 5601u + 1u);
    EXPECT_EQ(kFirstLetterCount, 0x9FA5u - 0x4E00u + 1u);
    // Syllables: upper-case ASCII only, ü written U.
    for (size_t i = 0; i < kSyllableCount; ++i) {
        const std::string syllable = kSyllables[i];
        EXPECT_FALSE(syllable.empty());
        EXPECT_EQ(syllable.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << syllable;
    }
    for (size_t i = 0; i < kLevel2Count; ++i) EXPECT_LE(kLevel2[i], kSyllableCount);
    for (const char* u : {"LU", "NU", "LUE", "NUE"}) EXPECT_TRUE(level1.count(u)) << u;
    const std::string letters(kFirstLetters, kFirstLetterCount);
    for (char absent : {'i', 'u', 'v'}) EXPECT_EQ(letters.find(absent), std::string::npos) << absent;
    EXPECT_EQ(letters.find_first_not_of("abcdefghjklmnopqrstwxyz"), std::string::npos);
}

TEST(ChineseToPinyin, Level2ReadsByCode) {
    const std::pair<int, const char*> rows[] = {{5601, "CHU"}, {5602, ""}, {5603, "WU"},
                                                {5604, "GAI"}, {5605, "NIAN"}, {5606, "SA"}};
    for (const auto& [code, s] : rows) EXPECT_EQ(syllable(code), s) << code;
    EXPECT_EQ(syllable(5600), "");
    EXPECT_EQ(syllable(5695), "");
    EXPECT_EQ(syllable(8795), "");
}

TEST(ChineseToPinyin, Texts) {
    const std::pair<const char*, const char*> rows[] = {
        {"中国", "ZHONGGUO"},
        {"Li Lei", "LI LEI"},
        {"张三 abc 123!", "ZHANGSAN ABC 123!"},
        {"a`{|}~", "A@[\\]^"},           // bytes 96 and 123..127 lowered by 32 too
        {"\xF0\x9F\x98\x80", "96"},       // U+1F600: four GB18030 bytes, ASCII digits kept
        {"Ａ１、", ""},                    // full-width letters, digits and symbols: nothing
        {"丌", ""},                        // a level-2 code without a syllable
        {"亍兀", "CHUWU"},
    };
    for (const auto& [in, want] : rows) EXPECT_EQ(pinyin(in), want) << in;
    // GBK outside GB2312: a second byte below 128 stays as ASCII, upper-cased; 128..160 vanish.
    EXPECT_EQ(pinyin("丂"), "@");   // 81 40
    EXPECT_EQ(pinyin("乗"), "\\");  // 81 5C
    EXPECT_EQ(pinyin("丏"), "D");   // 81 44
    EXPECT_EQ(pinyin("乤"), "A");   // 81 61, lowered
    EXPECT_EQ(pinyin("亐"), "");    // 81 80: both bytes skipped
    EXPECT_FALSE(P::pinyinFromChineseString(std::nullopt));
    EXPECT_FALSE(P::pinyinFromChineseString(std::string()));
}

TEST(ChineseToPinyin, SectionTitles) {
    const std::pair<std::optional<std::string>, char> rows[] = {
        {std::nullopt, '#'}, {"", '#'}, {"一", 'Y'}, {"中", 'Z'}, {"国", 'G'}, {"二", 'E'}, {"龥", 'Y'},
        {"abc", 'A'}, {"Zed", 'Z'}, {"9lives", '#'}, {" x", '#'}, {"\xF0\x9F\x98\x80", '#'},
        {"龦", '#'},  // U+9FA6, beyond the table
        {"㐀", '#'},  // U+3400
    };
    for (const auto& [in, want] : rows) EXPECT_EQ(P::sortSectionTitle(in), want) << in.value_or("<nil>");
}

}  // namespace
