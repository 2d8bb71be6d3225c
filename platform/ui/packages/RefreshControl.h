#pragma once
// Pull-to-refresh controls for a scroll view (a table): a header above the content and a
// footer below it, attached by adding them to the scroll view and detached by removing them.
// They watch the scroll view's drags: pulled at least 54 points past the edge the state goes
// from idle to pulling, and releasing there begins refreshing — the control holds its place
// (the scroll view's inset grows by 54 on its side until the refresh ends) and the action
// runs: the block, then the target's action (weak). beginRefreshing does the same from code;
// endRefreshing goes back to idle and gives the inset back. The footer also has a no-more-data
// state, in which pulls do nothing, until resetNoMoreData. The header can show when it last
// ended refreshing (lastUpdatedTimeHidden hides that). Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/TargetAction.h"
#include "platform/ui/UIScrollView.h"

namespace ui {

class UILabel;

enum class RefreshState { Idle, Pulling, Refreshing, NoMoreData };

class RefreshControl : public UIView, public UIScrollViewDelegate {
public:
    using Action = std::function<void()>;
    static constexpr double kHeight = 54;

    void setRefreshingBlock(Action block) { block_ = std::move(block); }
    template <class T, class A>
    void setRefreshingTarget(const std::shared_ptr<T>& target, A action) {
        target_.emplace(target, action);
    }

    RefreshState state() const { return state_; }
    bool isRefreshing() const { return state_ == RefreshState::Refreshing; }
    void beginRefreshing();
    void endRefreshing();
    std::shared_ptr<UIScrollView> scrollView() const { return scroll_.lock(); }
    const std::shared_ptr<UILabel>& stateLabel() const { return stateLabel_; }

    void initialize() override;
    void willMoveToSuperview(const std::shared_ptr<UIView>& superview) override;
    void didMoveToSuperview() override;
    void scrollViewDidScroll(const std::shared_ptr<UIScrollView>& scroll) override;
    void scrollViewDidEndDraggingWillDecelerate(const std::shared_ptr<UIScrollView>& scroll, bool decelerate) override;

protected:
    // How far the content is pulled past this control's edge.
    virtual double pulledDistance(const UIScrollView& scroll) const = 0;
    // Grows (or gives back) the inset on this control's side.
    virtual void holdPlace(UIScrollView& scroll, bool hold) = 0;
    // The offset that shows the control while it refreshes.
    virtual CGPoint refreshingOffset(const UIScrollView& scroll) const = 0;
    virtual void place(const UIScrollView& scroll) = 0;
    virtual std::string textFor(RefreshState state) const = 0;
    virtual void stateChanged() {}
    void setState(RefreshState state);
    // Gives the held inset back and brings the offset within the edges.
    void stopHolding();

private:
    std::weak_ptr<UIScrollView> scroll_;
    Action block_;
    std::optional<TargetAction> target_;
    std::shared_ptr<UILabel> stateLabel_;
    RefreshState state_ = RefreshState::Idle;
    bool holding_ = false;
};

}  // namespace ui
