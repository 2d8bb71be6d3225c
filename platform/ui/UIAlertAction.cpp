/*
 * Holds an alert action's title, style and handler, and keeps its enabled state in step with the
 * button that shows it.
 */
#include "platform/ui/UIAlertAction.h"

#include "platform/ui/UIButton.h"

namespace ui {

std::shared_ptr<UIAlertAction> UIAlertAction::actionWithTitle(std::string title, UIAlertActionStyle style, Handler handler) {
    auto action = std::make_shared<UIAlertAction>();
    action->title_ = std::move(title);
    action->style_ = style;
    action->handler_ = std::move(handler);
    return action;
}

void UIAlertAction::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (auto b = button()) b->setEnabled(enabled);
}

void UIAlertAction::setButton(const std::shared_ptr<UIButton>& button) {
    button_ = button;
    // Applies a state set before the button existed; later changes reach it through setEnabled.
    if (button) button->setEnabled(enabled_);
}

void UIAlertAction::perform() {
    // A null handler makes the action a plain dismissal.
    if (handler_) handler_(selfAs<UIAlertAction>());
}

}  // namespace ui
