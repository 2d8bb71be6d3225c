// Views: hit-testing rules, geometry under transforms, autoresizing, the layout pass, clocked
// animations, the responder chain and tap delivery through a window.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Settle.h"
#include "platform/ui/CALayer.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIWindow.h"

using namespace ui;
using uitest::expectRectNear;
using uitest::advance;
using uitest::settle;

namespace {

// Where the views below log their layout; null turns logging off. It points at a vector local to
// one test, which sets it back to null before that vector goes away.
std::vector<std::string>* layoutLog = nullptr;

// Logs its layout passes by name and counts the touches that reach it.
class LoggingView : public UIView {
public:
    explicit LoggingView(std::string name) : name_(std::move(name)) {}
    void layoutSubviews() override {
        if (layoutLog) layoutLog->push_back(name_);
    }
    // The call to the base class passes the touch on up the responder chain. Without it a
    // container would not count the touches that begin on its leaf.
    void touchesBegan(const UITouchSet& touches, const std::shared_ptr<UIEvent>& event) override {
        ++touches_;
        UIView::touchesBegan(touches, event);
    }
    int touches_ = 0;

private:
    std::string name_;
};

}  // namespace

TEST(HitTest, SkipsHiddenTransparentAndNonInteractiveViews) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table can't capture and get both views
        // as arguments.
        void (*setUp)(UIView& parent, UIView& child);
        CGPoint point;
        const char* expect;  // "child", "parent" or "none"
    } cases[] = {
        {"plain", [](UIView&, UIView&) {}, {20, 20}, "child"},
        {"outside the child", [](UIView&, UIView&) {}, {80, 80}, "parent"},
        {"child hidden", [](UIView&, UIView& c) { c.setHidden(true); }, {20, 20}, "parent"},
        {"child alpha below 0.01", [](UIView&, UIView& c) { c.setAlpha(0.009); }, {20, 20}, "parent"},
        {"child alpha 0.01", [](UIView&, UIView& c) { c.setAlpha(0.01); }, {20, 20}, "child"},
        {"child interaction off", [](UIView&, UIView& c) { c.setUserInteractionEnabled(false); }, {20, 20}, "parent"},
        {"parent interaction off", [](UIView& p, UIView&) { p.setUserInteractionEnabled(false); }, {20, 20}, "none"},
        {"parent hidden", [](UIView& p, UIView&) { p.setHidden(true); }, {20, 20}, "none"},
        {"child beyond the parent's bounds", [](UIView&, UIView& c) { c.setFrame(CGRectMake(90, 90, 50, 50)); },
         {120, 120}, "none"},
        {"child scaled up around its centre", [](UIView&, UIView& c) { c.setTransform(CGAffineTransformMakeScale(2, 2)); },
         {0, 0}, "child"},
    };
    // Each case gets fresh views, with the child covering 10 to 60 on both axes. Scaled by 2
    // around (35, 35) it covers -15 to 85 and so takes (0, 0). Moved to 90 it covers (120, 120),
    // but the parent ends at 100 and is asked first, so nothing is hit.
    for (const auto& c : cases) {
        auto parent = UIView::initWithFrame(CGRectMake(0, 0, 100, 100));
        auto child = UIView::initWithFrame(CGRectMake(10, 10, 50, 50));
        parent->addSubview(child);
        c.setUp(*parent, *child);
        const auto hit = parent->hitTest(c.point, nullptr);
        // "other" keeps an unexpected view apart from no view at all in the failure message.
        const std::string got = hit == child ? "child" : hit == parent ? "parent" : hit ? "other" : "none";
        EXPECT_EQ(got, c.expect) << c.name;
    }
    // The sibling added last is on top.
    auto parent = UIView::initWithFrame(CGRectMake(0, 0, 100, 100));
    auto below = UIView::initWithFrame(CGRectMake(0, 0, 50, 50));
    auto above = UIView::initWithFrame(CGRectMake(0, 0, 50, 50));
    parent->addSubview(below);
    parent->addSubview(above);
    EXPECT_EQ(parent->hitTest({5, 5}, nullptr), above);
    parent->bringSubviewToFront(below);
    EXPECT_EQ(parent->hitTest({5, 5}, nullptr), below);
}

TEST(Geometry, FrameIsTheBoundingBoxUnderATransform) {
    auto view = UIView::initWithFrame(CGRectMake(10, 20, 100, 50));
    // The centre stays at (60, 45) while width and height swap. The box around it starts at 60 -
    // 25 = 35 and 45 - 50 = -5.
    view->setTransform(CGAffineTransformMakeRotation(M_PI / 2));
    expectRectNear(view->frame(), CGRectMake(35, -5, 50, 100));
    EXPECT_EQ(view->bounds().size, CGSizeMake(100, 50));
    view->setTransform(CGAffineTransformIdentity);
    expectRectNear(view->frame(), CGRectMake(10, 20, 100, 50));

    auto window = UIView::initWithFrame(CGRectMake(0, 0, 320, 568));
    auto a = UIView::initWithFrame(CGRectMake(10, 10, 100, 100));
    auto b = UIView::initWithFrame(CGRectMake(5, 5, 20, 20));
    window->addSubview(a);
    a->addSubview(b);
    a->setBounds(CGRectMake(0, 50, 100, 100));  // scrolled by 50
    // The point is (5, 5) in a. Taking off a's bounds origin gives (5, -45), and adding a's frame
    // origin gives (15, -35).
    EXPECT_EQ(b->convertPointToView({0, 0}, window), CGPointMake(15, -35));
    EXPECT_EQ(window->convertPointToView({15, -35}, b), CGPointMake(0, 0));
}

TEST(Autoresizing, SharesTheChangeAmongFlexiblePartsInProportion) {
    struct Case {
        unsigned mask;
        // The parent grows by 100 in width and 50 in height. From x 10 and width 30 the right
        // margin is 60, so two flexible margins share 100 as 10 to 60 and the left one gets 100 ×
        // 10 / 70. With all three flexible the parts add up to 100 and grow by 10, 30 and 60.
        // Height and bottom margin are 40 each, so each gets 25.
        CGRect start;
        CGRect expect;
    } cases[] = {
        {UIViewAutoresizingNone, CGRectMake(10, 20, 30, 40), CGRectMake(10, 20, 30, 40)},
        {UIViewAutoresizingFlexibleWidth, CGRectMake(10, 20, 30, 40), CGRectMake(10, 20, 130, 40)},
        {UIViewAutoresizingFlexibleLeftMargin, CGRectMake(10, 20, 30, 40), CGRectMake(110, 20, 30, 40)},
        {UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin, CGRectMake(10, 20, 30, 40),
         CGRectMake(10 + 100.0 * 10 / 70, 20, 30, 40)},
        {UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleRightMargin,
         CGRectMake(10, 20, 30, 40), CGRectMake(20, 20, 60, 40)},
        {UIViewAutoresizingFlexibleHeight | UIViewAutoresizingFlexibleBottomMargin, CGRectMake(10, 20, 30, 40),
         CGRectMake(10, 20, 30, 65)},
        {UIViewAutoresizingFlexibleTopMargin, CGRectMake(10, 20, 30, 40), CGRectMake(10, 70, 30, 40)},
        // Flexible parts all zero: an equal share each.
        {UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleWidth, CGRectMake(0, 0, 0, 0),
         CGRectMake(50, 0, 50, 0)},
    };
    for (const auto& c : cases) {
        auto parent = UIView::initWithFrame(CGRectMake(0, 0, 100, 100));
        auto child = UIView::initWithFrame(c.start);
        child->setAutoresizingMask(c.mask);
        // The child is added while the parent still has its first size, so the resize below is the
        // whole change to share out.
        parent->addSubview(child);
        parent->setFrame(CGRectMake(0, 0, 200, 150));
        expectRectNear(child->frame(), c.expect);
    }
    auto parent = UIView::initWithFrame(CGRectMake(0, 0, 100, 100));
    auto child = UIView::initWithFrame(CGRectMake(0, 0, 100, 100));
    child->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    parent->addSubview(child);
    // With this off the parent ignores its children's masks, and the flexible width stays at 100.
    parent->setAutoresizesSubviews(false);
    parent->setFrame(CGRectMake(0, 0, 300, 100));
    EXPECT_EQ(child->frame().size.width, 100);
}

TEST(Layout, PendingLayoutRunsBeforeTheLoopWaitsParentsFirst) {
    std::vector<std::string> log;
    layoutLog = &log;
    auto root = makeView<LoggingView>(CGRectMake(0, 0, 100, 100), "root");
    auto child = makeView<LoggingView>(CGRectMake(0, 0, 50, 50), "child");
    root->addSubview(child);
    EXPECT_TRUE(log.empty());  // nothing at once
    // Adding the views only marks them; the layout pass comes when the loop is about to wait.
    settle();
    EXPECT_EQ(log, (std::vector<std::string>{"root", "child"}));

    log.clear();
    settle();
    EXPECT_TRUE(log.empty());  // nothing pending, nothing runs
    // Two requests before the loop waits end in a single pass.
    child->setNeedsLayout();
    child->setNeedsLayout();
    settle();
    EXPECT_EQ(log, (std::vector<std::string>{"child"}));  // once

    log.clear();
    root->setFrame(CGRectMake(0, 0, 100, 100));  // same size: no layout
    settle();
    EXPECT_TRUE(log.empty());
    root->setFrame(CGRectMake(0, 0, 120, 100));
    root->layoutIfNeeded();  // forced at once
    // The child has no flexible parts, so the wider root leaves its size alone and it needs no
    // layout.
    EXPECT_EQ(log, (std::vector<std::string>{"root"}));
    settle();
    // The forced pass used up the pending request, so the loop has nothing left to run.
    EXPECT_EQ(log.size(), 1u);
    layoutLog = nullptr;
}

TEST(Animations, FinalValuesAtOnceCompletionAfterDelayPlusDurationOnTheClock) {
    // Time moves only when the test advances it, so the completions can be checked to a hundredth
    // of a second.
    platform::ScopedManualClock clock;
    // The records are shared by the whole class. Clearing them makes the count and the indexes
    // below refer to this test's animations.
    UIView::clearRecordedAnimations();
    auto view = UIView::initWithFrame(CGRectMake(0, 0, 10, 10));
    int completed = 0;
    bool finishedFlag = false;
    UIView::animateWithDuration(
        0.3, 0.2, UIViewAnimationOptionCurveEaseOut, [&] { view->setAlpha(0); },
        [&](bool finished) {
            ++completed;
            finishedFlag = finished;
        });
    EXPECT_EQ(view->alpha(), 0);
    // The completion is due at 0.2 + 0.3 = 0.5 seconds, so it is still outstanding at 0.49.
    advance(clock, 0.49);
    EXPECT_EQ(completed, 0);
    advance(clock, 0.01);
    EXPECT_EQ(completed, 1);
    EXPECT_TRUE(finishedFlag);

    int keyframesDone = 0;
    UIView::animateKeyframesWithDuration(
        1, 0, 0,
        [&] {
            // Both keyframe blocks run straight away and in order, so the view ends with the
            // identity from the second one.
            UIView::addKeyframeWithRelativeStartTime(0, 0.5, [&] { view->setTransform(CGAffineTransformMakeScale(2, 2)); });
            UIView::addKeyframeWithRelativeStartTime(0.5, 0.5, [&] { view->setTransform(CGAffineTransformIdentity); });
        },
        [&](bool) { ++keyframesDone; });
    EXPECT_TRUE(CGAffineTransformIsIdentity(view->transform()));  // the last keyframe's value
    int repeating = 0;
    UIView::animateWithDuration(0.1, 0, UIViewAnimationOptionRepeat, nullptr, [&](bool) { ++repeating; });
    // Well past the end of the keyframes at 1 second, and a hundred times the length of the
    // repeating animation.
    advance(clock, 10);
    EXPECT_EQ(keyframesDone, 1);
    EXPECT_EQ(repeating, 0);  // a repeating animation never completes

    const auto& records = UIView::recordedAnimations();
    // One record for each of the three calls, in call order. The test stops here on another count,
    // because the next lines index into the list.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].duration, 0.3);
    EXPECT_EQ(records[0].delay, 0.2);
    EXPECT_EQ(records[1].kind, "keyframes");
    EXPECT_EQ(records[1].keyframes, 2);
}

TEST(Animations, LayerAnimationsAreRecordedAndStopOnTheClock) {
    platform::ScopedManualClock clock;
    struct Delegate : CAAnimationDelegate {
        std::vector<bool> stops;
        void animationDidStop(const std::shared_ptr<CAAnimation>&, bool finished) override { stops.push_back(finished); }
    };
    auto delegate = std::make_shared<Delegate>();
    auto layer = CALayer::layer();
    auto spin = CABasicAnimation::animationWithKeyPath("transform.rotation.z");
    spin->toValue = 6.28;
    spin->duration = 1;
    // Two runs of one second: the delegate hears nothing at 1.99 and is told at 2.
    spin->repeatCount = 2;
    spin->delegate = delegate;
    layer->addAnimation(spin, "spin");
    EXPECT_EQ(layer->animationForKey("spin"), spin);
    advance(clock, 1.99);
    EXPECT_TRUE(delegate->stops.empty());
    advance(clock, 0.01);
    EXPECT_EQ(delegate->stops, std::vector<bool>{true});
    // The layer drops an animation that has run to its end, so its key is free again.
    EXPECT_EQ(layer->animationForKey("spin"), nullptr);

    auto pulse = CAKeyframeAnimation::animationWithKeyPath("opacity");
    pulse->values = {1, 0.5, 1};
    pulse->delegate = delegate;
    layer->addAnimation(pulse, "pulse");
    layer->removeAnimationForKey("pulse");
    // Time goes on after the removal to show that the delegate isn't told a second time.
    advance(clock, 5);
    EXPECT_EQ(delegate->stops, (std::vector<bool>{true, false}));  // removed early: not finished, once
}

TEST(Window, TapsGoToControlsRecognisersOrUpTheResponderChain) {
    // Empties the list first, so the check at the end covers only what this test causes.
    clearDiagnostics();
    struct Target : NSObject {
        int taps = 0;
        void onTap() { ++taps; }
    };
    // Answers with a flag the test can switch, so one recogniser can be refused first and allowed
    // later.
    struct Refuse : UIGestureRecognizerDelegate {
        bool allow = false;
        std::optional<bool> gestureRecognizerShouldBegin(const std::shared_ptr<UIGestureRecognizer>&) override {
            return allow;
        }
    };
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 568));
    window->makeKeyAndVisible();
    auto container = makeView<LoggingView>(CGRectMake(0, 0, 320, 300), "container");
    auto leaf = makeView<LoggingView>(CGRectMake(10, 10, 100, 100), "leaf");
    window->addSubview(container);
    container->addSubview(leaf);

    auto target = std::make_shared<Target>();
    auto tap = UITapGestureRecognizer::initWithTarget(target, &Target::onTap);
    container->addGestureRecognizer(tap);

    // The hit view is the leaf, yet the recogniser sits on its container: it also gets taps that
    // land on views inside.
    EXPECT_EQ(window->sendTap({20, 20}), leaf);
    EXPECT_EQ(target->taps, 1);
    EXPECT_EQ(leaf->touches_, 0);  // cancelsTouchesInView

    tap->setCancelsTouchesInView(false);
    // With cancelling off the same tap reaches both the target and the leaf.
    window->sendTap({20, 20});
    EXPECT_EQ(target->taps, 2);
    EXPECT_EQ(leaf->touches_, 1);

    auto refuse = std::make_shared<Refuse>();
    tap->setDelegate(refuse);
    window->sendTap({20, 20});
    EXPECT_EQ(target->taps, 2);       // the delegate said no
    EXPECT_EQ(leaf->touches_, 2);       // so the touches reach the view...
    // The second and third taps reached the leaf and were passed up, one count each. The first was
    // cancelled before it got to either view.
    EXPECT_EQ(container->touches_, 2);  // ...and go up the chain

    refuse->allow = true;
    // Drops the only strong reference while the recogniser is allowed again, so the next tap is
    // recognised with no target left.
    target.reset();  // targets are weak: nothing runs, nothing crashes
    window->sendTap({20, 20});
    // The window is 320 wide, so this point hits no view.
    EXPECT_EQ(window->sendTap({400, 20}), nullptr);
    EXPECT_TRUE(diagnostics().empty());
}

TEST(Window, LevelsKeyWindowAndResponderChain) {
    auto app = UIApplication::sharedApplication();
    auto normal = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 568));
    auto alert = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 568));
    alert->setWindowLevel(UIWindowLevelAlert);
    auto status = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 568));
    status->setWindowLevel(UIWindowLevelStatusBar);
    std::vector<std::shared_ptr<UIWindow>> mine;
    // The application's list can hold windows from elsewhere, so only these three are compared.
    // They were made in the order normal, alert, status; the list is ordered by level, with the
    // alert last.
    for (const auto& w : app->windows())
        if (w == normal || w == alert || w == status) mine.push_back(w);
    EXPECT_EQ(mine, (std::vector<std::shared_ptr<UIWindow>>{normal, status, alert}));

    uitest::PostLog posts({UIWindowDidBecomeKeyNotification, UIWindowDidResignKeyNotification});
    normal->makeKeyAndVisible();
    alert->makeKeyAndVisible();
    EXPECT_TRUE(alert->isKeyWindow());
    EXPECT_FALSE(normal->isKeyWindow());
    // The alert takes over from the normal window, and the post about the new key window is the
    // last to arrive.
    EXPECT_EQ(posts.posted.back(), UIWindowDidBecomeKeyNotification);

    auto view = UIView::initWithFrame(CGRectMake(0, 0, 10, 10));
    normal->addSubview(view);
    EXPECT_EQ(view->window(), normal);
    // The view has no controller, so its next responder is its superview, here the window, and the
    // chain ends at the application.
    EXPECT_EQ(view->nextResponder(), normal);
    EXPECT_EQ(normal->nextResponder(), app);
    view->removeFromSuperview();
    EXPECT_EQ(view->window(), nullptr);
}
