/*
 * Makes ranges of a wrapped label's text tappable. A touch point is turned into a character index
 * by measuring ever longer prefixes of the text, and the index is looked up among the link ranges.
 * A touch that begins on a link is kept from UILabel through to its end, and the handler runs if
 * the finger also lifts on a link.
 */
#include "platform/ui/packages/LinkLabel.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/text/Measurer.h"

namespace ui {

namespace {

CGSize measureLines(const NSAttributedString& text, double width) {
    text::Layout layout;
    layout.width = width;
    return text::measurer().measure(text, layout);
}

CGSize measureOneLine(const NSAttributedString& text) {
    text::Layout layout;
    layout.multiline = false;
    return text::measurer().measure(text, layout);
}

}  // namespace

std::shared_ptr<LinkLabel> LinkLabel::initWithFrame(CGRect frame) { return makeView<LinkLabel>(frame); }

void LinkLabel::initialize() {
    UILabel::initialize();
    // Zero lifts the line limit, in keeping with the wrapped measuring used for hit-testing.
    setNumberOfLines(0);
    setUserInteractionEnabled(true);
}

void LinkLabel::setText(const NSAttributedString& text, std::vector<Link> links) {
    setAttributedText(text);
    // The ranges index into this text, so both must be replaced together.
    links_ = std::move(links);
}

std::optional<NSUInteger> LinkLabel::characterIndexAtPoint(CGPoint point) const {
    if (!attributedText()) return std::nullopt;
    const NSAttributedString& text = *attributedText();
    const NSUInteger length = text.length();
    const double width = bounds().size.width;
    if (length == 0 || width <= 0 || point.x < 0 || point.x > width) return std::nullopt;
    const CGSize whole = measureLines(text, width);
    // The label draws its text centred vertically.
    const double top = std::max(0.0, (bounds().size.height - whole.height) / 2);
    const double y = point.y - top;
    if (y < 0 || y >= whole.height) return std::nullopt;
    const double lineHeight = measureOneLine(text.attributedSubstringFromRange(NSMakeRange(0, 1))).height;
    if (lineHeight <= 0) return std::nullopt;
    const long line = long(std::floor(y / lineHeight));
    // Walk the text: the line a character ends on is the one the text up to it ends on.
    NSUInteger lineStart = 0;
    long current = 0;
    for (NSUInteger i = 0; i < length; ++i) {
        const double h = measureLines(text.attributedSubstringFromRange(NSMakeRange(0, i + 1)), width).height;
        const long endsOn = std::max(0L, long(std::lround(h / lineHeight)) - 1);
        if (endsOn != current) {
            current = endsOn;
            lineStart = i;
        }
        if (current < line) continue;
        if (current > line) return std::nullopt;  // past the end of the tapped line
        const double right = measureOneLine(text.attributedSubstringFromRange(NSMakeRange(lineStart, i + 1 - lineStart))).width;
        // The first character whose right edge lies beyond the point is the hit: with edges at 8,
        // 16 and 24, x = 18 gives the third.
        if (point.x < right) return i;
    }
    return std::nullopt;
}

std::optional<LinkLabel::Link> LinkLabel::linkAtPoint(CGPoint point) const {
    const auto index = characterIndexAtPoint(point);
    if (!index) return std::nullopt;
    for (const auto& link : links_)
        if (*index >= link.range.location && *index < link.range.location + link.range.length) return link;
    return std::nullopt;
}

void LinkLabel::touchesBegan(const UITouchSet& touches, const std::shared_ptr<UIEvent>& event) {
    const auto self = selfAs<LinkLabel>();
    linkTouched_ = !touches.empty() && linkAtPoint((*touches.begin())->locationInView(self)).has_value();
    if (!linkTouched_) UILabel::touchesBegan(touches, event);
}

void LinkLabel::touchesEnded(const UITouchSet& touches, const std::shared_ptr<UIEvent>& event) {
    const bool began = linkTouched_;
    // Cleared before the handler runs, so no state from this touch is left over for the next.
    linkTouched_ = false;
    std::optional<Link> link;
    if (began && !touches.empty()) link = linkAtPoint((*touches.begin())->locationInView(selfAs<LinkLabel>()));
    // UILabel sees the end only of touches whose beginning it was given.
    if (!began) {
        UILabel::touchesEnded(touches, event);
        return;
    }
    if (link && handler_) handler_(link->address);
}

}  // namespace ui
