#pragma once
// The one-column pickers of the profile editor: star sign (key "star") or sex (key "sex")
// (ChangeStarViewController), and the birthday (ChangeBirthdayViewController). "完成" posts
// "star" with {"data": the choice, "keyText": the key ("Birth" for the birthday)} and goes
// back. Main thread.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIPickerView.h"
#include "platform/ui/UIViewController.h"

namespace ui {
class UIDatePicker;
}

class ChangeStarViewController : public ui::UIViewController,
                                 public ui::UIPickerViewDataSource,
                                 public ui::UIPickerViewDelegate {
public:
    static std::shared_ptr<ChangeStarViewController> initWithKey(const std::string& key);

    std::string key;
    std::vector<std::string> list;
    std::shared_ptr<ui::UIPickerView> picker;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void doneSomething();

    long numberOfComponentsInPickerView(const ui::UIPickerViewRef&) override { return 1; }
    long pickerViewNumberOfRowsInComponent(const ui::UIPickerViewRef&, long) override { return long(list.size()); }
    std::optional<std::string> pickerViewTitleForRowForComponent(const ui::UIPickerViewRef&, long row, long) override;
};

class ChangeBirthdayViewController : public ui::UIViewController {
public:
    std::shared_ptr<ui::UIDatePicker> datePicker;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void doneSome();
};
