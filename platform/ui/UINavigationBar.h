#pragma once
// The navigation bar: a 44-point view holding the stack's items. It shows the top item as
// views: the title (a label, or the title view), the left items, else a back button titled by
// the item below (its back item's title, else its title, else "Back") unless the top item
// hides it, and the right items; an item with a custom view shows that view, others show a
// button that performs the item's action, in the item's tint else the bar's (its picture as a
// template in that tint). Views added by the app stay. Looks: tint, bar tint,
// title text attributes, background image per bar metrics, shadow image, translucency.
// Main thread.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/NSAttributedString.h"
#include "platform/ui/UIAppearance.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIView.h"

namespace ui {

class UIBarButtonItem;
class UIButton;
class UILabel;
class UINavigationItem;

enum UIBarMetrics { UIBarMetricsDefault, UIBarMetricsCompact };
enum UIBarStyle { UIBarStyleDefault, UIBarStyleBlack };

class UINavigationBar : public UIView {
public:
    static constexpr double kHeight = 44;
    static UIAppearance<UINavigationBar>& appearance() { return UIAppearance<UINavigationBar>::shared(); }

    const std::optional<UIColor>& barTintColor() const { return barTintColor_; }
    void setBarTintColor(std::optional<UIColor> color) { barTintColor_ = std::move(color); }
    // The title label takes their font and foreground colour.
    const TextAttributes& titleTextAttributes() const { return titleTextAttributes_; }
    void setTitleTextAttributes(TextAttributes attributes);
    std::shared_ptr<UIImage> backgroundImageForBarMetrics(UIBarMetrics metrics) const;
    void setBackgroundImage(std::shared_ptr<UIImage> image, UIBarMetrics metrics);
    const std::shared_ptr<UIImage>& shadowImage() const { return shadowImage_; }
    void setShadowImage(std::shared_ptr<UIImage> image) { shadowImage_ = std::move(image); }
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool translucent) { translucent_ = translucent; }
    UIBarStyle barStyle() const { return barStyle_; }
    void setBarStyle(UIBarStyle style) { barStyle_ = style; }

    // The stack's items, bottom first.
    const std::vector<std::shared_ptr<UINavigationItem>>& items() const { return items_; }
    std::shared_ptr<UINavigationItem> topItem() const;
    std::shared_ptr<UINavigationItem> backItem() const;
    // Set by the navigation controller.
    void setItems(std::vector<std::shared_ptr<UINavigationItem>> items);
    // Run when the back button is tapped (the navigation controller pops).
    void setBackAction(std::function<void()> action) { backAction_ = std::move(action); }

    // The views showing the top item.
    const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<UIButton>& backButton() const { return backButton_; }
    // The view showing a bar button item of the top item (null when not shown).
    std::shared_ptr<UIView> viewForItem(const std::shared_ptr<UIBarButtonItem>& item) const;

    void initialize() override;

private:
    void tapBack();
    void refresh();
    std::shared_ptr<UIView> makeItemView(const std::shared_ptr<UIBarButtonItem>& item);

    std::optional<UIColor> barTintColor_;
    TextAttributes titleTextAttributes_;
    std::map<UIBarMetrics, std::shared_ptr<UIImage>> backgrounds_;
    std::shared_ptr<UIImage> shadowImage_;
    bool translucent_ = true;
    UIBarStyle barStyle_ = UIBarStyleDefault;
    std::vector<std::shared_ptr<UINavigationItem>> items_;
    std::function<void()> backAction_;
    std::shared_ptr<UILabel> titleLabel_;
    std::shared_ptr<UIButton> backButton_;
    std::shared_ptr<UIView> titleView_;
    std::vector<std::pair<std::weak_ptr<UIBarButtonItem>, std::shared_ptr<UIView>>> itemViews_;
};

}  // namespace ui
