/*
 * Keeps a page index within the page count and turns taps into steps of one page.
 */
#include "platform/ui/UIPageControl.h"

#include <algorithm>

#include "platform/ui/UIResponder.h"

namespace ui {

std::shared_ptr<UIPageControl> UIPageControl::initWithFrame(CGRect frame) { return makeView<UIPageControl>(frame); }

void UIPageControl::setNumberOfPages(long pages) {
    pages_ = std::max(0L, pages);
    // Clamps the index again: on page 4 of 5, a cut to 3 pages moves it to 2.
    setCurrentPage(current_);
}

// With no pages the upper bound is 0, so the index rests at 0.
void UIPageControl::setCurrentPage(long page) { current_ = std::clamp(page, 0L, std::max(0L, pages_ - 1)); }

CGSize UIPageControl::sizeForNumberOfPages(long pages) { return {16.0 * double(std::max(0L, pages)), 37}; }

void UIPageControl::tapped(const std::shared_ptr<UITouch>& touch, const std::shared_ptr<UIEvent>& event) {
    auto keep = selfAs<UIPageControl>();
    const long before = current_;
    if (touch) {
        const CGPoint p = touch->locationInView(keep);
        setCurrentPage(p.x < bounds().size.width / 2 ? current_ - 1 : current_ + 1);
    }
    UIControl::tapped(touch, event);
    // A tap past either end leaves the page unchanged and sends nothing.
    if (current_ != before) sendActionsForControlEvents(UIControlEventValueChanged);
}

}  // namespace ui
