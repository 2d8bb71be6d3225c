/*
 * Lays out one notice from top to bottom, measuring each text before placing the part beneath it,
 * and then records the notice as opened. viewDidLoad reads model_, so setModel has to be called
 * before the view loads. markOpened works on the model passed to it and needs nothing from the
 * screen, which lets the web screen run the same step.
 */
#include "shell/NotiNotUrlViewController.h"

#include "platform/NotificationCenter.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/packages/ImageLoader.h"
#include "session/CalculateNotiGetCount.h"
#include "session/DatabaseManager.h"
#include "base/NSString+Size.h"
#include "shell/PushSingleTon.h"

using namespace ui;

void NotiNotUrlViewController::markOpened(NotifyModel& model) {
    auto database = DatabaseManager::defaultManager();
    // A notice opened from a push carries no read state: the stored row tells.
    if (!model.storedPushTime && model.isRead != "YES") {
        for (const auto& row : database->selectNotifyWithTime(model.push_time))
            if (row.isRead == "YES") model.isRead = "YES";
    }
    // noticeOpened is given the model, so the read state found above has to be in it by now.
    // "loadNumber" goes out last, after the counter has been dealt with.
    CalculateNotiGetCount::sharedCalculateNotiGetCount()->noticeOpened(model, database.get());
    PushSingleTon::defaultPushSingleTon()->setHasOffline(false);
    platform::NotificationCenter::defaultCenter().post("loadNumber");
}

void NotiNotUrlViewController::viewDidLoad() {
    DManager = DatabaseManager::defaultManager();
    getCount = CalculateNotiGetCount::sharedCalculateNotiGetCount();
    const double W = UIScreen::mainScreen()->bounds().size.width;
    view()->setBackgroundColor(UIColor::whiteColor());

    const std::string title = model_.push_title.value_or("");
    const auto titleFont = UIFont::boldSystemFontOfSize(17);
    const double th = sizeWithFontMaxSize(title, titleFont, CGSizeMake(W, 1e9)).height;
    titleLabel = UILabel::initWithFrame(CGRectMake(0, 72, W, th));
    titleLabel->setAccessibilityIdentifier("noticeTitle");
    titleLabel->setFont(titleFont);
    titleLabel->setTextAlignment(NSTextAlignmentCenter);
    titleLabel->setTextColor(UIColor::blackColor());
    titleLabel->setText(title);
    view()->addSubview(titleLabel);

    // A missing, empty or null-placeholder alert falls back to content, and a missing content
    // gives an empty body.
    const bool alertMissing = !model_.alert || model_.alert->empty() || *model_.alert == "<null>";
    const std::string body = alertMissing ? model_.content.value_or("") : *model_.alert;
    const auto bodyFont = UIFont::systemFontOfSize(14);
    const auto bodySize = sizeWithFontMaxSize(body, bodyFont, CGSizeMake(W - 16, 1e9));
    // The label is as wide as its measured text and centred, though its lines align left. With W
    // 320, a title height of 20 and a 200 by 34 body, it starts at x 60, y 100, and the picture at
    // y 142.
    bodyLabel = UILabel::initWithFrame(CGRectMake((W - bodySize.width) / 2, 72 + th + 8, bodySize.width, bodySize.height));
    bodyLabel->setAccessibilityIdentifier("noticeBody");
    bodyLabel->setFont(bodyFont);
    bodyLabel->setTextAlignment(NSTextAlignmentLeft);
    bodyLabel->setNumberOfLines(0);
    bodyLabel->setText(body);
    view()->addSubview(bodyLabel);

    picture = UIImageView::initWithFrame(CGRectMake(8, 72 + th + 8 + bodySize.height + 8, W - 16, W - 16));
    view()->addSubview(picture);
    if (model_.push_img && !model_.push_img->empty())
        ImageLoader::setImageWithURL(picture, *model_.push_img, nullptr, ImageLoaderRefreshCached);

    markOpened(model_);
}
