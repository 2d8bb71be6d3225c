// Continuous gestures over touch sequences: long press timing on the manual clock, its
// failure by moving or lifting early (the touch then taps), the delegate's should-begin,
// cancelsTouchesInView, pans and edge pans, swipes by direction, one recogniser taking a
// sequence, and the navigation controller's swipe back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Settle.h"
#include "platform/ui/TouchSequence.h"
#include "platform/ui/UILongPressGestureRecognizer.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIPanGestureRecognizer.h"
#include "platform/ui/UIScreenEdgePanGestureRecognizer.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UISwipeGestureRecognizer.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

// Feeds scripted touches to gesture recognisers and compares the text their actions leave behind
// with the expected sequence. Recogniser actions and a view's own touch handlers write to one
// shared log, so a test sees both who received a touch and in what order. Long presses depend on
// the app's manual clock: a test advances it, settles so that a due timer can run, and then reads
// the log or goes on with the touch.
const char* stateName(UIGestureRecognizerState s) {
    switch (s) {
        case UIGestureRecognizerStateBegan: return "began";
        case UIGestureRecognizerStateChanged: return "changed";
        case UIGestureRecognizerStateEnded: return "ended";
        case UIGestureRecognizerStateCancelled: return "cancelled";
        default: return "other";
    }
}

// Turns recogniser actions into lines of text. It has to outlive the touches sent to a view from
// viewIn, which holds a plain pointer to this log.
struct Target : NSObject {
    std::vector<std::string> log;
    void pressed(const std::shared_ptr<UIGestureRecognizer>& r) { log.push_back(std::string("press ") + stateName(r->state())); }
    void panned(const std::shared_ptr<UIPanGestureRecognizer>& r) {
        const CGPoint t = r->translationInView(nullptr);
        // int() cuts towards zero on both axes, so a translation of 22.5, -7.5 is logged as 22,-7.
        log.push_back(std::string("pan ") + stateName(r->state()) + " " + std::to_string(int(t.x)) + "," +
                      std::to_string(int(t.y)));
    }
    void swiped() { log.push_back("swipe"); }
    void tapped() { log.push_back("tap"); }
};

// Logs the touches that the view itself receives. The handlers use log without a check, so it must
// be set before the first touch arrives; viewIn does that.
class TouchView : public UIView {
public:
    std::vector<std::string>* log = nullptr;
    void touchesBegan(const UITouchSet&, const std::shared_ptr<UIEvent>&) override { log->push_back("view began"); }
    void touchesEnded(const UITouchSet&, const std::shared_ptr<UIEvent>&) override { log->push_back("view ended"); }
};

// Answers should-begin with the current value of allow, so a test can change the flag while the
// gate is already installed as the delegate.
struct Gate : UIGestureRecognizerDelegate {
    bool allow = true;
    std::optional<bool> gestureRecognizerShouldBegin(const std::shared_ptr<UIGestureRecognizer>&) override { return allow; }
};

// A 200 × 200 touch-logging view at (60, 100) in the app's window.
std::shared_ptr<TouchView> viewIn(App& app, const std::shared_ptr<Target>& target) {
    // The view covers x 60 to 260 and y 100 to 300, so its centre is (160, 200), where the long
    // press tests put the finger down.
    auto view = makeView<TouchView>(CGRectMake(60, 100, 200, 200));
    view->log = &target->log;
    app.window()->addSubview(view);
    return view;
}

}  // namespace

TEST(LongPress, BeginsAfterTheMinimumDurationOnTheClockAndEndsAtTheLift) {
    App app;
    auto target = std::make_shared<Target>();
    auto view = viewIn(app, target);
    auto press = UILongPressGestureRecognizer::initWithTarget(target, &Target::pressed);
    press->setMinimumPressDuration(0.5);
    view->addGestureRecognizer(press);

    auto touch = TouchSequence::begin(app.window(), {160, 200});
    ASSERT_TRUE(touch);
    app.clock().advanceSeconds(0.49);
    uitest::settle();
    EXPECT_TRUE(target->log.empty());
    // The total goes from 0.49 to 0.5 seconds, which shows that reaching the minimum exactly is
    // enough.
    app.clock().advanceSeconds(0.01);
    uitest::settle();
    EXPECT_EQ(target->log, std::vector<std::string>{"press began"});
    // Once the press has begun, a move is reported as a change. This entry and the one for the
    // lift are read without settling, since no timer is involved.
    touch->moveTo({170, 200});
    touch->end();
    EXPECT_EQ(target->log, (std::vector<std::string>{"press began", "press changed", "press ended"}));
    EXPECT_EQ(press->state(), UIGestureRecognizerStatePossible);
}

TEST(LongPress, FailsWhenLiftedEarlyOrMovedAndTheTouchGoesOnAsATap) {
    // The press keeps its default settings and the rows bracket them: 0.3 seconds is too short and
    // 0.6 long enough, 8 points are tolerated and 15 are not. The 8 point row has no "press
    // changed", because that move comes before the press begins. An empty log also means that the
    // view's own handlers wrote nothing.
    const struct Case {
        const char* name;
        double hold;
        double move;  // points moved before the hold ends
        std::vector<std::string> log;
    } cases[] = {
        {"held long enough", 0.6, 0, {"press began", "press ended"}},
        {"lifted early", 0.3, 0, {"tap"}},
        {"moved within the allowance", 0.6, 8, {"press began", "press ended"}},
        {"moved away first", 0.6, 15, {}},  // neither a press nor a tap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        auto target = std::make_shared<Target>();
        auto view = viewIn(app, target);
        view->addGestureRecognizer(UILongPressGestureRecognizer::initWithTarget(target, &Target::pressed));
        view->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(target, &Target::tapped));
        auto touch = TouchSequence::begin(app.window(), {160, 200});
        if (c.move > 0) touch->moveTo({160 + c.move, 200});
        app.clock().advanceSeconds(c.hold);
        // Lets a due timer run before the finger lifts; without this the lift could come first and
        // the 0.6 second rows would look like early lifts.
        uitest::settle();
        touch->end();
        uitest::settle();
        // Nothing late: the press timer of a failed press does nothing.
        app.clock().advanceSeconds(1);
        uitest::settle();
        EXPECT_EQ(target->log, c.log);
    }
}

TEST(LongPress, HonoursShouldBeginAndCancelsTouchesInView) {
    // In the second row the view's entries follow "press ended": the view gets its touches after
    // the press has finished, not alongside it. In the third the press never begins, so cancels
    // has no effect although it is true.
    const struct Case {
        const char* name;
        bool allow, cancels;
        std::vector<std::string> log;
    } cases[] = {
        {"cancels the view's touches", true, true, {"press began", "press ended"}},
        {"lets the view have them", true, false, {"press began", "press ended", "view began", "view ended"}},
        {"refused: the touch taps the view", false, true, {"view began", "view ended"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        Driver drv(app);
        auto target = std::make_shared<Target>();
        auto view = viewIn(app, target);
        auto press = UILongPressGestureRecognizer::initWithTarget(target, &Target::pressed);
        auto gate = std::make_shared<Gate>();
        gate->allow = c.allow;
        press->setDelegate(gate);
        press->setCancelsTouchesInView(c.cancels);
        view->addGestureRecognizer(press);
        // One second outlasts the default duration, so a press missing from the log is down to the
        // gate and not to a short hold.
        ASSERT_TRUE(drv.longPress(view, 1.0));
        EXPECT_EQ(target->log, c.log);
    }
}

TEST(Pan, ReportsTheTranslationFromTheTouchDownOnceMovedTenPoints) {
    App app;
    Driver drv(app);
    auto target = std::make_shared<Target>();
    auto view = viewIn(app, target);
    view->addGestureRecognizer(UIPanGestureRecognizer::initWithTarget(target, &Target::panned));
    // The drag takes four steps. The first ends about 7.9 points from the touch down, too near to
    // begin; the second, at 15,-5, is about 15.8 points away. The translation counts from the
    // touch down, so "began" carries the full 15,-5 instead of starting at zero.
    ASSERT_TRUE(drv.drag(view, 30, -10));
    // Steps of 7.5, -2.5: the second one passes ten points.
    EXPECT_EQ(target->log, (std::vector<std::string>{"pan began 15,-5", "pan changed 22,-7", "pan changed 30,-10",
                                                     "pan ended 30,-10"}));
    target->log.clear();
    ASSERT_TRUE(drv.drag(view, 5, 5));  // out 15 points and back: begins, ends where it was let go
    // 10,10 is about 14.1 points out, past the ten needed, although the drag's net distance of 5,5
    // is just 7.1.
    EXPECT_EQ(target->log.front(), "pan began 10,10");
    EXPECT_EQ(target->log.back(), "pan ended 5,5");
}

TEST(EdgePanAndSwipe, BeginOnlyFromTheirEdgeOrInTheirDirection) {
    // The last row moves -60,-40: upwards, but the sideways part is larger and points left, so
    // neither right nor up matches.
    const struct Case {
        const char* name;
        CGPoint from;
        double dx, dy;
        bool edge, swipe;  // fired: the left-edge pan, the right-or-up swipe
    } cases[] = {
        {"from the left edge, right", {5, 300}, 100, 0, true, true},
        {"from the middle, right", {160, 300}, 100, 0, false, true},
        {"from the left edge, down", {5, 300}, 0, 100, false, false},
        {"leftwards", {300, 300}, -100, 0, false, false},
        {"upwards", {160, 400}, 0, -100, false, true},
        {"up but mostly sideways", {160, 400}, -60, -40, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        auto target = std::make_shared<Target>();
        auto root = UIView::initWithFrame(app.window()->bounds());
        app.window()->addSubview(root);
        auto edge = UIScreenEdgePanGestureRecognizer::initWithTarget(target, &Target::panned);
        edge->setEdges(UIRectEdgeLeft);
        auto swipe = UISwipeGestureRecognizer::initWithTarget(target, &Target::swiped);
        swipe->setDirection(UISwipeGestureRecognizerDirectionRight | UISwipeGestureRecognizerDirectionUp);
        // Each on its own view: one recogniser takes a sequence, so they are tried apart.
        for (const auto& recognizer : std::vector<std::shared_ptr<UIGestureRecognizer>>{edge, swipe}) {
            auto host = UIView::initWithFrame(app.window()->bounds());
            host->addGestureRecognizer(recognizer);
            // Walks a copy, because removing a view changes the list being walked. This takes away
            // the host of the recogniser tried before, so the next touch cannot reach it.
            for (const auto& sub : std::vector(root->subviews())) sub->removeFromSuperview();
            root->addSubview(host);
            auto touch = TouchSequence::begin(app.window(), c.from);
            for (int i = 1; i <= 10; ++i) touch->moveTo({c.from.x + c.dx * i / 10, c.from.y + c.dy * i / 10});
            touch->end();
        }
        bool edgeFired = false, swipeFired = false;
        for (const auto& entry : target->log) {
            // The entry goes on with the translation, so just its start is compared. Looking for
            // the end rather than the beginning means that a cancelled pan does not count.
            edgeFired |= entry.rfind("pan ended", 0) == 0;
            swipeFired |= entry == "swipe";
        }
        EXPECT_EQ(edgeFired, c.edge);
        EXPECT_EQ(swipeFired, c.swipe);
        EXPECT_LE(std::count(target->log.begin(), target->log.end(), "swipe"), 1);
    }
}

TEST(TouchSequence, TheFirstRecogniserToBeginTakesItAndTheOthersAreCancelled) {
    App app;
    auto target = std::make_shared<Target>();
    auto view = viewIn(app, target);
    auto press = UILongPressGestureRecognizer::initWithTarget(target, &Target::pressed);
    // Wide enough that the 15 point move in the second half cannot fail the press by distance; its
    // silence there comes from the pan taking the sequence.
    press->setAllowableMovement(100);
    view->addGestureRecognizer(press);
    // The pan sits on the superview, so the two recognisers belong to different views but follow
    // the same touch.
    view->superview()->addGestureRecognizer(UIPanGestureRecognizer::initWithTarget(target, &Target::panned));

    // The press begins first: the pan below it gets nothing.
    auto touch = TouchSequence::begin(app.window(), {160, 200});
    app.clock().advanceSeconds(0.5);
    uitest::settle();
    touch->moveTo({190, 200});
    touch->end();
    EXPECT_EQ(target->log, (std::vector<std::string>{"press began", "press changed", "press ended"}));

    // The pan begins first: the press fails and its timer does nothing.
    target->log.clear();
    touch = TouchSequence::begin(app.window(), {160, 200});
    touch->moveTo({175, 200});
    // Well past the press's duration with the finger still down: a timer still in force would log
    // "press began" here.
    app.clock().advanceSeconds(1);
    uitest::settle();
    touch->end();
    EXPECT_EQ(target->log, (std::vector<std::string>{"pan began 15,0", "pan ended 15,0"}));
}

TEST(SwipeBack, PopsOnlyWhenTheStackAndTheGestureDelegateAllow) {
    App app;
    Driver drv(app);
    auto nav = UINavigationController::initWithRootViewController(UIViewController::init());
    drv.setRoot(nav);
    EXPECT_FALSE(drv.swipeFromLeftEdge());  // the root alone
    nav->pushViewController(UIViewController::init(), false);
    drv.settle();
    auto gate = std::make_shared<Gate>();
    gate->allow = false;
    nav->interactivePopGestureRecognizer()->setDelegate(gate);
    EXPECT_FALSE(drv.swipeFromLeftEdge());
    EXPECT_EQ(drv.navigationStack().size(), 2u);
    // A drag from the middle of the screen is no swipe back.
    gate->allow = true;
    // The gate now allows and two controllers are on the stack, so the starting point is what
    // keeps this drag from popping.
    ASSERT_TRUE(drv.drag(nav->topViewController()->view(), 120, 0));
    EXPECT_EQ(drv.navigationStack().size(), 2u);
    EXPECT_TRUE(drv.swipeFromLeftEdge());
    EXPECT_EQ(drv.navigationStack().size(), 1u);
    EXPECT_TRUE(drv.diagnostics().empty());
}

TEST(SwipeBack, TakesTheSequenceBeforeAScrollViewUnderTheFinger) {
    App app;
    Driver drv(app);
    auto second = UIViewController::init();
    auto nav = UINavigationController::initWithRootViewController(UIViewController::init());
    drv.setRoot(nav);
    nav->pushViewController(second, false);
    drv.settle();
    // Made from the pushed view's bounds after settling, and filling it, so a finger at the left
    // edge comes down on the scroll view.
    auto scroll = UIScrollView::initWithFrame(second->view()->bounds());
    // Wide content gives the scroll view sideways scrolling of its own to compete with the swipe.
    scroll->setContentSize({960, 100});
    second->view()->addSubview(scroll);
    EXPECT_TRUE(drv.swipeFromLeftEdge());
    EXPECT_EQ(scroll->contentOffset(), CGPointZero);
}
