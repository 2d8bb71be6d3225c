// The app's own alert, driven as a user sees it: its card laid out by title, message length
// and buttons, button indexes reported on taps, the entry animations on the manual clock, the
// window let go after dismissal; and the label settings it measures its message with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/Outlet.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/testing/Driver.h"
#include "base/LXAlertView.h"
#include "base/UILabel+LXAdd.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

// n CJK characters: 14 points each plus a kern of 2, so 13 fit on a 220-point line.
std::string cjk(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "版";
    return s;
}

void expectFrame(const std::shared_ptr<UIView>& view, CGRect want) {
    ASSERT_TRUE(view);
    const CGRect f = view->frame();
    EXPECT_NEAR(f.origin.x, want.origin.x, 1e-9);
    EXPECT_NEAR(f.origin.y, want.origin.y, 1e-9);
    EXPECT_NEAR(f.size.width, want.size.width, 1e-9);
    EXPECT_NEAR(f.size.height, want.size.height, 1e-9);
}

double scaleOf(const UIView& view) { return view.transform().a; }

// Lets every step of the pop entry run (each starts when the one before completes), so that
// none is left on the main queue for a later test.
void runOutEntry(Driver& drv) {
    for (int step = 0; step < 3; ++step) drv.advance(0.25);
}

// A test app with a plain screen under the alerts.
class AlertOnScreen : public ::testing::Test {
protected:
    void SetUp() override { drv.setRoot(UIViewController::init()); }
    App app;
    Driver drv{app};
};

}  // namespace

TEST(CustomAlert, CardLaysOutByTitleMessageAndButtons) {
    App app;
    struct Case {
        const char* what;
        std::optional<std::string> title;
        std::string message;
        std::optional<std::string> cancel, other;
        double messageY, messageHeight;
    };
    const std::vector<Case> cases = {
        {"title, one line, two buttons", "有新版本:2.0", "新版本很给力哦, 快到AppStore更新吧!", "取消", "确定", 40, 60},
        {"no title, one line, other only", std::nullopt, cjk(5), std::nullopt, "确定", 10, 60},
        // 4 lines: 4 × 16.8 + 3 × 3 = 76.2, rounded up to 76.5.
        {"four lines", "标题", cjk(13 * 3 + 1), "取消", std::nullopt, 40, 76.5},
        {"long, cut at 120", std::nullopt, cjk(13 * 20), std::nullopt, std::nullopt, 10, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto alert = LXAlertView::initWithTitle(c.title, c.message, c.cancel, c.other, nullptr);
        expectFrame(alert, CGRectMake(0, 0, 320, 568));
        EXPECT_EQ(alert->backgroundColor(), UIColor::colorWithWhite(0.3, 0.7));
        const double cardHeight = c.messageHeight + 90;
        expectFrame(alert->alertView, CGRectMake(25, 284 - cardHeight / 2, 270, cardHeight));
        EXPECT_EQ(alert->alertView->layer()->cornerRadius, 6);
        EXPECT_TRUE(alert->alertView->clipsToBounds());
        expectFrame(alert->messageLab, CGRectMake(25, c.messageY, 220, c.messageHeight));
        EXPECT_EQ(alert->messageLab->text(), c.message);
        ASSERT_EQ(bool(alert->titleLab), bool(c.title));
        if (c.title) {
            expectFrame(alert->titleLab, CGRectMake(0, 10, 270, 20));
            EXPECT_TRUE(alert->titleLab->font().isBold());
            EXPECT_EQ(alert->titleLab->text(), *c.title);
        }
        ASSERT_EQ(bool(alert->cancelBtn), bool(c.cancel));
        ASSERT_EQ(bool(alert->otherBtn), bool(c.other));
        const double y = cardHeight - 40;
        if (alert->cancelBtn && alert->otherBtn) {
            expectFrame(alert->cancelBtn, CGRectMake(40, y, 85, 30));
            expectFrame(alert->otherBtn, CGRectMake(145, y, 85, 30));
            EXPECT_EQ(alert->cancelBtn->tag(), 0);
            EXPECT_EQ(alert->otherBtn->tag(), 1);
        } else if (auto lone = alert->cancelBtn ? alert->cancelBtn : alert->otherBtn) {
            expectFrame(lone, CGRectMake(40, y, 190, 30));
            EXPECT_EQ(lone->tag(), 0);
        }
    }
    // The long message needs more than the area it gets: its tail is cut.
    auto cut = LXAlertView::initWithTitle(std::nullopt, cjk(13 * 20), std::nullopt, std::nullopt, nullptr);
    EXPECT_GT(cut->messageLab->sizeThatFits({220, 1e9}).height, 120);
    EXPECT_EQ(cut->messageLab->lineBreakMode(), NSLineBreakByTruncatingTail);
}

TEST(CustomAlert, TapsReportTheButtonIndexAndDismiss) {
    struct Case {
        const char* what;
        std::optional<std::string> cancel, other;
        std::string tap;
        long index;
    };
    for (const auto& c : std::vector<Case>{{"cancel of two", "取消", "确定", "取消", 0},
                                           {"other of two", "取消", "确定", "确定", 1},
                                           {"lone other", std::nullopt, "确定", "确定", 0},
                                           {"lone cancel", "取消", std::nullopt, "取消", 0}}) {
        SCOPED_TRACE(c.what);
        App app;
        Driver drv(app);
        drv.setRoot(UIViewController::init());
        std::vector<long> clicks;
        std::weak_ptr<LXAlertView> weakAlert;
        std::weak_ptr<UIWindow> weakWindow;
        {
            auto alert = LXAlertView::initWithTitle("有新版本:2.0", "新版本很给力哦, 快到AppStore更新吧!", c.cancel,
                                                    c.other, [&](long i) { clicks.push_back(i); });
            alert->showLXAlertView();
            weakAlert = alert;
            weakWindow = alert->alertWindow;
            EXPECT_EQ(alert->alertWindow->windowLevel(), UIWindowLevelAlert);
            EXPECT_TRUE(alert->alertWindow->isKeyWindow());
        }
        drv.settle();
        ASSERT_FALSE(weakAlert.expired());  // the window holds it while shown
        EXPECT_TRUE(drv.findByText("有新版本:2.0"));
        ASSERT_TRUE(drv.tap(c.tap));
        EXPECT_EQ(clicks, std::vector<long>{c.index});
        // Gone with its window; the app's window is key again.
        EXPECT_TRUE(weakAlert.expired());
        EXPECT_TRUE(weakWindow.expired());
        EXPECT_EQ(UIApplication::sharedApplication()->keyWindow(), app.window());
        EXPECT_FALSE(drv.findByText("有新版本:2.0"));
        runOutEntry(drv);
    }
}

TEST_F(AlertOnScreen, StaysWhenAskedOrWithoutButtonsUntilDismissed) {
    std::vector<long> clicks;
    auto alert = LXAlertView::initWithTitle(std::nullopt, "message", "取消", "确定",
                                            [&](long i) { clicks.push_back(i); });
    alert->dontDissmiss = true;
    alert->showLXAlertView();
    ASSERT_TRUE(drv.tap("确定"));
    ASSERT_TRUE(drv.tap("取消"));
    EXPECT_EQ(clicks, (std::vector<long>{1, 0}));
    EXPECT_EQ(alert->superview(), alert->alertWindow);
    alert->dismissAlertView();
    EXPECT_FALSE(alert->superview());
    EXPECT_FALSE(drv.findByText("message"));

    // No callback: a tap just dismisses. No buttons: up until the owner dismisses it.
    auto silent = LXAlertView::initWithTitle(std::nullopt, "silent", std::nullopt, "确定", nullptr);
    silent->showLXAlertView();
    ASSERT_TRUE(drv.tap("确定"));
    EXPECT_FALSE(silent->superview());
    auto bare = LXAlertView::initWithTitle("标题", "bare", std::nullopt, std::nullopt, nullptr);
    bare->showLXAlertView();
    drv.advance(60);
    EXPECT_TRUE(drv.findByText("bare"));
    bare->dismissAlertView();
    EXPECT_FALSE(drv.findByText("bare"));
    runOutEntry(drv);
}

TEST_F(AlertOnScreen, PopEntryStepsOnTheClock) {
    UIView::clearRecordedAnimations();
    auto alert = LXAlertView::initWithTitle("标题", "message", "取消", "确定", nullptr);
    alert->showLXAlertView();
    const auto& card = *alert->alertView;
    // Each step sets its final scale at once and starts when the one before completes.
    struct Step {
        double advance, scale;
        std::size_t records;
        double duration, delay;
    };
    for (const auto& s : std::vector<Step>{{0, 1.2, 1, 0.23, 0},
                                           {0.229, 1.2, 1, 0.23, 0},
                                           {0.001, 0.9, 2, 0.09, 0.02},
                                           {0.109, 0.9, 2, 0.09, 0.02},
                                           {0.001, 1.0, 3, 0.05, 0.02},
                                           {1, 1.0, 3, 0.05, 0.02}}) {
        drv.advance(s.advance);
        SCOPED_TRACE(s.scale);
        EXPECT_NEAR(scaleOf(card), s.scale, 1e-12);
        EXPECT_NEAR(card.transform().d, s.scale, 1e-12);
        const auto& records = UIView::recordedAnimations();
        ASSERT_EQ(records.size(), s.records);
        EXPECT_DOUBLE_EQ(records.back().duration, s.duration);
        EXPECT_DOUBLE_EQ(records.back().delay, s.delay);
    }
    expectFrame(alert->alertView, CGRectMake(25, 284 - 75, 270, 150));
    alert->dismissAlertView();  // the alert and its window hold each other until then
}

TEST_F(AlertOnScreen, OtherEntryStyles) {
    for (long style : {1, 2, 3, -1}) {
        SCOPED_TRACE(style);
        UIView::clearRecordedAnimations();
        auto alert = LXAlertView::initWithTitle("标题", "message", "取消", "确定", nullptr);
        alert->animationStyle = style;
        alert->showLXAlertView();
        EXPECT_EQ(alert->alertView->center(), (CGPoint{160, 284}));
        EXPECT_EQ(scaleOf(*alert->alertView), 1);
        const auto& records = UIView::recordedAnimations();
        if (style == 1 || style == 2) {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].kind, "spring");
            EXPECT_EQ(records[0].duration, 0.8);
            EXPECT_EQ(records[0].delay, 0);
            EXPECT_EQ(records[0].springDamping, 0.5);
            EXPECT_EQ(records[0].springVelocity, 1.0);
            EXPECT_EQ(records[0].options, UIViewAnimationOptionCurveLinear);
        } else {
            EXPECT_TRUE(records.empty());
        }
        alert->dismissAlertView();
    }
}

TEST(LabelSettings, StoredApartFromTheTextAndAppliedWhenMeasured) {
    auto label = UILabel::initWithFrame(CGRectZero);
    label->setText("今天版本很给力");
    label->setFont(UIFont::systemFontOfSize(14));
    label->setNumberOfLines(0);
    label->setTextAlignment(NSTextAlignmentCenter);
    setCharacterSpace(*label, 2.7);
    setLineSpace(*label, 3);
    setKeywords(*label, "版本");
    setKeywordsColor(*label, UIColor::redColor());
    setUnderlineStr(*label, "给力");
    setUnderlineColor(*label, UIColor::blueColor());
    EXPECT_FALSE(label->attributedText());  // storing changes nothing yet
    EXPECT_DOUBLE_EQ(characterSpace(*label), double(2.7f));  // kept as a single-precision number
    EXPECT_EQ(keywords(*label), "版本");
    EXPECT_FALSE(keywordsFont(*label));
    EXPECT_EQ(characterSpace(*UILabel::initWithFrame(CGRectZero)), 0);  // per label

    // 7 characters at 14 + 2 (the kern is truncated to 2): one line of 112 × 16.8 → 17.
    EXPECT_EQ(getLableRectWithMaxWidth(*label, 220), (CGSize{112, 17}));
    ASSERT_TRUE(label->attributedText());
    const auto& text = *label->attributedText();
    auto at = [&](NSUInteger i) { return text.attributesAtIndex(i); };
    for (NSUInteger i : {0, 2, 4, 6}) {
        EXPECT_EQ(at(i).kern, 2);
        ASSERT_TRUE(at(i).paragraphStyle);
        EXPECT_EQ(at(i).paragraphStyle->lineSpacing, 3);
        EXPECT_EQ(at(i).paragraphStyle->alignment, NSTextAlignmentCenter);
        EXPECT_EQ(at(i).font, UIFont::systemFontOfSize(14));
    }
    EXPECT_FALSE(at(1).foregroundColor);
    EXPECT_EQ(at(2).foregroundColor, UIColor::redColor());
    EXPECT_EQ(at(3).foregroundColor, UIColor::redColor());
    EXPECT_FALSE(at(4).underlineStyle);
    EXPECT_EQ(at(5).underlineStyle, 1);
    EXPECT_EQ(at(6).underlineColor, UIColor::blueColor());

    // Texts that do not occur add nothing; spacings of 0 or less add no attribute; the kern is
    // held as a signed 8-bit number.
    setKeywords(*label, "没有");
    setUnderlineStr(*label, "这个");
    setLineSpace(*label, 0);
    setCharacterSpace(*label, 300);
    getLableRectWithMaxWidth(*label, 220);
    ASSERT_EQ(label->attributedText()->runs().size(), 1u);
    const auto plain = label->attributedText()->runs()[0].attributes;
    EXPECT_EQ(plain.kern, 44);
    EXPECT_FALSE(plain.paragraphStyle);
    EXPECT_FALSE(plain.foregroundColor);
    EXPECT_FALSE(plain.underlineStyle);
    setCharacterSpace(*label, -2);
    getLableRectWithMaxWidth(*label, 220);
    EXPECT_FALSE(label->attributedText()->runs()[0].attributes.kern);
}
