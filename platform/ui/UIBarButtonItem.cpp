/*
 * Makes bar button items that start without an action, picks the text an item shows and fires its
 * action; performAction does nothing on these items until setTarget gives them one.
 */
#include "platform/ui/UIBarButtonItem.h"

namespace ui {

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::initWithTitle(std::string title, UIBarButtonItemStyle style) {
    auto item = std::make_shared<UIBarButtonItem>();
    item->title_ = std::move(title);
    item->style_ = style;
    return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::initWithCustomView(std::shared_ptr<UIView> view) {
    auto item = std::make_shared<UIBarButtonItem>();
    item->customView_ = std::move(view);
    return item;
}

std::string UIBarButtonItem::displayTitle() const {
    if (!title_.empty() || !systemItem_) return title_;
    // Indexed by the enum's value, so the order must match UIBarButtonSystemItem; the two spaces,
    // 5 and 6, show no text.
    static const char* const names[] = {"Done",  "Cancel", "Edit",  "Save",    "Add",       "",       "",
                                        "Compose", "Reply", "Action", "Organize", "Bookmarks", "Search", "Refresh",
                                        "Stop",  "Camera", "Trash"};
    return names[*systemItem_];
}

void UIBarButtonItem::performAction() {
    if (enabled_ && action_) action_->perform(selfAs<NSObject>());
}

}  // namespace ui
