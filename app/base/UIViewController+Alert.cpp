/*
 * Puts a short waiting text on the key window and takes it away again. No pointer to the label is
 * kept: the tag is the only link between showing and hiding, so hiding works from any controller,
 * and without a key window both do nothing.
 */
#include "base/UIViewController+Alert.h"

#include "platform/ui/UIApplication.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIWindow.h"

using namespace ui;

void showMessageWithText(UIViewController& controller, const std::string& text) {
    auto window = UIApplication::sharedApplication()->keyWindow();
    if (!window) return;
    auto label = UILabel::initWithFrame(CGRectZero);
    label->setTag(kWaitingLabelTag);
    label->setFont(UIFont::systemFontOfSize(15));
    label->setTextColor(UIColor::whiteColor());
    label->setTextAlignment(NSTextAlignmentCenter);
    label->setText(text);
    label->setBounds(CGRectMake(0, 0, 100, 40));
    const CGRect frame = controller.view()->frame();
    label->setCenter({frame.size.width / 2, frame.size.height / 2});
    label->setBackgroundColor(UIColor::colorWithRed(25 / 255.0, 25 / 255.0, 25 / 255.0, 0.8));
    label->layer()->cornerRadius = 5;
    // The corner radius shows on the label's background only when its content is clipped to the
    // layer.
    label->setClipsToBounds(true);
    window->addSubview(label);
}

void hideWaitingAnimation(UIViewController&) {
    auto window = UIApplication::sharedApplication()->keyWindow();
    auto label = window ? window->viewWithTag(kWaitingLabelTag) : nullptr;
    if (!label) return;
    // Both closures hold the label, so it lives until the fade has ended and it is removed.
    UIView::animateWithDuration(
        1, [label] { label->setAlpha(0); }, [label](bool) { label->removeFromSuperview(); });
}

void showWaitingAnimationWithText(UIViewController& controller, const std::optional<std::string>& text) {
    // The old label has to be looked up before the new one goes in, since both carry the same tag.
    // The two overlap while the old one fades.
    hideWaitingAnimation(controller);
    showMessageWithText(controller, text.value_or("加载中..."));
}
