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
    text_ = std::move(text);
    attributedText_.reset();
    setNeedsDisplay();
}

void UILabel::setAttributedText(std::optional<NSAttributedString> text) {
    attributedText_ = std::move(text);
    text_.clear();
    setNeedsDisplay();
}

CGSize UILabel::sizeThatFits(CGSize size) const {
    text::Layout layout;
    layout.multiline = numberOfLines_ != 1;
    layout.maxLines = numberOfLines_;
    if (layout.multiline && size.width > 0) layout.width = size.width;
    if (lineBreakMode_ == NSLineBreakByCharWrapping) layout.lineBreakMode = NSLineBreakByCharWrapping;
    const CGSize measured = attributedText_ ? text::measurer().measure(*attributedText_, layout)
                                            : text::measurer().measure(text_, {font_}, layout);
    auto halfUp = [](double v) { return std::ceil(v * 2 - 1e-9) / 2; };
    return {halfUp(measured.width), halfUp(measured.height)};
}

}  // namespace ui
