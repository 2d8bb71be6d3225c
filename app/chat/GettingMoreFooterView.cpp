/*
 * Stacks a spinner and a label over the same area, both hidden at first, and lets setState pick
 * which of them shows, so the two are not visible together. initialize creates both views,
 * layoutSubviews refits them whenever the bounds change, and setState uses them without a null
 * check, so it must come after initialize.
 */
#include "chat/GettingMoreFooterView.h"

#include "base/AppStrings.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UILabel.h"

using namespace ui;

std::shared_ptr<GettingMoreFooterView> GettingMoreFooterView::initWithFrame(CGRect frame) {
    return makeView<GettingMoreFooterView>(frame);
}

void GettingMoreFooterView::initialize() {
    UIView::initialize();
    setBackgroundColor(UIColor::clearColor());
    activity_ = UIActivityIndicatorView::initWithActivityIndicatorStyle(UIActivityIndicatorViewStyleGray);
    activity_->setHidesWhenStopped(true);
    activity_->setHidden(true);
    activity_->setAccessibilityIdentifier("gettingMoreActivity");
    addSubview(activity_);
    label_ = UILabel::initWithFrame(bounds());
    label_->setBackgroundColor(UIColor::clearColor());
    label_->setTextAlignment(NSTextAlignmentCenter);
    label_->setTextColor(UIColor::grayColor());
    label_->setFont(UIFont::systemFontOfSize(14));
    label_->setHidden(true);
    label_->setAccessibilityIdentifier("gettingMoreLabel");
    addSubview(label_);
}

void GettingMoreFooterView::layoutSubviews() {
    UIView::layoutSubviews();
    label_->setFrame(bounds());
    // The centre is in this view's own coordinates, hence bounds and not frame: a footer of 320 by
    // 44 puts it at (160, 22).
    activity_->setCenter(CGPointMake(bounds().size.width / 2, bounds().size.height / 2));
}

void GettingMoreFooterView::setState(long state) {
    // Stored before the switch, so an unknown value such as 9 is reported by state() while the
    // views keep their previous look.
    state_ = state;
    switch (state) {
        case kInitial:
        case kMore:
            activity_->stopAnimating();
            activity_->setHidden(true);
            label_->setHidden(true);
            break;
        case kLoading:
            activity_->setHidden(false);
            activity_->startAnimating();
            label_->setHidden(true);
            break;
        case kNoMore:
        case kFailed:
            activity_->stopAnimating();
            activity_->setHidden(true);
            // Just two states reach this line, so whatever is not kNoMore is kFailed.
            label_->setText(appString(state == kNoMore ? "noMore" : "loadDataFailed"));
            label_->setHidden(false);
            break;
        default:
            break;
    }
}
