#pragma once
// The paging footer of a list: clear, with a grey spinner centred while a page loads and a
// centred text when there is nothing more ("noMore") or loading failed ("loadDataFailed").
// Main thread.
#include <memory>

#include "platform/ui/UIView.h"

namespace ui {
class UIActivityIndicatorView;
class UILabel;
}  // namespace ui

class GettingMoreFooterView : public ui::UIView {
public:
    enum State : long { kInitial = 0, kMore = 1, kLoading = 2, kNoMore = 3, kFailed = 4 };

    static std::shared_ptr<GettingMoreFooterView> initWithFrame(ui::CGRect frame);
    void initialize() override;
    void layoutSubviews() override;

    long state() const { return state_; }
    // Stores the value; a known state shows its spinner or text, any other changes nothing.
    void setState(long state);
    const std::shared_ptr<ui::UIActivityIndicatorView>& activity() const { return activity_; }
    const std::shared_ptr<ui::UILabel>& label() const { return label_; }

private:
    long state_ = kInitial;
    std::shared_ptr<ui::UIActivityIndicatorView> activity_;
    std::shared_ptr<ui::UILabel> label_;
};
