/*
 * Builds a wrapping, centred label and returns its height so the caller can place what follows.
 */
#include "platform/ui/PopupLabel.h"

#include "platform/ui/UILabel.h"

namespace ui {

double addPopupLabel(const std::shared_ptr<UIView>& card, const std::string& text, const UIFont& font, double x, double y,
                     double width) {
    if (text.empty()) return 0;
    auto label = UILabel::initWithFrame(CGRectMake(x, y, width, 0));
    label->setText(text);
    label->setFont(font);
    label->setNumberOfLines(0);
    label->setTextAlignment(NSTextAlignmentCenter);
    // Measured after the text, font and line count are set, since the height depends on them.
    const CGSize size = label->sizeThatFits({width, 10000});
    label->setFrame(CGRectMake(x, y, width, size.height));
    card->addSubview(label);
    return size.height;
}

}  // namespace ui
