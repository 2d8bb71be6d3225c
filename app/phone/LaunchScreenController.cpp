/*
 * Shows a full-window picture for a short while and then replaces the window's root with the main
 * scene. Loading the view builds the picture and skip control, then asks the server for a picture;
 * appearing starts the timer. Timer, skip touch and server reply all end in
 * mainRootViewController, which acts once and keeps that in handedOver_. A call that comes before
 * the view has a window is remembered in handOverOnAppearing_ and repeated by viewDidAppear.
 */
#include "phone/LaunchScreenController.h"

#include "api/AppClients.h"
#include "api/PlatformClient.h"
#include "base/AppSettings.h"
#include "base/ChechNetStatus.h"
#include "phone/QQFadeView.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ImageLoader.h"

using namespace ui;

LaunchScreenController::LaunchScreenController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}

LaunchScreenController::~LaunchScreenController() {
    // The timer exists only once viewWillAppear has run, so a screen that never got that far has
    // nothing to cancel.
    if (timer_) timer_->cancel();
}

void LaunchScreenController::loadView() {
    auto root = UIView::initWithFrame(UIScreen::mainScreen()->bounds());
    root->setBackgroundColor(UIColor::whiteColor());
    lauchScreenIcon = UIImageView::initWithFrame(root->bounds());
    lauchScreenIcon->setAccessibilityIdentifier("lauchScreenIcon");
    lauchScreenIcon->setContentMode(UIViewContentModeScaleAspectFill);
    // Aspect fill can make the picture larger than its view, so the overflow is cut off.
    lauchScreenIcon->setClipsToBounds(true);
    lauchScreenIcon->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    root->addSubview(lauchScreenIcon);
    setView(root);
}

void LaunchScreenController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // The controls come first: the request can set a picture or ask for the hand-over, and the
    // placeholder set here must not replace a picture that came earlier.
    configerChildControll();
    requestLauchScreenIcon();
}

void LaunchScreenController::configerChildControll() {
    const CGSize screen = UIScreen::mainScreen()->bounds().size;
    const double w = screen.width, h = screen.height;
    lauchScreenIcon->setImage(UIImage::imageNamed(kPlaceholder));
    skipView = makeView<QQFadeView>(CGRectMake(w - 70, h - 40, 60, 15));
    skipView->setAccessibilityIdentifier("skipView");
    skipView->setText(kSkipText);
    skipView->setForeColor(UIColor::whiteColor());
    skipView->setBackColor(UIColor::grayColor());
    skipView->setFont(UIFont::systemFontOfSize(13));
    skipView->setAlignment(NSTextAlignmentCenter);
    // Moving the centre overrides the origin given above and keeps the 60 by 15 size. On a 320 by
    // 480 screen the view goes from (250, 440) to (260, 442.5), so it ends at the right edge.
    skipView->setCenter(CGPointMake(w - 30, h - 30));
    view()->addSubview(skipView);
    skipView->QQFadeWithDuration(1.5);
    // Larger than the skip view, but only its part inside the skip view's bounds takes touches.
    passBtn = UIButton::buttonWithType(UIButtonTypeSystem);
    passBtn->setFrame(CGRectMake(0, 0, w - 70, h - 60));
    passBtn->setAccessibilityIdentifier("passBtn");
    passBtn->addTarget(selfAs<LaunchScreenController>(), &LaunchScreenController::passBtnAction,
                       UIControlEventTouchDown);
    skipView->addSubview(passBtn);
}

void LaunchScreenController::requestLauchScreenIcon() {
    if (ChechNetStatus::checkDreviceNetStatus() == 0) return mainRootViewController();
    std::weak_ptr<LaunchScreenController> weak = selfAs<LaunchScreenController>();
    const std::string storeId = session_->settings()->storeId();
    session_->clients().platform->launchScreen(storeId, [weak](const api::Result<api::LaunchPicture>& r) {
        auto self = weak.lock();
        // The weak reference lets the screen go while the request is pending, and a reply after
        // the hand-over is dropped.
        if (!self || self->handedOver_) return;
        // A failed request leaves the hand-over to the timer, as does an "ok" that names no
        // picture at all (no "datas", or no "launch_screen" in it).
        if (r.failure == api::Failure::network || r.failure == api::Failure::refused ||
            r.failure == api::Failure::noDatas)
            return;
        // Reached by the remaining failures and by a reply without a picture; waiting for the
        // timer would only prolong the placeholder.
        if (!r.ok() || r.value.kind == api::LaunchPicture::Kind::none) return self->mainRootViewController();
        if (r.value.kind == api::LaunchPicture::Kind::given)
            ImageLoader::setImageWithURL(self->lauchScreenIcon, r.value.address, UIImage::imageNamed(kPlaceholder),
                                         ImageLoaderRefreshCached);
    });
}

void LaunchScreenController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // One timer serves the screen's whole life, so appearing again does not restart the countdown.
    if (timer_) return;
    std::weak_ptr<LaunchScreenController> weak = selfAs<LaunchScreenController>();
    timer_ = platform::DispatchTimer::create(nullptr);
    timer_->setTimer(platform::seconds(kShowSeconds), platform::Duration::zero());
    // The screen owns the timer, so a strong capture here would keep both alive in a cycle.
    timer_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->mainRootViewController();
    });
    timer_->resume();
}

void LaunchScreenController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    if (handOverOnAppearing_) mainRootViewController();
}

void LaunchScreenController::mainRootViewController() {
    if (handedOver_) return;
    auto window = isViewLoaded() ? view()->window() : nullptr;
    // Asked before the screen is in its window (no network, found while loading): as soon as
    // it appears.
    if (!window) {
        // Called from viewDidLoad, this sets the flag and viewDidAppear tries again. A screen that
        // has appeared but has no window clears it, and the call has no effect.
        handOverOnAppearing_ = appearanceState() != ui::Appearance::Appeared;
        return;
    }
    auto main = UIStoryboard::storyboardWithName("Main")->instantiateViewControllerWithIdentifier("Main");
    // Without a main scene nothing is marked as done and the timer keeps running, so a later
    // trigger can try again.
    if (!main) return;
    // Flag and timer are settled before the swap, because replacing the root can release this
    // screen; no member is touched afterwards.
    handedOver_ = true;
    if (timer_) timer_->cancel();
    window->setRootViewController(main);
}

void registerLaunchScreenNib(SceneRegistry& registry, const SessionSource& session) {
    // The session source is copied into the factory and called at each load, so a screen gets the
    // session of that moment, not of the registration.
    registry.nib("LaunchScreenController", [session](const std::shared_ptr<NSObject>&) {
        return std::vector<std::shared_ptr<NSObject>>{makeController<LaunchScreenController>(session())};
    });
}
