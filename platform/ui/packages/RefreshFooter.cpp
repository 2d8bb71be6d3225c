/*
 * Geometry and texts for pulling up past the end of the content. Its measurements rest on
 * endOffset, which counts the bottom inset, so holding the inset moves the resting offset too.
 */
#include "platform/ui/packages/RefreshFooter.h"

#include <algorithm>

namespace ui {

namespace {

// The offset at which the content's end meets the visible bottom (its top when it is short).
double endOffset(const UIScrollView& scroll) {
    // With content 1000 high, no insets and 600 visible this is 400; content 200 high would give
    // -400, so the top edge, 0, wins.
    return std::max(-scroll.contentInset().top,
                    scroll.contentSize().height + scroll.contentInset().bottom - scroll.bounds().size.height);
}

}  // namespace

std::shared_ptr<RefreshFooter> RefreshFooter::footerWithRefreshingBlock(Action block) {
    auto footer = makeView<RefreshFooter>(CGRectMake(0, 0, 320, kHeight));
    footer->setRefreshingBlock(std::move(block));
    return footer;
}

void RefreshFooter::endRefreshingWithNoMoreData() {
    // Does nothing unless an inset is held, so the call fits any state; a later endRefreshing
    // returns early because the state is no longer Refreshing.
    stopHolding();
    setState(RefreshState::NoMoreData);
}

void RefreshFooter::resetNoMoreData() {
    if (state() == RefreshState::NoMoreData) setState(RefreshState::Idle);
}

double RefreshFooter::pulledDistance(const UIScrollView& scroll) const { return scroll.contentOffset().y - endOffset(scroll); }

void RefreshFooter::holdPlace(UIScrollView& scroll, bool hold) {
    UIEdgeInsets insets = scroll.contentInset();
    insets.bottom += hold ? kHeight : -kHeight;
    scroll.setContentInset(insets);
}

CGPoint RefreshFooter::refreshingOffset(const UIScrollView& scroll) const {
    // beginRefreshing calls this after holdPlace, so content 1000 high with 600 visible rests at
    // 454, not 400.
    return {scroll.contentOffset().x, endOffset(scroll)};
}

void RefreshFooter::place(const UIScrollView& scroll) {
    setFrame(CGRectMake(0, scroll.contentSize().height, scroll.bounds().size.width, kHeight));
}

std::string RefreshFooter::textFor(RefreshState state) const {
    switch (state) {
        case RefreshState::Pulling: return "松开即可加载更多";
        case RefreshState::Refreshing: return "正在加载…";
        case RefreshState::NoMoreData: return "没有更多数据了";
        default: return "上拉加载更多";
    }
}

}  // namespace ui
