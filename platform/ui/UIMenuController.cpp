/*
 * Decides which menu items can be shown by looking for a handler up the responder chain, and runs
 * the chosen one. Nothing about availability is stored: it is worked out afresh on each query, so
 * the shown items follow the first responder.
 */
#include "platform/ui/UIMenuController.h"

#include "platform/NeverDestroyed.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/UIResponder.h"
#include "platform/ui/UIView.h"

namespace ui {

namespace {
const std::vector<UIMenuItem> kStandardItems = {{"Copy", "copy:"}, {"Paste", "paste:"}};
}  // namespace

UIMenuController& UIMenuController::sharedMenuController() {
    static platform::NeverDestroyed<UIMenuController> menu;
    return *menu;
}

std::shared_ptr<UIResponder> UIMenuController::handlerFor(const std::string& action) {
    for (auto r = UIResponder::currentFirstResponder(); r; r = r->nextResponder())
        if (auto* h = dynamic_cast<UIMenuActionHandler*>(r.get()); h && h->canPerformMenuAction(action)) return r;
    return nullptr;
}

void UIMenuController::setTargetRect(CGRect rect, const std::shared_ptr<UIView>& view) {
    rect_ = rect;
    view_ = view;
}

std::vector<UIMenuItem> UIMenuController::available() const {
    std::vector<UIMenuItem> shown;
    for (const auto* list : {&kStandardItems, &items_})
        for (const auto& item : *list)
            if (handlerFor(item.action)) shown.push_back(item);
    return shown;
}

void UIMenuController::setMenuVisible(bool visible, bool) {
    // A request to show with nothing to offer becomes a request to hide, so it also closes a menu
    // that is already up.
    if (visible && available().empty()) visible = false;
    if (visible == visible_) return;
    // Posted before the flag changes, so observers still read the old isMenuVisible().
    platform::NotificationCenter::defaultCenter().post(
        visible ? UIMenuControllerWillShowMenuNotification : UIMenuControllerWillHideMenuNotification, nullptr);
    visible_ = visible;
}

std::vector<UIMenuItem> UIMenuController::visibleItems() const { return visible_ ? available() : std::vector<UIMenuItem>{}; }

bool UIMenuController::performItem(const std::string& title) {
    // Walks a copy of the list, so hiding the menu or replacing the items meanwhile does not
    // disturb it. With equal titles the first wins, and standard items precede custom ones.
    for (const auto& item : visibleItems()) {
        if (item.title != title) continue;
        // Found before hiding, because observers of the hide notification may move the first
        // responder. The shared pointer keeps the handler alive until the action has run.
        auto handler = handlerFor(item.action);
        setMenuVisible(false);
        if (auto* h = dynamic_cast<UIMenuActionHandler*>(handler.get())) h->performMenuAction(item.action);
        return true;
    }
    return false;
}

}  // namespace ui
