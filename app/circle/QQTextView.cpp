#include "circle/QQTextView.h"

#include <algorithm>

#include "platform/ui/UIFont.h"

using namespace ui;

std::shared_ptr<QQTextView> QQTextView::initWithFrame(CGRect frame) {
    return makeView<QQTextView>(frame);
}

void QQTextView::initialize() {
    UITextView::initialize();
    setFont(UIFont::systemFontOfSize(15));
    placeHolder_ = UILabel::initWithFrame(CGRectMake(5, 8, 0, 20));
    placeHolder_->setTextColor(UIColor::colorWithWhite(0.7, 1));
    placeHolder_->setFont(UIFont::systemFontOfSize(15));
    addSubview(placeHolder_);
}

void QQTextView::setPlaceHolder(const std::string& text) {
    placeHolder_->setText(text);
    placeHolder_->setFrame(CGRectMake(5, 8, std::max(0.0, frame().size.width - 10), 20));
    placeHolder_->setHidden(!this->text().empty());
}

void QQTextView::textChanged() {
    if (placeHolder_) placeHolder_->setHidden(!text().empty());
}
