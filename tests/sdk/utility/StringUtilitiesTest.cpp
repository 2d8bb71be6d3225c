// Input checks, trimming and splitting of texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Utility/Category/NSString+eCatagory.h"
#include "Utility/Category/NSString+kqdecoration.h"

namespace {

using Texts = std::vector<std::string>;

// Only the number of hashes counts: either side may be empty, so "#" alone passes. No text at all
// is refused like an empty one.
TEST(TextChecks, AppKeyNeedsExactlyOneHash) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"org#app", true}, {"#app", true}, {"org#", true}, {"#", true},
        {"orgapp", false}, {"org#app#x", false}, {"##", false}, {"", false}, {std::nullopt, false},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.value_or("(nil)"));
        // The optional is rebuilt around a view, which stays valid because the string it points to
        // lives in the table.
        EXPECT_EQ(kq_isAppkey(text ? std::optional<std::string_view>(*text) : std::nullopt), expected);
    }
}

// Every character must lie in the range and there must be at least one. A single letter, digit,
// space or line break refuses the whole text, as does Chinese punctuation such as U+3002.
TEST(TextChecks, ChineseMeansOnlyCharactersFromU4E00ToU9FA5) {
    const std::pair<const char*, bool> cases[] = {
        {"中文", true},
        {"一", true},                 // U+4E00
        {"\xE9\xBE\xA5", true},       // U+9FA5
        {"\xE9\xBE\xA6", false},      // U+9FA6
        {"\xE4\xB7\xBF", false},      // U+4DFF
        {"中a文", false},
        {"中1", false},
        {"中文 ", false},
        {"中文\n", false},
        {"。", false},
        {"", false},
        {"\xE4\xB8", false},          // a cut-off sequence
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kq_isChinese(text), expected);
    }
}

TEST(TextChecks, NonexistenceAndTrimming) {
    EXPECT_TRUE(kq_isNonexistence(std::nullopt));
    EXPECT_TRUE(kq_isNonexistence(""));
    // A lone space counts as existing text here, although kq_isBlank calls the same kind of text
    // blank because it trims first.
    EXPECT_FALSE(kq_isNonexistence(" "));
    EXPECT_FALSE(kq_isNonexistence("a"));

    // A missing text stays missing, whereas a text of nothing but whitespace becomes an empty one.
    EXPECT_EQ(kq_trimWhiteSpace(std::nullopt), std::nullopt);
    const std::pair<const char*, const char*> cases[] = {
        {"  user \r\n", "user"},
        {"\t a b \t", "a b"},
        {"\xE3\x80\x80user\xC2\xA0", "user"},   // ideographic space, no-break space
        {"\xE2\x80\xA8user\xC2\x85", "user"},   // line separator, NEL
        {" \n ", ""},
        {"", ""},
        {"user", "user"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kq_trimWhiteSpace(std::string_view(text)), std::optional<std::string>(expected));
        EXPECT_EQ(kq_stringByStrippingWhitespace(text), expected);
        EXPECT_EQ(kq_isBlank(text), *expected == '\0');
    }
}

TEST(TextChecks, MinutesSecondsMilliseconds) {
    const std::pair<double, const char*> cases[] = {
        {65.5, "01:05:500"},
        {0.004, "00:00:004"},
        {0.0, "00:00:000"},
        {9.0625, "00:09:062"},
        {59.999, "00:59:999"},
        {599.0, "09:59:000"},
        {600.0, "10:00:000"},
        {6000.0, "100:00:000"},
        {1.007, "00:01:006"},  // the fraction of 1.007 is held slightly below 0.007
    };
    for (const auto& [seconds, expected] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(mmssmsFromTimeInterval(seconds), expected);
    }
    // Out of the 32-bit range: clamped, no undefined conversion.
    EXPECT_EQ(mmssmsFromTimeInterval(1e300), "35791394:07:000");
}

// Each side is trimmed on its own, and whitespace between characters stays: " \t a b \n" keeps the
// space between a and b in all three results.
TEST(Decoration, TrimLeftRightAndBoth) {
    struct Case {
        const char* text;
        const char* left;
        const char* right;
        const char* both;
    };
    const Case cases[] = {
        {"   ", "", "", ""},
        {"abc", "abc", "abc", "abc"},
        {" \t a b \n", "a b \n", " \t a b", "a b"},
        {"\xE3\x80\x80x\xE3\x80\x80", "x\xE3\x80\x80", "\xE3\x80\x80x", "x"},
        {"", "", "", ""},
        {"x\xFF ", "x\xFF ", "x\xFF", "x\xFF"},  // a malformed byte is content
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kq_trimLeft(c.text), c.left);
        EXPECT_EQ(kq_trimRight(c.text), c.right);
        EXPECT_EQ(kq_trim(c.text), c.both);
    }
}

TEST(Decoration, Contains) {
    EXPECT_TRUE(kq_contains("hello world", "o w"));
    EXPECT_TRUE(kq_contains("中文字", "文"));
    EXPECT_FALSE(kq_contains("hello", "Hello"));
    EXPECT_FALSE(kq_contains("hello", "hello!"));
    // An empty search text is never contained, unlike with std::string::find, which would report a
    // match at position 0.
    EXPECT_FALSE(kq_contains("hello", ""));
}

// Empty pieces are kept, so "a,,b," gives four. The two functions differ on empty text: splitting
// on a character gives no pieces, splitting by a delimiter gives one empty piece.
TEST(Decoration, SplitOnCharAndByDelimiter) {
    const std::pair<const char*, Texts> onComma[] = {
        {"a,,b,", {"a", "", "b", ""}},
        {",", {"", ""}},
        {"", {}},
        {"abc", {"abc"}},
        {",a", {"", "a"}},
        {"中,文", {"中", "文"}},
    };
    for (const auto& [text, expected] : onComma) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kq_splitOnChar(text, ','), expected);
    }

    struct Case {
        const char* text;
        const char* delimiter;
        Texts expected;
    };
    // Matches are taken from the left without overlap: in ":::" the first two colons are the
    // delimiter and the third is left as a piece. An empty delimiter leaves the text whole.
    const Case byDelimiter[] = {
        {"a::b::", "::", {"a", "b", ""}},
        {"", "::", {""}},
        {"a:b", "::", {"a:b"}},
        {":::", "::", {"", ":"}},
        {"ab", "", {"ab"}},
    };
    for (const auto& c : byDelimiter) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.delimiter);
        EXPECT_EQ(kq_splitByDelimeter(c.text, c.delimiter), c.expected);
    }
}

// The range includes from and excludes to. In this text a is unit 0, the emoji units 1 and 2, 中
// unit 3 and b unit 4, so 3 to 5 gives "中b" although the UTF-8 byte offsets are different.
TEST(Decoration, SubstringCountsUTF16Units) {
    const std::string text = "a\xF0\x9F\x98\x80中b";  // a, U+1F600 (two units), 中, b
    struct Case {
        std::int64_t from, to;
        const char* expected;
    };
    // A negative start counts as 0, and a start beyond the end of the range gives the empty text,
    // not swapped bounds.
    const Case cases[] = {
        {0, 1, "a"},
        {1, 3, "\xF0\x9F\x98\x80"},
        {3, 5, "中b"},
        {2, 2, ""},
        {0, 5, "a\xF0\x9F\x98\x80中b"},
        {4, 99, "b"},  // past the end: clamped
        {-3, 1, "a"},
        {3, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
        EXPECT_EQ(kq_substringFrom(text, c.from, c.to), c.expected);
    }
}

}  // namespace
