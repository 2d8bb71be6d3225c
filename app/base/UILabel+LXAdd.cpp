/*
 * Keeps extra text settings in a table beside the labels, since UILabel has no fields for them.
 * The setters only write to that table; getLableRectWithMaxWidth reads the settings back through
 * the getters, builds one attributed string from them, hands it to the label and measures it.
 * After changing a setting, call that method again, or the label goes on showing the old look.
 */
#include "base/UILabel+LXAdd.h"

#include <cstdint>
#include <limits>

#include "platform/foundation/UTF16.h"
#include "base/Associated.h"

using namespace ui;

namespace {

// An empty optional means the setting was not made; the spacing getters turn that into 0, the
// others hand the empty optional on.
struct Settings {
    std::optional<float> characterSpace, lineSpace;
    std::optional<std::string> keywords, underlineStr;
    std::optional<UIFont> keywordsFont;
    std::optional<UIColor> keywordsColor, underlineColor;
};

Associated<Settings>& settings() {
    static Associated<Settings> table;
    return table;
}

// A label without an entry reads from one shared empty Settings, so the getters need no null test
// of their own.
const Settings& read(const UILabel& label) {
    static const Settings none;
    const Settings* s = settings().find(label);
    return s ? *s : none;
}

// The UTF-16 range of the first occurrence of `part`, if any.
std::optional<NSRange> firstRange(const std::string& text, const std::string& part) {
    // An empty keyword would be found at position 0 with length 0, so it counts as no match.
    if (part.empty()) return std::nullopt;
    const auto at = text.find(part);
    if (at == std::string::npos) return std::nullopt;
    // find gives a byte offset, but NSRange counts UTF-16 units, so the text before the match is
    // measured again: for "ab" in "你好ab" the byte offset is 6 and the range is {2, 2}.
    return NSRange{platform::utf16Length(std::string_view(text).substr(0, at)), platform::utf16Length(part)};
}

}  // namespace

double characterSpace(const UILabel& label) { return read(label).characterSpace.value_or(0); }
void setCharacterSpace(UILabel& label, double space) { settings().of(label).characterSpace = float(space); }
double lineSpace(const UILabel& label) { return read(label).lineSpace.value_or(0); }
void setLineSpace(UILabel& label, double space) { settings().of(label).lineSpace = float(space); }
std::optional<std::string> keywords(const UILabel& label) { return read(label).keywords; }
void setKeywords(UILabel& label, std::optional<std::string> keywords) { settings().of(label).keywords = std::move(keywords); }
std::optional<UIFont> keywordsFont(const UILabel& label) { return read(label).keywordsFont; }
void setKeywordsFont(UILabel& label, std::optional<UIFont> font) { settings().of(label).keywordsFont = std::move(font); }
std::optional<UIColor> keywordsColor(const UILabel& label) { return read(label).keywordsColor; }
void setKeywordsColor(UILabel& label, std::optional<UIColor> color) { settings().of(label).keywordsColor = color; }
std::optional<std::string> underlineStr(const UILabel& label) { return read(label).underlineStr; }
void setUnderlineStr(UILabel& label, std::optional<std::string> text) { settings().of(label).underlineStr = std::move(text); }
std::optional<UIColor> underlineColor(const UILabel& label) { return read(label).underlineColor; }
void setUnderlineColor(UILabel& label, std::optional<UIColor> color) { settings().of(label).underlineColor = color; }

CGSize getLableRectWithMaxWidth(UILabel& label, double maxWidth) {
    const std::string text = label.text();
    const NSRange all{0, platform::utf16Length(text)};
    TextAttributes base;
    base.font = label.font();
    // The string is built anew from the label's plain text on each call, not added to the result
    // of the last one.
    NSMutableAttributedString attributed(text, base);
    if (const double space = lineSpace(label); space > 0) {
        NSParagraphStyle style;
        // A paragraph style replaces the label's own layout settings for the text, so alignment
        // and break mode are copied into it along with the spacing.
        style.alignment = label.textAlignment();
        style.lineBreakMode = label.lineBreakMode();
        style.lineSpacing = space;
        TextAttributes a;
        a.paragraphStyle = style;
        attributed.addAttributes(a, all);
    }
    if (const double space = characterSpace(label); space > 0) {
        TextAttributes a;
        // The fraction is dropped: 2.8 gives a kern of 2, and 0.5 passes the test above but gives
        // 0.
        a.kern = double(static_cast<std::int8_t>(static_cast<long>(space)));
        attributed.addAttributes(a, all);
    }
    // Runs after the whole-text attributes, so the keyword's font and colour go on top of the base
    // font. A keyword the text does not contain changes nothing.
    if (const auto word = keywords(label))
        if (const auto range = firstRange(text, *word)) {
            TextAttributes a;
            a.font = keywordsFont(label);
            a.foregroundColor = keywordsColor(label);
            attributed.addAttributes(a, *range);
        }
    if (const auto underline = underlineStr(label))
        if (const auto range = firstRange(text, *underline)) {
            TextAttributes a;
            a.underlineStyle = 1;
            a.underlineColor = underlineColor(label);
            attributed.addAttributes(a, *range);
        }
    // The attributed text has to be in place before the measure below, which goes by what the
    // label holds.
    label.setAttributedText(attributed);
    // The height is as good as unlimited, so only the width restrains the fit.
    return label.sizeThatFits({maxWidth, std::numeric_limits<float>::max()});
}
