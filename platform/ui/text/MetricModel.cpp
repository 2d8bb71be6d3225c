/*
 * Lays out text in lines from fixed advances per character and reports its size. Each code point
 * gets an advance and a breaking class, pushRun() scales it by the font, and Breaker fills lines
 * greedily, holding back the last word and its spaces until it is known which line they go on.
 * Measuring and drawing through a sink take the same path, so they break lines in the same places.
 * A Breaker serves one text: glyphs are pushed in byte order, then finish() is called once.
 */
#include "platform/ui/text/MetricModel.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "platform/foundation/UTF16.h"
#include "platform/ui/NSAttributedString.h"
#include "platform/ui/NSTextAttachment.h"

namespace ui::text {

namespace {

// How a character breaks: Mark and Joiner attach to what stands before them, a Joiner also pulls
// in what follows, and a line may break after Hyphen and on either side of Wide.
enum class Cls : std::uint8_t { Word, Space, Hyphen, Wide, Mark, Joiner, Newline };

struct Em {
    double em;
    Cls cls;
};

// Built at compile time, so an ASCII byte costs one lookup. "\r" is a Mark of no width, which
// leaves the break in "\r\n" to the "\n".
constexpr std::array<Em, 128> makeAsciiTable() {
    std::array<Em, 128> t{};
    for (int c = 0; c < 128; ++c) {
        if (c == ' ')
            t[c] = {0.25, Cls::Space};
        else if (c == '\n')
            t[c] = {0, Cls::Newline};
        else if (c == '\r')
            t[c] = {0, Cls::Mark};
        else if (c == '-')
            t[c] = {0.3, Cls::Hyphen};
        else if (c >= '0' && c <= '9')
            t[c] = {0.55, Cls::Word};
        else if (c >= 'A' && c <= 'Z')
            t[c] = {0.65, Cls::Word};
        else if (c >= 'a' && c <= 'z')
            t[c] = {0.5, Cls::Word};
        else
            t[c] = {0.3, Cls::Word};
    }
    return t;
}
constexpr std::array<Em, 128> kAscii = makeAsciiTable();

// Each test bounds the range from above, so its return only has to name the wide blocks below that
// bound. U+3042 gets past the first two tests, stops at 0x3400 and is wide because it is at least
// 0x2E80.
bool isWide(char32_t cp) {
    if (cp < 0x1100) return false;
    if (cp < 0x2600) return cp <= 0x11FF;
    if (cp < 0x3400) return cp <= 0x27BF || cp >= 0x2E80;
    if (cp < 0xA000) return cp <= 0x4DBF || cp >= 0x4E00;
    if (cp < 0xF900) return (cp >= 0xA960 && cp <= 0xA97F) || (cp >= 0xAC00 && cp <= 0xD7FF);
    if (cp < 0x10000)
        return cp <= 0xFAFF || (cp >= 0xFE30 && cp <= 0xFE6F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
               (cp >= 0xFFE0 && cp <= 0xFFE6);
    return (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

Em classify(char32_t cp) {
    if (cp < 0x80) return kAscii[cp];
    if (isWide(cp)) return {1.0, Cls::Wide};
    // Asked before u_charType(), which counts the zero width joiner as a format character and
    // would make it a Mark that joins nothing after it.
    if (cp == 0x200D) return {0, Cls::Joiner};
    if (cp == 0x2028 || cp == 0x2029) return {0, Cls::Newline};
    if ((cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF)) return {0, Cls::Mark};
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_FORMAT_CHAR:
            return {0, Cls::Mark};
        default:
            return {0.55, Cls::Word};
    }
}

// Slack for rounding in summed widths and heights: without it 0.1 + 0.2 would not fit a limit of
// 0.3.
constexpr double kEpsilon = 1e-9;

// Greedy line filling over glyphs pushed in text order.
class Breaker {
public:
    // Without multiline the width is unbounded and the line limit is 1, so nothing wraps whatever
    // the layout's width says.
    Breaker(const Layout& layout, double lineSpacing, bool charWrap, const MetricModel::LineSink* sink)
        : maxW_(layout.multiline ? layout.width : std::numeric_limits<double>::infinity()),
          maxH_(layout.height),
          spacing_(lineSpacing),
          maxLines_(layout.multiline ? layout.maxLines : 1),
          multiline_(layout.multiline),
          charWrap_(charWrap || layout.lineBreakMode == NSLineBreakByCharWrapping),
          sink_(sink) {}

    bool full() const { return full_; }

    void push(std::size_t b, std::size_t e, double adv, double h, Cls cls) {
        if (h > 0) lastH_ = h;
        // What follows a Joiner stays with it whatever its class, so an emoji sequence is not
        // split. The joined glyph keeps its own advance: two emoji at 10 points joined this way
        // measure 20.
        if (joinNext_ && cls != Cls::Newline) {
            joinNext_ = cls == Cls::Joiner;
            attach(b, e, adv, h);
            return;
        }
        switch (cls) {
            case Cls::Mark:
                attach(b, e, 0, h);
                break;
            case Cls::Joiner:
                attach(b, e, 0, h);
                joinNext_ = true;
                break;
            case Cls::Space:
                hasSpaces_ = true;
                spaces_ += adv;
                segEnd_ = e;
                break;
            case Cls::Word:
            case Cls::Hyphen:
                // A glyph extends the pending word unless spaces, a hyphen or a wide character
                // came between or char wrap is on. In "a-b" the "-" goes with "a", and "b" starts
                // anew.
                if (hasSpaces_ || breakAfter_ || charWrap_) commit();
                addToWord(b, e, adv, h);
                breakAfter_ = cls == Cls::Hyphen;
                break;
            case Cls::Wide:
                commit();
                addToWord(b, e, adv, h);
                breakAfter_ = true;
                break;
            case Cls::Newline:
                if (!multiline_) {
                    attach(b, e, 0, h);
                    break;
                }
                commit();
                // An empty line has no word to give it a height, so the newline's font does.
                if (h > lineH_) lineH_ = h;
                endLine(e);
                segBegin_ = wordEnd_ = segEnd_ = e;
                breakAfter_ = false;
                break;
        }
    }

    CGSize finish(std::size_t end) {
        commit();
        endLine(end);
        return {widest_, height_};
    }

private:
    void emit(std::size_t b, std::size_t e, double w, double h) {
        if (full_) return;
        if (h <= 0) h = lastH_;
        const double add = (lines_ ? spacing_ : 0) + h;
        // The first line is kept even when it is too high. With lines of 14, spacing 2 and a limit
        // of 30, the second brings the height to 14 + 16 = 30 and stays; a third would make 46,
        // which sets full_ and drops everything after it.
        if ((maxLines_ > 0 && lines_ >= maxLines_) || (lines_ > 0 && height_ + add > maxH_ + kEpsilon)) {
            full_ = true;
            return;
        }
        ++lines_;
        height_ += add;
        if (w > widest_) widest_ = w;
        if (sink_) (*sink_)(MetricModel::Line{b, e, w, h});
    }

    void startLine(std::size_t at) {
        lineBegin_ = lineContentEnd_ = at;
        lineTrail_ = lineContent_ = lineH_ = 0;
        lineHas_ = false;
    }

    void endLine(std::size_t next) {
        emit(lineBegin_, lineContentEnd_, lineContent_, lineH_);
        startLine(next);
    }

    // Places the pending word and its trailing spaces on the line, or on a new one.
    void commit() {
        if (hasWord_) {
            // At 10 points, not bold, "hi you" is 10 + 2.5 + 15. In a width of 20 the line holds
            // "hi" with lineTrail_ at 12.5, and 27.5 is too wide, so "hi" ends as a line of width
            // 10 and "you" opens the next. Without lineHas_ a wide first word would leave an empty
            // line before it.
            if (lineHas_ && lineTrail_ + word_ > maxW_ + kEpsilon) endLine(segBegin_);
            lineContent_ = lineTrail_ + word_;
            lineContentEnd_ = wordEnd_;
            lineHas_ = true;
            if (wordH_ > lineH_) lineH_ = wordH_;
        }
        lineTrail_ += word_ + spaces_;
        segBegin_ = wordEnd_ = segEnd_;
        word_ = wordH_ = spaces_ = 0;
        hasWord_ = hasSpaces_ = false;
    }

    void addToWord(std::size_t b, std::size_t e, double adv, double h) {
        // With glyphs of 5 in a width of 12 a third glyph would make 15, so the first two leave as
        // a line of 10 and the third starts the next. hasWord_ lets a single glyph wider than the
        // line through, so breaking always moves forward.
        if (hasWord_ && word_ + adv > maxW_ + kEpsilon) {
            // Longer than a line: the word takes lines of its own, broken by character.
            if (lineHas_) endLine(segBegin_);
            emit(lineBegin_, b, lineTrail_ + word_, wordH_ > lineH_ ? wordH_ : lineH_);
            startLine(b);
            segBegin_ = b;
            word_ = wordH_ = 0;
            hasWord_ = false;
        }
        word_ += adv;
        if (h > wordH_) wordH_ = h;
        hasWord_ = true;
        wordEnd_ = segEnd_ = e;
    }

    // Zero-width marks and joined characters go with what precedes them.
    void attach(std::size_t b, std::size_t e, double adv, double h) {
        // The width is not checked here, so a mark or joined glyph may run past the limit rather
        // than part from its base.
        if (hasSpaces_) {
            spaces_ += adv;
            segEnd_ = e;
        } else if (hasWord_) {
            word_ += adv;
            if (h > wordH_) wordH_ = h;
            wordEnd_ = segEnd_ = e;
        } else {
            addToWord(b, e, adv, h);
        }
    }

    const double maxW_, maxH_, spacing_;
    const int maxLines_;
    const bool multiline_, charWrap_;
    const MetricModel::LineSink* sink_;

    int lines_ = 0;
    double widest_ = 0, height_ = 0;
    bool full_ = false;
    double lastH_ = 0;

    std::size_t lineBegin_ = 0, lineContentEnd_ = 0;
    // Width so far with trailing spaces and without them, then the line's height.
    double lineTrail_ = 0, lineContent_ = 0, lineH_ = 0;
    bool lineHas_ = false;

    // Byte offsets of the pending part: its start, the end of its word, and the end including its
    // spaces.
    std::size_t segBegin_ = 0, wordEnd_ = 0, segEnd_ = 0;
    double word_ = 0, wordH_ = 0, spaces_ = 0;
    bool hasWord_ = false, hasSpaces_ = false, breakAfter_ = false, joinNext_ = false;
};

// Pushes the glyphs of text[begin, end) in one font.
void pushRun(Breaker& breaker, std::string_view text, std::size_t begin, std::size_t end, const UIFont& font,
             double kern) {
    const double size = font.pointSize();
    const double narrow = font.isBold() ? size * 1.06 : size;
    const double h = font.lineHeight();
    // Ends early once a line or height limit is reached, so a long text in a short label is not
    // read to its end.
    for (std::size_t i = begin; i < end && !breaker.full();) {
        const std::size_t b = i;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        Em em;
        if (c < 0x80) {
            em = kAscii[c];
            ++i;
        } else {
            em = classify(platform::decodeUTF8(text, i));
        }
        // Wide glyphs fill one em, bold or not. A bold "A" at 10 points is 0.65 × 10.6 = 6.89, to
        // which the kern is added; marks, joiners and newlines get no kern.
        double adv = em.cls == Cls::Wide ? size : em.em * narrow;
        if (em.cls != Cls::Mark && em.cls != Cls::Joiner && em.cls != Cls::Newline) adv += kern;
        breaker.push(b, i, adv, h, em.cls);
    }
}

CGSize layoutPlain(std::string_view text, const Style& style, const Layout& layout, const MetricModel::LineSink* sink) {
    if (text.empty()) return {0, 0};
    Breaker breaker(layout, style.lineSpacing, false, sink);
    pushRun(breaker, text, 0, text.size(), style.font, style.kern);
    return breaker.finish(text.size());
}

CGSize layoutAttributed(const NSAttributedString& text, const Layout& layout, const MetricModel::LineSink* sink) {
    const std::string& s = text.string();
    if (s.empty()) return {0, 0};
    const auto& runs = text.runs();
    const auto& paragraph = runs.front().attributes.paragraphStyle;
    Breaker breaker(layout, paragraph ? paragraph->lineSpacing : 0,
                    paragraph && paragraph->lineBreakMode == NSLineBreakByCharWrapping, sink);
    for (const auto& run : runs) {
        const UIFont font = run.attributes.font.value_or(defaultAttributedStringFont());
        const double kern = run.attributes.kern.value_or(0);
        if (run.attributes.attachment) {
            const CGRect fragment{{0, 0}, {layout.width, font.lineHeight()}};
            const CGSize size =
                run.attributes.attachment->attachmentBoundsForProposedLineFragment(fragment, {0, 0}, run.begin).size;
            const double h = size.height > font.lineHeight() ? size.height : font.lineHeight();
            // Each code point of the run is pushed as one glyph of the attachment's size. As a
            // Word it does not break from letters next to it.
            for (std::size_t i = run.begin; i < run.end;) {
                const std::size_t b = i;
                platform::decodeUTF8(s, i);
                breaker.push(b, i, size.width + kern, h, Cls::Word);
            }
            continue;
        }
        pushRun(breaker, s, run.begin, run.end, font, kern);
    }
    return breaker.finish(s.size());
}

}  // namespace

CGSize MetricModel::measure(std::string_view text, const Style& style, const Layout& layout) const {
    return layoutPlain(text, style, layout, nullptr);
}

CGSize MetricModel::measure(const NSAttributedString& text, const Layout& layout) const {
    return layoutAttributed(text, layout, nullptr);
}

CGSize MetricModel::layout(std::string_view text, const Style& style, const Layout& layout, const LineSink& sink) {
    // An empty sink becomes nullptr, since calling an empty std::function throws.
    return layoutPlain(text, style, layout, sink ? &sink : nullptr);
}

CGSize MetricModel::layout(const NSAttributedString& text, const Layout& layout, const LineSink& sink) {
    return layoutAttributed(text, layout, sink ? &sink : nullptr);
}

// Has to agree with pushRun(), or offsets from span() drift from the laid-out glyphs.
double MetricModel::advance(char32_t codePoint, const UIFont& font) {
    const Em em = classify(codePoint);
    if (em.cls == Cls::Wide) return font.pointSize();
    return em.em * font.pointSize() * (font.isBold() ? 1.06 : 1.0);
}

double MetricModel::span(const NSAttributedString& text, std::size_t begin, std::size_t end) {
    const std::string& s = text.string();
    end = std::min(end, s.size());
    double width = 0;
    for (const auto& run : text.runs()) {
        if (run.end <= begin || run.begin >= end) continue;
        const UIFont font = run.attributes.font.value_or(defaultAttributedStringFont());
        const double kern = run.attributes.kern.value_or(0);
        // Decoding starts right at begin, so begin must lie on the first byte of a code point. A
        // code point that starts before end is counted in full.
        for (std::size_t i = std::max(run.begin, begin); i < std::min(run.end, end);) {
            const char32_t cp = platform::decodeUTF8(s, i);
            if (cp == U'\n') continue;
            const double adv = run.attributes.attachment ? run.attributes.attachment->layoutSize().width : advance(cp, font);
            width += adv + (adv > 0 ? kern : 0);
        }
    }
    return width;
}

}  // namespace ui::text
