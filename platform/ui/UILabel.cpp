/*
 * Keeps a label's content as either plain or attributed text and measures it on request. Each
 * setter that can alter the measured size asks for a redraw and invalidates the intrinsic size,
 * but only when the value really changes the outcome. sizeThatFits then turns the current state
 * into a measurer layout.
 */
#include "platform/ui/UILabel.h"

#include <cmath>

#include "platform/ui/text/Measurer.h"

namespace ui {

std::shared_ptr<UILabel> UILabel::initWithFrame(CGRect frame) { return makeView<UILabel>(frame); }

UILabel::UILabel() {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

std::string UILabel::text() const { return attributedText_ ? attributedText_->string() : text_; }

void UILabel::setText(std::string text) {
    // Worked out before the members are overwritten. Dropping an attributed text counts as a
    // change even if the string is equal, since its attributes may have measured differently.
    const bool changed = attributedText_ || text != text_;
    text_ = std::move(text);
    attributedText_.reset();
    setNeedsDisplay();
    if (changed) invalidateIntrinsicContentSize();
}

void UILabel::setAttributedText(std::optional<NSAttributedString> text) {
    const bool changed = text != attributedText_ || !text_.empty();
    attributedText_ = std::move(text);
    text_.clear();
    setNeedsDisplay();
    if (changed) invalidateIntrinsicContentSize();
}

void UILabel::setFont(const std::optional<UIFont>& font) {
    // No font means the default one, so clearing a font that is already system 17 does nothing.
    UIFont next = font.value_or(UIFont::systemFontOfSize(17));
    if (next == font_) return;
    font_ = std::move(next);
    setNeedsDisplay();
    invalidateIntrinsicContentSize();
}

void UILabel::setNumberOfLines(int n) {
    if (n == numberOfLines_) return;
    numberOfLines_ = n;
    setNeedsDisplay();
    invalidateIntrinsicContentSize();
}

CGSize UILabel::sizeThatFits(CGSize size) const {
    text::Layout layout;
    // Zero lines, meaning no limit, also counts as multiline.
    layout.multiline = numberOfLines_ != 1;
    layout.maxLines = numberOfLines_;
    if (layout.multiline && size.width > 0) layout.width = size.width;
    if (lineBreakMode_ == NSLineBreakByCharWrapping) layout.lineBreakMode = NSLineBreakByCharWrapping;
    const CGSize measured = attributedText_ ? text::measurer().measure(*attributedText_, layout)
                                            : text::measurer().measure(text_, {font_}, layout);
    // Rounds up to the next half: 10.2 doubles to 20.4, goes up to 21 and gives 10.5. The small
    // subtraction keeps floating-point noise just above 10 from becoming 10.5.
    auto halfUp = [](double v) { return std::ceil(v * 2 - 1e-9) / 2; };
    return {halfUp(measured.width), halfUp(measured.height)};
}

}  // namespace ui
