// The screens' shared helpers: frame accessors, time texts on the manual clock in a fixed time
// zone, hex colours, pinyin initials and phone filters, the network check on a fake source,
// and the indicator, hints, waiting label, keyboard dismissal and plain alert driven on screen.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/i18n/TimeZone.h"
#include "platform/net/Reachability.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Outlet.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/Driver.h"
#include "base/ChechNetStatus.h"
#include "base/NSString+AdditionToPinyin.h"
#include "base/NSString+Size.h"
#include "base/NSString+TimeString.h"
#include "base/NSString+Valid.h"
#include "base/PlainAlert.h"
#include "base/UIColor+Extension.h"
#include "base/UIImage+UIImageScale.h"
#include "base/UIView+ViewGeometry.h"
#include "base/UIViewController+Alert.h"
#include "base/UIViewController+DismissKeyboard.h"
#include "base/UIViewController+HUD.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

// Compares with a tolerance because some expected sizes are fractions: fitting 50 × 300 into a
// height of 100 gives a width of 50 / 3, which need not come out bit for bit the same.
void expectFrame(const UIView& view, CGRect want) {
    const CGRect f = view.frame();
    EXPECT_NEAR(f.origin.x, want.origin.x, 1e-9);
    EXPECT_NEAR(f.origin.y, want.origin.y, 1e-9);
    EXPECT_NEAR(f.size.width, want.size.width, 1e-9);
    EXPECT_NEAR(f.size.height, want.size.height, 1e-9);
}

}  // namespace

TEST(ViewGeometry, SettersReplaceOneValueOfTheFrame) {
    struct Case {
        const char* what;
        // A plain function pointer is enough: the lambdas in the table capture nothing, so each
        // converts to it and takes the view to change as its argument.
        void (*change)(UIView&);
        CGRect want;
    };
    // The moving setters work back from the edge: bottom 100 with height 40 puts the top at 60,
    // right 100 with width 30 puts the left at 70. moveBy takes the centre from (25, 40) to (20,
    // 45), which is the origin (5, 25).
    const std::vector<Case> cases = {
        {"origin", [](UIView& v) { setOrigin(v, {1, 2}); }, CGRectMake(1, 2, 30, 40)},
        {"size", [](UIView& v) { setSize(v, {5, 6}); }, CGRectMake(10, 20, 5, 6)},
        {"left", [](UIView& v) { setLeft(v, 7); }, CGRectMake(7, 20, 30, 40)},
        {"top", [](UIView& v) { setTop(v, 8); }, CGRectMake(10, 8, 30, 40)},
        {"width", [](UIView& v) { setWidth(v, 9); }, CGRectMake(10, 20, 9, 40)},
        {"height", [](UIView& v) { setHeight(v, 11); }, CGRectMake(10, 20, 30, 11)},
        {"bottom moves, keeps the size", [](UIView& v) { setBottom(v, 100); }, CGRectMake(10, 60, 30, 40)},
        {"right moves, keeps the size", [](UIView& v) { setRight(v, 100); }, CGRectMake(70, 20, 30, 40)},
        {"moveBy shifts the centre", [](UIView& v) { moveBy(v, {-5, 5}); }, CGRectMake(5, 25, 30, 40)},
        {"scaleBy keeps the origin", [](UIView& v) { scaleBy(v, 1.5); }, CGRectMake(10, 20, 45, 60)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh view for each case, so that one setter's change cannot carry over into the next
        // expectation.
        auto view = UIView::initWithFrame(CGRectMake(10, 20, 30, 40));
        c.change(*view);
        expectFrame(*view, c.want);
    }
    // The derived edges and corners are read from the frame: bottom is 20 + 40, right is 10 + 30.
    auto view = UIView::initWithFrame(CGRectMake(10, 20, 30, 40));
    EXPECT_EQ(bottom(*view), 60);
    EXPECT_EQ(right(*view), 40);
    EXPECT_EQ(bottomLeft(*view), (CGPoint{10, 60}));
    EXPECT_EQ(bottomRight(*view), (CGPoint{40, 60}));
    EXPECT_EQ(topRight(*view), (CGPoint{40, 20}));
}

// The two rules run in a fixed order, the second on the result of the first. For 300 × 300 into
// 100 × 200, the height rule scales by 200 / 300 to 200 × 200, then the width rule scales by 100 /
// 200 to 100 × 100.
TEST(ViewGeometry, FitInSizeShrinksByHeightThenWidthAndNeverEnlarges) {
    struct Case {
        CGSize from, into, want;
    };
    for (const auto& c : std::vector<Case>{
             {{200, 100}, {100, 100}, {100, 50}},        // the width rule
             {{50, 300}, {100, 100}, {50.0 / 3, 100}},   // the height rule only
             {{300, 300}, {100, 200}, {100, 100}},       // height first (→ 200 × 200), then width
             {{100, 50}, {100, 100}, {100, 50}},         // width equal to the limit: scaled by 1
             {{40, 20}, {100, 100}, {40, 20}},           // never enlarged
             {{0, 300}, {100, 100}, {0, 100}},           // a zero width skips the width rule
         }) {
        SCOPED_TRACE(std::to_string(c.from.width) + "x" + std::to_string(c.from.height));
        // The origin (3, 4) is expected back in each case: fitting changes the size and leaves the
        // position alone.
        auto view = UIView::initWithFrame(CGRectMake(3, 4, c.from.width, c.from.height));
        fitInSize(*view, c.into);
        expectFrame(*view, CGRectMake(3, 4, c.want.width, c.want.height));
    }
}

// Pins both the current time and the time zone, since the texts depend on the two together. The
// cases are written as offsets from kNow or from S, so moving kNow means working out S and the
// expected dates again.
class TimeTexts : public ::testing::Test {
protected:
    // 2026-12-14 15:30:20 in Beijing (07:30:20 UTC).
    static constexpr double kNow = 1797233420;
    // Today's start as the texts take it: 00:00:20 (the seconds are not taken off).
    static constexpr double S = kNow - 15 * 3600 - 30 * 60;
    platform::ScopedManualClock clock_{kNow};
    platform::ScopedTimeZone zone_{"Asia/Shanghai"};

    // The helpers take the time as text. Three decimals are written, so a ten-digit second count
    // needs 14 characters, well within the buffer.
    static std::string stamp(double t) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", t);
        return text;
    }
};

// Walks the age of a post across each change of wording, with times on both sides of a boundary:
// under 3 minutes, under an hour, since S, the day before S, then a date.
TEST_F(TimeTexts, RelativeTimeOfAPost) {
    // Checks the fixture itself first. If clock, zone and kNow disagreed, the cases below would
    // fail for a reason that has nothing to do with the helper.
    ASSERT_EQ(formatTimeInDeviceZone(kNow, "yyyy-MM-dd HH:mm:ss"), "2026-12-14 15:30:20");
    struct Case {
        double t;
        const char* want;
    };
    // Minutes and hours are the age divided and rounded: 180 / 60 gives 3, and S lies 55800 s
    // back, 15.5 hours. "Yesterday" runs from S - 86400 up to S - 1; one second earlier the text
    // turns into a date.
    for (const auto& c : std::vector<Case>{
             {kNow - 179, "刚刚"},
             {kNow + 500, "刚刚"},  // in the future
             {kNow - 180, "3分钟前"},
             {kNow - 3599, "60分钟前"},  // %.0f rounds 59.98 up
             {kNow - 3600, "1小时前"},
             {S, "16小时前"},  // today's start is still today (15.5 h: %.0f rounds half to even)
             {S - 1, "昨天"},
             {S - 86400, "昨天"},
             {S - 86401, "12月13日"},  // of t + 28800 s: 12-13 08:00:19 in Beijing
             {S - 86400 * 40, "11月4日"},
         }) {
        SCOPED_TRACE(c.t - kNow);
        EXPECT_EQ(stringWithTimeStamp(stamp(c.t)), c.want);
    }
    EXPECT_EQ(stringWithTimeStamp("not a number"), "1月1日");  // read as 0: 1970-01-01 08:00 UTC, in Beijing
}

// The two helpers switch wording at different moments, so the times come in pairs one second
// apart: the call text changes at S - 28800 and the publish text at S + 28800.
TEST_F(TimeTexts, CallHistoryAndPublishTimes) {
    struct Case {
        double t;
        const char* call;     // QQStringWithTimeStamp: of t + 57600
        const char* publish;  // stringWithLatestPublish: of t
    };
    // For S - 28800 the call text formats t + 57600, which is S + 28800 or 08:00:20, hence
    // "08:00"; the publish text formats t itself, 16:00:20 on the 13th. For kNow the added 16
    // hours turn 15:30 into 07:30.
    for (const auto& c : std::vector<Case>{
             {S - 28800, "08:00", "12月13日 16:00"},
             {S - 28801, "26-12-14", "12月13日 16:00"},
             {S + 28799, "00:00", "12月14日 08:00"},
             {S + 28800, "00:00", "今天 08:00"},
             {kNow, "07:30", "今天 15:30"},
         }) {
        SCOPED_TRACE(c.t - S);
        EXPECT_EQ(QQStringWithTimeStamp(stamp(c.t)), c.call);
        EXPECT_EQ(stringWithLatestPublish(stamp(c.t)), c.publish);
    }
}

TEST(HexColours, TextsAndNumbersGiveTheSameColour) {
    double r, g, b, a;
    // Five spellings of one colour: letter case does not matter, white space around the text is
    // dropped, and "0X" is taken off before "#", which is why "0x#" works.
    for (const char* text : {"#FF5C4F", "0XFF5C4F", "ff5c4f", "0x#ff5c4f", " \n#ff5c4f\t\n"}) {
        SCOPED_TRACE(text);
        const UIColor c = colorWithHexString(text, 0.5);
        // Has to be an ASSERT: the four numbers are not initialised, and g is read below only once
        // getRed has filled them.
        ASSERT_TRUE(c.getRed(&r, &g, &b, &a));
        EXPECT_EQ(c, colorWithHex(0xFF5C4F, 0.5));
        EXPECT_DOUBLE_EQ(g, 92 / 255.0);
        // The way back to text gives lower case with "#" and leaves the alpha of 0.5 out.
        EXPECT_EQ(hexFromUIColor(c), "#ff5c4f");
    }
    // Anything but six digits is clear; "#" comes off only after "0X".
    for (const char* text : {"FFF", "FF5C4", "FF5C4F00", "#FF5C4F0", "#0XFF5C4F", "", "  \n"}) {
        // In "#0XFF5C4F" the "#" goes but the "0X" stays, leaving eight characters. Eight plain
        // digits are refused too, so there is no form that carries alpha.
        SCOPED_TRACE(text);
        EXPECT_EQ(colorWithHexString(text, 1), UIColor::clearColor());
    }
    // A pair that does not scan is 0; one that starts with a digit keeps it.
    EXPECT_EQ(colorWithHexString("ZZ1Z80", 1), UIColor::colorWithRed(0, 1 / 255.0, 128 / 255.0, 1));
    EXPECT_EQ(colorWithHex(0x0000FF), UIColor::blueColor());
    // 0.5 × 255 is 127.5, cut to 127, which is 7f; rounding would have given 80.
    EXPECT_EQ(hexFromUIColor(UIColor::colorWithWhite(0.5, 1)), "#7f7f7f");  // grey taken as RGB, truncated
    EXPECT_EQ(hexFromUIColor(UIColor::whiteColor()), "#ffffff");
}

TEST(AddressBookTexts, PinyinInitialsPhoneNumbersAndChineseNames) {
    EXPECT_EQ(QQChineseToPinyin("张三"), "ZHANG SAN");
    EXPECT_EQ(getFirstElement("李"), "L");
    EXPECT_EQ(getFirstElement("abc"), "A");
    // Each Chinese character gives its initial, Latin letters are kept in upper case, and the
    // digit is dropped.
    EXPECT_EQ(QQEveryFirstElementPinyinWithString("张三丰abc1"), "ZSFABC");
    EXPECT_EQ(QQEveryFirstElementPinyinWithString(""), "");
    EXPECT_EQ(QQEveryFirstElementPinyinWithString("王 -小明!"), "WXM");

    struct Case {
        const char* in;
        const char* out;
    };
    // "+86" has to go before the other signs are filtered out: were the plus removed first, the
    // first number would keep its 86 and come out as 8613800138000. A text without digits ends up
    // empty.
    for (const auto& c : std::vector<Case>{{"+86 138-0013-8000", "13800138000"},
                                           {"+86(138)0013 8000", "13800138000"},
                                           {"1380+8600138000", "138000138000"},  // "+86" inside goes too
                                           {"+8+86613800138000", "8613800138000"},  // one pass: the "+86" the removal joins stays
                                           {"电话", ""}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(QQFilterPhoneNumber(c.in), c.out);
    }
    // The accepted range is U+4E00 to U+9FA5, both ends included: 龥 is the last character inside
    // and 龦 the first one outside. Each character must lie in it, so one letter or space is enough
    // to refuse a text, and an empty text is refused as well.
    for (const auto& [text, chinese] : std::vector<std::pair<const char*, bool>>{
             {"中文", true}, {"一龥", true}, {"龦", false}, {"中a", false}, {"", false}, {"中 文", false}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(isChinese(text), chinese);
    }
}

TEST(NetStatus, LocalWiFiFirstThenTheInternet) {
    using namespace platform::net;
    constexpr ReachabilityFlags wifi = kReachabilityReachable | kReachabilityIsDirect;
    constexpr ReachabilityFlags mobile = kReachabilityReachable | kReachabilityIsWWAN;
    struct Case {
        // An empty optional and flags of 0 are different inputs: no flags given at all, and flags
        // that say unreachable. Both lead to "not connected" here.
        std::optional<ReachabilityFlags> local, internet;
        long want;
    };
    ScopedFakeNetworkSource source;
    // The result is 1 for local Wi-Fi, 2 for the internet by another way and 0 for neither. With
    // both reachable the local check wins, as in the third case.
    for (const auto& c : std::vector<Case>{{wifi, std::nullopt, 1},
                                           {wifi, 0, 1},
                                           {wifi, mobile, 1},
                                           {0, mobile, 2},
                                           {0, kReachabilityReachable, 2},
                                           {kReachabilityReachable, mobile, 2},  // not direct: no local Wi-Fi
                                           {0, 0, 0},
                                           {std::nullopt, std::nullopt, 0}}) {
        // Both targets are set on each round because the source lives through the whole loop and
        // would otherwise still hold the flags of the case before.
        source->setFlags(ReachabilityTarget::LocalWiFi, c.local);
        source->setFlags(ReachabilityTarget::Internet, c.internet);
        EXPECT_EQ(ChechNetStatus::checkDreviceNetStatus(), c.want);
    }
}

TEST(Measuring, TextSizesAndColourImages) {
    const UIFont font = UIFont::systemFontOfSize(15);  // 18 per line; a CJK character is 15 wide
    const std::string twenty = "一二三四五六七八九十一二三四五六七八九十";
    // Ten characters of 15 fill the 150-point line, so twenty take two lines: 2 × 18 = 36.
    EXPECT_EQ(sizeWithFontMaxSize(twenty, font, {150, 1000}), (CGSize{150, 36}));
    EXPECT_EQ(sizeWithFontMaxSize(twenty, font, {150, 20}), (CGSize{150, 18}));  // whole lines that fit
    EXPECT_EQ(sizeWithFontMaxSize("", font, {150, 100}), (CGSize{0, 0}));

    auto red = imageWithUIColor(UIColor::redColor());
    ASSERT_TRUE(red);
    EXPECT_EQ(red->scale(), 1);
    EXPECT_EQ(red->size(), (CGSize{1, 1}));
    // The pixel reads as alpha, red, green, blue from the high byte down: opaque red.
    EXPECT_EQ(red->pixelAt(0, 0), 0xffff0000u);
    auto wide = scaleToSize(red, {10, 4});
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->size(), (CGSize{10, 4}));
    // The far corner of the 10 × 4 picture, to show that the scaled image is filled to its edges.
    EXPECT_EQ(wide->pixelAt(9, 3), 0xffff0000u);
    EXPECT_FALSE(scaleToSize(nullptr, {10, 4}));
}

namespace {

// A small form for the tests below: a field that brings up the keyboard, a button that counts its
// taps, and a blank area that can be tapped without setting anything off. The driver finds them by
// their outlet names.
class FormScreen : public UIViewController {
public:
    std::shared_ptr<UITextField> field;
    std::shared_ptr<UIButton> go;
    int taps = 0;
    void viewDidLoad() override {
        field = outlet<UITextField>(view(), "field", CGRectMake(20, 100, 280, 40));
        go = outlet<UIButton>(view(), "go", CGRectMake(20, 160, 280, 44));
        go->setTitle("Go", UIControlStateNormal);
        go->addTarget(selfAs<FormScreen>(), &FormScreen::tapped, UIControlEventTouchUpInside);
        outlet<UIView>(view(), "blank", CGRectMake(0, 210, 320, 130));
    }
    void tapped() { ++taps; }
};

// A test app showing a form screen.
class OnFormScreen : public ::testing::Test {
protected:
    void SetUp() override { drv.setRoot(screen); }
    // The order of the members matters: the driver is built on the app, so the app must be
    // declared before it.
    App app;
    Driver drv{app};
    std::shared_ptr<FormScreen> screen = makeController<FormScreen>();
};

}  // namespace

TEST_F(OnFormScreen, IndicatorBlocksTheScreenUntilHiddenAndStaysInItsView) {
    hideHud(*screen);  // none yet: nothing happens
    EXPECT_FALSE(HUD(*screen));

    showHudInView(*screen, screen->view(), "加载中");
    auto hud = HUD(*screen);
    ASSERT_TRUE(hud);
    ASSERT_TRUE(drv.hud());
    EXPECT_EQ(drv.hud()->text, "加载中");
    {
        ::testing::TestPartResultArray failures;
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // The driver also reports a tap it cannot deliver as a test failure. The reporter collects
        // that in the array, so this expected one does not fail the test; the end of the block
        // puts the normal reporter back.
        EXPECT_FALSE(drv.tap("go"));
        EXPECT_EQ(failures.size(), 1);
    }
    EXPECT_EQ(screen->taps, 0);

    // A second one replaces the remembered one; hiding hides only that.
    showHudInView(*screen, screen->view(), "保存中");
    // The screen now remembers the second indicator, so the test's own pointer is what still
    // reaches the first. It has to be hidden by hand before the button can be tapped again.
    ASSERT_NE(HUD(*screen), hud);
    hideHud(*screen);
    drv.advance(1);
    EXPECT_TRUE(hud->isShowing());
    // Hidden without animation, so the driver sees no indicator straight away, with no need to
    // move the clock.
    hud->hide(false);
    EXPECT_FALSE(drv.hud());
    ASSERT_TRUE(drv.tap("go"));
    EXPECT_EQ(screen->taps, 1);
    EXPECT_EQ(HUD(*screen)->superview(), screen->view());  // hidden, still there
}

TEST(Hint, TwoSecondsOnTheWindowBelowTheCentreAndLetsTouchesThrough) {
    struct Case {
        CGSize screen;
        double yOffset, below;
    };
    // The default distance below the centre is 200 on the 568-point screen and 150 on the 480 and
    // 667 ones. A given offset is added to it: 200 - 50 = 150.
    for (const auto& c : std::vector<Case>{{{320, 568}, 0, 200}, {{320, 480}, 0, 150}, {{375, 667}, 0, 150},
                                           {{320, 568}, -50, 150}}) {
        SCOPED_TRACE(c.screen.height);
        App app({.screen = c.screen});
        Driver drv(app);
        auto screen = makeController<FormScreen>();
        drv.setRoot(screen);
        // Two calls, so that the default value of the offset is covered as well as an explicit
        // one.
        if (c.yOffset != 0)
            showHint("已保存", c.yOffset);
        else
            showHint("已保存");
        ASSERT_EQ(drv.hints().size(), 1u);
        EXPECT_EQ(drv.hints()[0].text, "已保存");
        EXPECT_EQ(drv.hints()[0].remaining, 2);
        auto hud = drv.findAll<ProgressHUD>().front();
        EXPECT_EQ(hud->superview(), app.window());
        EXPECT_EQ(hud->mode(), ProgressHUDMode::Text);
        EXPECT_EQ(hud->margin(), 10);
        drv.settle();
        EXPECT_DOUBLE_EQ(CGRectGetMidY(hud->boxFrame()) - c.screen.height / 2, c.below);

        ASSERT_TRUE(drv.tap("go"));  // under the hint
        EXPECT_EQ(screen->taps, 1);
        // The hint's two seconds are split as 1.9 + 0.1 to catch it just before and exactly at its
        // end.
        drv.advance(1.9);
        EXPECT_EQ(drv.hints().size(), 1u);
        drv.advance(0.1);
        EXPECT_TRUE(drv.hints().empty());
        // The hint no longer counts as shown once its time is up, but its view stays on the window
        // until the fade has run.
        drv.advance(ProgressHUD::kFadeDuration);
        EXPECT_EQ(hud->superview(), nullptr);
    }
}

TEST_F(OnFormScreen, WaitingLabelShownOnTheKeyWindowAndFadedOutOverASecond) {
    // The record of animations is shared by all views, so it is emptied first; entries from
    // earlier tests would spoil the check that hiding nothing animates nothing.
    UIView::clearRecordedAnimations();
    hideWaitingAnimation(*screen);  // none: nothing happens
    EXPECT_TRUE(UIView::recordedAnimations().empty());

    showWaitingAnimationWithText(*screen, std::nullopt);
    auto label = std::dynamic_pointer_cast<UILabel>(drv.findByTag(kWaitingLabelTag));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->superview(), app.window());
    EXPECT_EQ(label->text(), "加载中...");
    // Centred on the 320 × 568 window: (320 - 100) / 2 = 110 and (568 - 40) / 2 = 264.
    expectFrame(*label, CGRectMake(110, 264, 100, 40));
    EXPECT_EQ(label->font().pointSize(), 15);
    EXPECT_EQ(label->textColor(), UIColor::whiteColor());
    EXPECT_EQ(label->layer()->cornerRadius, 5);

    // Showing again fades the old one and puts a new one up.
    showWaitingAnimationWithText(*screen, "上传中");
    // The alpha takes its final value as soon as the fade starts, while the label itself leaves
    // the window when the full second is over, 0.99 + 0.01 below.
    EXPECT_EQ(label->alpha(), 0);
    auto second = std::dynamic_pointer_cast<UILabel>(drv.findByText("上传中"));
    ASSERT_TRUE(second);
    drv.advance(0.99);
    EXPECT_EQ(label->superview(), app.window());
    drv.advance(0.01);
    EXPECT_EQ(label->superview(), nullptr);

    hideWaitingAnimation(*screen);
    EXPECT_FALSE(drv.findByTag(kWaitingLabelTag));  // faded: no longer shown
    drv.advance(1);
    EXPECT_EQ(second->superview(), nullptr);
}

TEST_F(OnFormScreen, DismissKeyboardATapAnywhereClosesTheKeyboardOnlyWhileItIsUp) {
    setupForDismissKeyboard(*screen);
    // Setting up adds no recogniser yet: one is there while the keyboard is up and goes again when
    // it closes, so at other times the screen's touches are left alone.
    EXPECT_TRUE(screen->view()->gestureRecognizers().empty());

    ASSERT_TRUE(drv.type("field", "abc"));
    ASSERT_TRUE(drv.keyboardVisible());
    ASSERT_EQ(screen->view()->gestureRecognizers().size(), 1u);
    ASSERT_TRUE(drv.tap("blank"));
    EXPECT_FALSE(drv.keyboardVisible());
    EXPECT_FALSE(drv.firstResponder());
    drv.settle();
    EXPECT_TRUE(screen->view()->gestureRecognizers().empty());

    // Once the screen is gone its observers do nothing.
    std::weak_ptr<FormScreen> weak = screen;
    // Both owners must let go, the driver's root and the fixture's pointer, before the screen can
    // be destroyed.
    drv.setRoot(UIViewController::init());
    screen.reset();
    drv.settle();
    EXPECT_TRUE(weak.expired());
    auto other = makeController<FormScreen>();
    drv.setRoot(other);
    // Brings the keyboard up once more after the first screen is gone, so that an observer left
    // behind would be called here.
    ASSERT_TRUE(drv.type("field", "x"));
    EXPECT_TRUE(drv.keyboardVisible());
}

TEST(PlainAlert, NoTitleTheMessageAndOK) {
    App app;
    Driver drv(app);
    drv.setRoot(UIViewController::init());
    showPlainAlert("网络连接失败");
    auto alert = drv.visibleAlert();
    ASSERT_TRUE(alert);
    // The missing title arrives as an empty text.
    EXPECT_EQ(alert->title, "");
    EXPECT_EQ(alert->message, "网络连接失败");
    EXPECT_EQ(alert->buttons, (std::vector<std::string>{"OK"}));
    ASSERT_TRUE(drv.tapAlertButton("OK"));
    EXPECT_FALSE(drv.visibleAlert());
}
