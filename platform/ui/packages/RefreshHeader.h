/*
 * Declares the header control: the base class drives the drag and refresh cycle through the
 * protected overrides, and this class adds a second label for the time the last refresh ended.
 * Build it through the factories, then add it to a scroll view to attach it.
 */
#pragma once
// The pull-down control above a scroll view's content (RefreshControl.h). Main thread.
#include <memory>
#include <optional>

#include "platform/ui/packages/RefreshControl.h"

namespace ui {

class RefreshHeader : public RefreshControl {
public:
    static std::shared_ptr<RefreshHeader> headerWithRefreshingBlock(Action block);
    template <class T, class A>
    static std::shared_ptr<RefreshHeader> headerWithRefreshingTarget(const std::shared_ptr<T>& target, A action) {
        // beginRefreshing skips a null block, so just the target's action runs.
        auto header = headerWithRefreshingBlock(nullptr);
        header->setRefreshingTarget(target, action);
        return header;
    }

    void initialize() override;
    bool lastUpdatedTimeHidden() const;
    // Needs initialize to have run, since it uses both labels.
    void setLastUpdatedTimeHidden(bool hidden);
    const std::shared_ptr<UILabel>& lastUpdatedTimeLabel() const { return timeLabel_; }
    // When a refresh last ended (seconds since 1970 on the clock).
    std::optional<double> lastUpdatedTime() const { return lastUpdated_; }

protected:
    double pulledDistance(const UIScrollView& scroll) const override;
    void holdPlace(UIScrollView& scroll, bool hold) override;
    CGPoint refreshingOffset(const UIScrollView& scroll) const override;
    void place(const UIScrollView& scroll) override;
    std::string textFor(RefreshState state) const override;
    void stateChanged() override;

private:
    std::shared_ptr<UILabel> timeLabel_;
    // Empty until the first refresh ends.
    std::optional<double> lastUpdated_;
    RefreshState previous_ = RefreshState::Idle;
};

}  // namespace ui
