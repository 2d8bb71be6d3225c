#pragma once
// A bar button item: a title, an image, a system item or a custom view, with a weak target
// and an action that gets the item as sender. In a navigation bar it shows as a button
// (the custom view itself when there is one); tapping that button performs the action.
// Main thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/NSObject.h"
#include "platform/ui/TargetAction.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIImage.h"

namespace ui {

class UIView;

enum UIBarButtonItemStyle { UIBarButtonItemStylePlain, UIBarButtonItemStyleBordered, UIBarButtonItemStyleDone };

enum UIBarButtonSystemItem {
    UIBarButtonSystemItemDone,
    UIBarButtonSystemItemCancel,
    UIBarButtonSystemItemEdit,
    UIBarButtonSystemItemSave,
    UIBarButtonSystemItemAdd,
    UIBarButtonSystemItemFlexibleSpace,
    UIBarButtonSystemItemFixedSpace,
    UIBarButtonSystemItemCompose,
    UIBarButtonSystemItemReply,
    UIBarButtonSystemItemAction,
    UIBarButtonSystemItemOrganize,
    UIBarButtonSystemItemBookmarks,
    UIBarButtonSystemItemSearch,
    UIBarButtonSystemItemRefresh,
    UIBarButtonSystemItemStop,
    UIBarButtonSystemItemCamera,
    UIBarButtonSystemItemTrash,
};

class UIBarButtonItem : public NSObject {
public:
    template <class T, class A>
    static std::shared_ptr<UIBarButtonItem> initWithTitle(std::string title, UIBarButtonItemStyle style,
                                                          const std::shared_ptr<T>& target, A action) {
        auto item = withAction(target, action);
        item->title_ = std::move(title);
        item->style_ = style;
        return item;
    }
    template <class T, class A>
    static std::shared_ptr<UIBarButtonItem> initWithImage(std::shared_ptr<UIImage> image, UIBarButtonItemStyle style,
                                                          const std::shared_ptr<T>& target, A action) {
        auto item = withAction(target, action);
        item->image_ = std::move(image);
        item->style_ = style;
        return item;
    }
    template <class T, class A>
    static std::shared_ptr<UIBarButtonItem> initWithBarButtonSystemItem(UIBarButtonSystemItem system,
                                                                        const std::shared_ptr<T>& target, A action) {
        auto item = withAction(target, action);
        item->systemItem_ = system;
        return item;
    }
    // Items without an action.
    static std::shared_ptr<UIBarButtonItem> initWithTitle(std::string title, UIBarButtonItemStyle style);
    static std::shared_ptr<UIBarButtonItem> initWithCustomView(std::shared_ptr<UIView> view);

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::shared_ptr<UIImage>& image() const { return image_; }
    void setImage(std::shared_ptr<UIImage> image) { image_ = std::move(image); }
    UIBarButtonItemStyle style() const { return style_; }
    void setStyle(UIBarButtonItemStyle style) { style_ = style; }
    std::optional<UIBarButtonSystemItem> systemItem() const { return systemItem_; }
    const std::shared_ptr<UIView>& customView() const { return customView_; }
    void setCustomView(std::shared_ptr<UIView> view) { customView_ = std::move(view); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    const std::optional<UIColor>& tintColor() const { return tintColor_; }
    void setTintColor(std::optional<UIColor> color) { tintColor_ = std::move(color); }
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    double width() const { return width_; }
    void setWidth(double width) { width_ = width; }
    template <class T, class A>
    void setTarget(const std::shared_ptr<T>& target, A action) {
        action_.emplace(target, action);
    }

    // The title shown: the title, else the system item's English name ("Done", "Cancel").
    std::string displayTitle() const;
    // Runs the action with this item as sender (nothing when disabled or without a live target).
    void performAction();

private:
    template <class T, class A>
    static std::shared_ptr<UIBarButtonItem> withAction(const std::shared_ptr<T>& target, A action) {
        auto item = std::make_shared<UIBarButtonItem>();
        if (target) item->action_.emplace(target, action);
        return item;
    }

    std::string title_;
    std::shared_ptr<UIImage> image_;
    std::optional<UIBarButtonSystemItem> systemItem_;
    std::shared_ptr<UIView> customView_;
    std::optional<TargetAction> action_;
    std::optional<UIColor> tintColor_;
    UIBarButtonItemStyle style_ = UIBarButtonItemStylePlain;
    bool enabled_ = true;
    long tag_ = 0;
    double width_ = 0;
};

}  // namespace ui
