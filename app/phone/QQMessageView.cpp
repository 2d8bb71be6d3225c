/*
 * The pop-up lays out a card for a title and a text, shows it over a dimming layer and takes both
 * down again. Control runs from showMessageWithTitle to showMe, whose fade-in completion puts the
 * card on the window. A touch on the layer leads to hideMe, which undoes this in reverse order.
 * The two sides share hiding_, which lets a late fade-in completion see that the pop-up was
 * dismissed meanwhile. Delayed blocks hold the view weakly, so they do nothing once it is gone.
 */
#include "phone/QQMessageView.h"

#include <limits>

#include "base/NSString+Size.h"
#include "phone/QQPhoneCells.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/CAAnimation.h"
#include "platform/ui/CALayer.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"

using namespace ui;

namespace {

// No key times are given, so the values are spread evenly over the duration: 18 values make 17
// intervals of about 0.03 s.
std::shared_ptr<CAKeyframeAnimation> scaleAnimation(const std::vector<double>& steps) {
    auto a = CAKeyframeAnimation::animationWithKeyPath("transform.scale");
    a->duration = QQMessageView::kScaleSeconds;
    for (const double s : steps) a->values.push_back(s);
    return a;
}

std::shared_ptr<UIWindow> keyWindow() {
    auto app = UIApplication::sharedApplication();
    return app ? app->keyWindow() : nullptr;
}

}  // namespace

std::vector<double> QQMessageView::showScales() {
    // The repeated 1.3 holds the overshoot for one interval before the card settles. The last
    // value has to be 1.0, the layer's own scale, or the card would jump when the animation ends.
    return {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.3, 1.2, 1.1, 1.0};
}

std::vector<double> QQMessageView::hideScales() {
    // The steps of showScales in reverse, starting at the card's resting scale so that the
    // shrinking begins without a jump.
    return {1.0, 1.1, 1.2, 1.3, 1.3, 1.2, 1.1, 1.0, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1, 0};
}

std::shared_ptr<QQMessageView> QQMessageView::messageView() {
    auto view = makeView<QQMessageView>(UIScreen::mainScreen()->bounds());
    view->setBackgroundColor(UIColor::blackColor());
    view->setAlpha(0);
    return view;
}

void QQMessageView::initialize() {
    setAccessibilityIdentifier("messageDimming");
    backgroundView = UIImageView::initWithFrame(CGRectZero);
    backgroundView->setAccessibilityIdentifier("messageCard");
    backgroundView->setImage(UIImage::imageNamedIfPresent("bg_sendtextmessages"));
    backgroundView->setBackgroundColor(UIColor::whiteColor());
    backgroundView->setContentMode(UIViewContentModeScaleToFill);
    // Image views ignore touches by default. Without this the send button would get none, and a
    // touch on the card would fall through to the dimming layer and hide the pop-up.
    backgroundView->setUserInteractionEnabled(true);

    titleLabel = UILabel::initWithFrame(CGRectZero);
    titleLabel->setAccessibilityIdentifier("messageTitle");
    titleLabel->setTextColor(QQPhoneAccentColor());
    titleLabel->setFont(UIFont::systemFontOfSize(18));
    titleLabel->setTextAlignment(NSTextAlignmentLeft);
    backgroundView->addSubview(titleLabel);

    contentLabel = UILabel::initWithFrame(CGRectZero);
    contentLabel->setAccessibilityIdentifier("messageContent");
    contentLabel->setFont(UIFont::systemFontOfSize(15));
    contentLabel->setTextColor(UIColor::blackColor());
    // Zero lifts the line limit, so a long text wraps instead of being cut to one line.
    contentLabel->setNumberOfLines(0);
    backgroundView->addSubview(contentLabel);

    sendBtn = UIButton::buttonWithType(UIButtonTypeCustom);
    sendBtn->setAccessibilityIdentifier("sendBtn");
    sendBtn->titleLabel()->setFont(UIFont::systemFontOfSize(15));
    sendBtn->setTitle("发送短信邀请", UIControlStateNormal);
    sendBtn->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    if (auto picture = UIImage::imageNamedIfPresent("bg_shortmessagesinvite"))
        sendBtn->setBackgroundImage(picture, UIControlStateNormal);
    else
        sendBtn->setBackgroundColor(QQPhoneAccentColor());
    sendBtn->addTarget(selfAs<QQMessageView>(), &QQMessageView::sendBtnClick, UIControlEventTouchUpInside);
    backgroundView->addSubview(sendBtn);
}

// The layout runs from top to bottom, each part placed from the one above. On a screen 320 wide
// the card is 300 and the text at most 284. The text starts at 30 + 0.7 + 5 = 35.7; if it is 40
// high, the button sits at 80.7 and the card is 107.7 high.
void QQMessageView::showMessageWithTitle(const std::string& title, const std::string& content) {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    const double w = screen.size.width - 20;
    titleLabel->setFrame(CGRectMake(8, 0, w - 16, kTitleHeight));
    titleLabel->setText(title);

    auto separator = UIView::initWithFrame(CGRectMake(0, kTitleHeight, w, kSeparatorHeight));
    separator->setBackgroundColor(UIColor::lightGrayColor());
    backgroundView->addSubview(separator);

    const double top = kTitleHeight + kSeparatorHeight + kGap;
    // This measurement knows the font but not the line spacing set below, so it gives only a
    // starting frame. sizeToFit then corrects the height for the attributed text.
    const CGSize measured = sizeWithFontMaxSize(content, contentLabel->font(),
                                                CGSizeMake(w - 16, std::numeric_limits<float>::max()));
    contentLabel->setFrame(CGRectMake(8, top, measured.width, measured.height));
    TextAttributes attributes;
    attributes.font = contentLabel->font();
    NSParagraphStyle paragraph;
    paragraph.lineSpacing = 5;
    attributes.paragraphStyle = paragraph;
    contentLabel->setAttributedText(NSAttributedString(content, attributes));
    contentLabel->sizeToFit();

    // Read after sizeToFit: the earlier frame could be too short for several lines, and the button
    // would cover the text.
    const CGRect text = contentLabel->frame();
    sendBtn->setFrame(CGRectMake(0, text.origin.y + text.size.height + kGap, w, kSendHeight));
    const CGRect send = sendBtn->frame();
    backgroundView->setFrame(CGRectMake(10, screen.size.height / 3, w, send.origin.y + send.size.height));
    showMe();
}

void QQMessageView::showMe() {
    auto window = keyWindow();
    if (!window) return;
    // The layer goes on the window first and the card later, so the card lies above it. As a
    // subview of the layer the card would take on its 0.4 alpha and look faded.
    window->addSubview(selfAs<QQMessageView>());
    hiding_ = false;
    setAlpha(0);
    std::weak_ptr<QQMessageView> weak = selfAs<QQMessageView>();
    UIView::animateWithDuration(
        kFadeSeconds,
        [weak] {
            if (auto self = weak.lock()) self->setAlpha(kDimmedAlpha);
        },
        [weak, window](bool) {
            auto self = weak.lock();
            // Hidden before the fade ended: the card stays down.
            if (!self || self->hiding_) return;
            window->addSubview(self->backgroundView);
            self->backgroundView->layer()->addAnimation(scaleAnimation(showScales()), "show");
        });
}

void QQMessageView::hideMe() {
    hiding_ = true;
    backgroundView->layer()->addAnimation(scaleAnimation(hideScales()), "hide");
    std::weak_ptr<QQMessageView> weak = selfAs<QQMessageView>();
    // The card goes at 0.4 s, before the 0.5 s shrink ends, at a scale of about 0.34. Once the
    // animation ended, the card would show at its own scale of 1 again.
    platform::DispatchQueue::main()->after(platform::seconds(kRemoveAfterSeconds), [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->backgroundView->removeFromSuperview();
        UIView::animateWithDuration(
            kFadeSeconds,
            [weak] {
                if (auto s = weak.lock()) s->setAlpha(0);
            },
            [weak](bool) {
                if (auto s = weak.lock()) s->removeFromSuperview();
            });
    });
}

void QQMessageView::sendBtnClick() {
    // Calling an empty std::function throws, hence the test. The pop-up stays up unless the
    // callback hides it.
    if (callBack) callBack();
}

// The card is a sibling on the window, not a subview, so touches on it do not travel up to this
// handler.
void QQMessageView::touchesBegan(const UITouchSet&, const std::shared_ptr<UIEvent>&) { hideMe(); }
