#pragma once
// One action of an alert controller: title, style and handler; a disabled action's button
// takes no tap. Main thread.
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/NSObject.h"

namespace ui {

class UIButton;

enum UIAlertActionStyle { UIAlertActionStyleDefault, UIAlertActionStyleCancel, UIAlertActionStyleDestructive };

class UIAlertAction : public NSObject {
public:
    using Handler = std::function<void(const std::shared_ptr<UIAlertAction>&)>;

    static std::shared_ptr<UIAlertAction> actionWithTitle(std::string title, UIAlertActionStyle style, Handler handler);

    const std::string& title() const { return title_; }
    UIAlertActionStyle style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    // Also enables or disables the button of an alert on screen.
    void setEnabled(bool enabled);

    // Used by UIAlertController.
    void setButton(const std::shared_ptr<UIButton>& button);
    std::shared_ptr<UIButton> button() const { return button_.lock(); }
    void perform();

private:
    std::string title_;
    UIAlertActionStyle style_ = UIAlertActionStyleDefault;
    Handler handler_;
    bool enabled_ = true;
    std::weak_ptr<UIButton> button_;
};

}  // namespace ui
