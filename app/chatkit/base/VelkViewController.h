#pragma once
// A plain kit screen that ends text editing in its view when the view is tapped (on by default;
// endEditingWhenTap turns the tap recogniser on and off). Main thread.
#include <memory>
#include <vector>

#include "platform/ui/UIViewController.h"

namespace ui {
class UIBarButtonItem;
class UITapGestureRecognizer;
}  // namespace ui

class VelkViewController : public ui::UIViewController {
public:
    void viewDidLoad() override;

    bool endEditingWhenTap() const { return endEditingWhenTap_; }
    void setEndEditingWhenTap(bool endEditing);
    void tapViewAction(const std::shared_ptr<ui::UITapGestureRecognizer>& tap);

    std::vector<std::shared_ptr<ui::UIBarButtonItem>> rightItems;
    std::shared_ptr<ui::UITapGestureRecognizer> tapRecognizer;

private:
    bool endEditingWhenTap_ = false;
};
