#pragma once
// The pull-up control below a scroll view's content, with its no-more-data state
// (RefreshControl.h). Main thread.
#include <memory>

#include "platform/ui/packages/RefreshControl.h"

namespace ui {

class RefreshFooter : public RefreshControl {
public:
    static std::shared_ptr<RefreshFooter> footerWithRefreshingBlock(Action block);
    template <class T, class A>
    static std::shared_ptr<RefreshFooter> footerWithRefreshingTarget(const std::shared_ptr<T>& target, A action) {
        auto footer = footerWithRefreshingBlock(nullptr);
        footer->setRefreshingTarget(target, action);
        return footer;
    }

    // Ends a refresh (if one runs) in the no-more-data state.
    void endRefreshingWithNoMoreData();
    void resetNoMoreData();

protected:
    double pulledDistance(const UIScrollView& scroll) const override;
    void holdPlace(UIScrollView& scroll, bool hold) override;
    CGPoint refreshingOffset(const UIScrollView& scroll) const override;
    void place(const UIScrollView& scroll) override;
    std::string textFor(RefreshState state) const override;
};

}  // namespace ui
