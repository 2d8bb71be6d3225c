#include "platform/ui/UITextView.h"

#include <algorithm>

#include "platform/ui/text/Measurer.h"

namespace ui {

std::shared_ptr<UITextView> UITextView::initWithFrame(CGRect frame) { return makeView<UITextView>(frame); }

void UITextView::initialize() {
    UIScrollView::initialize();
    updateContentSize();
}

void UITextView::setText(std::string text) {
    TextAttributes attributes;
    attributes.font = font_;
    attributes.foregroundColor = textColor_;
    setAttributedText(NSAttributedString(std::move(text), attributes));
}

void UITextView::setAttributedText(NSAttributedString text) {
    attributedText_ = std::move(text);
    const NSUInteger length = attributedText_.length();
    selectedRange_ = {length, 0};
    updateContentSize();
}

void UITextView::setFont(const std::optional<UIFont>& font) {
    font_ = font.value_or(UIFont::systemFontOfSize(12));
    updateContentSize();
}

void UITextView::setSelectedRange(NSRange range) {
    const NSUInteger length = attributedText_.length();
    range.location = std::min(range.location, length);
    range.length = std::min(range.length, length - range.location);
    selectedRange_ = range;
}

void UITextView::setTextContainerInset(UIEdgeInsets inset) {
    inset_ = inset;
    updateContentSize();
}

CGSize UITextView::measured(double width) const {
    text::Layout layout;
    layout.width = std::max(0.0, width - inset_.left - inset_.right - 2 * lineFragmentPadding);
    CGSize size = attributedText_.string().empty() ? CGSize{0, font_.lineHeight()}
                                                   : text::measurer().measure(attributedText_, layout);
    return {width, size.height + inset_.top + inset_.bottom};
}

CGSize UITextView::sizeThatFits(CGSize size) const { return measured(size.width); }

void UITextView::layoutSubviews() {
    UIScrollView::layoutSubviews();
    updateContentSize();
}

void UITextView::updateContentSize() { setContentSize(measured(bounds().size.width)); }

}  // namespace ui
