/*
 * Builds an alert card, shows it in its own window and reports the tapped button. initWithTitle()
 * lays out everything up front through build(), since the card's height follows from the measured
 * message; showLXAlertView() then creates the window and starts the entry animation. A tap goes
 * through btnClick() to the caller's block and then normally to dismissAlertView(), which hands
 * key status to another window.
 */
#include "base/LXAlertView.h"

#include <algorithm>

#include "platform/ui/UIApplication.h"
#include "platform/ui/UIScreen.h"
#include "base/UIImage+Colorful.h"
#include "base/UILabel+LXAdd.h"

using namespace ui;

std::shared_ptr<LXAlertView> LXAlertView::initWithTitle(std::optional<std::string> title, const std::string& message,
                                                        std::optional<std::string> cancelBtnTitle,
                                                        std::optional<std::string> otherBtnTitle,
                                                        ClickBlock clickIndexBlock) {
    auto alert = makeView<LXAlertView>(UIScreen::mainScreen()->bounds());
    alert->build(title, message, cancelBtnTitle, otherBtnTitle);
    alert->clickBlock = std::move(clickIndexBlock);
    return alert;
}

std::shared_ptr<UIButton> LXAlertView::makeButton(const std::string& title, const UIColor& background) {
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setTitle(title, UIControlStateNormal);
    button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::systemFontOfSize(15));
    button->layer()->cornerRadius = 3;
    button->setClipsToBounds(true);
    button->setBackgroundImage(imageWithColor(background), UIControlStateNormal);
    // Both buttons share this action and are told apart by the tag build() gives them.
    button->addTarget(selfAs<LXAlertView>(), &LXAlertView::btnClick, UIControlEventTouchUpInside);
    return button;
}

void LXAlertView::build(const std::optional<std::string>& title, const std::string& message,
                        const std::optional<std::string>& cancelTitle, const std::optional<std::string>& otherTitle) {
    setBackgroundColor(UIColor::colorWithWhite(0.3, 0.7));

    alertView = makeView<UIView>(CGRectZero);
    alertView->setBackgroundColor(UIColor::whiteColor());
    alertView->layer()->cornerRadius = 6;
    alertView->setClipsToBounds(true);
    alertView->setUserInteractionEnabled(true);

    // Without a title titleLab stays null, which the layout below uses to move the message up.
    if (title) {
        titleLab = UILabel::initWithFrame(CGRectMake(0, 10, kCardWidth, 20));
        titleLab->setText(*title);
        titleLab->setTextAlignment(NSTextAlignmentCenter);
        titleLab->setTextColor(UIColor::blackColor());
        titleLab->setFont(UIFont::boldSystemFontOfSize(17));
    }

    messageLab = UILabel::initWithFrame(CGRectZero);
    messageLab->setBackgroundColor(UIColor::whiteColor());
    messageLab->setText(message);
    messageLab->setTextColor(UIColor::lightGrayColor());
    messageLab->setFont(UIFont::systemFontOfSize(14));
    messageLab->setNumberOfLines(0);
    messageLab->setTextAlignment(NSTextAlignmentCenter);
    messageLab->setLineBreakMode(NSLineBreakByTruncatingTail);
    setCharacterSpace(*messageLab, 2);
    setLineSpace(*messageLab, 3);
    // The label itself is measured, so its text, font and spacing have to be set before this.
    const double measured = getLableRectWithMaxWidth(*messageLab, kMessageWidth).height;
    const double messageHeight = std::clamp(measured, kMinMessageHeight, kMaxMessageHeight);
    // With a title the message starts at 10 + 20 + 10 = 40, without one at 10.
    const double messageY = titleLab ? CGRectGetMaxY(titleLab->frame()) + 10 : 10;
    messageLab->setFrame(CGRectMake(25, messageY, kMessageWidth, messageHeight));

    // The 90 points added leave room for title and buttons. A 60-point message gives a card of
    // 150: the titled message ends at 100, and the buttons run from 110 to 140.
    alertView->setFrame(CGRectMake(0, 0, kCardWidth, messageHeight + 20 + 30 + 40));
    // center() is in the superview's coordinates; it fits here because the alert's frame is the
    // screen's bounds.
    alertView->setCenter(center());
    addSubview(alertView);
    if (titleLab) alertView->addSubview(titleLab);
    alertView->addSubview(messageLab);

    const double grey = 200 / 255.0;
    if (cancelTitle) cancelBtn = makeButton(*cancelTitle, UIColor::colorWithRed(grey, grey, grey, 1));
    if (otherTitle) otherBtn = makeButton(*otherTitle, UIColor::colorWithRed(1.0, 92 / 255.0, 79 / 255.0, 1));

    const CGRect card = alertView->frame();
    const double y = card.size.height - 40;
    // On the 270-point card the pair takes 40 to 125 and 145 to 230, leaving equal margins of 40.
    if (cancelBtn && otherBtn) {
        cancelBtn->setTag(0);
        cancelBtn->setFrame(CGRectMake(40, y, 85, 30));
        otherBtn->setTag(1);
        otherBtn->setFrame(CGRectMake(card.size.width - 85 - 40, y, 85, 30));
    } else if (auto lone = cancelBtn ? cancelBtn : otherBtn) {
        // A lone button fills the width of both places, 40 to 230.
        lone->setTag(0);
        lone->setFrame(CGRectMake(40, y, 190, 30));
    }
    if (cancelBtn) alertView->addSubview(cancelBtn);
    if (otherBtn) alertView->addSubview(otherBtn);
}

void LXAlertView::showLXAlertView() {
    alertWindow = UIWindow::initWithFrame(UIScreen::mainScreen()->bounds());
    alertWindow->setWindowLevel(UIWindowLevelAlert);
    alertWindow->makeKeyAndVisible();
    alertWindow->addSubview(selfAs<LXAlertView>());
    setShowAnimation();
}

void LXAlertView::btnClick(const std::shared_ptr<UIButton>& sender) {
    auto keep = selfAs<LXAlertView>();  // the window may hold the last reference
    // Runs before dontDissmiss is read, so the block can still set it to keep the alert up. A null
    // sender reports 0.
    if (clickBlock) clickBlock(sender ? sender->tag() : 0);
    if (!dontDissmiss) dismissAlertView();
}

void LXAlertView::dismissAlertView() {
    removeFromSuperview();
    // An alert that was never shown has no window and no key status to pass on.
    if (!alertWindow) return;
    alertWindow->resignKeyWindow();
    // As the system does when a key window resigns: the top visible window under it takes over.
    auto app = UIApplication::sharedApplication();
    // When another window is already key, it is left so.
    if (app->keyWindow() != alertWindow) return;
    const auto windows = app->windows();
    // The list runs from back to front, so the reverse walk meets the topmost visible window
    // first.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (*it != alertWindow && !(*it)->isHidden()) {
            (*it)->makeKeyWindow();
            break;
        }
}

void LXAlertView::setShowAnimation() {
    // The animation blocks hold the card through this copy and do not need the alert itself.
    const auto card = alertView;
    switch (animationStyle) {
    case 0: {
        auto scale = [card](double k) { return [card, k] { card->setTransform(CGAffineTransformMakeScale(k, k)); }; };
        // Set outside an animation, so the pop starts from nothing.
        scale(0)();
        // Each stage starts in the completion of the one before; with the two delays the pop takes
        // 0.23 + 0.11 + 0.07 = 0.41 s.
        UIView::animateWithDuration(0.23, scale(1.2), [scale](bool) {
            UIView::animateWithDuration(0.09, 0.02, UIViewAnimationOptionCurveEaseInOut, scale(0.9), [scale](bool) {
                UIView::animateWithDuration(0.05, 0.02, UIViewAnimationOptionCurveEaseInOut, scale(1.0), nullptr);
            });
        });
        break;
    }
    case 1:
    case 2: {
        const CGPoint centre = center();
        // Both starts are off screen: a centre at x = -270 puts the right edge at -135, and a
        // 150-point card centred at y = -150 ends at -75.
        card->setCenter(animationStyle == 1 ? CGPointMake(-kCardWidth, centre.y)
                                            : CGPointMake(centre.x, -card->frame().size.height));
        // Damping of 0.5 lets the card overshoot the centre before it settles.
        UIView::animateWithDuration(0.8, 0, 0.5, 1.0, UIViewAnimationOptionCurveLinear,
                                    [card, centre] { card->setCenter(centre); }, nullptr);
        break;
    }
    default:
        break;
    }
}
