/*
 * Geometry, texts and the last-refresh time for pulling down past the top of the content.
 * Distances count from the resting offset, which is minus the top inset, and the time line is
 * rewritten by stateChanged when the base class's setState leaves Refreshing.
 */
#include "platform/ui/packages/RefreshHeader.h"

#include <ctime>

#include "platform/Clock.h"
#include "platform/ui/UILabel.h"

namespace ui {

std::shared_ptr<RefreshHeader> RefreshHeader::headerWithRefreshingBlock(Action block) {
    auto header = makeView<RefreshHeader>(CGRectMake(0, -kHeight, 320, kHeight));
    header->setRefreshingBlock(std::move(block));
    return header;
}

void RefreshHeader::initialize() {
    // The base call comes first because it creates the state label, which is then cut to the upper
    // 27 points to leave the lower 27 to the time.
    RefreshControl::initialize();
    stateLabel()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    stateLabel()->setFrame(CGRectMake(0, 0, bounds().size.width, kHeight / 2));
    timeLabel_ = UILabel::initWithFrame(CGRectMake(0, kHeight / 2, bounds().size.width, kHeight / 2));
    timeLabel_->setFont(UIFont::systemFontOfSize(12));
    timeLabel_->setTextColor(UIColor::colorWithWhite(0.4, 1));
    timeLabel_->setTextAlignment(NSTextAlignmentCenter);
    timeLabel_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    timeLabel_->setText("最后更新：无记录");
    addSubview(timeLabel_);
}

bool RefreshHeader::lastUpdatedTimeHidden() const { return timeLabel_->isHidden(); }

void RefreshHeader::setLastUpdatedTimeHidden(bool hidden) {
    timeLabel_->setHidden(hidden);
    stateLabel()->setFrame(CGRectMake(0, 0, bounds().size.width, hidden ? kHeight : kHeight / 2));
}

double RefreshHeader::pulledDistance(const UIScrollView& scroll) const {
    // At rest under a top inset of 20 the offset is -20 and this gives 0; pulled to -74 it gives
    // 54, enough for the pulling state.
    return -(scroll.contentOffset().y + scroll.contentInset().top);
}

void RefreshHeader::holdPlace(UIScrollView& scroll, bool hold) {
    UIEdgeInsets insets = scroll.contentInset();
    insets.top += hold ? kHeight : -kHeight;
    scroll.setContentInset(insets);
}

CGPoint RefreshHeader::refreshingOffset(const UIScrollView& scroll) const {
    return {scroll.contentOffset().x, -scroll.contentInset().top};
}

void RefreshHeader::place(const UIScrollView& scroll) {
    setFrame(CGRectMake(0, -kHeight, scroll.bounds().size.width, kHeight));
}

std::string RefreshHeader::textFor(RefreshState state) const {
    switch (state) {
        case RefreshState::Pulling: return "松开即可刷新";
        case RefreshState::Refreshing: return "正在刷新…";
        default: return "下拉刷新";
    }
}

void RefreshHeader::stateChanged() {
    // stateChanged is not told the old state, so previous_ remembers it: idle, pulling,
    // refreshing, idle stamps the time once, at the last step, and a cancelled pull writes
    // nothing.
    if (previous_ == RefreshState::Refreshing && state() != RefreshState::Refreshing) {
        lastUpdated_ = platform::Clock::current()->secondsSince1970();
        const std::time_t t = static_cast<std::time_t>(*lastUpdated_);
        std::tm local{};
        localtime_r(&t, &local);
        char text[32];
        std::strftime(text, sizeof text, "%H:%M", &local);
        timeLabel_->setText(std::string("最后更新：") + text);
    }
    previous_ = state();
}

}  // namespace ui
