#pragma once
// A button on the input bar together with the panel it opens under the bar (or none).
// Main thread.
#include <memory>

#include "platform/ui/UIButton.h"
#include "platform/ui/UIView.h"

class VelkChatToolbarItem {
public:
    static std::shared_ptr<VelkChatToolbarItem> initWithButton(std::shared_ptr<ui::UIButton> button,
                                                               std::shared_ptr<ui::UIView> view) {
        auto item = std::make_shared<VelkChatToolbarItem>();
        item->button_ = std::move(button);
        item->button2View_ = std::move(view);
        return item;
    }
    const std::shared_ptr<ui::UIButton>& button() const { return button_; }
    const std::shared_ptr<ui::UIView>& button2View() const { return button2View_; }
    void setButton2View(std::shared_ptr<ui::UIView> view) { button2View_ = std::move(view); }

private:
    std::shared_ptr<ui::UIButton> button_;
    std::shared_ptr<ui::UIView> button2View_;
};
