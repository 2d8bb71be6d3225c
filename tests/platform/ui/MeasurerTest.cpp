// The text model: the worked values the screens rely on (both sides of each threshold), the
// breaking rules as line texts, and the measurer seam.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/ui/NSAttributedString.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/text/Measurer.h"
#include "platform/ui/text/MetricModel.h"

using namespace ui;

namespace {

std::string cjk(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "中";
    return s;
}

double multilineHeight(const std::string& text, double size, double width) {
    return boundingRectWithSize(text, {width, CGFLOAT_MAX}, NSStringDrawingUsesLineFragmentOrigin,
                                {.font = UIFont::systemFontOfSize(size)})
        .size.height;
}

// The lines the model makes, as texts.
std::vector<std::string> lines(const std::string& text, double width,
                               NSLineBreakMode mode = NSLineBreakByWordWrapping) {
    std::vector<std::string> out;
    text::Layout layout;
    layout.width = width;
    layout.lineBreakMode = mode;
    text::MetricModel::layout(text, {UIFont::systemFontOfSize(10)}, layout,
                              [&](const text::MetricModel::Line& l) { out.push_back(text.substr(l.begin, l.end - l.begin)); });
    return out;
}

}  // namespace

TEST(TextModel, FifteenPointLinesAreEighteenHigh) {
    EXPECT_DOUBLE_EQ(sizeWithFont("中", UIFont::systemFontOfSize(15)).height, 18);
    // A bubble of width 150: ten characters are one line (18, below the 20 minimum), eleven two (36).
    EXPECT_DOUBLE_EQ(multilineHeight(cjk(10), 15, 150), 18);
    EXPECT_DOUBLE_EQ(multilineHeight(cjk(11), 15, 150), 36);
}

TEST(TextModel, PostTextAtScreenWidthSixteenCharactersPerLine) {
    const double b = 249;  // the text width of a 320-point post cell
    struct Case {
        int chars;
        double th;
    } cases[] = {{1, 18}, {16, 18}, {17, 36}, {32, 36}, {33, 54}, {40, 54}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(multilineHeight(cjk(c.chars), 15, b), c.th) << c.chars;
    EXPECT_DOUBLE_EQ(multilineHeight(cjk(40), 15, b) + 70, 124);
}

TEST(TextModel, SixteenPointInputBarGrowsByNineteen) {
    const double one = multilineHeight("中", 16, 200) + 16;
    const double two = multilineHeight(cjk(13), 16, 200) + 16;
    EXPECT_NEAR(one, 35.2, 1e-9);
    EXPECT_NEAR(two, 54.4, 1e-9);
    EXPECT_EQ(std::ceil(two) - std::ceil(one), 19);
    EXPECT_LE(std::ceil(one), 36);  // one line fits the 36-point minimum
}

TEST(TextModel, Advances) {
    const UIFont f = UIFont::systemFontOfSize(10), bold = UIFont::boldSystemFontOfSize(10);
    struct Case {
        const char* text;
        UIFont font;
        double width;
    } cases[] = {
        {"a", f, 5},           {"A", f, 6.5},       {"7", f, 5.5},         {" x", f, 7.5},     {"!", f, 3},
        {"é", f, 5.5},         {"e\u0301", f, 5},   {"中", f, 10},         {"あ", f, 10},      {"한", f, 10},
        {"，", f, 10},         {"😀", f, 10},       {"☀", f, 10},          {"👨\u200D👩", f, 20}, {"❤\uFE0F", f, 10},
        {"a", bold, 5.3},      {"中", bold, 10},
    };
    for (const auto& c : cases) EXPECT_NEAR(sizeWithFont(c.text, c.font).width, c.width, 1e-9) << c.text;
    // Kern adds after each character; an attachment is one glyph of its width and raises the line.
    EXPECT_DOUBLE_EQ(sizeWithAttributes("ab", {.font = f, .kern = 1.5}).width, 13);
    auto attachment = NSTextAttachment::make();
    attachment->setBounds(CGRectMake(0, 0, 20, 30));
    NSMutableAttributedString text("a", {.font = f});
    text.appendAttributedString(NSAttributedString::attributedStringWithAttachment(attachment));
    EXPECT_EQ(text.size(), CGSizeMake(25, 30));
}

TEST(TextModel, BreakingRules) {
    using L = std::vector<std::string>;
    // 10 pt: a-z 5, space 2.5, "-" 3, CJK 10.
    EXPECT_EQ(lines("hello world", 52.5), L{"hello world"});
    EXPECT_EQ(lines("hello world", 52.4), (L{"hello", "world"}));
    EXPECT_EQ(lines("hello     ", 25), L{"hello"});  // trailing spaces neither count nor wrap
    EXPECT_EQ(lines("abcdefghij", 20), (L{"abcd", "efgh", "ij"}));
    EXPECT_EQ(lines("hi abcdefghij", 20), (L{"hi", "abcd", "efgh", "ij"}));
    EXPECT_EQ(lines("well-known", 30), (L{"well-", "known"}));
    EXPECT_EQ(lines("你好世界", 25), (L{"你好", "世界"}));
    EXPECT_EQ(lines("ab中cd", 15), (L{"ab", "中", "cd"}));
    EXPECT_EQ(lines("a\nb", 100), (L{"a", "b"}));
    EXPECT_EQ(lines("a\n", 100), (L{"a", ""}));
    EXPECT_EQ(lines("abc defgh", 30), (L{"abc", "defgh"}));
    EXPECT_EQ(lines("abc defgh", 30, NSLineBreakByCharWrapping), (L{"abc de", "fgh"}));
    EXPECT_EQ(lines("x", 1), L{"x"});  // a character wider than the line still takes one
}

TEST(TextModel, Results) {
    const TextAttributes attrs{.font = UIFont::systemFontOfSize(10)};
    const auto multi = NSStringDrawingUsesLineFragmentOrigin;
    EXPECT_EQ(boundingRectWithSize("", {100, 100}, multi, attrs).size, CGSizeMake(0, 0));
    // Widest line, whole lines.
    EXPECT_EQ(boundingRectWithSize("hello world", {30, CGFLOAT_MAX}, multi, attrs).size, CGSizeMake(25, 24));
    // Without the line-fragment origin: one line whatever the width.
    EXPECT_EQ(boundingRectWithSize("hello world", {30, CGFLOAT_MAX}, 0, attrs).size, CGSizeMake(52.5, 12));
    // A height limit keeps the whole lines that fit, at least one.
    EXPECT_DOUBLE_EQ(boundingRectWithSize("a b c", {5, 30}, multi, attrs).size.height, 24);
    EXPECT_DOUBLE_EQ(boundingRectWithSize("a b c", {5, 36}, multi, attrs).size.height, 36);
    EXPECT_DOUBLE_EQ(boundingRectWithSize("a b c", {5, 4}, multi, attrs).size.height, 12);
    // Line spacing goes between lines only.
    NSParagraphStyle spaced;
    spaced.lineSpacing = 4;
    EXPECT_DOUBLE_EQ(
        boundingRectWithSize("a b", {5, CGFLOAT_MAX}, multi, {.font = UIFont::systemFontOfSize(10), .paragraphStyle = spaced})
            .size.height,
        28);
    // sizeWithFont:constrainedToSize: wraps; attributed text without a font is Helvetica 12.
    EXPECT_EQ(sizeWithFont("hello world", UIFont::systemFontOfSize(10), {30, 100}), CGSizeMake(25, 24));
    EXPECT_DOUBLE_EQ(NSAttributedString("a").size().height, 14.4);
}

TEST(TextModel, ScriptedMeasurerAnswersForItsStringsOnly) {
    auto scripted = std::make_shared<text::ScriptedMeasurer>();
    scripted->setSize("comment one", {100, 15});
    text::setMeasurer(scripted);
    const TextAttributes attrs{.font = UIFont::systemFontOfSize(10)};
    EXPECT_DOUBLE_EQ(boundingRectWithSize("comment one", {200, CGFLOAT_MAX}, NSStringDrawingUsesLineFragmentOrigin, attrs)
                         .size.height,
                     15);
    EXPECT_DOUBLE_EQ(sizeWithFont("ab", UIFont::systemFontOfSize(10)).width, 10);
    text::setMeasurer(nullptr);
    EXPECT_DOUBLE_EQ(sizeWithFont("comment one", UIFont::systemFontOfSize(10)).height, 12);
}
