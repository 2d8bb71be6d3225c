#pragma once
// The kit's search bar: no grey background, and a flat white field with rounded corners inset
// 8 points. Main thread.
#include <memory>
#include <string>

#include "platform/ui/UISearchBar.h"

class KQSearchBar : public ui::UISearchBar {
public:
    // initWithFrame:, restyled.
    static std::shared_ptr<KQSearchBar> initWithFrame(ui::CGRect frame);
    void initialize() override;
    // The title of the bar's first direct button (its cancel button); nothing without one.
    void setCancelButtonTitle(const std::string& title);
};
