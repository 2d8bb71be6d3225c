#pragma once
// A date picker: a control holding a date (now, from the one clock, when made), a mode, and
// optional minimum and maximum dates; the date stays inside the limits. setDate moves it and
// sends nothing; a user's choice (pickDate) moves it and sends ValueChanged. Its label shows the date as
// the mode would ("yyyy-MM-dd", "HH:mm" or both, in the device's time zone). Main thread.
#include <memory>
#include <optional>

#include "platform/i18n/Date.h"
#include "platform/ui/UIControl.h"

namespace ui {

class UILabel;

enum UIDatePickerMode {
    UIDatePickerModeTime,
    UIDatePickerModeDate,
    UIDatePickerModeDateAndTime,
    UIDatePickerModeCountDownTimer,
};

class UIDatePicker : public UIControl {
public:
    static constexpr double kHeight = 216;

    static std::shared_ptr<UIDatePicker> initWithFrame(CGRect frame);
    void initialize() override;

    platform::Date date() const { return date_; }
    void setDate(platform::Date date);
    void setDate(platform::Date date, bool /*animated*/) { setDate(date); }
    UIDatePickerMode datePickerMode() const { return mode_; }
    void setDatePickerMode(UIDatePickerMode mode);
    const std::optional<platform::Date>& minimumDate() const { return minimum_; }
    void setMinimumDate(std::optional<platform::Date> date);
    const std::optional<platform::Date>& maximumDate() const { return maximum_; }
    void setMaximumDate(std::optional<platform::Date> date);

    // A user's choice: moves the date, then ValueChanged.
    void pickDate(platform::Date date);
    // What the picker shows.
    std::string displayedText() const;

    void layoutSubviews() override;

private:
    platform::Date clamped(platform::Date date) const;
    void refresh();

    platform::Date date_;
    UIDatePickerMode mode_ = UIDatePickerModeDateAndTime;
    std::optional<platform::Date> minimum_, maximum_;
    std::shared_ptr<UILabel> label_;
};

}  // namespace ui
