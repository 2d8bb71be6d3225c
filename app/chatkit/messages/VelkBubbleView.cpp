/*
 * Builds the inside of a message bubble for text, pictures, locations, voice, video and files.
 * Each setup method creates its views, places them in or over a background image view that is
 * created on demand, and then installs constraints. Constraints that depend on the margin are kept
 * in one shared list, so an update method can swap them while the fixed relations between content
 * views stay. Because there is one such list, a bubble is meant to be set up for one kind of
 * content, and its update method is to be called after the matching setup.
 */
#include "chatkit/messages/VelkBubbleView.h"

using namespace ui;

namespace {

using BubbleConstraint = std::shared_ptr<NSLayoutConstraint>;

// Builds a.aa = b.ba * multiplier + constant. The constant comes before the multiplier, so a pure
// ratio has to pass 0 first.
BubbleConstraint pin(const std::shared_ptr<UIView>& a, NSLayoutAttribute aa, const std::shared_ptr<UIView>& b, NSLayoutAttribute ba,
     double constant = 0, double multiplier = 1) {
    return NSLayoutConstraint::constraintWithItem(a, aa, NSLayoutRelationEqual, b, ba, multiplier, constant);
}

template <class T>
std::shared_ptr<T> clearBubbleView() {
    auto v = makeView<T>(CGRectZero);
    v->setBackgroundColor(UIColor::clearColor());
    // Without this, the zero starting frame would be turned into constraints that conflict with
    // the pins added later.
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    return v;
}

}  // namespace

// Returns a bubble without content. Margin and side are stored before any setup method runs,
// because the constraint builders read them.
std::shared_ptr<VelkBubbleView> VelkBubbleView::initWithMargin(UIEdgeInsets margin, bool isSender) {
    auto bubble = makeView<VelkBubbleView>(CGRectZero);
    bubble->margin_ = margin;
    bubble->isSender_ = isSender;
    return bubble;
}

// Creates the background on first use. The member is assigned and the view added before the
// constraints are made, since the constraint method reads the member and needs both views in one
// hierarchy.
std::shared_ptr<UIImageView> VelkBubbleView::backgroundImageView() {
    if (!backgroundImageView_) {
        backgroundImageView_ = clearBubbleView<UIImageView>();
        addSubview(backgroundImageView_);
        _setupBackgroundImageViewConstraints();
    }
    return backgroundImageView_;
}

void VelkBubbleView::_setupBackgroundImageViewConstraints() {
    const auto self = selfAs<UIView>();
    const auto& bg = backgroundImageView_;
    addConstraints({pin(bg, NSLayoutAttributeTop, self, NSLayoutAttributeTop),
                    pin(bg, NSLayoutAttributeBottom, self, NSLayoutAttributeBottom),
                    pin(bg, NSLayoutAttributeLeft, self, NSLayoutAttributeLeft),
                    pin(bg, NSLayoutAttributeRight, self, NSLayoutAttributeRight),
                    pin(bg, NSLayoutAttributeCenterY, self, NSLayoutAttributeCenterY)});
}

// Pins the four sides of `item` inside the background, so the item's size plus the margins
// determines the bubble's size. Bottom and right are negated to point inwards: a right margin of
// 15 puts the item's right edge 15 left of the background's. It reads the member directly, so
// backgroundImageView() must have been called before.
VelkBubbleView::Constraints VelkBubbleView::insetAllSides(const std::shared_ptr<UIView>& item) const {
    const auto& bg = backgroundImageView_;
    return {pin(item, NSLayoutAttributeTop, bg, NSLayoutAttributeTop, margin_.top),
            pin(item, NSLayoutAttributeBottom, bg, NSLayoutAttributeBottom, -margin_.bottom),
            pin(item, NSLayoutAttributeLeft, bg, NSLayoutAttributeLeft, margin_.left),
            pin(item, NSLayoutAttributeRight, bg, NSLayoutAttributeRight, -margin_.right)};
}

// Overwrites the stored list without removing the old constraints from the view; updateMargin does
// that first. The list is added from the member because `made` has been moved from.
void VelkBubbleView::installMarginConstraints(Constraints made) {
    marginConstraints_ = std::move(made);
    addConstraints(marginConstraints_);
}

// Swaps the margin constraints for a new set. An equal margin returns early and keeps the current
// ones. The new margin is stored before `build` runs, because the builders read margin_, and the
// old set is removed first so that two different insets never compete. `build` must belong to the
// content that was set up, as it pins those views.
void VelkBubbleView::updateMargin(UIEdgeInsets margin, void (VelkBubbleView::*build)()) {
    if (margin == margin_) return;
    margin_ = margin;
    removeConstraints(marginConstraints_);
    marginConstraints_.clear();
    (this->*build)();
}

// ---- text ----

void VelkBubbleView::setupTextBubbleView() {
    textLabel = clearBubbleView<UILabel>();
    // Zero means no line limit, so long text wraps and makes the bubble taller.
    textLabel->setNumberOfLines(0);
    backgroundImageView()->addSubview(textLabel);
    _setupTextBubbleConstraints();
}
void VelkBubbleView::_setupTextBubbleConstraints() { _setupTextBubbleMarginConstraints(); }
void VelkBubbleView::_setupTextBubbleMarginConstraints() { installMarginConstraints(insetAllSides(textLabel)); }
void VelkBubbleView::updateTextMargin(UIEdgeInsets margin) {
    updateMargin(margin, &VelkBubbleView::_setupTextBubbleMarginConstraints);
}

// ---- image and animated picture ----

void VelkBubbleView::setupImageBubbleView() {
    imageView = clearBubbleView<UIImageView>();
    backgroundImageView()->addSubview(imageView);
    _setupImageBubbleConstraints();
}
// The picture is added to the bubble itself because the background is hidden, and a hidden view
// hides its subviews too. The background is still needed: the call that hides it also creates it,
// and the margin constraints that follow are pinned to it, as hidden views keep taking part in
// layout.
void VelkBubbleView::setupGifBubbleView() {
    imageView = clearBubbleView<UIImageView>();
    addSubview(imageView);
    backgroundImageView()->setHidden(true);
    _setupImageBubbleConstraints();
    // Limits the whole bubble, margins included: with 10 left and 15 right the picture gets at
    // most 75. It is not in the margin list, so it survives updateGifMargin.
    addConstraint(NSLayoutConstraint::constraintWithItem(selfAs<UIView>(), NSLayoutAttributeWidth,
                                                         NSLayoutRelationLessThanOrEqual, nullptr,
                                                         NSLayoutAttributeNotAnAttribute, 1, 100));
}
void VelkBubbleView::_setupImageBubbleConstraints() { _setupImageBubbleMarginConstraints(); }
void VelkBubbleView::_setupImageBubbleMarginConstraints() { installMarginConstraints(insetAllSides(imageView)); }
void VelkBubbleView::updateImageMargin(UIEdgeInsets margin) {
    updateMargin(margin, &VelkBubbleView::_setupImageBubbleMarginConstraints);
}
// Animated pictures use the same imageView member as still ones, so the image builder serves both.
void VelkBubbleView::updateGifMargin(UIEdgeInsets margin) {
    updateMargin(margin, &VelkBubbleView::_setupImageBubbleMarginConstraints);
}

// ---- location ----

void VelkBubbleView::setupLocationBubbleView() {
    locationImageView = clearBubbleView<UIImageView>();
    locationImageView->setClipsToBounds(true);
    backgroundImageView()->addSubview(locationImageView);
    locationLabel = clearBubbleView<UILabel>();
    locationLabel->setNumberOfLines(2);
    // Replaces the clear background from clearBubbleView with a dark grey at 80 percent opacity,
    // which keeps the text readable over the picture.
    locationLabel->setBackgroundColor(UIColor::colorWithWhite(0.3, 0.8));
    locationImageView->addSubview(locationLabel);
    _setupLocationBubbleConstraints();
}
// The label is tied to the picture and not to the margins, so these constraints are added once and
// follow when the margin set is rebuilt. The label covers the bottom 30 percent: a picture 100
// high gets a label 30 high.
void VelkBubbleView::_setupLocationBubbleConstraints() {
    _setupLocationBubbleMarginConstraints();
    const auto& map = locationImageView;
    const auto& label = locationLabel;
    addConstraints({pin(label, NSLayoutAttributeBottom, map, NSLayoutAttributeBottom),
                    pin(label, NSLayoutAttributeLeft, map, NSLayoutAttributeLeft),
                    pin(label, NSLayoutAttributeRight, map, NSLayoutAttributeRight),
                    pin(label, NSLayoutAttributeHeight, map, NSLayoutAttributeHeight, 0, 0.3)});
}
void VelkBubbleView::_setupLocationBubbleMarginConstraints() {
    installMarginConstraints(insetAllSides(locationImageView));
}
void VelkBubbleView::updateLocationMargin(UIEdgeInsets margin) {
    updateMargin(margin, &VelkBubbleView::_setupLocationBubbleMarginConstraints);
}

// ---- voice ----

void VelkBubbleView::setupVoiceBubbleView() {
    voiceImageView = clearBubbleView<UIImageView>();
    // One full run through the animation frames takes a second.
    voiceImageView->setAnimationDuration(1);
    backgroundImageView()->addSubview(voiceImageView);
    voiceDurationLabel = clearBubbleView<UILabel>();
    backgroundImageView()->addSubview(voiceDurationLabel);
    // Made without clearBubbleView because it needs a solid colour, so the autoresizing
    // translation has to be switched off by hand here.
    isReadView = makeView<UIView>(CGRectZero);
    isReadView->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Half of the 10 x 10 size that the constraints give the dot, which makes it a circle.
    isReadView->layer()->cornerRadius = 5;
    isReadView->setClipsToBounds(true);
    isReadView->setBackgroundColor(UIColor::redColor());
    backgroundImageView()->addSubview(isReadView);
    // Own messages show no dot, and the sender branch of the constraints leaves it out as well.
    if (isSender_) isReadView->setHidden(true);
    _setupVoiceBubbleConstraints();
}
void VelkBubbleView::_setupVoiceBubbleConstraints() { _setupVoiceBubbleMarginConstraints(); }
// Icon and label both fill the height between the margins, and their order depends on the side.
// The bubble's width becomes left margin + label + 10 + icon + right margin, so a longer duration
// text widens it.
void VelkBubbleView::_setupVoiceBubbleMarginConstraints() {
    const auto& bg = backgroundImageView_;
    const auto& icon = voiceImageView;
    const auto& label = voiceDurationLabel;
    Constraints made{pin(icon, NSLayoutAttributeTop, bg, NSLayoutAttributeTop, margin_.top),
                     pin(icon, NSLayoutAttributeBottom, bg, NSLayoutAttributeBottom, -margin_.bottom),
                     pin(label, NSLayoutAttributeTop, bg, NSLayoutAttributeTop, margin_.top),
                     pin(label, NSLayoutAttributeBottom, bg, NSLayoutAttributeBottom, -margin_.bottom)};
    if (isSender_) {
        made.push_back(pin(icon, NSLayoutAttributeRight, bg, NSLayoutAttributeRight, -margin_.right));
        made.push_back(pin(label, NSLayoutAttributeRight, icon, NSLayoutAttributeLeft, -10));
        made.push_back(pin(label, NSLayoutAttributeLeft, bg, NSLayoutAttributeLeft, margin_.left));
    } else {
        made.push_back(pin(icon, NSLayoutAttributeLeft, bg, NSLayoutAttributeLeft, margin_.left));
        made.push_back(pin(label, NSLayoutAttributeLeft, icon, NSLayoutAttributeRight, 10));
        made.push_back(pin(label, NSLayoutAttributeRight, bg, NSLayoutAttributeRight, -margin_.right));
        // The dot runs from 5 inside to 5 outside the right edge and from the top to 10 below it,
        // so it straddles the corner. These pins do not use the margin, but they are in the same
        // list and are rebuilt unchanged with it.
        made.push_back(pin(isReadView, NSLayoutAttributeLeft, bg, NSLayoutAttributeRight, -5));
        made.push_back(pin(isReadView, NSLayoutAttributeRight, bg, NSLayoutAttributeRight, 5));
        made.push_back(pin(isReadView, NSLayoutAttributeTop, bg, NSLayoutAttributeTop));
        made.push_back(pin(isReadView, NSLayoutAttributeBottom, bg, NSLayoutAttributeTop, 10));
    }
    installMarginConstraints(std::move(made));
}
void VelkBubbleView::updateVoiceMargin(UIEdgeInsets margin) {
    updateMargin(margin, &VelkBubbleView::_setupVoiceBubbleMarginConstraints);
}

// ---- video ----

void VelkBubbleView::setupVideoBubbleView() {
    videoImageView = clearBubbleView<UIImageView>();
    backgroundImageView()->addSubview(videoImageView);
    videoTagView = clearBubbleView<UIImageView>();
    videoImageView->addSubview(videoTagView);
    _setupVideoBubbleConstraints();
}
// The tag is centred on the video picture at half its width and kept square: a picture 120 wide
// gets a 60 x 60 tag. A new margin needs no change here, since the tag follows the picture.
void VelkBubbleView::_setupVideoBubbleConstraints() {
    _setupVideoBubbleMarginConstraints();
    const auto& video = videoImageView;
    const auto& tag = videoTagView;
    addConstraints({pin(tag, NSLayoutAttributeCenterX, video, NSLayoutAttributeCenterX),
                    pin(tag, NSLayoutAttributeCenterY, video, NSLayoutAttributeCenterY),
                    pin(tag, NSLayoutAttributeWidth, video, NSLayoutAttributeWidth, 0, 0.5),
                    pin(tag, NSLayoutAttributeHeight, tag, NSLayoutAttributeWidth)});
}
void VelkBubbleView::_setupVideoBubbleMarginConstraints() { installMarginConstraints(insetAllSides(videoImageView)); }
void VelkBubbleView::updateVideoMargin(UIEdgeInsets margin) {
    updateMargin(margin, &VelkBubbleView::_setupVideoBubbleMarginConstraints);
}

// ---- file ----

void VelkBubbleView::setupFileBubbleView() {
    fileIconView = clearBubbleView<UIImageView>();
    // The icon's frame is forced square, so aspect fit keeps an image of another shape from being
    // stretched.
    fileIconView->setContentMode(UIViewContentModeScaleAspectFit);
    backgroundImageView()->addSubview(fileIconView);
    fileNameLabel = clearBubbleView<UILabel>();
    backgroundImageView()->addSubview(fileNameLabel);
    fileSizeLabel = clearBubbleView<UILabel>();
    backgroundImageView()->addSubview(fileSizeLabel);
    _setupFileBubbleConstraints();
}
// Adds the relations that do not depend on the margin. The size label takes its left and right
// edges from the name label and starts where the name ends, so moving the name moves both.
void VelkBubbleView::_setupFileBubbleConstraints() {
    _setupFileBubbleMarginConstraints();
    const auto& icon = fileIconView;
    const auto& name = fileNameLabel;
    const auto& size = fileSizeLabel;
    // A square icon as tall as the margins leave it.
    addConstraints({pin(icon, NSLayoutAttributeWidth, icon, NSLayoutAttributeHeight),
                    pin(name, NSLayoutAttributeLeft, icon, NSLayoutAttributeRight, 10),
                    pin(size, NSLayoutAttributeLeft, name, NSLayoutAttributeLeft),
                    pin(size, NSLayoutAttributeRight, name, NSLayoutAttributeRight),
                    pin(size, NSLayoutAttributeTop, name, NSLayoutAttributeBottom)});
}
// The icon touches the top, bottom and left margins; in a bubble 60 high with margins of 10 it is
// 40 high, and the square constraint makes it 40 wide. The name is held at the top and the size at
// the bottom, so the two labels share the height between the margins. The size label needs no side
// pins here because it follows the name.
void VelkBubbleView::_setupFileBubbleMarginConstraints() {
    const auto& bg = backgroundImageView_;
    installMarginConstraints({pin(fileIconView, NSLayoutAttributeTop, bg, NSLayoutAttributeTop, margin_.top),
                              pin(fileIconView, NSLayoutAttributeBottom, bg, NSLayoutAttributeBottom, -margin_.bottom),
                              pin(fileIconView, NSLayoutAttributeLeft, bg, NSLayoutAttributeLeft, margin_.left),
                              pin(fileNameLabel, NSLayoutAttributeTop, bg, NSLayoutAttributeTop, margin_.top),
                              pin(fileNameLabel, NSLayoutAttributeRight, bg, NSLayoutAttributeRight, -margin_.right),
                              pin(fileSizeLabel, NSLayoutAttributeBottom, bg, NSLayoutAttributeBottom, -margin_.bottom)});
}
void VelkBubbleView::updateFileMargin(UIEdgeInsets margin) {
    updateMargin(margin, &VelkBubbleView::_setupFileBubbleMarginConstraints);
}
