/*
 * Turns touch events into a live recording overlay. Touch-down starts a repeating timer, each tick
 * maps the device manager's meter reading to one of the frame images, and either touch-up stops
 * the timer. Dragging changes only the hint, so the picture keeps moving while the finger is
 * outside. The class-wide defaults sit in one shared object and are copied by initialize, which
 * must run first because it also creates the picture and label the touch methods use.
 */
#include "chatkit/input/VelkRecordView.h"
#include "chatkit/util/Localized.h"

#include <cmath>
#include <cstdio>

#include "chatkit/device/KQCDDeviceManager.h"
#include "platform/foundation/Bundle.h"

using namespace ui;

namespace {

struct Defaults {
    std::vector<std::string> images;
    std::optional<std::string> upCancel, loosenCancel;
    Defaults() {
        for (int i = 1; i <= 20; ++i) {
            char name[64];
            // The number is padded to three digits, so i = 7 gives a name ending in 007 and the
            // list runs from 001 to 020.
            std::snprintf(name, sizeof name, "VelkUIResource.bundle/VoiceSearchFeedback%03d", i);
            images.emplace_back(name);
        }
    }
};

Defaults& defaults() {
    // Built on first use, so a setter called before any overlay exists still finds the standard
    // images in place.
    static Defaults d;
    return d;
}

using velkchat::localized;

}  // namespace

void VelkRecordView::setDefaultVoiceMessageAnimationImages(std::vector<std::string> names) {
    defaults().images = std::move(names);
}
void VelkRecordView::setDefaultUpCancelText(std::string text) { defaults().upCancel = std::move(text); }
void VelkRecordView::setDefaultLoosenCancelText(std::string text) { defaults().loosenCancel = std::move(text); }

std::shared_ptr<VelkRecordView> VelkRecordView::initWithFrame(CGRect frame) { return makeView<VelkRecordView>(frame); }

VelkRecordView::~VelkRecordView() { stopTimer(); }

void VelkRecordView::initialize() {
    UIView::initialize();
    setAccessibilityIdentifier("recordView");
    images_ = defaults().images;
    // A default set to an empty string still counts as set; the localized text is used only when
    // no default was given.
    upCancelText_ = defaults().upCancel.value_or(localized("message.toolBar.record.upCancel"));
    loosenCancelText_ = defaults().loosenCancel.value_or(localized("message.toolBar.record.loosenCancel"));
    const double w = bounds().size.width, h = bounds().size.height;

    auto background = UIView::initWithFrame(bounds());
    background->setBackgroundColor(UIColor::grayColor());
    background->layer()->cornerRadius = 5;
    background->layer()->masksToBounds = true;
    background->setAlpha(0.6);
    addSubview(background);

    levelView_ = UIImageView::initWithFrame(CGRectMake(10, 0, w - 20, h - 30));
    levelView_->setContentMode(UIViewContentModeScaleAspectFit);
    levelView_->setImage(UIImage::imageNamed("VelkUIResource.bundle/VoiceSearchFeedback001"));
    addSubview(levelView_);

    hintLabel_ = UILabel::initWithFrame(CGRectMake(5, h - 30, w - 10, 25));
    hintLabel_->setTextAlignment(NSTextAlignmentCenter);
    hintLabel_->setBackgroundColor(UIColor::clearColor());
    hintLabel_->setFont(UIFont::systemFontOfSize(13));
    hintLabel_->setTextColor(UIColor::whiteColor());
    hintLabel_->layer()->cornerRadius = 5;
    hintLabel_->layer()->masksToBounds = true;
    hintLabel_->setText(localized("message.toolBar.record.upCancel"));
    addSubview(hintLabel_);
}

void VelkRecordView::setUpCancelText(std::string text) {
    upCancelText_ = std::move(text);
    hintLabel_->setText(upCancelText_);
}

void VelkRecordView::stopTimer() {
    if (!timer_) return;
    timer_->cancel();
    timer_.reset();
}

void VelkRecordView::recordButtonTouchDown() {
    hintLabel_->setText(upCancelText_);
    hintLabel_->setBackgroundColor(UIColor::clearColor());
    // A second touch-down without a touch-up between them replaces the running timer instead of
    // adding another.
    stopTimer();
    timer_ = platform::DispatchTimer::create(nullptr);
    // The view owns the timer and the timer owns its handler. A strong capture would close that
    // ring, and the destructor that stops the timer would never run.
    std::weak_ptr<VelkRecordView> weak = selfAs<VelkRecordView>();
    timer_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->setVoiceImage();
    });
    timer_->setTimer(platform::seconds(kLevelInterval), platform::seconds(kLevelInterval));
    timer_->resume();
}

void VelkRecordView::recordButtonTouchUpInside() { stopTimer(); }
void VelkRecordView::recordButtonTouchUpOutside() { stopTimer(); }

void VelkRecordView::recordButtonDragInside() {
    hintLabel_->setText(upCancelText_);
    hintLabel_->setBackgroundColor(UIColor::clearColor());
}

void VelkRecordView::recordButtonDragOutside() {
    hintLabel_->setText(loosenCancelText_);
    hintLabel_->setBackgroundColor(UIColor::redColor());
}

void VelkRecordView::setVoiceImage() {
    // With no frames the current picture stays, and the size() - 1 below cannot wrap around.
    if (images_.empty()) return;
    const double meter = KQCDDeviceManager::sharedInstance()->kqPeekRecorderVoiceMeter();
    const double n = double(images_.size());
    // The level is 0...1; anything else (NaN, beyond full scale) stays within the frames.
    const double scaled = std::isfinite(meter) ? std::trunc(meter * n) : 0;
    // Both ends are clamped before the conversion, since a double outside the range of size_t has
    // no defined result. With 20 frames, 0.52 scales to 10.4 and picks index 10, while 1.0 scales
    // to 20 and picks index 19.
    const std::size_t index = scaled <= 0 ? 0 : scaled >= n ? images_.size() - 1 : std::size_t(scaled);
    levelView_->setImage(UIImage::imageNamed(images_[index]));
}
