/*
 * Nests a label in a content view inside the header or footer: initialize creates both, and
 * layoutSubviews later sizes them from the current bounds.
 */
#include "platform/ui/UITableViewHeaderFooterView.h"

#include <algorithm>

#include "platform/ui/UILabel.h"

namespace ui {

std::shared_ptr<UITableViewHeaderFooterView> UITableViewHeaderFooterView::initWithReuseIdentifier(
    std::string reuseIdentifier) {
    return makeView<UITableViewHeaderFooterView>(CGRectMake(0, 0, 320, 22), std::move(reuseIdentifier));
}

void UITableViewHeaderFooterView::initialize() {
    UIView::initialize();
    setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
    contentView_ = UIView::initWithFrame(bounds());
    addSubview(contentView_);
    textLabel_ = UILabel::initWithFrame(CGRectZero);
    textLabel_->setFont(UIFont::systemFontOfSize(14));
    contentView_->addSubview(textLabel_);
}

void UITableViewHeaderFooterView::layoutSubviews() {
    const CGSize size = bounds().size;
    contentView_->setFrame(bounds());
    // The 30 points are 15 for each side, so a width of 320 gives a 290 point label; max stops a
    // width under 30 from turning negative.
    textLabel_->setFrame(CGRectMake(15, 0, std::max(0.0, size.width - 30), size.height));
}

}  // namespace ui
