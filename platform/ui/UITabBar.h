#pragma once
// The tab bar: a 49-point view at the bottom of its controller's view showing one item per
// tab and the selected one. It takes subviews (dots over items). Looks: tint, bar tint,
// background, selection indicator and shadow images, translucency. Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/UIAppearance.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIView.h"

namespace ui {

class UITabBarItem;

class UITabBar : public UIView {
public:
    static constexpr double kHeight = 49;
    static UIAppearance<UITabBar>& appearance() { return UIAppearance<UITabBar>::shared(); }

    const std::vector<std::shared_ptr<UITabBarItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<UITabBarItem>> items);
    std::shared_ptr<UITabBarItem> selectedItem() const { return selected_.lock(); }
    void setSelectedItem(const std::shared_ptr<UITabBarItem>& item) { selected_ = item; }

    const std::optional<UIColor>& barTintColor() const { return barTintColor_; }
    void setBarTintColor(std::optional<UIColor> color) { barTintColor_ = std::move(color); }
    const std::optional<UIColor>& selectedImageTintColor() const { return selectedTint_; }
    void setSelectedImageTintColor(std::optional<UIColor> color) { selectedTint_ = std::move(color); }
    const std::shared_ptr<UIImage>& backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(std::shared_ptr<UIImage> image) { backgroundImage_ = std::move(image); }
    const std::shared_ptr<UIImage>& selectionIndicatorImage() const { return selectionImage_; }
    void setSelectionIndicatorImage(std::shared_ptr<UIImage> image) { selectionImage_ = std::move(image); }
    const std::shared_ptr<UIImage>& shadowImage() const { return shadowImage_; }
    void setShadowImage(std::shared_ptr<UIImage> image) { shadowImage_ = std::move(image); }
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool translucent) { translucent_ = translucent; }

    // Where item i shows, in the bar's coordinates (equal widths).
    CGRect frameForItemAtIndex(std::size_t index) const;
    // The item under a point of the bar, if any.
    std::optional<std::size_t> indexOfItemAtPoint(CGPoint point) const;

    // Set by the tab bar controller: run for a tap on item i.
    void setTapAction(std::function<void(std::size_t)> action) { tapAction_ = std::move(action); }
    void touchesEnded(const UITouchSet& touches, const std::shared_ptr<UIEvent>& event) override;

private:
    std::vector<std::shared_ptr<UITabBarItem>> items_;
    std::weak_ptr<UITabBarItem> selected_;
    std::optional<UIColor> barTintColor_, selectedTint_;
    std::shared_ptr<UIImage> backgroundImage_, selectionImage_, shadowImage_;
    bool translucent_ = true;
    std::function<void(std::size_t)> tapAction_;
};

}  // namespace ui
