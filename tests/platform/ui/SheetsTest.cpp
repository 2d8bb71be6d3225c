// Action sheets, alert controllers and text-input alerts through the Driver: indexes, the
// order of callbacks, cancelling by a tap beside the sheet, disabled actions, handlers after
// the dismissal, and the first-other-button rule asked again as text changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Settle.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

// Checks action sheets, alert controllers and alert views by building each one, showing it on a
// root screen and driving it with simulated taps and typing. Most tests take the same path: an App
// and Driver are set up, a root controller gives the sheet a view on screen to appear over, and
// the driver's picture of the visible alert is compared with the expected one. Callbacks append
// strings to a list, so one comparison covers both which calls came and their order. Misuse is
// read back from the driver's diagnostics, which record it instead of stopping the test.
struct SheetLog : UIActionSheetDelegate {
    explicit SheetLog(bool handlesCancel = false) : handlesCancel(handlesCancel) {}
    bool handlesCancel;
    std::vector<std::string> calls;
    // Claims the cancel event only when the test asked for it. The sheet chooses by this answer:
    // true sends a cancelling tap to actionSheetCancel, false reports it as an ordinary click on
    // the cancel button.
    bool respondsTo(std::string_view event) const override { return handlesCancel && event == actionSheetCancelEvent; }
    void actionSheetClickedButtonAtIndex(const Sheet&, long i) override { calls.push_back("clicked:" + std::to_string(i)); }
    void actionSheetWillDismissWithButtonIndex(const Sheet&, long i) override { calls.push_back("willDismiss:" + std::to_string(i)); }
    void actionSheetDidDismissWithButtonIndex(const Sheet&, long i) override { calls.push_back("didDismiss:" + std::to_string(i)); }
    void actionSheetCancel(const Sheet&) override { calls.push_back("cancel"); }
};

}  // namespace

// Indexes follow the order of the titles, and -1 stands for a button the sheet doesn't have. With
// a destructive button, one other and a cancel, they come out as 0, 1 and 2; without the
// destructive button the others start at 0.
TEST(ActionSheet, IndexesRunDestructiveOthersThenCancel) {
    struct Case {
        std::optional<std::string> cancel, destructive;
        std::vector<std::string> others;
        std::vector<std::string> titles;
        long cancelIndex, destructiveIndex, firstOther;
    };
    const std::vector<Case> cases = {
        {"取消", std::nullopt, {"相机", "相册"}, {"相机", "相册", "取消"}, 2, -1, 0},
        {"取消", "删除", {}, {"删除", "取消"}, 1, 0, -1},
        {"cancel", "friend.block", {"delete"}, {"friend.block", "delete", "cancel"}, 2, 0, 1},
        {std::nullopt, "删除", {"a"}, {"删除", "a"}, -1, 0, 1},
    };
    for (const auto& c : cases) {
        auto sheet = UIActionSheet::initWithTitle(std::nullopt, nullptr, c.cancel, c.destructive, c.others);
        EXPECT_EQ(sheet->buttonTitles(), c.titles);
        EXPECT_EQ(sheet->cancelButtonIndex(), c.cancelIndex);
        EXPECT_EQ(sheet->destructiveButtonIndex(), c.destructiveIndex);
        EXPECT_EQ(sheet->firstOtherButtonIndex(), c.firstOther);
    }
    // A button added later follows the cancel button.
    auto sheet = UIActionSheet::initWithTitle("更换头像", nullptr, "取消", std::nullopt, {"相机"});
    // The sheet starts as one other button at 0 and cancel at 1, so the new one gets 2. Cancel
    // keeps its index, which means it is last only until something is added.
    EXPECT_EQ(sheet->addButtonWithTitle("相册"), 2);
    EXPECT_EQ(sheet->cancelButtonIndex(), 1);
}

TEST(ActionSheet, ButtonTapCallsInOrderAndGivesBackTheScreen) {
    App app;
    Driver drv(app);
    auto screen = UIViewController::init();
    drv.setRoot(screen);
    auto log = std::make_shared<SheetLog>();
    auto sheet = UIActionSheet::initWithTitle("更换头像", log, "取消", std::nullopt, {"相机", "相册"});
    sheet->showInView(screen->view());

    auto up = drv.visibleAlert();
    // The fields below are read through this optional, so the test has to stop here if nothing is
    // up.
    ASSERT_TRUE(up);
    EXPECT_EQ(up->kind, "action sheet");
    EXPECT_EQ(up->title, "更换头像");
    EXPECT_EQ(up->buttons, (std::vector<std::string>{"相机", "相册", "取消"}));
    EXPECT_EQ(up->cancelIndex, 2);
    EXPECT_TRUE(drv.findByText("相册"));  // a real view tree in a window of its own
    // The sheet's window takes key status while it is up; the check after the tap shows it going
    // back to the app's window.
    EXPECT_NE(UIApplication::sharedApplication()->keyWindow(), app.window());
    // The cancel button sits below the others.
    EXPECT_GT(sheet->buttons()[2]->frame().origin.y, sheet->buttons()[1]->frame().origin.y);

    // The title resolves to index 1, the second of the others, and all three callbacks carry that
    // same index.
    ASSERT_TRUE(drv.tapAlertButton("相册"));
    EXPECT_EQ(log->calls, (std::vector<std::string>{"clicked:1", "willDismiss:1", "didDismiss:1"}));
    EXPECT_FALSE(drv.visibleAlert());
    EXPECT_EQ(UIApplication::sharedApplication()->keyWindow(), app.window());
    EXPECT_TRUE(drv.diagnostics().empty());
}

TEST(ActionSheet, TapBesideTheSheetCancelsThroughTheCancelEventWhenHandled) {
    App app;
    Driver drv(app);
    auto screen = UIViewController::init();
    drv.setRoot(screen);
    struct Case {
        bool handlesCancel;
        std::vector<std::string> calls;
    };
    // Two others put cancel at index 2. Handling the cancel event replaces only the first call;
    // both dismissal calls follow either way with the cancel index.
    for (const auto& c : {Case{true, {"cancel", "willDismiss:2", "didDismiss:2"}},
                          Case{false, {"clicked:2", "willDismiss:2", "didDismiss:2"}}}) {
        auto log = std::make_shared<SheetLog>(c.handlesCancel);
        auto sheet = UIActionSheet::initWithTitle(std::nullopt, log, "cancel", std::nullopt, {"delete", "friend.block"});
        sheet->showInView(screen->view());
        ASSERT_TRUE(drv.tapOutsideSheet());
        EXPECT_EQ(log->calls, c.calls) << "handles cancel: " << c.handlesCancel;
        // The sheet must be gone before the next round, because a sheet shown while another is up
        // is refused.
        EXPECT_FALSE(drv.visibleAlert());
    }
    // Without a cancel button a tap beside the sheet does nothing.
    auto log = std::make_shared<SheetLog>(true);
    auto sheet = UIActionSheet::initWithTitle(std::nullopt, log, std::nullopt, "删除", {});
    sheet->showInView(screen->view());
    // The driver's true doesn't mean that the sheet was dismissed: here it comes back although the
    // sheet stays up, so the empty log and isVisible carry the check.
    ASSERT_TRUE(drv.tapOutsideSheet());
    EXPECT_TRUE(log->calls.empty());
    EXPECT_TRUE(sheet->isVisible());
}

TEST(ActionSheet, OffScreenOrSecondSheetIsRecordedAndNotShown) {
    App app;
    Driver drv(app);
    auto screen = UIViewController::init();
    drv.setRoot(screen);
    auto offScreen = UIView::initWithFrame(CGRectMake(0, 0, 10, 10));
    // This view is never added to a window, so the sheet has no screen to appear on.
    UIActionSheet::initWithTitle("A", nullptr, "取消", std::nullopt, {})->showInView(offScreen);
    EXPECT_FALSE(drv.visibleAlert());
    auto first = UIActionSheet::initWithTitle("B", nullptr, "取消", std::nullopt, {});
    first->showInView(screen->view());
    UIActionSheet::initWithTitle("C", nullptr, "取消", std::nullopt, {})->showInView(screen->view());
    EXPECT_EQ(drv.visibleAlert()->title, "B");
    const auto d = drv.diagnostics();
    // Diagnostics come in the order of the attempts: A without a screen first, then C while B is
    // still up. The size is asserted because both entries are indexed below.
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].kind, "action sheet off screen");
    EXPECT_EQ(d[1].kind, "action sheet while another is up");
}

TEST(AlertController, SheetRunsHandlersAfterDismissalAndRefusesDisabledActions) {
    App app;
    Driver drv(app);
    auto screen = UIViewController::init();
    drv.setRoot(screen);
    // Setting the root may already have logged appearance events; clearing them here leaves only
    // those of the presentation for the check further down.
    clearLifecycleLog();
    std::vector<std::string> ran;
    auto sheet = UIAlertController::alertControllerWithTitle("签到规则", "连续签到得话费!", UIAlertControllerStyleActionSheet);
    // The suffix turns timing into text: a handler run too early would record "确定 while presented"
    // and fail the exact comparison after the tap.
    auto record = [&](const std::shared_ptr<UIAlertAction>& a) {
        // The handler runs once the controller is off screen.
        ran.push_back(a->title() + (screen->presentedViewController() ? " while presented" : ""));
    };
    sheet->addAction(UIAlertAction::actionWithTitle("确定", UIAlertActionStyleCancel, record));
    auto reward = UIAlertAction::actionWithTitle("连续签到3天,可得￥1奖励!", UIAlertActionStyleDefault, record);
    reward->setEnabled(false);
    sheet->addAction(reward);
    screen->presentViewController(sheet, true);
    drv.settle();

    auto up = drv.visibleAlert();
    ASSERT_TRUE(up);
    EXPECT_EQ(up->kind, "alert controller sheet");
    // An alert controller lists its buttons in the order the actions were added, so cancel is at 0
    // here, unlike in UIActionSheet. Only the layout moves it to the bottom.
    EXPECT_EQ(up->buttons, (std::vector<std::string>{"确定", "连续签到3天,可得￥1奖励!"}));
    EXPECT_EQ(up->enabled, (std::vector<bool>{true, false}));
    EXPECT_EQ(up->cancelIndex, 0);
    // The cancel action is in its own block at the bottom.
    EXPECT_GT(sheet->buttons()[0]->convertPointToView({0, 0}, nullptr).y,
              sheet->buttons()[1]->convertPointToView({0, 0}, nullptr).y);

    // Picks the button by index. The tap itself succeeds on a disabled action, so the proof is
    // that no handler ran and the controller is still on top.
    ASSERT_TRUE(drv.tapAlertButton(1L));  // disabled: nothing happens
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(drv.top<UIAlertController>(), sheet);
    ASSERT_TRUE(drv.tapAlertButton("确定"));
    EXPECT_EQ(ran, std::vector<std::string>{"确定"});
    EXPECT_FALSE(drv.visibleAlert());
    EXPECT_EQ(drv.topViewController(), screen);
    // Presented over the full screen: the screen beneath neither disappears nor reappears.
    for (const auto& e : drv.lifecycleLog()) EXPECT_NE(e.rfind("UIViewController.", 0), 0u) << e;

    // Beside the sheet: its cancel action.
    auto again = UIAlertController::alertControllerWithTitle(std::nullopt, std::nullopt, UIAlertControllerStyleActionSheet);
    again->addAction(UIAlertAction::actionWithTitle("删除", UIAlertActionStyleDestructive, record));
    again->addAction(UIAlertAction::actionWithTitle("取消", UIAlertActionStyleCancel, record));
    screen->presentViewController(again, true);
    drv.settle();
    EXPECT_EQ(drv.visibleAlert()->destructiveIndex, 0);
    ASSERT_TRUE(drv.tapOutsideSheet());
    // The list still holds the entry from the first sheet, so only the last one is compared. The
    // bare title again shows that the handler ran after the dismissal.
    EXPECT_EQ(ran.back(), "取消");
    EXPECT_EQ(drv.topViewController(), screen);
}

TEST(AlertController, AlertWithTextFieldsAndRecordedMisuse) {
    App app;
    Driver drv(app);
    auto screen = UIViewController::init();
    drv.setRoot(screen);
    std::string typed;
    auto alert = UIAlertController::alertControllerWithTitle("提示", "确定要删除这条动态？", UIAlertControllerStyleAlert);
    alert->addTextFieldWithConfigurationHandler([](const std::shared_ptr<UITextField>& f) { f->setPlaceholder("备注"); });
    alert->addAction(UIAlertAction::actionWithTitle("取消", UIAlertActionStyleCancel, nullptr));
    // The handler reads the field when it runs, so the typed text must outlive the dismissal.
    // Capturing alert by reference keeps the action from owning the controller that owns it; the
    // local variable stays alive through the tap.
    alert->addAction(UIAlertAction::actionWithTitle("删除", UIAlertActionStyleDefault,
                                                    [&](const auto&) { typed = alert->textFields()[0]->text(); }));
    // A second cancel action is left out and recorded, which is why only two buttons are expected
    // below.
    alert->addAction(UIAlertAction::actionWithTitle("再取消", UIAlertActionStyleCancel, nullptr));
    screen->presentViewController(alert, true);
    drv.settle();

    ASSERT_EQ(drv.visibleAlert()->buttons, (std::vector<std::string>{"取消", "删除"}));
    // Two actions side by side, cancel on the left.
    EXPECT_LT(alert->buttons()[0]->frame().origin.x, alert->buttons()[1]->frame().origin.x);
    ASSERT_TRUE(drv.typeInAlert(0, "好"));
    ASSERT_TRUE(drv.tapAlertButton("删除"));
    EXPECT_EQ(typed, "好");
    EXPECT_FALSE(drv.keyboardVisible());

    auto sheet = UIAlertController::alertControllerWithTitle("x", std::nullopt, UIAlertControllerStyleActionSheet);
    // The field is refused and recorded at the moment it is added; this sheet is never presented.
    sheet->addTextFieldWithConfigurationHandler(nullptr);
    EXPECT_TRUE(sheet->textFields().empty());
    const auto d = drv.diagnostics();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].kind, "second cancel action");
    EXPECT_EQ(d[1].kind, "text field in an action sheet");
}

TEST(Alert, TextInputStylesAndFirstOtherButtonFollowsTheText) {
    struct Case {
        UIAlertViewStyle style;
        // One flag per expected text field, in order: login and password gives a plain field at 0
        // and a secure one at 1.
        std::vector<bool> secure;
    };
    for (const auto& c : {Case{UIAlertViewStyleDefault, {}}, Case{UIAlertViewStylePlainTextInput, {false}},
                          Case{UIAlertViewStyleSecureTextInput, {true}},
                          Case{UIAlertViewStyleLoginAndPasswordInput, {false, true}}}) {
        auto alert = UIAlertView::initWithTitle("t", "", nullptr, "Cancel", {"OK"});
        alert->setAlertViewStyle(c.style);
        std::vector<bool> secure;
        for (long i = 0; i < long(c.secure.size()); ++i) secure.push_back(alert->textFieldAtIndex(i)->isSecureTextEntry());
        EXPECT_EQ(secure, c.secure) << "style " << c.style;
    }
    // Drops whatever the loop above may have recorded, so that the final check for no diagnostics
    // speaks only for the alert shown below.
    clearDiagnostics();

    App app;
    Driver drv(app);
    drv.setRoot(UIViewController::init());
    struct NeedsText : UIAlertViewDelegate {
        std::optional<bool> alertViewShouldEnableFirstOtherButton(const Alert& a) override {
            // The first other button is enabled exactly while field 0 has text.
            return !a->textFieldAtIndex(0)->text().empty();
        }
    };
    auto delegate = std::make_shared<NeedsText>();
    auto alert = UIAlertView::initWithTitle("备注", "", delegate, "取消", {"确定"});
    // Must come before show: the delegate reads field 0 as soon as the alert asks about its
    // button, and the default style has no field.
    alert->setAlertViewStyle(UIAlertViewStylePlainTextInput);
    alert->show();
    // Asked once with the field still empty: cancel at 0 stays enabled, the other button at 1 does
    // not.
    EXPECT_EQ(drv.visibleAlert()->enabled, (std::vector<bool>{true, false}));
    ASSERT_TRUE(drv.typeInAlert(0, "a"));
    EXPECT_EQ(drv.visibleAlert()->enabled, (std::vector<bool>{true, true}));
    // Edits the field directly instead of through the driver. Removing the only character empties
    // the text, and the button must turn off again without any further call on the alert.
    alert->textFieldAtIndex(0)->deleteBackward();
    EXPECT_EQ(drv.visibleAlert()->enabled, (std::vector<bool>{true, false}));
    EXPECT_TRUE(drv.diagnostics().empty());
}
