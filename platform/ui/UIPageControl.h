#pragma once
// The page dots under a paging scroll view. A tap on the right half moves one page on, on
// the left half one page back, and sends ValueChanged; setting currentPage sends nothing.
// Hidden as a whole with hidesForSinglePage while there is one page (or none). Main thread.
#include <memory>
#include <optional>

#include "platform/ui/UIColor.h"
#include "platform/ui/UIControl.h"

namespace ui {

class UIPageControl : public UIControl {
public:
    static std::shared_ptr<UIPageControl> initWithFrame(CGRect frame);

    long numberOfPages() const { return pages_; }
    // Negative counts become 0; the current page is kept inside.
    void setNumberOfPages(long pages);
    long currentPage() const { return current_; }
    // Kept within [0, numberOfPages − 1].
    void setCurrentPage(long page);
    bool hidesForSinglePage() const { return hidesForSinglePage_; }
    void setHidesForSinglePage(bool v) { hidesForSinglePage_ = v; }
    // Whether the dots show: not hidden, and not one page with hidesForSinglePage.
    bool showsDots() const { return !isHidden() && !(hidesForSinglePage_ && pages_ <= 1); }
    const std::optional<UIColor>& pageIndicatorTintColor() const { return tint_; }
    void setPageIndicatorTintColor(std::optional<UIColor> c) { tint_ = std::move(c); }
    const std::optional<UIColor>& currentPageIndicatorTintColor() const { return currentTint_; }
    void setCurrentPageIndicatorTintColor(std::optional<UIColor> c) { currentTint_ = std::move(c); }
    // The size the dots of that many pages take: 16 points a page, 37 high.
    static CGSize sizeForNumberOfPages(long pages);

    void tapped(const std::shared_ptr<UITouch>& touch, const std::shared_ptr<UIEvent>& event) override;

private:
    long pages_ = 0, current_ = 0;
    bool hidesForSinglePage_ = false;
    std::optional<UIColor> tint_, currentTint_;
};

}  // namespace ui
