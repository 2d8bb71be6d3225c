// Pop-ups through the Driver: alert indexes, callbacks and the queue; a HUD blocking a tap;
// hints and toasts expiring on the manual clock; the movie player's states.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Settle.h"
#include "platform/ui/MPMoviePlayerController.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/NavigationBarHelper.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "platform/ui/packages/Toast.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

// Puts alerts, HUDs, hints, toasts, a coloured navigation bar and a movie player through their
// life cycles and checks what is visible, what takes touches and which callbacks arrive. Most
// tests build an App, then a Driver on it, show something and move the manual clock, so expiry is
// exact and needs no real waiting. Recorder objects keep callbacks as text or counts, which lets a
// test compare order as well as content. Where a tap is meant to fail, a scoped gtest reporter
// catches the failure that the driver raises.
struct AlertLog : UIAlertViewDelegate {
    std::vector<std::string> calls;
    void alertViewClickedButtonAtIndex(const Alert& a, long i) override { add("clicked", a, i); }
    void alertViewWillDismissWithButtonIndex(const Alert& a, long i) override { add("willDismiss", a, i); }
    void alertViewDidDismissWithButtonIndex(const Alert& a, long i) override { add("didDismiss", a, i); }
    // Makes one entry per callback as title:event:index, for example "A:clicked:2", so two alerts
    // can share one log and stay distinguishable.
    void add(const char* what, const Alert& a, long i) { calls.push_back(a->title() + ":" + what + ":" + std::to_string(i)); }
};

struct Tapped : NSObject {
    int taps = 0;
    void tap() { ++taps; }
};

// A screen with one button named "go".
std::shared_ptr<UIViewController> screenWithButton(const std::shared_ptr<Tapped>& target) {
    auto screen = UIViewController::init();
    auto button = UIButton::buttonWithType(UIButtonTypeSystem);
    button->setFrame(CGRectMake(20, 200, 280, 44));
    button->setTitle("Go", UIControlStateNormal);
    // The driver finds the button by this identifier, not by its title.
    button->setAccessibilityIdentifier("go");
    button->addTarget(target, &Tapped::tap, UIControlEventTouchUpInside);
    screen->view()->addSubview(button);
    return screen;
}

}  // namespace

TEST(Alert, CancelIsIndexZeroAndCallsComeInOrder) {
    App app;
    Driver drv(app);
    auto log = std::make_shared<AlertLog>();
    auto withCancel = UIAlertView::initWithTitle("A", "message", log, "Cancel", {"OK", "More"});
    EXPECT_EQ(withCancel->cancelButtonIndex(), 0);
    EXPECT_EQ(withCancel->firstOtherButtonIndex(), 1);
    // Cancel is 0, OK 1 and More 2, so the added button gets 3.
    EXPECT_EQ(withCancel->addButtonWithTitle("Last"), 3);
    auto noCancel = UIAlertView::initWithTitle("B", "", log, std::nullopt, {"OK"});
    // Without a cancel button its index is -1 and the other buttons start at 0.
    EXPECT_EQ(noCancel->cancelButtonIndex(), -1);
    EXPECT_EQ(noCancel->buttonTitleAtIndex(0), "OK");

    withCancel->show();
    noCancel->show();  // waits behind A
    auto up = drv.visibleAlert();
    ASSERT_TRUE(up);
    EXPECT_EQ(up->title, "A");
    EXPECT_EQ(up->buttons, (std::vector<std::string>{"Cancel", "OK", "More", "Last"}));
    // Only waiting alerts are counted: B is in the queue, while A is already on screen.
    EXPECT_EQ(UIAlertView::queuedAlerts().size(), 1u);
    EXPECT_TRUE(drv.findByText("message"));  // a real view tree in the alert window

    // The title is turned into its index, 2, which the three callbacks then carry.
    ASSERT_TRUE(drv.tapAlertButton("More"));
    EXPECT_EQ(log->calls, (std::vector<std::string>{"A:clicked:2", "A:willDismiss:2", "A:didDismiss:2"}));
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->title, "B");  // the queue moves after A's didDismiss
    // The long literal picks the button by index instead of by title.
    ASSERT_TRUE(drv.tapAlertButton(0L));
    EXPECT_EQ(log->calls.back(), "B:didDismiss:0");
    EXPECT_FALSE(drv.visibleAlert());
    EXPECT_TRUE(drv.diagnostics().empty());
}

TEST(Alert, BlocksTheScreenAndTakesTextInput) {
    App app;
    Driver drv(app);
    auto target = std::make_shared<Tapped>();
    drv.setRoot(screenWithButton(target));
    auto log = std::make_shared<AlertLog>();
    auto alert = UIAlertView::initWithTitle("Login", "", log, "Cancel", {"OK"});
    // The style is set before show(), so both fields exist when the alert comes up: 0 for the
    // login and 1 for the password, which is masked.
    alert->setAlertViewStyle(UIAlertViewStyleLoginAndPasswordInput);
    alert->show();

    EXPECT_TRUE(drv.keyboardVisible());  // the first field edits at once
    ASSERT_TRUE(drv.typeInAlert(0, "13800000000"));
    ASSERT_TRUE(drv.typeInAlert(1, "secret"));
    EXPECT_EQ(alert->textFieldAtIndex(0)->text(), "13800000000");
    EXPECT_TRUE(alert->textFieldAtIndex(1)->isSecureTextEntry());

    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // A blocked tap returns false and also records a gtest failure, which the reporter
        // collects so that this test goes on. Expectations inside the block are collected too, so
        // the checks after it carry the result, above all the tap count of 0.
        EXPECT_FALSE(drv.tap("go"));  // the alert window takes the touch
    }
    EXPECT_EQ(failures.size(), 1);
    EXPECT_EQ(target->taps, 0);
    ASSERT_TRUE(drv.tapAlertButton("OK"));
    // Dismissing the alert also ends the editing that began when it was shown.
    EXPECT_FALSE(drv.keyboardVisible());
    ASSERT_TRUE(drv.tap("go"));
    EXPECT_EQ(target->taps, 1);
}

TEST(HUD, BlocksTapsUntilHiddenUnlessInteractionIsOff) {
    App app;
    Driver drv(app);
    auto target = std::make_shared<Tapped>();
    auto screen = screenWithButton(target);
    drv.setRoot(screen);

    auto hud = ProgressHUD::showHUDAddedTo(screen->view(), true);
    hud->setLabelText("Signing in");
    ASSERT_TRUE(drv.hud());
    EXPECT_EQ(drv.hud()->text, "Signing in");
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // The HUD covers the view that holds the button. The collected failure names what was in
        // the way, and a diagnostic is kept as well.
        EXPECT_FALSE(drv.tap("go"));
    }
    // Must be an assert: reading result 0 of an empty array would abort the test program.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("covered by ProgressHUD"), std::string::npos);
    EXPECT_EQ(target->taps, 0);
    ASSERT_FALSE(drv.diagnostics().empty());
    EXPECT_EQ(drv.diagnostics().back().kind, "tap blocked");

    hud->setUserInteractionEnabled(false);  // as hints have it
    // With interaction off the HUD is still up, but touches pass through it to the button.
    ASSERT_TRUE(drv.tap("go"));
    EXPECT_EQ(target->taps, 1);
    // Makes the HUD block again, so the tap after hiding succeeds because of the hide and not
    // because of this switch.
    hud->setUserInteractionEnabled(true);

    // Returns how many HUDs it hid.
    EXPECT_EQ(ProgressHUD::hideAllHUDsForView(screen->view(), true), 1u);
    EXPECT_FALSE(drv.hud());  // hidden at once; the fade is recorded
    ASSERT_TRUE(drv.tap("go"));
    // The driver stops reporting the HUD at once, but the view leaves its parent only after the
    // fade time has passed.
    drv.advance(ProgressHUD::kFadeDuration);
    EXPECT_EQ(hud->superview(), nullptr);  // removed on hide
}

TEST(Hint, UpAt1_9SecondsAndGoneAt2) {
    App app;
    Driver drv(app);
    auto screen = UIViewController::init();
    drv.setRoot(screen);
    auto hint = ProgressHUD::showHUDAddedTo(screen->view(), true);
    hint->setMode(ProgressHUDMode::Text);
    hint->setLabelText("Saved");
    // This setting makes the driver list it under hints() and not as hud().
    hint->setUserInteractionEnabled(false);
    // The second argument is the delay in seconds before hiding; the count starts here.
    hint->hide(true, 2);

    ASSERT_EQ(drv.hints().size(), 1u);
    EXPECT_EQ(drv.hints()[0].text, "Saved");
    EXPECT_DOUBLE_EQ(drv.hints()[0].remaining, 2);
    EXPECT_FALSE(drv.hud());  // a hint is not a blocking HUD
    drv.advance(1.9);
    ASSERT_EQ(drv.hints().size(), 1u);
    // A tolerance is needed because 2 - 1.9 is not exactly 0.1 in floating point.
    EXPECT_NEAR(drv.hints()[0].remaining, 0.1, 1e-9);
    drv.advance(0.1);
    EXPECT_TRUE(drv.hints().empty());

    // A second hide request replaces the first.
    auto again = ProgressHUD::showHUDAddedTo(screen->view(), false);
    again->setUserInteractionEnabled(false);
    again->hide(false, 1);
    again->hide(false, 3);
    // The first request would have ended at 1 second. At 2 the hint is still up, and at 3 the
    // second request removes it.
    drv.advance(2);
    EXPECT_EQ(drv.hints().size(), 1u);
    drv.advance(1);
    EXPECT_TRUE(drv.hints().empty());
}

TEST(Toast, StacksAndEachGoesAtItsExpiry) {
    App app;
    Driver drv(app);
    auto screen = UIViewController::init();
    drv.setRoot(screen);
    EXPECT_EQ(makeToast(screen->view(), "", 2), nullptr);  // empty text shows nothing
    auto first = makeToast(screen->view(), "Network error", 2);
    // Staggers the expiries: the first toast ends at 2 seconds, while the second, made at 1, ends
    // at 3. The top one, also made at 1 but for one second, ends at 2.
    drv.advance(1);
    auto second = makeToast(screen->view(), "Try again", 2);
    // Y grows downwards, so the second toast's bottom edge must be a smaller value than the first
    // one's top edge.
    EXPECT_LT(second->frame().origin.y + second->frame().size.height, first->frame().origin.y);  // stacked above
    auto top = makeToast(screen->view(), "Top", 1, ToastPosition::Top);
    EXPECT_NEAR(top->frame().origin.y, ToastView::kEdgeInset, 1e-9);

    const auto toasts = drv.toasts();
    ASSERT_EQ(toasts.size(), 3u);
    EXPECT_EQ(toasts[0].text, "Top");  // front-most first
    // The oldest toast is last in the list and has used one of its two seconds.
    EXPECT_NEAR(toasts[2].remaining, 1, 1e-9);
    // At 2 seconds the first and the top toast go together, leaving only the second.
    drv.advance(1);
    ASSERT_EQ(drv.toasts().size(), 1u);
    EXPECT_EQ(drv.toasts()[0].text, "Try again");
    drv.advance(1);
    EXPECT_TRUE(drv.toasts().empty());
}

TEST(Toast, TheSameTextIsNotStackedAgainButStaysTheLongerTime) {
    App app;
    Driver drv(app);
    auto screen = UIViewController::init();
    drv.setRoot(screen);
    auto first = makeToast(screen->view(), "用户名或密码错误", 2, ToastPosition::Center);
    drv.advance(1);
    // A repeat returns the toast already showing and moves its expiry from 2 seconds to 3.
    EXPECT_EQ(makeToast(screen->view(), "用户名或密码错误", 2, ToastPosition::Center), first);
    ASSERT_EQ(drv.toasts().size(), 1u);
    EXPECT_NEAR(drv.toasts()[0].remaining, 2, 1e-9);
    // Half a second from now would be 1.5, earlier than the 3 already set, so the later time
    // stays.
    EXPECT_EQ(makeToast(screen->view(), "用户名或密码错误", 0.5, ToastPosition::Center), first);
    EXPECT_NEAR(drv.toasts()[0].remaining, 2, 1e-9);  // a shorter time does not cut it
    // Another text, or the same one at another position, still stacks.
    auto other = makeToast(screen->view(), "请检查网络", 2, ToastPosition::Center);
    auto atTop = makeToast(screen->view(), "用户名或密码错误", 2, ToastPosition::Top);
    EXPECT_NE(other, first);
    EXPECT_NE(atTop, first);
    // Matching takes both text and position: the extended first toast, the other text and the same
    // text at the top.
    EXPECT_EQ(drv.toasts().size(), 3u);

    // The clock reaches 2.5, beyond the original 2 but short of the extended 3. The next half
    // second reaches 3, when all three toasts expire.
    drv.advance(1.5);  // past the first showing's own expiry
    EXPECT_TRUE(first->superview());
    drv.advance(0.5);
    EXPECT_FALSE(first->superview());
    EXPECT_TRUE(drv.toasts().empty());
}

TEST(NavigationBarHelper, ColoursWithAnOverlayAndResets) {
    App app;
    auto nav = UINavigationController::initWithRootViewController(UIViewController::init());
    auto bar = nav->navigationBar();
    NavigationBarHelper::setBackgroundColor(bar, UIColor::redColor());
    // Colouring again replaces the red: the overlay found below is blue.
    NavigationBarHelper::setBackgroundColor(bar, UIColor::blueColor());
    auto overlay = NavigationBarHelper::overlay(bar);
    ASSERT_NE(overlay, nullptr);
    // Subviews are ordered back to front, so being first puts the overlay behind the title and
    // buttons.
    EXPECT_EQ(bar->subviews().front(), overlay);  // under the items
    EXPECT_EQ(overlay->backgroundColor(), UIColor::blueColor());
    // Colouring also sets a background image on the bar, which reset() has to take away along with
    // the overlay.
    EXPECT_NE(bar->backgroundImageForBarMetrics(UIBarMetricsDefault), nullptr);
    // Fades the bar's elements, such as the title, and leaves the coloured overlay opaque. The
    // reset further down brings the title back to 1.
    NavigationBarHelper::setElementsAlpha(bar, 0.5);
    EXPECT_DOUBLE_EQ(bar->titleLabel()->alpha(), 0.5);
    EXPECT_DOUBLE_EQ(overlay->alpha(), 1);
    NavigationBarHelper::reset(bar);
    EXPECT_EQ(NavigationBarHelper::overlay(bar), nullptr);
    EXPECT_EQ(bar->backgroundImageForBarMetrics(UIBarMetricsDefault), nullptr);
    EXPECT_DOUBLE_EQ(bar->titleLabel()->alpha(), 1);
}

TEST(MoviePlayer, StatesPostAndTheEndHooksFinish) {
    App app;
    // Created before the player does anything, so that the log holds the posts from the first
    // play() on.
    uitest::PostLog posts({MPMoviePlayerPlaybackStateDidChangeNotification, MPMoviePlayerPlaybackDidFinishNotification});
    platform::Value reason;
    // The callback writes to the local variable above by reference, so the observer must be
    // removed before the test returns. The notification centre is shared and outlives this test.
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        MPMoviePlayerPlaybackDidFinishNotification, nullptr, nullptr,
        [&](const platform::Notification& n) { reason = n.userInfo[MPMoviePlayerPlaybackDidFinishReasonUserInfoKey]; });
    auto player = MPMoviePlayerController::initWithContentURL("file:///tmp/clip.mp4");
    player->play();
    player->interrupt();
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStateInterrupted);
    player->play();
    // Stands for the clip reaching its end: the state becomes stopped, and the finish notification
    // carries the reason.
    player->endPlayback();
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStateStopped);
    EXPECT_EQ(reason, int(MPMovieFinishReasonPlaybackEnded));
    player->stop();  // already stopped: nothing
    // Four state changes come from play, interrupt, play and the end, and the finish post follows
    // the last of them. The extra stop() adds none.
    EXPECT_EQ(posts.posted, (std::vector<std::string>{MPMoviePlayerPlaybackStateDidChangeNotification,
                                                      MPMoviePlayerPlaybackStateDidChangeNotification,
                                                      MPMoviePlayerPlaybackStateDidChangeNotification,
                                                      MPMoviePlayerPlaybackStateDidChangeNotification,
                                                      MPMoviePlayerPlaybackDidFinishNotification}));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}
