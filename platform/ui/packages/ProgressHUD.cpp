/*
 * A translucent box with an indicator and two texts, laid over a view and faded in and out.
 * Setters only mark the layout as stale; layoutSubviews measures what is present and places it.
 * Showing and hiding turn on showing_, which flips as soon as the call is made and not when the
 * fade ends, and on hideGeneration_, a counter that makes older delayed hides lapse. Each
 * completed hide passes through finishHide, which removes the view if asked, then runs the
 * completion and tells the delegate.
 */
#include "platform/ui/packages/ProgressHUD.h"

#include <algorithm>
#include <chrono>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/CALayer.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UILabel.h"

namespace ui {

namespace {

constexpr double kIndicatorSize = 37;
constexpr double kMinBoxSide = 0;

}  // namespace

std::shared_ptr<ProgressHUD> ProgressHUD::initWithView(const std::shared_ptr<UIView>& view) {
    return makeView<ProgressHUD>(view ? view->bounds() : CGRectZero);
}

// With a null view the HUD gets a zero frame and no superview, but is still marked as showing and
// returned.
std::shared_ptr<ProgressHUD> ProgressHUD::showHUDAddedTo(const std::shared_ptr<UIView>& view, bool animated) {
    auto hud = initWithView(view);
    hud->setRemoveFromSuperViewOnHide(true);
    if (view) view->addSubview(hud);
    hud->show(animated);
    return hud;
}

// HUDs that do not report isShowing are left out even while they are still subviews, so the hide
// calls built on this list do not pick them.
std::vector<std::shared_ptr<ProgressHUD>> ProgressHUD::allHUDsForView(const std::shared_ptr<UIView>& view) {
    std::vector<std::shared_ptr<ProgressHUD>> out;
    if (!view) return out;
    for (const auto& sub : view->subviews())
        if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(sub); hud && hud->isShowing()) out.push_back(hud);
    return out;
}

std::shared_ptr<ProgressHUD> ProgressHUD::HUDForView(const std::shared_ptr<UIView>& view) {
    auto all = allHUDsForView(view);
    // The last subview is drawn on top, so the frontmost HUD is the one returned.
    return all.empty() ? nullptr : all.back();
}

bool ProgressHUD::hideHUDForView(const std::shared_ptr<UIView>& view, bool animated) {
    auto hud = HUDForView(view);
    if (!hud) return false;
    // Turned on here even if the HUD was made to stay in its superview, so hiding it this way also
    // takes it out.
    hud->setRemoveFromSuperViewOnHide(true);
    hud->hide(animated);
    return true;
}

std::size_t ProgressHUD::hideAllHUDsForView(const std::shared_ptr<UIView>& view, bool animated) {
    // A separate list is needed: a hide without animation removes the HUD from the view's subviews
    // at once, while this loop is running.
    const auto all = allHUDsForView(view);
    for (const auto& hud : all) {
        hud->setRemoveFromSuperViewOnHide(true);
        hud->hide(animated);
    }
    return all.size();
}

void ProgressHUD::initialize() {
    UIView::initialize();
    setOpaque(false);
    setBackgroundColor(UIColor::clearColor());
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Invisible until show raises the alpha.
    setAlpha(0);
    label_ = UILabel::initWithFrame(CGRectZero);
    label_->setFont(UIFont::boldSystemFontOfSize(16));
    label_->setTextColor(UIColor::whiteColor());
    label_->setTextAlignment(NSTextAlignmentCenter);
    details_ = UILabel::initWithFrame(CGRectZero);
    details_->setFont(UIFont::boldSystemFontOfSize(12));
    details_->setTextColor(UIColor::whiteColor());
    details_->setTextAlignment(NSTextAlignmentCenter);
    details_->setNumberOfLines(0);
    boxView_ = UIView::initWithFrame(CGRectZero);
    boxView_->setBackgroundColor(UIColor::colorWithWhite(0, 0.8));
    boxView_->layer()->cornerRadius = 10;
    boxView_->setUserInteractionEnabled(false);
    addSubview(boxView_);
    auto spinner = UIActivityIndicatorView::initWithActivityIndicatorStyle(UIActivityIndicatorViewStyleWhiteLarge);
    // The spinner keeps running and its visibility is left to layoutSubviews, which hides it
    // according to the mode.
    spinner->setHidesWhenStopped(false);
    spinner->setFrame(CGRectMake(0, 0, kIndicatorSize, kIndicatorSize));
    spinner->startAnimating();
    indicator_ = spinner;
    addSubview(indicator_);
    addSubview(label_);
    addSubview(details_);
}

std::string ProgressHUD::labelText() const { return label_->text(); }

void ProgressHUD::setLabelText(std::string text) {
    label_->setText(std::move(text));
    setNeedsLayout();
}

std::string ProgressHUD::detailsLabelText() const { return details_->text(); }

void ProgressHUD::setDetailsLabelText(std::string text) {
    details_->setText(std::move(text));
    setNeedsLayout();
}

void ProgressHUD::setMode(ProgressHUDMode mode) {
    mode_ = mode;
    setNeedsLayout();
}

void ProgressHUD::setCustomView(std::shared_ptr<UIView> view) {
    if (customView_) customView_->removeFromSuperview();
    customView_ = std::move(view);
    if (customView_) addSubview(customView_);
    setNeedsLayout();
}

// The box: indicator (by mode), label, details, stacked and centred, plus the margin; the
// offsets move it from the centre.
void ProgressHUD::layoutSubviews() {
    const CGRect b = bounds();
    // Two margins go inside the box and two stay outside: width 320 with margin 20 allows 240 for
    // text, so the box is at most 280 wide unless the indicator is wider.
    const double maxWidth = std::max(0.0, b.size.width - 4 * margin_);
    std::shared_ptr<UIView> shownIndicator;
    if (mode_ == ProgressHUDMode::CustomView)
        shownIndicator = customView_;
    else if (mode_ != ProgressHUDMode::Text)
        shownIndicator = indicator_;
    indicator_->setHidden(shownIndicator != indicator_);
    if (customView_) customView_->setHidden(shownIndicator != customView_);

    CGSize indicatorSize = shownIndicator ? shownIndicator->bounds().size : CGSizeZero;
    // Empty text is given zero size, which hides the label and leaves it out of the height and the
    // gaps below.
    CGSize labelSize = label_->text().empty() ? CGSizeZero : label_->sizeThatFits({maxWidth, 1e9});
    labelSize.width = std::min(labelSize.width, maxWidth);
    CGSize detailsSize = details_->text().empty() ? CGSizeZero : details_->sizeThatFits({maxWidth, 1e9});
    detailsSize.width = std::min(detailsSize.width, maxWidth);
    label_->setHidden(labelSize.height == 0);
    details_->setHidden(detailsSize.height == 0);

    const double gap = 4;
    double contentHeight = indicatorSize.height + labelSize.height + detailsSize.height;
    // Gaps go only between parts with some height. An indicator of 37 and a label of 20 make 57 +
    // 4 = 61; with margin 20 the box is 101 high.
    int parts = int(indicatorSize.height > 0) + int(labelSize.height > 0) + int(detailsSize.height > 0);
    if (parts > 1) contentHeight += gap * (parts - 1);
    const double contentWidth = std::max({indicatorSize.width, labelSize.width, detailsSize.width});
    const double boxWidth = std::max(kMinBoxSide, contentWidth + 2 * margin_);
    const double boxHeight = contentHeight + 2 * margin_;
    box_ = CGRectMake((b.size.width - boxWidth) / 2 + xOffset_, (b.size.height - boxHeight) / 2 + yOffset_, boxWidth,
                      boxHeight);

    boxView_->setFrame(box_);
    boxView_->setHidden(parts == 0 && !shownIndicator);

    double y = box_.origin.y + margin_;
    // Moves y down past each part placed. Skipping zero heights matches the count above, so the
    // stack ends exactly one margin above the bottom of the box.
    auto place = [&](const std::shared_ptr<UIView>& v, CGSize size) {
        if (!v || size.height == 0) return;
        v->setFrame(CGRectMake(CGRectGetMidX(box_) - size.width / 2, y, size.width, size.height));
        y += size.height + gap;
    };
    place(shownIndicator, indicatorSize);
    place(label_, labelSize);
    place(details_, detailsSize);
}

void ProgressHUD::show(bool animated) {
    showing_ = true;
    // Clearing the time and raising the generation calls off a delayed hide still waiting, so it
    // cannot close a HUD shown again.
    hideAt_.reset();
    ++hideGeneration_;
    // Pending layout is done before the fade starts, so the box appears already in place.
    layoutIfNeeded();
    if (animated)
        UIView::animateWithDuration(kFadeDuration, [this] { setAlpha(1); });
    else
        setAlpha(1);
}

void ProgressHUD::hide(bool animated) {
    if (!showing_) return;
    // Cleared at once, so a second hide during the fade returns early and the completion does not
    // run twice.
    showing_ = false;
    hideAt_.reset();
    ++hideGeneration_;
    // The blocks hold a strong reference, so the HUD lives until the fade has ended even if nobody
    // else keeps it.
    auto self = selfAs<ProgressHUD>();
    if (animated)
        UIView::animateWithDuration(kFadeDuration, 0, 0, [self] { self->setAlpha(0); },
                                    [self](bool) { self->finishHide(); });
    else {
        setAlpha(0);
        finishHide();
    }
}

void ProgressHUD::hide(bool animated, double afterDelay) {
    if (!showing_) return;
    // The newest request wins: if a hide after 5 seconds takes generation 2 and one after 10 takes
    // 3, the first timer finds 2 ≠ 3 and does nothing. The HUD stays showing until the timer
    // fires.
    const auto generation = ++hideGeneration_;
    hideAt_ = platform::Clock::current()->now() + platform::seconds(afterDelay);
    // Weak, so a waiting timer does not keep a discarded HUD alive.
    std::weak_ptr<ProgressHUD> weak = selfAs<ProgressHUD>();
    platform::DispatchQueue::main()->after(platform::seconds(afterDelay), [weak, animated, generation] {
        if (auto hud = weak.lock(); hud && hud->hideGeneration_ == generation) hud->hide(animated);
    });
}

// Empty unless a delayed hide is waiting; once the time has passed but the timer has not yet run,
// the answer is 0 rather than negative.
std::optional<double> ProgressHUD::remainingTime() const {
    if (!hideAt_) return std::nullopt;
    const auto left = *hideAt_ - platform::Clock::current()->now();
    return std::max(0.0, std::chrono::duration<double>(left).count());
}

void ProgressHUD::finishHide() {
    // Keeps the HUD alive to the end of this method, since leaving the superview may drop the last
    // other reference.
    auto self = selfAs<ProgressHUD>();
    if (showing_) return;  // shown again meanwhile
    if (removeOnHide_) removeFromSuperview();
    if (completion_) {
        // Moved out and cleared before the call, so it runs once and may itself set a new
        // completion for the next hide.
        auto block = std::move(completion_);
        completion_ = nullptr;
        block();
    }
    if (auto d = delegate()) d->hudWasHidden(self);
}

}  // namespace ui
