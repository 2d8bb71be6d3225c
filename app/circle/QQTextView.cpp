/*
 * Keeps a placeholder label in step with typing: initialize builds the label and registers for the
 * text change notification, whose handler calls hidePlaceHolder, and the destructor unregisters.
 */
#include "circle/QQTextView.h"

#include <algorithm>

#include "platform/ui/UIFont.h"

using namespace ui;

std::shared_ptr<QQTextView> QQTextView::initWithFrame(CGRect frame) {
    return makeView<QQTextView>(frame);
}

QQTextView::~QQTextView() {
    if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

void QQTextView::initialize() {
    UITextView::initialize();
    setFont(UIFont::systemFontOfSize(15));
    placeHolder_ = UILabel::initWithFrame(CGRectMake(5, 8, 0, 20));
    placeHolder_->setTextColor(UIColor::colorWithWhite(0.7, 1));
    placeHolder_->setFont(UIFont::systemFontOfSize(15));
    addSubview(placeHolder_);
    // Typed changes post the notification; text set by code does not.
    std::weak_ptr<QQTextView> weak = selfAs<QQTextView>();
    // The handler holds a weak pointer; a strong one would keep the view alive while registered,
    // so the destructor that removes the observer would not run.
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        UITextViewTextDidChangeNotification, selfAs<QQTextView>(), nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->hidePlaceHolder();
        });
}

void QQTextView::setPlaceHolder(const std::string& text) {
    placeHolder_->setText(text);
    // The width is read at the moment of this call: 320 gives a label of 310, and 6 gives 0
    // instead of -4.
    placeHolder_->setFrame(CGRectMake(5, 8, std::max(0.0, frame().size.width - 10), 20));
}

void QQTextView::hidePlaceHolder() {
    if (placeHolder_) placeHolder_->setHidden(!text().empty());
}
