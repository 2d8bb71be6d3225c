/*
 * Shows the messaging client's version in a table row, with a footer below it whose button uploads
 * the client's logs. viewDidLoad builds the back button and the footer by hand and points both at
 * this controller, while the table asks for its cell later. An upload goes from the button through
 * the session and ends in a callback. The flag uploading_ and the progress HUD are set together
 * before that call and cleared together in the callback.
 */
#include "chat/DebugViewController.h"

#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UITableView.h"
#include "session/AppSession.h"

using namespace ui;

DebugViewController::DebugViewController(std::shared_ptr<AppSession> session, UITableViewStyle style)
    : UITableViewController(style), session_(std::move(session)) {}

void DebugViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    setTitle(appString("title.debug"));
    auto self = selfAs<DebugViewController>();
    auto backButton = UIButton::initWithFrame(CGRectMake(0, 0, 44, 44));
    backButton->setImage(UIImage::imageNamed("back.png"), UIControlStateNormal);
    backButton->setAccessibilityIdentifier("debugBack");
    backButton->addTarget(self, &DebugViewController::back, UIControlEventTouchUpInside);
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithCustomView(backButton));

    // Sizes are taken once from the view's width at load time: at 320 points the line runs from 10
    // to 320 and the button from 40 to 280. The button covers 20 to 60 of the footer's 80 points,
    // so the gaps above and below it are equal.
    const double w = view()->frame().size.width;
    auto footer = UIView::initWithFrame(CGRectMake(0, 0, w, 80));
    footer->setBackgroundColor(UIColor::clearColor());
    auto line = UIView::initWithFrame(CGRectMake(10, 0, w - 10, 0.5));
    line->setBackgroundColor(UIColor::lightGrayColor());
    footer->addSubview(line);
    auto upload = UIButton::initWithFrame(CGRectMake(40, 20, w - 80, 40));
    upload->setBackgroundColor(UIColor::colorWithRed(87 / 255.0, 186 / 255.0, 205 / 255.0, 1));
    upload->setTitle(appString("setting.uploadLog"), UIControlStateNormal);
    upload->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    upload->setAccessibilityIdentifier("debugUploadLog");
    upload->addTarget(self, &DebugViewController::uploadLogAction, UIControlEventTouchUpInside);
    footer->addSubview(upload);
    tableView()->setTableFooterView(footer);
    tableView()->setAccessibilityIdentifier("debugTable");
}

void DebugViewController::back() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

std::shared_ptr<UITableViewCell> DebugViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                   const NSIndexPath&) {
    auto cell = table->dequeueReusableCellWithIdentifier("Cell");
    // The Value1 style has a detail label at the right edge, which the version text below needs;
    // the default style has none.
    if (!cell) cell = UITableViewCell::initWithStyle(UITableViewCellStyleValue1, "Cell");
    cell->textLabel()->setText(appString("setting.sdkVersion"));
    cell->detailTextLabel()->setText(session_->sdkVersion());
    return cell;
}

void DebugViewController::uploadLogAction() {
    // One upload at a time: taps are dropped until the callback clears the flag.
    if (uploading_) return;
    uploading_ = true;
    showHudInView(*this, view(), appString("setting.uploadLog"));
    // The callback holds the screen weakly, so a pending upload doesn't keep a closed screen
    // alive. If the screen is gone, no hint is shown.
    std::weak_ptr<DebugViewController> weak = selfAs<DebugViewController>();
    session_->uploadLog([weak](const std::optional<std::string>& error) {
        auto self = weak.lock();
        if (!self) return;
        self->uploading_ = false;
        hideHud(*self);
        showHint(error ? appFormat("setting.uploadLogFailed", {*error}) : appString("setting.uploadLogDone"));
    });
}
