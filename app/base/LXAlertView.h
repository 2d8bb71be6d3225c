#pragma once
// The app's own modal alert: a dimmed screen-sized view in a window of its own (alert level)
// holding a white card with an optional bold title, a message area 60 to 120 points high and
// up to two buttons that report their index to clickBlock — cancel 0 and other 1, or 0 for a
// lone button of either kind. A tap dismisses the alert unless dontDissmiss. While shown the
// window holds the alert and the alert its window; dismissing breaks the cycle. The card
// enters by animationStyle: 0 pops (scale 0 → 1.2 → 0.9 → 1.0), 1 springs in from the left, 2
// from the top, anything else appears as it is. Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIWindow.h"

class LXAlertView : public ui::UIView {
public:
    using ClickBlock = std::function<void(long index)>;

    static constexpr double kCardWidth = 270;
    static constexpr double kMessageWidth = 220;
    static constexpr double kMinMessageHeight = 60;
    static constexpr double kMaxMessageHeight = 120;

    static std::shared_ptr<LXAlertView> initWithTitle(std::optional<std::string> title, const std::string& message,
                                                      std::optional<std::string> cancelBtnTitle,
                                                      std::optional<std::string> otherBtnTitle,
                                                      ClickBlock clickIndexBlock);

    std::shared_ptr<ui::UIWindow> alertWindow;
    std::shared_ptr<ui::UIView> alertView;  // the card
    std::shared_ptr<ui::UILabel> titleLab;
    std::shared_ptr<ui::UILabel> messageLab;
    std::shared_ptr<ui::UIButton> cancelBtn;
    std::shared_ptr<ui::UIButton> otherBtn;
    ClickBlock clickBlock;
    long animationStyle = 0;
    bool dontDissmiss = false;

    // A window at the alert level over the screen, made key and visible, with this alert in
    // it, then the entry animation.
    void showLXAlertView();
    // The buttons' action: clickBlock with the button's tag, then dismissAlertView unless
    // dontDissmiss.
    void btnClick(const std::shared_ptr<ui::UIButton>& sender);
    // Leaves the window, which resigns key status (the window below becomes key); no animation.
    void dismissAlertView();
    void setShowAnimation();

private:
    void build(const std::optional<std::string>& title, const std::string& message,
               const std::optional<std::string>& cancelTitle, const std::optional<std::string>& otherTitle);
    std::shared_ptr<ui::UIButton> makeButton(const std::string& title, const ui::UIColor& background);
};
