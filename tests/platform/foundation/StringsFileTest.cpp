/*
 * Feeds one sample text to the strings parser in five byte forms and compares each result with the
 * same expected table, so a difference between encodings shows up at once. A second test goes
 * through malformed texts, which must give no table rather than a partly filled one. Empty input
 * counts as valid, so callers can tell "nothing in it" from "broken".
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/StringsFile.h"
#include "platform/foundation/UTF16.h"

using namespace platform;

namespace {

// The raw literal leaves backslashes alone, so the parser itself has to decode them. Octal 101 is
// 65, "A", and 102 is 66, "B"; \UD83D\UDE00 is a surrogate pair that must be joined into the one
// character U+1F600.
const std::string kSample = R"(/* Error texts
   over two lines */
"KQErrorNotLogin" = "未登录";   // trailing comment
"quote" = "say \"hi\"\\done";
"controls" = "a\nb\tc\rd";
"emoji" = "\UD83D\UDE00 \U4E2D";
"octal" = "\101\102";
simple_key-1.x = "unquoted key";
'single' = 'quotes';
"self";
"格式" = "%@ 发送了 %d 条";
"dup" = "first";
"dup" = "second";
)";

// Puts the byte order mark first, then splits each 16-bit unit: U+4E2D becomes 2D 4E in
// little-endian order and 4E 2D in big-endian order.
Data utf16WithBOM(const std::string& utf8, bool little) {
    Data out = little ? Data{0xFF, 0xFE} : Data{0xFE, 0xFF};
    for (char16_t u : utf8ToUTF16(utf8)) {
        const auto hi = static_cast<std::uint8_t>(u >> 8), lo = static_cast<std::uint8_t>(u & 0xFF);
        out.push_back(little ? lo : hi);
        out.push_back(little ? hi : lo);
    }
    return out;
}

}  // namespace

TEST(StringsFile, ReadsCommentsEscapesAndUnquotedKeysInEveryEncoding) {
    // A key without a value stands for itself ("self"), and of two equal keys the later one wins
    // ("dup").
    const StringsFile::Table expected = {
        {"KQErrorNotLogin", "未登录"},
        {"quote", "say \"hi\"\\done"},
        {"controls", "a\nb\tc\rd"},
        {"emoji", "\xF0\x9F\x98\x80 中"},
        {"octal", "AB"},
        {"simple_key-1.x", "unquoted key"},
        {"single", "quotes"},
        {"self", "self"},
        {"格式", "%@ 发送了 %d 条"},
        {"dup", "second"},
    };
    struct Case {
        const char* encoding;
        Data bytes;
    };
    const Case cases[] = {
        {"UTF-8", dataFromString(kSample)},
        {"UTF-8 with BOM", dataFromString("\xEF\xBB\xBF" + kSample)},
        {"UTF-16LE with BOM", utf16WithBOM(kSample, true)},
        {"UTF-16BE with BOM", utf16WithBOM(kSample, false)},
        {"braced", dataFromString("{" + kSample + "}")},
    };
    for (const auto& c : cases) {
        const auto table = StringsFile::parse(c.bytes);
        ASSERT_TRUE(table) << c.encoding;
        EXPECT_EQ(*table, expected) << c.encoding;
    }
    // Empty files and comment-only files are valid, empty tables.
    for (const char* text : {"", "  \n", "/* nothing */ // here"}) {
        const auto table = StringsFile::parse(dataFromString(text));
        ASSERT_TRUE(table) << text;
        EXPECT_TRUE(table->empty()) << text;
    }
}

TEST(StringsFile, MalformedTextGivesNullopt) {
    const char* cases[] = {
        R"("a" = "b")",              // no ";"
        R"("a" = "b)",               // unterminated text
        R"("a" "b";)",               // no "="
        R"("a" = ;)",                // no value
        R"("a" = "b"; /* open)",     // unterminated comment
        R"({ "a" = "b";)",           // unclosed brace
        R"("a" = "b"; } )",          // stray brace
        R"(= "b";)",                 // no key
        R"("a" = "b" junk;)",        // stray word
        "\"a\" = \"b\\",             // escape at the very end
    };
    for (const char* text : cases) EXPECT_FALSE(StringsFile::parse(dataFromString(text))) << text;
    // After the two mark bytes a single byte is left, which is half a unit.
    EXPECT_FALSE(StringsFile::parse(Data{0xFF, 0xFE, 'a'}));  // odd UTF-16 length
    EXPECT_FALSE(StringsFile::readFile("/nonexistent/Localizable.strings"));
}
