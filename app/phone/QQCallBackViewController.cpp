/*
 * Shows a waiting screen while the server is asked to ring the user's own phone and connect the
 * call. viewDidLoad starts the texts, the repeating signal animation and the pictures;
 * sendCallBackRequestWithNumber makes the request and dealCallBack acts on the answer. After a
 * success succeed_ reverses the animation, and the screen closes when the app resigns active. If
 * that does not happen in time, the check armed by scheduleCheck offers to retry, wait longer or
 * cancel. Once the screen starts to disappear, willDisappear_ ends this cycle.
 */
#include "phone/QQCallBackViewController.h"

#include <cmath>

#include "api/AppClients.h"
#include "api/CallBackClient.h"
#include "base/ChechNetStatus.h"
#include "base/NSString+AdditionToPinyin.h"
#include "phone/QQFadeView.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIAlertAction.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/packages/ImageLoader.h"
#include "session/AppSession.h"

using namespace ui;

namespace {

constexpr int kStatusBarDefault = 0;
constexpr int kStatusBarLightContent = 1;

std::string defaultText(const std::string& key) {
    return platform::UserDefaults::standardUserDefaults().stringForKey(key).value_or("");
}

// Without a shared application the call does nothing.
void setStatusBarStyle(int style) {
    if (auto app = UIApplication::sharedApplication()) app->setStatusBarStyle(style);
}

}  // namespace

QQCallBackViewController::QQCallBackViewController(std::shared_ptr<AppSession> session)
    : session_(std::move(session)) {}

// Either may be absent: the observer exists only after a successful request, and viewWillDisappear
// has already reset the timer if the screen was closed.
QQCallBackViewController::~QQCallBackViewController() {
    if (resignObserver_) platform::NotificationCenter::defaultCenter().removeObserver(*resignObserver_);
    if (timer_) timer_->cancel();
}

// The screen's layout: dark, the top picture under the status bar, the two lines, the signal
// picture, the bottom picture and the round cancel button.
void QQCallBackViewController::loadView() {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    const double w = screen.size.width, h = screen.size.height;
    auto root = UIView::initWithFrame(screen);
    root->setBackgroundColor(UIColor::colorWithRed(0.11, 0.15, 0.2, 1));
    setView(root);

    // The picture's height follows the width, while the lines below it are placed by the height.
    // On a 320 by 568 screen the picture spans y 20 to 135.2, the small line starts at 204.48, the
    // big one at 238.48 and the signal at 300.48; the bottom picture spans 378 to 458 and the
    // button 476 to 540.
    auto top = UIImageView::initWithFrame(CGRectMake(0, 20, w, w * 0.36));
    top->setAccessibilityIdentifier("topAdImg");
    top->setBackgroundColor(UIColor::colorWithRed(0.16, 0.22, 0.28, 1));
    root->addSubview(top);
    // The member does not own the view: the root view does, through addSubview. Each later use
    // therefore locks the member and allows for null.
    topAdImg = top;

    auto small = std::make_shared<QQFadeView>();
    small->setFrame(CGRectMake(0, h * 0.36, w, 24));
    small->setAccessibilityIdentifier("smallLabel");
    root->addSubview(small);
    smallLabel = small;

    auto big = std::make_shared<QQFadeView>();
    big->setFrame(CGRectMake(0, h * 0.36 + 34, w, 44));
    big->setAccessibilityIdentifier("bigLabel");
    root->addSubview(big);
    bigLabel = big;

    auto signal = UIImageView::initWithFrame(CGRectMake((w - 60) / 2, h * 0.36 + 96, 60, 40));
    signal->setAccessibilityIdentifier("signalImg");
    signal->setImage(UIImage::imageNamed("chat_sender_audio_playing_full"));
    signal->setContentMode(UIViewContentModeScaleAspectFit);
    root->addSubview(signal);
    signalImg = signal;

    auto bottom = UIImageView::initWithFrame(CGRectMake(10, h - 190, w - 20, 80));
    bottom->setAccessibilityIdentifier("bottomAdImg");
    bottom->setBackgroundColor(UIColor::colorWithRed(0.16, 0.22, 0.28, 1));
    root->addSubview(bottom);
    bottomAdImg = bottom;

    auto cancel = UIButton::buttonWithType(UIButtonTypeCustom);
    cancel->setFrame(CGRectMake((w - 64) / 2, h - 92, 64, 64));
    cancel->setAccessibilityIdentifier("cancelBtn");
    cancel->setBackgroundColor(UIColor::colorWithRed(0.9, 0.25, 0.22, 1));
    // Half of the 64 side, which makes the button a circle.
    cancel->layer()->cornerRadius = 32;
    cancel->setTitle("取消", UIControlStateNormal);
    cancel->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    cancel->addTarget(selfAs<QQCallBackViewController>(), &QQCallBackViewController::cancelBtnClick,
                      UIControlEventTouchUpInside);
    root->addSubview(cancel);
}

void QQCallBackViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // Light status bar text for the dark background. cancelBtnClick and didReceiveNotification set
    // the default style again when they close the screen.
    setStatusBarStyle(kStatusBarLightContent);
    configureFadeViews();
    // The resting point of the signal picture is taken before the timer starts, because
    // dealAnimation moves the picture and computes its positions from this point.
    if (auto signal = signalImg.lock())
        originCenter = CGPointMake(UIScreen::mainScreen()->bounds().size.width / 2, signal->center().y);
    addTimer();
    // The big line asks the user to answer the phone, so it stays invisible until dealCallBack
    // fades it in after a success.
    if (auto big = bigLabel.lock()) big->setAlpha(0);
    loadAdImage();
}

void QQCallBackViewController::configureFadeViews() {
    // The UI layer has one bold weight: it stands for both the medium and the heavy one.
    if (auto small = smallLabel.lock()) {
        small->setText("正在建立连接");
        small->setForeColor(UIColor::whiteColor());
        small->setBackColor(UIColor::lightGrayColor());
        small->setFont(UIFont::boldSystemFontOfSize(17));
        small->setAlignment(NSTextAlignmentCenter);
        small->QQFadeWithDuration(1.5);
    }
    if (auto big = bigLabel.lock()) {
        big->setText("请接听来电");
        big->setForeColor(UIColor::grayColor());
        big->setBackColor(UIColor::whiteColor());
        big->setFont(UIFont::boldSystemFontOfSize(34));
        big->setAlignment(NSTextAlignmentCenter);
        big->QQFadeWithDuration(1.5);
    }
}

// The timer belongs to the controller, so its handler holds the controller weakly to avoid a
// cycle. It runs on the main queue because it changes views, and its one-second period matches the
// two half-second phases of dealAnimation.
void QQCallBackViewController::addTimer() {
    timer_ = platform::DispatchTimer::create(platform::DispatchQueue::main());
    timer_->setTimer(platform::seconds(1), platform::seconds(1));
    std::weak_ptr<QQCallBackViewController> weak = selfAs<QQCallBackViewController>();
    timer_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->dealAnimation();
    });
    timer_->resume();
}

void QQCallBackViewController::dealAnimation() {
    auto signal = signalImg.lock();
    if (!signal) return;
    const double x = originCenter.x, y = originCenter.y;
    // Connecting: drifting right; calling: turned half round, drifting left.
    const double from = succeed_ ? x + 20 : x - 20, to = succeed_ ? x - 20 : x + 20;
    // The transform is set and not added to the current one, so repeating this on each tick keeps
    // the picture at half a turn.
    if (succeed_) signal->setTransform(CGAffineTransformMakeRotation(M_PI));
    // Set outside the animation block, so the picture jumps back to its start at once and
    // invisibly, and only the way from there is animated.
    signal->setCenter(CGPointMake(from, y));
    signal->setAlpha(0);
    std::weak_ptr<UIImageView> weak = signal;
    UIView::animateWithDuration(
        0.5,
        [weak, x, y] {
            if (auto s = weak.lock()) {
                s->setAlpha(1);
                s->setCenter(CGPointMake(x, y));
            }
        },
        [weak, to, y](bool) {
            // Started from the completion of the first phase, so the fade-out begins where the
            // fade-in ended.
            UIView::animateWithDuration(0.5, [weak, to, y] {
                if (auto s = weak.lock()) {
                    s->setAlpha(0);
                    s->setCenter(CGPointMake(to, y));
                }
            });
        });
}

// When the request fails, both picture views simply keep their plain background colour.
void QQCallBackViewController::loadAdImage() {
    std::weak_ptr<QQCallBackViewController> weak = selfAs<QQCallBackViewController>();
    session_->clients().callBack->phoneAdverts(defaultText("doublestoreid"), [weak](const api::Result<api::PhoneAdverts>& r) {
        auto self = weak.lock();
        if (!self || !r.ok()) return;
        if (auto top = self->topAdImg.lock()) ImageLoader::setImageWithURL(top, r.value.top);
        if (auto bottom = self->bottomAdImg.lock()) ImageLoader::setImageWithURL(bottom, r.value.bottom);
    });
}

// The action at cancelIndex gets the cancel style and the others the default one; an index
// matching no action leaves them all default. An empty handler is allowed and makes a button that
// only closes the alert.
void QQCallBackViewController::presentAlert(std::optional<std::string> title, std::optional<std::string> message,
                                            std::vector<std::pair<std::string, std::function<void()>>> actions,
                                            long cancelIndex) {
    auto alert = UIAlertController::alertControllerWithTitle(std::move(title), std::move(message),
                                                             UIAlertControllerStyleAlert);
    for (std::size_t i = 0; i < actions.size(); ++i) {
        // Copied into the closure because the actions vector ends with this call, long before a
        // button is tapped.
        auto handler = actions[i].second;
        alert->addAction(UIAlertAction::actionWithTitle(
            actions[i].first, long(i) == cancelIndex ? UIAlertActionStyleCancel : UIAlertActionStyleDefault,
            [handler](const std::shared_ptr<UIAlertAction>&) {
                if (handler) handler();
            }));
    }
    presentViewController(alert, true);
}

void QQCallBackViewController::sendCallBackRequestWithNumber(const std::string& number) {
    std::weak_ptr<QQCallBackViewController> weak = selfAs<QQCallBackViewController>();
    const auto cancel = [weak] {
        if (auto self = weak.lock()) self->cancelBtnClick();
    };
    // A result of 0 is handled as no network: no request is made, and the alert's only button
    // closes the screen.
    if (ChechNetStatus::checkDreviceNetStatus() == 0) {
        presentAlert("提示", "没有网络连接，无法发起通话\n请检查网络连接", {{"返回", cancel}});
        return;
    }
    const std::string ring = defaultText("keyUsername");
    const std::string cleaned = QQFilterPhoneNumber(number);
    // Kept as it was given and not as cleaned, since a retry passes it through this method and
    // filters it again.
    againNumber = number;
    session_->clients().callBack->callWithBack(
        ring, cleaned, defaultText("doublestoreid"),
        [weak](const api::Result<api::Done>& r, const api::CallBackRefusal& refusal) {
            auto self = weak.lock();
            if (!self) return;
            if (r.ok()) {
                // Must be set before dealCallBack, which uses it to choose between the alert and
                // the waiting state. dealAnimation also picks up the new direction from it on its
                // next tick.
                self->succeed_ = true;
                self->dealCallBack(std::nullopt);
            } else if (r.failure == api::Failure::fail) {
                self->succeed_ = false;
                using K = api::CallBackRefusal::Text;
                // No errorText at all: the alert shows its title only.
                std::optional<std::string> message;
                if (refusal.kind == K::null) message = "未知的错误";
                else if (refusal.kind == K::given) message = refusal.errorText;
                self->dealCallBack(message);
            }
            // Any other reply, or none: the screen stays as it is.
        });
}

// The message matters only when succeed_ is false; it may be absent, and then the alert has a
// title alone.
void QQCallBackViewController::dealCallBack(const std::optional<std::string>& message) {
    std::weak_ptr<QQCallBackViewController> weak = selfAs<QQCallBackViewController>();
    if (!succeed_) {
        presentAlert("提示", message, {{"知道了", [weak] {
                                            if (auto self = weak.lock()) self->cancelBtnClick();
                                        }}});
        return;
    }
    // A successful retry comes through here again, and this test keeps a single observer, so one
    // notification leads to one dismissal. An incoming call makes the app resign active, as do
    // other interruptions, and the screen closes on any of them.
    if (!resignObserver_) {
        resignObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            UIApplicationWillResignActiveNotification, nullptr, platform::DispatchQueue::main(),
            [weak](const platform::Notification&) {
                if (auto self = weak.lock()) self->didReceiveNotification();
            });
    }
    auto small = smallLabel.lock();
    auto big = bigLabel.lock();
    // The text is replaced in the completion, while the small line is at alpha 0, so the change is
    // not seen. Both lines then fade in together.
    UIView::animateWithDuration(
        0.5, [small] { if (small) small->setAlpha(0); },
        [small, big](bool) {
            if (small) small->setText("正在呼叫");
            UIView::animateWithDuration(0.5, [small, big] {
                if (small) small->setAlpha(1);
                if (big) big->setAlpha(1);
            });
        });
    // The wait for the phone to ring is counted from the server's success, not from the moment the
    // request was sent.
    scheduleCheck();
}

void QQCallBackViewController::scheduleCheck() {
    // The delayed check keeps the screen alive until it runs; willDisappear makes it harmless.
    auto self = selfAs<QQCallBackViewController>();
    platform::DispatchQueue::main()->after(platform::seconds(kCallBackWaitSeconds), [self] { self->tryDialingAgain(); });
}

void QQCallBackViewController::tryDialingAgain() {
    if (willDisappear_) return;
    std::weak_ptr<QQCallBackViewController> weak = selfAs<QQCallBackViewController>();
    // The number shown comes from the same key as the one sent in the request to be rung, so the
    // user can check where the call will go.
    const std::string message = "可能的原因如下：\n① 电话会回拨到" + defaultText("keyUsername") +
                                "，请确认为本机号码\n② 电话线路忙，是否重试？";
    presentAlert("长时间未收到回拨电话", message,
                 {{"重试",
                   [weak] {
                       auto self = weak.lock();
                       if (!self) return;
                       // Back to the connecting state before the new request, so the signal drifts
                       // right again until an answer comes.
                       self->succeed_ = false;
                       auto small = self->smallLabel.lock();
                       auto big = self->bigLabel.lock();
                       UIView::animateWithDuration(
                           0.5,
                           [small, big] {
                               if (small) small->setAlpha(0);
                               if (big) big->setAlpha(0);
                           },
                           [small](bool) {
                               if (small) small->setText("正在建立连接");
                               UIView::animateWithDuration(0.5, [small] { if (small) small->setAlpha(1); });
                           });
                       // The first check is armed only after a successful request, and that
                       // request has stored againNumber.
                       self->sendCallBackRequestWithNumber(self->againNumber);
                   }},
                  {"再等一会儿",
                   [weak] {
                       // Arms another check of the same length, so the alert returns after each
                       // further wait until the screen closes.
                       if (auto self = weak.lock()) self->scheduleCheck();
                   }},
                  {"取消通话",
                   [weak] {
                       if (auto self = weak.lock()) self->cancelBtnClick();
                   }}},
                 2);
}

// Shared by the cancel button and the alerts' leaving actions, so the status bar style is restored
// on each of these ways out.
void QQCallBackViewController::cancelBtnClick() {
    setStatusBarStyle(kStatusBarDefault);
    dismissViewControllerAnimated(true);
}

void QQCallBackViewController::didReceiveNotification() {
    setStatusBarStyle(kStatusBarDefault);
    std::weak_ptr<QQCallBackViewController> weak = selfAs<QQCallBackViewController>();
    // Posted from the completion, so receivers run after the screen has been dismissed. The
    // controller is held weakly until then, so the posted object may be null.
    dismissViewControllerAnimated(false, [weak] {
        platform::NotificationCenter::defaultCenter().post("DismissFromCallBack", weak.lock());
    });
}

// Stops the animation ticks and makes a check that is still pending return at once. The flag is
// not cleared again and the timer is created only from viewDidLoad, so use a new controller for
// each call.
void QQCallBackViewController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    if (timer_) timer_->cancel();
    timer_.reset();
    willDisappear_ = true;
}
