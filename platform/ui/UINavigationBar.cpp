/*
 * Mirrors the top navigation item as subviews of the bar. Setting the items, changing the title
 * attributes or a change reported by an item all lead to refresh(), which removes the views it
 * made last time and lays out new ones from both edges inward. The members holding the title view,
 * back button and item views exist so that the next refresh knows what to take away. The title
 * label alone is created once, in initialize(), and reused, so that must run before any refresh.
 */
#include "platform/ui/UINavigationBar.h"

#include <algorithm>

#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationItem.h"

namespace ui {

namespace {

constexpr double kMargin = 8;
constexpr double kItemWidth = 60;

}  // namespace

void UINavigationBar::initialize() {
    // The base set-up comes first, before this class adjusts the mask and adds its label.
    UIView::initialize();
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    titleLabel_ = UILabel::initWithFrame(CGRectZero);
    titleLabel_->setFont(UIFont::boldSystemFontOfSize(17));
    titleLabel_->setTextAlignment(NSTextAlignmentCenter);
    addSubview(titleLabel_);
}

void UINavigationBar::setTitleTextAttributes(TextAttributes attributes) {
    titleTextAttributes_ = std::move(attributes);
    refresh();
}

std::shared_ptr<UIImage> UINavigationBar::backgroundImageForBarMetrics(UIBarMetrics metrics) const {
    const auto it = backgrounds_.find(metrics);
    return it == backgrounds_.end() ? nullptr : it->second;
}

void UINavigationBar::setBackgroundImage(std::shared_ptr<UIImage> image, UIBarMetrics metrics) {
    // No image removes the entry, so the map holds no null pictures and the getter reports null
    // for those metrics.
    if (image)
        backgrounds_[metrics] = std::move(image);
    else
        backgrounds_.erase(metrics);
}

std::shared_ptr<UINavigationItem> UINavigationBar::topItem() const { return items_.empty() ? nullptr : items_.back(); }

std::shared_ptr<UINavigationItem> UINavigationBar::backItem() const {
    // The item just below the top one; with fewer than two there is nothing to go back to.
    return items_.size() < 2 ? nullptr : items_[items_.size() - 2];
}

void UINavigationBar::setItems(std::vector<std::shared_ptr<UINavigationItem>> items) {
    // The old items are released before the new ones are hooked up. An item that left the bar
    // would otherwise keep refreshing it, and doing this later would cut off an item present in
    // both lists.
    for (const auto& item : items_) item->setChangeObserver(nullptr);
    items_ = std::move(items);
    // The bar owns its items and they hold this callback, so a strong pointer here would form a
    // cycle and keep the bar alive.
    std::weak_ptr<UINavigationBar> weak = selfAs<UINavigationBar>();
    for (const auto& item : items_)
        item->setChangeObserver([weak] {
            if (auto bar = weak.lock()) bar->refresh();
        });
    refresh();
}

std::shared_ptr<UIView> UINavigationBar::viewForItem(const std::shared_ptr<UIBarButtonItem>& item) const {
    for (const auto& [weak, view] : itemViews_)
        if (weak.lock() == item) return view;
    return nullptr;
}

void UINavigationBar::tapBack() {
    if (backAction_) backAction_();
}

std::shared_ptr<UIView> UINavigationBar::makeItemView(const std::shared_ptr<UIBarButtonItem>& item) {
    // A custom view is used as it is, with its own size; the width, title, tint and enabled state
    // of the item are not applied to it.
    if (item->customView()) return item->customView();
    auto button = UIButton::buttonWithType(UIButtonTypeSystem);
    // A width of zero or less stands for the default, 60 points.
    button->setFrame(CGRectMake(0, 0, item->width() > 0 ? item->width() : kItemWidth, kHeight));
    button->setTitle(item->displayTitle(), UIControlStateNormal);
    // The item's tint, else the bar's; its picture draws as a template in it unless the
    // picture asks to keep its own colours.
    button->setTintColor(item->tintColor());
    auto image = item->image();
    if (image && image->renderingMode() == UIImageRenderingModeAutomatic)
        image = image->imageWithRenderingMode(UIImageRenderingModeAlwaysTemplate);
    button->setImage(image, UIControlStateNormal);
    button->setEnabled(item->isEnabled());
    button->addTarget(item, &UIBarButtonItem::performAction, UIControlEventTouchUpInside);
    return button;
}

// Rebuilds the views of the top item; views the app added stay.
void UINavigationBar::refresh() {
    // Done before anything is added, because a custom view or title view may be the same object as
    // last time and is then put back by the code below.
    for (auto& [weak, view] : itemViews_) view->removeFromSuperview();
    itemViews_.clear();
    if (backButton_) backButton_->removeFromSuperview();
    backButton_.reset();
    if (titleView_) titleView_->removeFromSuperview();
    titleView_.reset();

    const auto top = topItem();
    const double width = bounds().size.width;
    titleLabel_->setText(top ? top->title() : "");
    titleLabel_->setFont(titleTextAttributes_.font.value_or(UIFont::boldSystemFontOfSize(17)));
    titleLabel_->setTextColor(titleTextAttributes_.foregroundColor.value_or(UIColor::blackColor()));
    // Leaves room for one default item and two margins on each side: 60 + 16 = 76. A 320-point bar
    // gives a label at x 76 that is 168 wide. Below 152 points the width stops at zero rather than
    // going negative.
    titleLabel_->setFrame(CGRectMake(kItemWidth + 2 * kMargin, 0, std::max(0.0, width - 2 * (kItemWidth + 2 * kMargin)), kHeight));
    // The label still receives its text when a title view replaces it; it is just not shown.
    titleLabel_->setHidden(!top || top->titleView());
    if (!top) return;
    if (auto view = top->titleView()) {
        titleView_ = view;
        const CGRect f = view->frame();
        // Centres the title view in the whole bar and keeps its size, whatever the side items take
        // up: 100x30 in a 320-point bar lands at x 110, y 7.
        view->setFrame(CGRectMake((width - f.size.width) / 2, (kHeight - f.size.height) / 2, f.size.width, f.size.height));
        addSubview(view);
    }

    double left = kMargin;
    const auto back = backItem();
    // Left items displace the back button unless the top item lets both stand together.
    const bool showsBack = back && !top->hidesBackButton() && (top->leftBarButtonItems().empty() || top->leftItemsSupplementBackButton());
    if (showsBack) {
        // A back item that is set decides the title even when its own is empty; that gives "Back",
        // not the title of the item below.
        std::string title = back->backBarButtonItem() ? back->backBarButtonItem()->title() : back->title();
        if (title.empty()) title = "Back";
        backButton_ = UIButton::buttonWithType(UIButtonTypeSystem);
        backButton_->setFrame(CGRectMake(left, 0, kItemWidth, kHeight));
        backButton_->setTitle(title, UIControlStateNormal);
        backButton_->setAccessibilityIdentifier("navigationBack");
        backButton_->addTarget(selfAs<UINavigationBar>(), &UINavigationBar::tapBack, UIControlEventTouchUpInside);
        addSubview(backButton_);
        // Moves the left edge from 8 to 76, so left items start after the back button.
        left += kItemWidth + kMargin;
    }
    for (const auto& item : top->leftBarButtonItems()) {
        auto view = makeItemView(item);
        const CGSize size = view->frame().size;
        view->setFrame(CGRectMake(left, (kHeight - size.height) / 2, size.width, size.height));
        // Each view's own width sets the next position: a 60-point item at 76 puts its neighbour
        // at 144.
        left += size.width + kMargin;
        addSubview(view);
        // The pair lets viewForItem() find the view and the next refresh remove it. The item is
        // held weakly, the view strongly.
        itemViews_.emplace_back(item, view);
    }
    double right = width - kMargin;
    for (const auto& item : top->rightBarButtonItems()) {  // the first is outermost
        auto view = makeItemView(item);
        const CGSize size = view->frame().size;
        // Runs from the right edge, so the width comes off before placing and the margin after. In
        // a 320-point bar two 60-point items land at 252 and 184.
        right -= size.width;
        view->setFrame(CGRectMake(right, (kHeight - size.height) / 2, size.width, size.height));
        right -= kMargin;
        addSubview(view);
        itemViews_.emplace_back(item, view);
    }
}

}  // namespace ui
