// Emoji text codes both ways, face escapes into inline pictures or texts, and GIF faces.
#include <gtest/gtest.h>

#include "KitFixtures.h"
#include "chatkit/input/KQGifImage.h"
#include "chatkit/input/KQTextAttachment.h"
#include "chatkit/input/VelkConvertToCommonEmoticonsHelper.h"
#include "chatkit/input/VelkEmoji.h"
#include "chatkit/input/VelkEmojiEmoticons.h"
#include "chatkit/input/VelkEmotionEscape.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UTF16.h"

using Helper = VelkConvertToCommonEmoticonsHelper;

// The valid range runs from 0x10000, the lowest code point that needs four UTF-8 bytes, to
// 0x10FFFF, the highest in Unicode. Both ends are checked along with a value outside each, and a
// rejected code gives an empty string rather than an error.
TEST(Emoji, CodePointsBecomeFourByteCharactersAndOthersNothing) {
    // 0x1F60A splits into the bit groups 000, 011111, 011000 and 001010. With the UTF-8 markers
    // added these become F0, 9F, 98 and 8A.
    EXPECT_EQ(VelkEmoji::emojiWithCode(0x1F60A), "\xF0\x9F\x98\x8A");
    EXPECT_EQ(VelkEmoji::emojiWithCode(0x10000), "\xF0\x90\x80\x80");
    EXPECT_EQ(VelkEmoji::emojiWithCode(0x41), "");      // below the 4-byte range
    EXPECT_EQ(VelkEmoji::emojiWithCode(0x110000), "");  // past Unicode
    EXPECT_EQ(VelkEmoji::emojiWithCode(0x10FFFF), "\xF4\x8F\xBF\xBF");

    const auto keyboard = VelkEmojiEmoticons::allEmoticons();
    ASSERT_EQ(keyboard.size(), 35u);
    EXPECT_EQ(keyboard.front(), VelkEmoji::emojiWithCode(0x1F60A));
    EXPECT_EQ(keyboard.back(), VelkEmoji::emojiWithCode(0x1F44D));
    EXPECT_EQ(VelkEmoji::allEmoji(), keyboard);
    // Code points above 0xFFFF take a surrogate pair in UTF-16, so one keyboard emoji counts as
    // two units there although it is four bytes in these strings.
    for (const auto& e : keyboard) EXPECT_EQ(platform::utf16Length(e), 2u);

    EXPECT_EQ(VelkEmojiEmoticons::grinningFace(), VelkEmoji::emojiWithCode(0x1F600));
    EXPECT_EQ(VelkEmojiEmoticons::faceThrowingAKiss(), VelkEmoji::emojiWithCode(0x1F618));
    EXPECT_EQ(VelkEmojiEmoticons::faceWithMedicalMask(), VelkEmoji::emojiWithCode(0x1F637));
    EXPECT_EQ(VelkEmojiEmoticons::faceWithNoGoodGesture(), VelkEmoji::emojiWithCode(0x1F645));
    EXPECT_EQ(VelkEmojiEmoticons::personWithFoldedHands(), VelkEmoji::emojiWithCode(0x1F64F));
}

// Going through the table in both directions requires it to be one-to-one: if two text codes
// shared an emoji, converting back could give just one of them and the other row would fail.
TEST(Emoji, EveryKeyboardPairRoundTripsAndOtherTextStays) {
    for (const auto& [code, textCode] : VelkEmojiEmoticons::keyboardTable()) {
        const std::string emoji = VelkEmoji::emojiWithCode(code);
        // The input mixes both forms, so each direction has one part to change and one to leave.
        // For "[:D]" the text is "x[:D]y" followed by the emoji.
        const std::string text = "x" + std::string(textCode) + "y" + emoji;
        EXPECT_EQ(Helper::convertToSystemEmoticons(text), "x" + emoji + "y" + emoji) << textCode;
        // The emoji at the end is four bytes, so dropping four bytes and appending the text code
        // gives the expected result, such as "x[:D]y[:D]".
        EXPECT_EQ(Helper::convertToCommonEmoticons(text), text.substr(0, text.size() - 4) + std::string(textCode));
    }
    const std::string grin = VelkEmoji::emojiWithCode(0x1F603);
    EXPECT_EQ(Helper::convertToSystemEmoticons("ok [:D][:D]"), "ok " + grin + grin);
    EXPECT_EQ(Helper::convertToCommonEmoticons("ok " + grin + grin), "ok [:D][:D]");

    struct Case {
        std::string text;
        std::string system;
    };
    // Codes are case-sensitive and need both brackets. In "[[:D]:D]" the match starts at the
    // second bracket, so the first stays as text, and the remaining ":D]" has no opening bracket
    // of its own. The Chinese case puts multi-byte characters before a code.
    const std::vector<Case> cases{
        {"plain text, no codes", "plain text, no codes"},
        {"[:d] is not a code", "[:d] is not a code"},
        {"[[:D]:D]", "[" + grin + ":D]"},
        {"[:D", "[:D"},
        {"中文[(F)]", "中文" + VelkEmoji::emojiWithCode(0x1F339)},
    };
    for (const auto& c : cases) EXPECT_EQ(Helper::convertToSystemEmoticons(c.text), c.system) << c.text;
    EXPECT_EQ(Helper::convertToSystemEmoticons(""), "");
    EXPECT_EQ(Helper::convertToSystemEmoticons(std::optional<std::string>()), "");
    // A value that holds a number gives an empty string, not "42"; the next check shows that one
    // holding a string is converted as usual.
    EXPECT_EQ(Helper::convertToSystemEmoticons(platform::Value(42)), "");
    EXPECT_EQ(Helper::convertToSystemEmoticons(platform::Value("[:p]")), VelkEmoji::emojiWithCode(0x1F60B));
    EXPECT_EQ(Helper::convertToCommonEmoticons(""), "");
    // An emoji without a text code passes through unchanged instead of being dropped.
    EXPECT_EQ(Helper::convertToCommonEmoticons(VelkEmojiEmoticons::grinningFace()), VelkEmojiEmoticons::grinningFace());
    // A cut-off emoji at the end is left as it is.
    EXPECT_EQ(Helper::convertToCommonEmoticons("a\xF0\x9F"), "a\xF0\x9F");
}

namespace {

// The text with each attachment written as "<imageName>".
std::string shown(const ui::NSAttributedString& text) {
    std::string out;
    for (const auto& run : text.runs()) {
        if (run.attributes.attachment) {
            // The cast gives null for an attachment of another class, which is then written as
            // "<?>" so that it stands out in a failed comparison.
            const auto* face = dynamic_cast<KQTextAttachment*>(run.attributes.attachment.get());
            // Run positions are byte offsets, and the attachment character U+FFFC is three bytes
            // in UTF-8. Stepping by three writes one name for each character even when a run
            // covers several.
            for (std::size_t i = run.begin; i < run.end; i += 3) out += "<" + (face ? face->imageName() : "?") + ">";
        } else {
            out += text.string().substr(run.begin, run.end - run.begin);
        }
    }
    return out;
}

}  // namespace

TEST(EmotionEscape, PicturesMappedNamesAndTheFallbackTextInPlace) {
    // The mapping file has to be in the documents folder before the first conversion below. Its
    // keys are whole escapes, from the backslash to the closing bracket, while its values carry no
    // brackets; the conversion adds them, so 大笑 appears as [大笑].
    kit::KitApp app;
    platform::PropertyList::writeFile(platform::Home::documentsPath() + "/EmotionTextMapList.plist",
                                      {{"\\::b12]", "微笑"}, {"\\::a77]", "大笑"}});
    struct Case {
        std::string text;
        std::string shown;
    };
    // A picture wins over a mapping, and a mapping over the general text [表情]. The long unchanged
    // case lists near misses: one colon, a capital letter, no digits, no closing bracket and no
    // letter. With two backslashes, the first stays as text and the second starts the escape.
    const std::vector<Case> cases{
        {"\\::a12]", "<12>"},                                       // picture a12 exists
        {"\\::a13]", "[表情]"},                                     // no picture, no mapping
        {"\\::a77]", "[大笑]"},                                     // no picture, mapped
        {"\\::b12]", "[微笑]"},                                     // kind b never has a picture
        {"\\::xy5]", "[表情]"},
        {"hi \\::a12] and \\::b12] end", "hi <12> and [微笑] end"},
        {"\\:a12] \\::A12] \\::a] \\::a12 \\::12]", "\\:a12] \\::A12] \\::a] \\::a12 \\::12]"},
        {"\\\\::a12]", "\\<12>"},
        {"\\::a12]\\::a12]", "<12><12>"},
        {"\\::", "\\::"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(VelkEmotionEscape::attributtedStringFromText(c.text)), c.shown) << c.text;

    const auto chat = VelkEmotionEscape::attStringFromTextForChatting("a\\::a12]");
    // The whole escape shrinks to one character, so "a" is at index 0 and the face at index 1.
    const auto attributes = chat.attributesAtIndex(1);
    // This must stop the test on failure, because the attachment is dereferenced below.
    ASSERT_TRUE(attributes.attachment);
    EXPECT_EQ(attributes.paragraphStyle->lineSpacing, 0);
    // The face is a square as tall as its line, 3 points below the baseline.
    const auto bounds = attributes.attachment->attachmentBoundsForProposedLineFragment({{0, 0}, {100, 18}}, {0, 0}, 0);
    EXPECT_EQ(bounds, (ui::CGRect{{0, -3}, {18, 18}}));
    EXPECT_TRUE(attributes.attachment->image());

    const auto input = VelkEmotionEscape::attStringFromTextForInputView("a\\::a12]");
    EXPECT_EQ(input.attributesAtIndex(0).font, ui::UIFont::systemFontOfSize(16));
    EXPECT_EQ(input.attributesAtIndex(1).paragraphStyle->lineSpacing, 1);
}

TEST(EmotionEscape, TheMappingFileIsReadAtEachAskAndMayBeMissing) {
    kit::KitApp app;
    const std::string path = platform::Home::documentsPath() + "/EmotionTextMapList.plist";
    // The same key is asked for three times: with no file, with a valid file, and with a file that
    // can't be parsed. The last answer is empty again, so a value found earlier must not be kept
    // in a cache.
    EXPECT_EQ(VelkEmotionEscape::getEmojiTextByKey("\\::b1]"), std::nullopt);
    platform::PropertyList::writeFile(path, {{"\\::b1]", "哈"}});
    EXPECT_EQ(VelkEmotionEscape::getEmojiTextByKey("\\::b1]"), "哈");
    kit::writeText(path, "not a property list");
    EXPECT_EQ(VelkEmotionEscape::getEmojiTextByKey("\\::b1]"), std::nullopt);
    EXPECT_EQ(shown(VelkEmotionEscape::attributtedStringFromText("\\::b1]")), "[表情]");
}

TEST(EmotionEscape, AHundredThousandFacesEachBecomeOnePicture) {
    kit::KitApp app;
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "\\::a12]";
    const auto result = VelkEmotionEscape::attributtedStringFromText(text);
    // Each seven-character escape becomes one character, so 700,000 characters of input give a
    // length of 100,000. The run count shows that equal neighbouring faces aren't merged into one
    // run.
    EXPECT_EQ(result.length(), 100000u);
    EXPECT_EQ(result.runs().size(), 100000u);  // one attachment each
}

TEST(GifImage, FrameDurationsFollowTheDelayRules) {
    struct Case {
        std::optional<int> delay;  // 1/100 s
        double duration;
    };
    // Delays of 0 or 1 and a missing delay become 0.1 s, values from 2 are taken as hundredths of
    // a second, and long ones are capped at 0.3 s. So 5 gives 0.05 s, while 50 and 100 both give
    // 0.3 s.
    const std::vector<Case> cases{{0, 0.1}, {1, 0.1}, {2, 0.02}, {5, 0.05}, {30, 0.3}, {50, 0.3}, {100, 0.3},
                                  {std::nullopt, 0.1}};
    std::vector<kit::GifFrame> frames;
    double total = 0;
    for (const auto& c : cases) {
        frames.push_back({4, 3, c.delay, 1});
        total += c.duration;
    }
    auto image = std::dynamic_pointer_cast<KQGifImage>(KQGifImage::imageWithData(kit::gifData(frames)));
    ASSERT_TRUE(image);
    // The sizes must match before the loop, which dereferences an optional for each index; an
    // index past the end gives an empty one.
    ASSERT_EQ(image->frameDurations().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_DOUBLE_EQ(*image->frameDurationWithIndex(i), cases[i].duration) << i;
    EXPECT_EQ(image->frameDurationWithIndex(cases.size()), std::nullopt);
    EXPECT_NEAR(image->totalDuration(), total, 1e-9);
    EXPECT_EQ(image->images().size(), cases.size());
}

TEST(GifImage, TenFramesPlayOneSecondAtTheFirstFramesSizeAndLoopCount) {
    std::vector<kit::GifFrame> frames(10, kit::GifFrame{6, 5, 10, 2});
    auto image = KQGifImage::imageWithData(kit::gifData(frames, 3));
    ASSERT_TRUE(image);
    // Ten frames with a delay of 10 hundredths each add up to one second.
    EXPECT_NEAR(image->duration(), 1.0, 1e-9);
    EXPECT_EQ(image->size(), (ui::CGSize{6, 5}));
    EXPECT_EQ(image->images().size(), 10u);
    EXPECT_EQ(image->images()[0]->pixelAt(0, 0), 0xFF00FF00u);  // colour 2 of the map
    EXPECT_EQ(std::dynamic_pointer_cast<KQGifImage>(image)->loopCount(), 3u);
    // With no loop count passed to the fixture the image reports 0, which in GIF looping data
    // means repeating without end.
    EXPECT_EQ(std::dynamic_pointer_cast<KQGifImage>(KQGifImage::imageWithData(kit::gifData(frames)))->loopCount(), 0u);
}

TEST(GifImage, OtherDataBrokenAndEmptyGifsAreNoCrash) {
    // PNG data is an ordinary image without frames; other bytes are no image.
    auto png = KQGifImage::imageWithData(kit::pngData(7, 2));
    ASSERT_TRUE(png);
    // Callers have to expect a plain image here: the result is valid, but the cast to the GIF
    // class gives null.
    EXPECT_FALSE(std::dynamic_pointer_cast<KQGifImage>(png));
    EXPECT_TRUE(png->images().empty());
    EXPECT_EQ(png->size(), (ui::CGSize{7, 2}));
    EXPECT_EQ(KQGifImage::imageWithData(platform::Data{'h', 'e', 'l', 'l', 'o'}), nullptr);
    EXPECT_EQ(KQGifImage::imageWithData({}), nullptr);

    // No frame at all, or only a header: an error.
    EXPECT_EQ(KQGifImage::imageWithData(kit::gifData({})), nullptr);
    const auto three = kit::gifData({{4, 3, 10, 1}, {4, 3, 20, 1}, {4, 3, 30, 1}});
    // A GIF signature and screen descriptor take 13 bytes together, so ten bytes end inside the
    // descriptor.
    EXPECT_EQ(KQGifImage::imageWithData(platform::Data(three.begin(), three.begin() + 10)), nullptr);

    // Cut inside the last frame: the frames before it, its duration kept.
    auto cut = std::dynamic_pointer_cast<KQGifImage>(
        KQGifImage::imageWithData(platform::Data(three.begin(), three.end() - 6)));
    ASSERT_TRUE(cut);
    // The picture and duration lists differ in length here, so an index valid for one may not be
    // valid for the other. The total of 0.3 s matches the two decoded frames, 0.1 + 0.2, and not
    // the 0.6 s of all three.
    EXPECT_EQ(cut->images().size(), 2u);
    EXPECT_NEAR(cut->totalDuration(), 0.3, 1e-9);
    EXPECT_EQ(cut->frameDurations().size(), 3u);
}

TEST(GifImage, NamedFilesComeFromTheBundleFolderOnly) {
    kit::KitApp app;
    kit::writeFile(app.bundlePath() + "/smile.gif", kit::gifData({{4, 3, 10, 1}, {4, 3, 10, 2}}));
    // These are valid GIF bytes, so a null result for this file can't be blamed on its content.
    kit::writeFile(app.app().home() + "/outside.gif", kit::gifData({{4, 3, 10, 1}}));
    auto smile = KQGifImage::imageNamed("smile.gif");
    ASSERT_TRUE(smile);
    EXPECT_EQ(smile->images().size(), 2u);
    // The explicit length of 11 keeps the zero byte and the "x" after it in the last name. Passed
    // on as a C string it would end at the zero byte and match the existing smile.gif.
    for (const std::string& name : std::vector<std::string>{"missing.gif", "", ".", "..", "../outside.gif", "sub/smile.gif", std::string("smile.gif\0x", 11)})
        EXPECT_EQ(KQGifImage::imageNamed(name), nullptr) << name;
}
