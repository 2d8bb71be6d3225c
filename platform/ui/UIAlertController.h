#pragma once
// An alert controller: a screen presented over the full screen (the presenter gets no
// appearance calls) whose view dims the screen and holds the card: the alert style centred
// with its title, message, text fields and buttons (two side by side with the cancel action on
// the left, else one per row with the cancel action last); the action-sheet style along the
// bottom with the cancel action in its own block. Buttons carry the action's index as tag. A
// tap on an enabled action dismisses the controller and runs the action's handler once the
// dismissal is done; a disabled action takes no tap. A tap outside an action-sheet-style
// controller acts as its cancel action, when it has one. One cancel action at most; text
// fields only in the alert style (misuse is recorded). Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIAlertAction.h"
#include "platform/ui/UIViewController.h"

namespace ui {

class UIButton;
class UITextField;

enum UIAlertControllerStyle { UIAlertControllerStyleActionSheet, UIAlertControllerStyleAlert };

class UIAlertController : public UIViewController {
public:
    static std::shared_ptr<UIAlertController> alertControllerWithTitle(std::optional<std::string> title,
                                                                       std::optional<std::string> message,
                                                                       UIAlertControllerStyle preferredStyle);
    void initialize() override;

    const std::string& message() const { return message_; }
    void setMessage(std::string message) { message_ = std::move(message); }
    UIAlertControllerStyle preferredStyle() const { return style_; }

    void addAction(const std::shared_ptr<UIAlertAction>& action);
    const std::vector<std::shared_ptr<UIAlertAction>>& actions() const { return actions_; }
    void addTextFieldWithConfigurationHandler(const std::function<void(const std::shared_ptr<UITextField>&)>& configure);
    const std::vector<std::shared_ptr<UITextField>>& textFields() const { return fields_; }

    // The action buttons by action index (made when it appears).
    const std::vector<std::shared_ptr<UIButton>>& buttons() const { return buttons_; }
    // A tap outside the card.
    void tapOutside();

    void viewWillAppear(bool animated) override;

private:
    void build();
    void actionTapped(const std::shared_ptr<UIButton>& sender);
    void choose(const std::shared_ptr<UIAlertAction>& action);
    std::shared_ptr<UIAlertAction> cancelAction() const;

    std::string message_;
    UIAlertControllerStyle style_ = UIAlertControllerStyleAlert;
    std::vector<std::shared_ptr<UIAlertAction>> actions_;
    std::vector<std::shared_ptr<UITextField>> fields_;
    std::vector<std::shared_ptr<UIButton>> buttons_;
    bool dismissing_ = false;
};

}  // namespace ui
