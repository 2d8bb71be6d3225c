#pragma once
// The edit menu: a list of items shown next to a rectangle of a view. An item's action is a
// name ("copy:", "copyMenuAction:"); it goes up the responder chain from the first responder
// to the first responder that handles it (UIMenuActionHandler), and only items that some
// responder there can perform are shown. Tapping an item performs it and hides the menu.
// Main thread.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/CGGeometry.h"

namespace ui {

class UIResponder;
class UIView;

// A responder that answers menu actions by name.
class UIMenuActionHandler {
public:
    virtual ~UIMenuActionHandler() = default;
    virtual bool canPerformMenuAction(const std::string& action) const = 0;
    virtual void performMenuAction(const std::string& action) = 0;
};

struct UIMenuItem {
    std::string title;
    std::string action;
};

inline constexpr const char* UIMenuControllerWillShowMenuNotification = "UIMenuControllerWillShowMenuNotification";
inline constexpr const char* UIMenuControllerWillHideMenuNotification = "UIMenuControllerWillHideMenuNotification";

class UIMenuController {
public:
    static UIMenuController& sharedMenuController();

    // Custom items, shown after the standard ones the responders take ("Copy", "Paste").
    const std::vector<UIMenuItem>& menuItems() const { return items_; }
    void setMenuItems(std::vector<UIMenuItem> items) { items_ = std::move(items); }
    void setTargetRect(CGRect rect, const std::shared_ptr<UIView>& view);
    CGRect targetRect() const { return rect_; }
    std::shared_ptr<UIView> targetView() const { return view_.lock(); }
    bool isMenuVisible() const { return visible_; }
    // Showing needs a first responder that can perform at least one item.
    void setMenuVisible(bool visible, bool animated = false);

    // The items shown now (none while hidden).
    std::vector<UIMenuItem> visibleItems() const;
    // Performs the shown item with that title and hides the menu; false when none is shown.
    bool performItem(const std::string& title);

    // The responder in the chain from the first responder that performs `action`, or null.
    static std::shared_ptr<UIResponder> handlerFor(const std::string& action);

private:
    std::vector<UIMenuItem> available() const;
    std::vector<UIMenuItem> items_;
    std::weak_ptr<UIView> view_;
    CGRect rect_ = CGRectZero;
    bool visible_ = false;
};

}  // namespace ui
