#pragma once
// What a screen shows in the navigation bar: title or title view, left and right items, the
// back item its successors show, and whether the back button hides. The bar it shows in is
// told of every change. Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIBarButtonItem.h"

namespace ui {

class UIView;

class UINavigationItem : public NSObject {
public:
    static std::shared_ptr<UINavigationItem> initWithTitle(std::string title);

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const std::shared_ptr<UIView>& titleView() const { return titleView_; }
    void setTitleView(std::shared_ptr<UIView> view);

    std::shared_ptr<UIBarButtonItem> leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front(); }
    void setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item) { setLeftBarButtonItem(std::move(item), false); }
    void setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool animated);
    const std::vector<std::shared_ptr<UIBarButtonItem>>& leftBarButtonItems() const { return left_; }
    void setLeftBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items);
    std::shared_ptr<UIBarButtonItem> rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
    void setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item) { setRightBarButtonItem(std::move(item), false); }
    void setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool animated);
    const std::vector<std::shared_ptr<UIBarButtonItem>>& rightBarButtonItems() const { return right_; }
    void setRightBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items);
    const std::shared_ptr<UIBarButtonItem>& backBarButtonItem() const { return back_; }
    void setBackBarButtonItem(std::shared_ptr<UIBarButtonItem> item);
    bool hidesBackButton() const { return hidesBackButton_; }
    void setHidesBackButton(bool hides);
    void setHidesBackButton(bool hides, bool) { setHidesBackButton(hides); }
    bool leftItemsSupplementBackButton() const { return supplement_; }
    void setLeftItemsSupplementBackButton(bool v);

    // Set by the bar that shows the item: run after every change.
    void setChangeObserver(std::function<void()> observer) { changed_ = std::move(observer); }

private:
    void changed() {
        if (changed_) changed_();
    }
    std::string title_;
    std::shared_ptr<UIView> titleView_;
    std::vector<std::shared_ptr<UIBarButtonItem>> left_, right_;
    std::shared_ptr<UIBarButtonItem> back_;
    bool hidesBackButton_ = false, supplement_ = false;
    std::function<void()> changed_;
};

}  // namespace ui
