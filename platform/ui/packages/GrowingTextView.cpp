/*
 * Keeps the view's height in step with its text and shows a placeholder label while there is none.
 * Changes of text, font, line limit or minimum all end in refit, which compares fittingHeight with
 * the current frame, resizes if they differ and then calls the height handler.
 */
#include "platform/ui/packages/GrowingTextView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/UILabel.h"

namespace ui {

std::shared_ptr<GrowingTextView> GrowingTextView::initWithFrame(CGRect frame) {
    return makeView<GrowingTextView>(frame);
}

void GrowingTextView::initialize() {
    UITextView::initialize();
    minHeight_ = frame().size.height;
    placeholder_ = UILabel::initWithFrame(CGRectZero);
    placeholder_->setTextColor(UIColor::lightGrayColor());
    placeholder_->setFont(font());
    addSubview(placeholder_);
}

void GrowingTextView::setMaxNumberOfLines(int lines) {
    maxLines_ = std::max(1, lines);
    refit();
}

void GrowingTextView::setMinHeight(double height) {
    minHeight_ = height;
    refit();
}

double GrowingTextView::fittingHeight() const {
    const UIEdgeInsets inset = textContainerInset();
    const double most = std::ceil(font().lineHeight() * maxLines_ + inset.top + inset.bottom);
    const double wanted = std::ceil(sizeThatFits(bounds().size).height);
    // The minimum is applied last, so it wins even over the line cap. With a line height of 20,
    // insets of 8 and 8 and 4 lines, the cap is 96: text wanting 130 gets 96.
    return std::max(minHeight_, std::min(wanted, most));
}

std::string GrowingTextView::placeholder() const { return placeholder_->text(); }

void GrowingTextView::setPlaceholder(std::string text) {
    placeholder_->setText(std::move(text));
    setNeedsLayout();
}

void GrowingTextView::setPlaceholderColor(const UIColor& color) { placeholder_->setTextColor(color); }

void GrowingTextView::setFont(const std::optional<UIFont>& font) {
    UITextView::setFont(font);
    if (placeholder_) placeholder_->setFont(this->font());
    refit();
}

void GrowingTextView::layoutSubviews() {
    UITextView::layoutSubviews();
    const UIEdgeInsets inset = textContainerInset();
    placeholder_->setFrame(CGRectMake(inset.left + lineFragmentPadding, inset.top,
                                      std::max(0.0, bounds().size.width - inset.left - inset.right - 2 * lineFragmentPadding),
                                      font().lineHeight()));
    placeholder_->setHidden(hasText());
}

void GrowingTextView::textChanged() {
    placeholder_->setHidden(hasText());
    refit();
}

void GrowingTextView::refit() {
    // The label is made after minHeight_ is read, so once it exists the minimum is set too.
    if (!placeholder_) return;  // still being made
    const double height = fittingHeight();
    // Stops a handler that leads back here from looping, since the frame already has the new
    // height.
    if (std::abs(height - frame().size.height) < 0.01) return;
    CGRect f = frame();
    f.size.height = height;
    setFrame(f);
    if (onHeight_) onHeight_(height);
}

}  // namespace ui
