/*
 * Both factories write the fields directly instead of using the setters, so building an item never
 * fires the change callback; the form with a selected image builds on the other with tag 0.
 */
#include "platform/ui/UITabBarItem.h"

namespace ui {

std::shared_ptr<UITabBarItem> UITabBarItem::initWithTitle(std::string title, std::shared_ptr<UIImage> image, long tag) {
    auto item = std::make_shared<UITabBarItem>();
    item->title_ = std::move(title);
    item->image_ = std::move(image);
    item->tag_ = tag;
    return item;
}

std::shared_ptr<UITabBarItem> UITabBarItem::initWithTitle(std::string title, std::shared_ptr<UIImage> image,
                                                          std::shared_ptr<UIImage> selectedImage) {
    auto item = initWithTitle(std::move(title), std::move(image), 0);
    item->selectedImage_ = std::move(selectedImage);
    return item;
}

}  // namespace ui
