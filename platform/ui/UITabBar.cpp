/*
 * Divides the bar into equal columns and turns the end of a touch into the index of the item under
 * it.
 */
#include "platform/ui/UITabBar.h"

#include "platform/ui/UITabBarItem.h"

namespace ui {

void UITabBar::setItems(std::vector<std::shared_ptr<UITabBarItem>> items) {
    items_ = std::move(items);
    setNeedsDisplay();
}

CGRect UITabBar::frameForItemAtIndex(std::size_t index) const {
    // Without items there is no width to divide.
    if (items_.empty()) return CGRectZero;
    // A bar 320 wide with 5 items gives columns of 64, so item 2 starts at 128.
    const double width = bounds().size.width / double(items_.size());
    return CGRectMake(width * double(index), 0, width, bounds().size.height);
}

std::optional<std::size_t> UITabBar::indexOfItemAtPoint(CGPoint point) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (CGRectContainsPoint(frameForItemAtIndex(i), point)) return i;
    return std::nullopt;
}

void UITabBar::touchesEnded(const UITouchSet& touches, const std::shared_ptr<UIEvent>& event) {
    // With no tap action set, the touch gets the plain view's handling.
    if (touches.empty() || !tapAction_) return UIView::touchesEnded(touches, event);
    const auto at = indexOfItemAtPoint((*touches.begin())->locationInView(selfAs<UIView>()));
    if (!at) return;
    // A tap on a disabled item ends here and is not passed on.
    if (items_[*at]->isEnabled()) tapAction_(*at);
}

}  // namespace ui
