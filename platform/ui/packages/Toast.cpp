/*
 * Puts a short text box over a view and takes it off once its time is up. makeToast prolongs a
 * matching toast or builds one, measures its label, places it clear of its neighbours and starts
 * the timer. The host's subviews are the only record of what is up, so toastsOnView scans them
 * afresh. The timer callback decides by expiresAt_, which is why configure must run before
 * removeWhenDue.
 */
#include "platform/ui/packages/Toast.h"

#include <algorithm>
#include <chrono>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UILabel.h"

namespace ui {

void ToastView::initialize() {
    UIView::initialize();
    setUserInteractionEnabled(false);
    setBackgroundColor(UIColor::colorWithWhite(0, 0.8));
    layer()->cornerRadius = 10;
    label_ = UILabel::initWithFrame(CGRectZero);
    label_->setTextColor(UIColor::whiteColor());
    label_->setFont(UIFont::systemFontOfSize(16));
    label_->setNumberOfLines(0);
    label_->setTextAlignment(NSTextAlignmentCenter);
    // makeToast fetches the label as the first subview, so nothing may be added ahead of it.
    addSubview(label_);
}

void ToastView::configure(std::string text, ToastPosition position, double secs) {
    text_ = std::move(text);
    position_ = position;
    expiresAt_ = platform::Clock::current()->now() + platform::seconds(secs);
    label_->setText(text_);
}

void ToastView::extend(double secs) {
    expiresAt_ = platform::Clock::current()->now() + platform::seconds(secs);
}

// A pending timer is not cancelled when the toast is extended; its callback waits again for what
// is left. A 2-second toast extended by 2 at 1.5 s wakes at 2 s, finds 1.5 s left and rearms. The
// weak pointer lets a toast already gone stay gone.
void ToastView::removeWhenDue(double secs) {
    std::weak_ptr<ToastView> weak = selfAs<ToastView>();
    platform::DispatchQueue::main()->after(platform::seconds(secs), [weak] {
        auto t = weak.lock();
        if (!t) return;
        // Shown again meanwhile: it stays until its new expiry.
        if (const double left = t->remainingTime(); left > 0)
            t->removeWhenDue(left);
        else
            t->removeFromSuperview();
    });
}

double ToastView::remainingTime() const {
    const auto left = expiresAt_ - platform::Clock::current()->now();
    return std::max(0.0, std::chrono::duration<double>(left).count());
}

std::vector<std::shared_ptr<ToastView>> toastsOnView(const std::shared_ptr<UIView>& view) {
    std::vector<std::shared_ptr<ToastView>> out;
    if (!view) return out;
    for (const auto& sub : view->subviews())
        if (auto toast = std::dynamic_pointer_cast<ToastView>(sub)) out.push_back(toast);
    return out;
}

std::shared_ptr<ToastView> makeToast(const std::shared_ptr<UIView>& view, const std::string& text, double secs,
                                     ToastPosition position) {
    if (!view || text.empty()) return nullptr;
    // The same text already up at this position is not stacked again: it stays, for the longer
    // of its time left and this one's.
    for (const auto& other : toastsOnView(view))
        if (other->text() == text && other->position() == position) {
            // Only lengthens: a shorter request leaves the expiry alone. The timer already running
            // picks up the new one.
            if (other->remainingTime() < secs) other->extend(secs);
            return other;
        }
    const CGRect b = view->bounds();
    auto toast = makeView<ToastView>(CGRectZero);
    toast->configure(text, position, secs);
    const double maxText = b.size.width * 0.8 - 2 * ToastView::kPadding;
    auto label = std::dynamic_pointer_cast<UILabel>(toast->subviews().front());
    const CGSize textSize = label->sizeThatFits({maxText, b.size.height * 0.8});
    const CGSize size{std::min(textSize.width, maxText) + 2 * ToastView::kPadding,
                      textSize.height + 2 * ToastView::kPadding};
    label->setFrame(CGRectMake(ToastView::kPadding, ToastView::kPadding, size.width - 2 * ToastView::kPadding,
                               textSize.height));

    // Below (or above) the toasts already up at this position.
    double stacked = 0;
    // Summed before the new toast is added, so it does not count itself. At the bottom of a
    // 480-point view, with one 40-point toast up, stacked is 50 and another of 40 lands at 480 -
    // 10 - 40 - 50 = 380.
    for (const auto& other : toastsOnView(view))
        if (other->position() == position) stacked += other->frame().size.height + ToastView::kSpacing;
    double y = 0;
    switch (position) {
        case ToastPosition::Top: y = ToastView::kEdgeInset + stacked; break;
        case ToastPosition::Center: y = (b.size.height - size.height) / 2 + stacked; break;
        case ToastPosition::Bottom: y = b.size.height - ToastView::kEdgeInset - size.height - stacked; break;
    }
    toast->setFrame(CGRectMake((b.size.width - size.width) / 2, y, size.width, size.height));
    view->addSubview(toast);
    toast->removeWhenDue(secs);
    return toast;
}

}  // namespace ui
