#pragma once
// The deterministic font-metric model that measures all text, in the app and in tests.
//
// Advances per code point, in em: CJK ideographs, kana, Hangul, fullwidth forms, CJK
// punctuation and emoji (U+1F000-1FAFF, U+2600-27BF) 1.0; space 0.25; digits 0.55; A-Z 0.65;
// a-z 0.5; other ASCII 0.3; other characters 0.55; combining marks, format characters (ZWJ)
// and variation selectors 0. Bold scales all but the 1.0 class by 1.06. Kern adds after each
// character; an attachment is one glyph of its width, its line at least its height.
//
// Breaking: after space runs, before and after every wide (CJK, emoji) character, after "-";
// "\n" always breaks (a final "\n" opens an empty last line). Lines fill greedily and their
// trailing spaces do not count. A word longer than the line goes to a line of its own and
// breaks by character there; char-wrap mode breaks anywhere.
//
// Height: lines × line height (per line, the largest of its fonts and attachments) plus
// (lines − 1) × line spacing. A height limit keeps the whole lines that fit (at least one).
// Any thread; no allocation.
#include <cstddef>
#include <functional>

#include "platform/ui/text/Measurer.h"

namespace ui::text {

class MetricModel final : public Measurer {
public:
    CGSize measure(std::string_view text, const Style& style, const Layout& layout) const override;
    CGSize measure(const NSAttributedString& text, const Layout& layout) const override;

    // One laid-out line: bytes [begin, end) of the text without its trailing spaces.
    struct Line {
        std::size_t begin;
        std::size_t end;
        double width;
        double height;
    };
    using LineSink = std::function<void(const Line&)>;
    // Measures as above and reports each line kept, in order (for drawing).
    static CGSize layout(std::string_view text, const Style& style, const Layout& layout, const LineSink& sink);
    static CGSize layout(const NSAttributedString& text, const Layout& layout, const LineSink& sink);

    // The advance of one code point in `font` (no kern).
    static double advance(char32_t codePoint, const UIFont& font);
    // How far bytes [begin, end) of the text reach along a line (the caret's offset from the
    // line's start when end is the caret); "\n" takes no room.
    static double span(const NSAttributedString& text, std::size_t begin, std::size_t end);
};

}  // namespace ui::text
