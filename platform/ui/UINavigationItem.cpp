/*
 * Stores what a screen puts in the bar and reports each change. Every setter writes its field
 * first and then calls changed(), so the observer reads the new value; without an observer nothing
 * more happens. The single-item setters go through the list setters, which makes one notification
 * per call.
 */
#include "platform/ui/UINavigationItem.h"

namespace ui {

namespace {

// Null becomes an empty list, not a list holding null, so setting a null item clears that side.
std::vector<std::shared_ptr<UIBarButtonItem>> listOf(std::shared_ptr<UIBarButtonItem> item) {
    if (!item) return {};
    return {std::move(item)};
}

}  // namespace

std::shared_ptr<UINavigationItem> UINavigationItem::initWithTitle(std::string title) {
    auto item = std::make_shared<UINavigationItem>();
    item->title_ = std::move(title);
    return item;
}

void UINavigationItem::setTitle(std::string title) {
    title_ = std::move(title);
    changed();
}

void UINavigationItem::setTitleView(std::shared_ptr<UIView> view) {
    titleView_ = std::move(view);
    changed();
}

// Replaces the whole left list, not just its first item; the animation flag is ignored.
void UINavigationItem::setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool) {
    setLeftBarButtonItems(listOf(std::move(item)));
}

void UINavigationItem::setLeftBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items) {
    left_ = std::move(items);
    changed();
}

void UINavigationItem::setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool) {
    setRightBarButtonItems(listOf(std::move(item)));
}

void UINavigationItem::setRightBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items) {
    right_ = std::move(items);
    changed();
}

void UINavigationItem::setBackBarButtonItem(std::shared_ptr<UIBarButtonItem> item) {
    back_ = std::move(item);
    changed();
}

void UINavigationItem::setHidesBackButton(bool hides) {
    hidesBackButton_ = hides;
    changed();
}

void UINavigationItem::setLeftItemsSupplementBackButton(bool v) {
    supplement_ = v;
    changed();
}

}  // namespace ui
