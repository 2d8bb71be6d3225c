#pragma once
// A switch of 51 × 31 points (initWithFrame keeps only the origin). A user's tap flips it and sends ValueChanged (after
// touch-down and touch-up-inside); setOn flips it and sends nothing. Main thread.
#include <memory>
#include <optional>

#include "platform/ui/UIControl.h"

namespace ui {

class UISwitch : public UIControl {
public:
    static constexpr double kWidth = 51;
    static constexpr double kHeight = 31;

    // The frame's origin is kept; its size is the switch's own.
    static std::shared_ptr<UISwitch> initWithFrame(CGRect frame);
    void initialize() override;

    bool isOn() const { return on_; }
    void setOn(bool on) { on_ = on; }
    void setOn(bool on, bool /*animated*/) { on_ = on; }

    const std::optional<UIColor>& onTintColor() const { return onTintColor_; }
    void setOnTintColor(std::optional<UIColor> color) { onTintColor_ = std::move(color); }
    const std::optional<UIColor>& thumbTintColor() const { return thumbTintColor_; }
    void setThumbTintColor(std::optional<UIColor> color) { thumbTintColor_ = std::move(color); }

    CGSize sizeThatFits(CGSize) const override { return {kWidth, kHeight}; }
    void tapped(const std::shared_ptr<UITouch>& touch, const std::shared_ptr<UIEvent>& event) override;

private:
    bool on_ = false;
    std::optional<UIColor> onTintColor_, thumbTintColor_;
};

}  // namespace ui
