/*
 * Keeps a spinner's visibility in step with whether it is animating, and sizes it by style.
 */
#include "platform/ui/UIActivityIndicatorView.h"

namespace ui {

std::shared_ptr<UIActivityIndicatorView> UIActivityIndicatorView::initWithActivityIndicatorStyle(
    UIActivityIndicatorViewStyle style) {
    auto view = makeView<UIActivityIndicatorView>(CGRectZero);
    view->style_ = style;
    // The style must be set first, since sizeThatFits reads it: 37 by 37 for the large one, 20 by
    // 20 otherwise.
    view->sizeToFit();
    return view;
}

std::shared_ptr<UIActivityIndicatorView> UIActivityIndicatorView::initWithFrame(CGRect frame) {
    return makeView<UIActivityIndicatorView>(frame);
}

UIActivityIndicatorView::UIActivityIndicatorView() { setUserInteractionEnabled(false); }

void UIActivityIndicatorView::initialize() {
    UIView::initialize();
    // Matches the defaults, which are not animating and hiding when stopped.
    setHidden(true);  // stopped
}

void UIActivityIndicatorView::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    // While animating, the new setting only takes effect at the next stop.
    if (!animating_) setHidden(hides);
}

void UIActivityIndicatorView::startAnimating() {
    animating_ = true;
    setHidden(false);
}

void UIActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
}

CGSize UIActivityIndicatorView::sizeThatFits(CGSize) const {
    return style_ == UIActivityIndicatorViewStyleWhiteLarge ? CGSize{37, 37} : CGSize{20, 20};
}

}  // namespace ui
