/*
 * Builds a page that shows one text in a bordered box and copies it on a long press. viewDidLoad
 * places the pieces from top to bottom, each by the measured height of the one above, so they have
 * to be created in that order. The text is read from string once, while the view loads, so string
 * must be set before that. copyString then works from the label's own text.
 */
#include "phone/ShowStringViewController.h"

#include <limits>

#include "base/UIViewController+HUD.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UILongPressGestureRecognizer.h"
#include "platform/ui/UIPasteboard.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/Toast.h"

using namespace ui;

// The line-fragment option makes the text wrap at maxSize's width. Without it the text would be
// measured as a single line.
CGSize ShowStringViewController::sizeWithText(const std::string& text, const UIFont& font, CGSize maxSize) {
    TextAttributes attributes;
    attributes.font = font;
    return boundingRectWithSize(text, maxSize, NSStringDrawingUsesLineFragmentOrigin, attributes).size;
}

namespace {

std::shared_ptr<UILabel> centredLabel(const std::string& text, const UIColor& color, double y, double screenWidth) {
    const UIFont font = UIFont::systemFontOfSize(15);
    // The width is capped at the screen and the height left open, so a long text wraps and its
    // full height comes back.
    const CGSize size = ShowStringViewController::sizeWithText(
        text, font, CGSizeMake(screenWidth, std::numeric_limits<double>::max()));
    // On a screen 320 wide, a text measured at 200 starts at x = 60.
    auto label = UILabel::initWithFrame(CGRectMake((screenWidth - size.width) / 2, y, size.width, size.height));
    label->setText(text);
    label->setFont(font);
    label->setTextColor(color);
    label->setTextAlignment(NSTextAlignmentCenter);
    // Zero lifts the line limit. The default of one line would cut a wrapped text that the frame
    // has room for.
    label->setNumberOfLines(0);
    return label;
}

}  // namespace

void ShowStringViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setTitle("提示");
    view()->setBackgroundColor(UIColor::whiteColor());
    const CGSize screen = UIScreen::mainScreen()->bounds().size;
    const double W = screen.width, H = screen.height;
    auto heading = centredLabel("已扫描到的内容", UIColor::blackColor(), H / 3, W);
    view()->addSubview(heading);
    // The heading starts at H / 3, so this is its bottom edge plus a gap of 16: with H = 480 and a
    // heading 18 high, 160 + 18 + 16 = 194.
    const double boxY = heading->frame().size.height + H / 3 + 16;
    two = UILabel::initWithFrame(CGRectMake(16, boxY, W - 32, (W - 32) / 7));
    two->setClipsToBounds(true);
    two->layer()->borderColor = UIColor::lightGrayColor();
    two->layer()->borderWidth = 1;
    two->setFont(UIFont::systemFontOfSize(20));
    two->setTextAlignment(NSTextAlignmentCenter);
    two->setTextColor(UIColor::blackColor());
    two->setText(string);
    // Labels ignore touches by default, and the long press would never arrive.
    two->setUserInteractionEnabled(true);
    two->setAccessibilityIdentifier("scannedText");
    two->addGestureRecognizer(UILongPressGestureRecognizer::initWithTarget(selfAs<ShowStringViewController>(),
                                                                           &ShowStringViewController::copyString));
    view()->addSubview(two);
    auto warning = centredLabel("扫描所得内容并非Quinmar提供，请谨慎使用", UIColor::lightGrayColor(),
                                boxY + two->frame().size.height + 32, W);
    view()->addSubview(warning);
    view()->addSubview(centredLabel("如需使用，请通过长按复制操作使用", UIColor::lightGrayColor(),
                                    CGRectGetMaxY(warning->frame()) + 16, W));
}

void ShowStringViewController::copyString(const std::shared_ptr<UILongPressGestureRecognizer>& press) {
    // A press reports its start and its end: copy once.
    if (press && press->state() != UIGestureRecognizerStateBegan) return;
    showHudInView(*this, view(), "");
    auto& board = UIPasteboard::generalPasteboard();
    board.setString(two->text());
    hideHud(*this);
    if (board.string() != two->text()) return;
    // A view that is off screen has no window. The copy then stands and just the toast is dropped.
    auto window = view()->window();
    if (window) makeToast(window, "已复制", kToastSeconds, ToastPosition::Center);
}
