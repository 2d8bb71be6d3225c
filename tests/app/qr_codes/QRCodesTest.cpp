// Member codes made and read back, and what a scanned text asks for.
#include <gtest/gtest.h>

#include <string>

#include "phone/QRScanText.h"
#include "platform/media/QRCode.h"

namespace {

using phone::ScanAction;
using K = ScanAction::Kind;

platform::GreyImage memberCodePicture(const std::string& name, int side = 180) {
    const auto code = platform::encodeQR(phone::memberCodeText(name), platform::QRCorrection::M);
    EXPECT_TRUE(code);
    return platform::greyOnWhite(platform::renderQR(*code, side, 60, 74, 89));
}

// The picture the member's screen shows reads back as the member's code, for an 11-digit
// name and for a name holding "_".
TEST(MemberCode, ReadsBackAsPrefixAndName) {
    for (const std::string name : {"13800138000", "ann_lee", "张三"}) {
        SCOPED_TRACE(name);
        const auto read = platform::readCodes(memberCodePicture(name), {0, 0, 180, 180});
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].type, platform::CodeType::qr);
        EXPECT_EQ(read[0].text, "lirvex_" + name);
    }
}

// Dark modules in the colour and opaque, the rest transparent; nothing in between, so the
// module edges are sharp.
TEST(MemberCode, DarkModulesColouredOnTransparentGround) {
    const auto code = platform::encodeQR("lirvex_13800138000", platform::QRCorrection::M);
    ASSERT_TRUE(code);
    const auto image = platform::renderQR(*code, 180, 60, 74, 89);
    ASSERT_EQ(image.width, 180);
    ASSERT_EQ(image.pixels.size(), 180u * 180u * 4u);
    std::size_t dark = 0, clear = 0;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        const auto* p = &image.pixels[i];
        if (p[3] == 255 && p[0] == 60 && p[1] == 74 && p[2] == 89) ++dark;
        else if (p[3] == 0) ++clear;
        else ADD_FAILURE() << "pixel " << i / 4 << " is neither";
    }
    EXPECT_GT(dark, 0u);
    EXPECT_GT(clear, dark);
    // The quiet zone stays clear.
    EXPECT_EQ(image.pixels[3], 0);
    EXPECT_FALSE(platform::encodeQR("", platform::QRCorrection::M));
    EXPECT_FALSE(platform::encodeQR(std::string(4000, 'x'), platform::QRCorrection::H));
}

// Only a code wholly inside the rectangle of interest is read; two codes side by side are both
// found (the scanner takes the first).
TEST(CodeReader, ReadsInsideTheRectangleOfInterestOnly) {
    const auto one = memberCodePicture("13800138000", 150);
    const auto two = memberCodePicture("13900139000", 150);
    platform::GreyImage wide{320, 160, std::vector<std::uint8_t>(320 * 160, 255)};
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 150; ++x) {
            wide.pixels[std::size_t(y + 5) * 320 + std::size_t(x + 5)] = one.pixels[std::size_t(y) * 150 + std::size_t(x)];
            wide.pixels[std::size_t(y + 5) * 320 + std::size_t(x + 165)] = two.pixels[std::size_t(y) * 150 + std::size_t(x)];
        }
    EXPECT_EQ(platform::readCodes(wide, {0, 0, 320, 160}).size(), 2u);
    const auto right = platform::readCodes(wide, {160, 0, 160, 160});
    ASSERT_EQ(right.size(), 1u);
    EXPECT_EQ(right[0].text, "lirvex_13900139000");
    EXPECT_TRUE(platform::readCodes(wide, {60, 0, 200, 160}).empty()) << "both codes cut by the rectangle";
    EXPECT_TRUE(platform::readCodes(wide, {0, 0, 0, 160}).empty());
    EXPECT_TRUE(platform::readCodes(wide, {-50, -50, 20, 20}).empty());
}

TEST(ScanText, DecidesByCaseSensitivePrefixAfterRangeChecks) {
    const std::string longName(65, '1');
    const std::string longText(5000, 'a');
    const struct {
        std::string text;
        K kind;
        std::string value;
    } cases[] = {
        {"lirvex_13800138000", K::member, "13800138000"},
        {"lirvex_ann_lee", K::member, "lee"},  // the piece after the last "_"
        {"lirvex_张三", K::member, "张三"},
        {"lirvex_", K::text, "lirvex_"},               // no name
        {"lirvex_ann_", K::text, "lirvex_ann_"},       // empty last piece
        {"lirvex_a b", K::text, "lirvex_a b"},         // white space
        {"lirvex_" + longName, K::text, "lirvex_" + longName},
        {"lirvex_\xff", K::text, "lirvex_\xff"},       // not UTF-8
        {"lirvex13800138000", K::text, "lirvex13800138000"},
        {"http://example.org/a?b=1", K::address, "http://example.org/a?b=1"},
        {"https://example.org", K::address, "https://example.org"},
        {"HTTP://example.org", K::text, "HTTP://example.org"},
        {"http://", K::text, "http://"},                          // no host
        {"http://exa mple.org", K::text, "http://exa mple.org"},  // not an address
        {"https://user@evil.example", K::text, "https://user@evil.example"},
        {"httpfoo", K::text, "httpfoo"},
        {"6901234567892", K::text, "6901234567892"},
        {"", K::text, ""},
        {longText, K::text, std::string(4096, 'a')},
        // cut before a character that would not fit whole
        {std::string(4095, 'a') + "张", K::text, std::string(4095, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const ScanAction got = phone::classifyScan(c.text);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.value, c.value);
    }
}

}  // namespace
