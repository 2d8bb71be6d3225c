#include "shell/CallViewController.h"

#include "platform/NotificationCenter.h"
#include "platform/ui/UIImagePickerController.h"
#include "platform/ui/UIScreen.h"

using namespace ui;

std::shared_ptr<CallViewController> CallViewController::initWithSession(const CallSession& session, bool isIncoming) {
    auto screen = makeController<CallViewController>();
    screen->session_ = session;
    screen->incoming_ = isIncoming;
    return screen;
}

bool CallViewController::canVideo() {
    return UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera);
}

void CallViewController::loadView() {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    const double w = screen.size.width, h = screen.size.height;
    auto root = UIView::initWithFrame(screen);
    root->setBackgroundColor(UIColor::colorWithWhite(0.15, 1));
    nameLabel = UILabel::initWithFrame(CGRectMake(0, 120, w, 30));
    nameLabel->setAccessibilityIdentifier("callName");
    nameLabel->setFont(UIFont::boldSystemFontOfSize(22));
    nameLabel->setTextColor(UIColor::whiteColor());
    nameLabel->setTextAlignment(NSTextAlignmentCenter);
    nameLabel->setText(session_.remoteUsername);
    root->addSubview(nameLabel);
    statusLabel = UILabel::initWithFrame(CGRectMake(0, 160, w, 20));
    statusLabel->setFont(UIFont::systemFontOfSize(14));
    statusLabel->setTextColor(UIColor::lightGrayColor());
    statusLabel->setTextAlignment(NSTextAlignmentCenter);
    statusLabel->setText(incoming_ ? (session_.type == CallSession::kTypeVideo ? "视频来电" : "语音来电") : "正在呼叫...");
    root->addSubview(statusLabel);
    auto self = selfAs<CallViewController>();
    auto button = [&](const char* id, const char* title, double x, const UIColor& colour) {
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        b->setFrame(CGRectMake(x, h - 140, 100, 44));
        b->setAccessibilityIdentifier(id);
        b->setTitle(title, UIControlStateNormal);
        b->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
        b->setBackgroundColor(colour);
        b->layer()->cornerRadius = 22;
        root->addSubview(b);
        return b;
    };
    if (incoming_) {
        answerButton = button("answerCall", "接听", w / 4 - 50, UIColor::colorWithRed(0.2, 0.7, 0.3, 1));
        answerButton->addTarget(self, &CallViewController::answer, UIControlEventTouchUpInside);
        hangupButton = button("hangupCall", "挂断", 3 * w / 4 - 50, UIColor::colorWithRed(0.85, 0.2, 0.2, 1));
    } else {
        hangupButton = button("hangupCall", "挂断", w / 2 - 50, UIColor::colorWithRed(0.85, 0.2, 0.2, 1));
    }
    hangupButton->addTarget(self, &CallViewController::hangup, UIControlEventTouchUpInside);
    setView(root);
}

void CallViewController::answer() {
    if (auto calls = CallCenter::shared()) calls->answerCall(session_.sessionId);
    if (answerButton) answerButton->setHidden(true);
    statusLabel->setText("通话中");
}

void CallViewController::hangup() {
    if (auto calls = CallCenter::shared()) calls->endCall(session_.sessionId, CallCenter::kEndReasonHangup);
    dismissViewControllerAnimated(false, [] { platform::NotificationCenter::defaultCenter().post("callControllerClose"); });
}
