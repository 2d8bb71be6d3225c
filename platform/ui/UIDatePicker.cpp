/*
 * Holds a date within optional limits and shows it as text in a centred label. Changes to the date
 * or a limit go through setDate, which clamps and then refreshes the label; a mode change only
 * refreshes. ValueChanged is sent by pickDate alone, so changes made by code stay silent.
 */
#include "platform/ui/UIDatePicker.h"

#include <algorithm>

#include "platform/i18n/DateFormatter.h"
#include "platform/ui/UILabel.h"

namespace ui {

std::shared_ptr<UIDatePicker> UIDatePicker::initWithFrame(CGRect frame) {
    // A frame with no height gets the standard 216 points; a positive height is kept.
    if (frame.size.height <= 0) frame.size.height = kHeight;
    return makeView<UIDatePicker>(frame);
}

void UIDatePicker::initialize() {
    UIControl::initialize();
    date_ = platform::Date::now();
    label_ = UILabel::initWithFrame(CGRectZero);
    label_->setTextAlignment(NSTextAlignmentCenter);
    addSubview(label_);
    refresh();
}

platform::Date UIDatePicker::clamped(platform::Date date) const {
    if (minimum_ && date < *minimum_) date = *minimum_;
    // Checked last, so the maximum wins if the minimum lies after it.
    if (maximum_ && date > *maximum_) date = *maximum_;
    return date;
}

void UIDatePicker::setDate(platform::Date date) {
    date_ = clamped(date);
    refresh();
}

void UIDatePicker::setDatePickerMode(UIDatePickerMode mode) {
    mode_ = mode;
    refresh();
}

void UIDatePicker::setMinimumDate(std::optional<platform::Date> date) {
    minimum_ = date;
    // Setting the current date again pulls it inside the new limit.
    setDate(date_);
}

void UIDatePicker::setMaximumDate(std::optional<platform::Date> date) {
    maximum_ = date;
    setDate(date_);
}

void UIDatePicker::pickDate(platform::Date date) {
    setDate(date);
    // Sent after the move, so targets read the clamped date; it is sent even if the date did not
    // change.
    sendActionsForControlEvents(UIControlEventValueChanged);
}

std::string UIDatePicker::displayedText() const {
    platform::DateFormatter formatter;
    switch (mode_) {
        case UIDatePickerModeDate: formatter.setDateFormat("yyyy-MM-dd"); break;
        case UIDatePickerModeTime: formatter.setDateFormat("HH:mm"); break;
        case UIDatePickerModeCountDownTimer: formatter.setDateFormat("H:mm"); break;
        case UIDatePickerModeDateAndTime: formatter.setDateFormat("yyyy-MM-dd HH:mm"); break;
    }
    return formatter.stringFromDate(date_);
}

void UIDatePicker::refresh() {
    if (label_) label_->setText(displayedText());
    setNeedsLayout();
}

void UIDatePicker::layoutSubviews() {
    const CGSize size = bounds().size;
    // A strip 32 points high around the middle: a height of 216 puts its top at 108 - 16 = 92.
    label_->setFrame(CGRectMake(0, size.height / 2 - 16, size.width, 32));
}

}  // namespace ui
