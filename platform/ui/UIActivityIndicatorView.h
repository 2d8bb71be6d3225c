#pragma once
// The activity indicator: a style, animating or not; with hidesWhenStopped (the default) it is
// hidden whenever it is stopped, and starting it shows it. Main thread.
#include <memory>

#include "platform/ui/UIView.h"

namespace ui {

enum UIActivityIndicatorViewStyle {
    UIActivityIndicatorViewStyleWhiteLarge,
    UIActivityIndicatorViewStyleWhite,
    UIActivityIndicatorViewStyleGray,
};

class UIActivityIndicatorView : public UIView {
public:
    // initWithActivityIndicatorStyle:
    static std::shared_ptr<UIActivityIndicatorView> initWithActivityIndicatorStyle(UIActivityIndicatorViewStyle style);
    static std::shared_ptr<UIActivityIndicatorView> initWithFrame(CGRect frame);
    UIActivityIndicatorView();
    void initialize() override;

    UIActivityIndicatorViewStyle activityIndicatorViewStyle() const { return style_; }
    void setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle style) { style_ = style; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }

    CGSize sizeThatFits(CGSize size) const override;

private:
    UIActivityIndicatorViewStyle style_ = UIActivityIndicatorViewStyleWhite;
    bool hidesWhenStopped_ = true;
    bool animating_ = false;
};

}  // namespace ui
