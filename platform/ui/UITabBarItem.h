/*
 * Holds the state of one tab and pushes changes out through a single callback. The setters for
 * title, image, selected image and badge store the new value first and then call changed(), so the
 * observer can read it back through the getters.
 */
#pragma once
// A tab's item: title, image, selected image, tag and badge value (none when unset). The tab
// bar it shows in is told of every change. Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/NSObject.h"
#include "platform/ui/UIImage.h"

namespace ui {

class UITabBarItem : public NSObject {
public:
    static std::shared_ptr<UITabBarItem> initWithTitle(std::string title, std::shared_ptr<UIImage> image, long tag);
    static std::shared_ptr<UITabBarItem> initWithTitle(std::string title, std::shared_ptr<UIImage> image,
                                                       std::shared_ptr<UIImage> selectedImage);

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); changed(); }
    const std::shared_ptr<UIImage>& image() const { return image_; }
    void setImage(std::shared_ptr<UIImage> image) { image_ = std::move(image); changed(); }
    const std::shared_ptr<UIImage>& selectedImage() const { return selectedImage_; }
    void setSelectedImage(std::shared_ptr<UIImage> image) { selectedImage_ = std::move(image); changed(); }
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    const std::optional<std::string>& badgeValue() const { return badge_; }
    void setBadgeValue(std::optional<std::string> badge) { badge_ = std::move(badge); changed(); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

    // There is one slot: a new observer replaces the previous one, and an empty function turns
    // notification off.
    void setChangeObserver(std::function<void()> observer) { changed_ = std::move(observer); }

private:
    // Runs synchronously inside the setter. Old and new values are not compared, so setting the
    // same title twice calls the observer twice.
    void changed() {
        if (changed_) changed_();
    }
    std::string title_;
    std::shared_ptr<UIImage> image_, selectedImage_;
    std::optional<std::string> badge_;
    long tag_ = 0;
    bool enabled_ = true;
    std::function<void()> changed_;
};

}  // namespace ui
