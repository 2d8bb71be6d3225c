/*
 * Builds a picture with a badge label over its corner and keeps both in step with stored look
 * values. Creating a view first makes sure that the class-wide defaults are recorded, then
 * initialize builds the sub-views and their constraints once from the fields. After that the look
 * setters store a value and pass it straight to the sub-view concerned, so they need the sub-views
 * to exist. The badge width is the one constraint kept in a field, because a size change has to
 * replace it.
 */
#include "chatkit/messages/VelkImageView.h"

#include <string>

using namespace ui;

namespace {

// True once the defaults are in the shared proxy. The resetter clears it, so the next appearance()
// call records them again.
bool imageViewDefaultsRecorded = false;

std::shared_ptr<NSLayoutConstraint> badgeEq(const std::shared_ptr<UIView>& a, NSLayoutAttribute aa,
                                       const std::shared_ptr<UIView>& b, NSLayoutAttribute ba, double constant = 0) {
    return NSLayoutConstraint::constraintWithItem(a, aa, NSLayoutRelationEqual, b, ba, 1, constant);
}

std::shared_ptr<NSLayoutConstraint> badgeWidth(const std::shared_ptr<UIView>& a, double w) {
    return NSLayoutConstraint::constraintWithItem(a, NSLayoutAttributeWidth, NSLayoutRelationEqual, nullptr,
                                                  NSLayoutAttributeNotAnAttribute, 1, w);
}

}  // namespace

// The static initializer registers the resetter once per process, however often this is called.
// Since the defaults are recorded before the proxy is returned, a value the caller sets on the
// result comes after them and is not overwritten by a later call.
ui::UIAppearance<VelkImageView>& VelkImageView::appearance() {
    static const bool hooked = [] {
        ui::appearance::addResetter([] { imageViewDefaultsRecorded = false; });
        return true;
    }();
    (void)hooked;
    auto& proxy = UIAppearance<VelkImageView>::shared();
    if (!imageViewDefaultsRecorded) {
        imageViewDefaultsRecorded = true;
        proxy.set(&VelkImageView::setBadgeBackgroudColor, UIColor::redColor());
        proxy.set(&VelkImageView::setBadgeTextColor, UIColor::whiteColor());
        proxy.set(&VelkImageView::setBadgeFont, UIFont::boldSystemFontOfSize(10));
        proxy.set(&VelkImageView::setImageCornerRadius, 0.0);
        proxy.set(&VelkImageView::setBadgeSize, 15.0);
    }
    return proxy;
}

std::shared_ptr<VelkImageView> VelkImageView::init() { return initWithFrame(CGRectZero); }

std::shared_ptr<VelkImageView> VelkImageView::initWithFrame(CGRect frame) {
    // Called for its side effect: the defaults must be recorded before the view is made. Without
    // them the size field would start from its initial 0, not 15.
    appearance();
    return makeView<VelkImageView>(frame);
}

void VelkImageView::initialize() {
    UIView::initialize();
    setupSubviews();
}

void VelkImageView::setupSubviews() {
    // A second call would otherwise add another picture and label on top of the first pair.
    if (imageView) return;
    setClipsToBounds(false);
    setBackgroundColor(UIColor::clearColor());
    const auto self = selfAs<UIView>();

    imageView = UIImageView::initWithFrame(CGRectZero);
    imageView->layer()->cornerRadius = imageCornerRadius_;
    imageView->setClipsToBounds(true);
    imageView->setBackgroundColor(UIColor::grayColor());
    addSubview(imageView);

    badgeView = UILabel::initWithFrame(CGRectZero);
    badgeView->setTextAlignment(NSTextAlignmentCenter);
    badgeView->setTextColor(badgeTextColor_);
    badgeView->setBackgroundColor(badgeBackgroudColor_);
    badgeView->setFont(badgeFont_);
    badgeView->setHidden(true);
    badgeView->layer()->cornerRadius = badgeSize_ / 2;
    badgeView->setClipsToBounds(true);
    addSubview(badgeView);

    badgeWidthConstraint = badgeWidth(badgeView, badgeSize_);
    // Both sub-views are added before this, as constraints need their items in one view tree. The
    // picture takes the view's width and a height equal to its own width, so a 40 by 60 view shows
    // a 40 by 40 picture, 10 below the top. With a corner radius of 0 the badge's right edge lies
    // 3 outside the picture; a radius of 20 puts it 17 inside, nearer to the rounded outline.
    addConstraints({badgeEq(imageView, NSLayoutAttributeWidth, self, NSLayoutAttributeWidth),
                    badgeEq(imageView, NSLayoutAttributeHeight, imageView, NSLayoutAttributeWidth),
                    badgeEq(imageView, NSLayoutAttributeCenterX, self, NSLayoutAttributeCenterX),
                    badgeEq(imageView, NSLayoutAttributeCenterY, self, NSLayoutAttributeCenterY),
                    badgeWidthConstraint,
                    badgeEq(badgeView, NSLayoutAttributeHeight, badgeView, NSLayoutAttributeWidth),
                    badgeEq(badgeView, NSLayoutAttributeRight, imageView, NSLayoutAttributeRight, 3 - imageCornerRadius_),
                    badgeEq(badgeView, NSLayoutAttributeTop, imageView, NSLayoutAttributeTop, -3)});
}

void VelkImageView::setImage(std::shared_ptr<UIImage> image) {
    image_ = std::move(image);
    imageView->setImage(image_);
}

// The text is set even when the number hides the label, so the label's content matches badge_ in
// both cases.
void VelkImageView::setBadge(long badge) {
    badge_ = badge;
    badgeView->setHidden(badge <= 0);
    badgeView->setText(badge < 100 ? std::to_string(badge) : "N+");
}

void VelkImageView::setShowBadge(bool show) {
    if (show == showBadge_) return;
    showBadge_ = show;
    badgeView->setHidden(!show);
}

// Only the width is replaced; the height follows through the height-equals-width constraint. The
// corner radius must change along with it to keep the badge round: 15 needs 7.5, 20 needs 10. The
// old constraint is removed first, since two different fixed widths would conflict.
void VelkImageView::setBadgeSize(double size) {
    if (size == badgeSize_) return;
    badgeSize_ = size;
    badgeView->layer()->cornerRadius = size / 2;
    removeConstraint(badgeWidthConstraint);
    badgeWidthConstraint = badgeWidth(badgeView, size);
    addConstraint(badgeWidthConstraint);
}

void VelkImageView::setImageCornerRadius(double radius) {
    if (radius == imageCornerRadius_) return;
    imageCornerRadius_ = radius;
    imageView->layer()->cornerRadius = radius;
}

void VelkImageView::setBadgeFont(UIFont font) {
    badgeFont_ = font;
    badgeView->setFont(font);
}

void VelkImageView::setBadgeTextColor(UIColor color) {
    badgeTextColor_ = color;
    badgeView->setTextColor(color);
}

void VelkImageView::setBadgeBackgroudColor(UIColor color) {
    badgeBackgroudColor_ = color;
    badgeView->setBackgroundColor(color);
}
