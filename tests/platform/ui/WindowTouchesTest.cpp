// A finger on a control through the window's touch sequence: highlight while held, drag
// enter/exit with the 70-point slop, the lift inside (the action, once) or outside, cancel when
// a recogniser takes the finger; subclasses act once at the lift; the Driver's presses go the
// same way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Settle.h"
#include "platform/ui/TouchSequence.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILongPressGestureRecognizer.h"
#include "platform/ui/UIPageControl.h"
#include "platform/ui/UIPanGestureRecognizer.h"
#include "platform/ui/UISwitch.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

// Plays single-finger touch sequences against controls in a window and compares the control events
// and gesture callbacks with an exact ordered list. One log object is the target of both controls
// and recognisers, so the order between the two is visible as well. A sequence begins at a window
// point, may move, and ends with a lift or a cancel; highlight and tracking are checked along the
// way. The last test repeats the tap and a pan through the driver, expecting the same events as
// from a sequence begun by hand.
struct Log : NSObject {
    std::vector<std::string> events;
    void down() { events.push_back("down"); }
    void inside() { events.push_back("inside"); }
    void outside() { events.push_back("outside"); }
    void enter() { events.push_back("enter"); }
    void exit() { events.push_back("exit"); }
    void upIn() { events.push_back("up-in"); }
    void upOut() { events.push_back("up-out"); }
    void cancel() { events.push_back("cancel"); }
    void changed() { events.push_back("changed"); }
    void gesture() { events.push_back("gesture"); }
};

// Each event gets its own entry, so one that should not have fired spoils the comparison.
// "gesture" is left out because recognisers send it, not controls.
void listen(const std::shared_ptr<UIControl>& control, const std::shared_ptr<Log>& log) {
    control->addTarget(log, &Log::down, UIControlEventTouchDown);
    control->addTarget(log, &Log::inside, UIControlEventTouchDragInside);
    control->addTarget(log, &Log::outside, UIControlEventTouchDragOutside);
    control->addTarget(log, &Log::enter, UIControlEventTouchDragEnter);
    control->addTarget(log, &Log::exit, UIControlEventTouchDragExit);
    control->addTarget(log, &Log::upIn, UIControlEventTouchUpInside);
    control->addTarget(log, &Log::upOut, UIControlEventTouchUpOutside);
    control->addTarget(log, &Log::cancel, UIControlEventTouchCancel);
    control->addTarget(log, &Log::changed, UIControlEventValueChanged);
}

// A 200 × 60 button at (60, 300) in the app's window, under a plain view the test may give
// recognisers; its centre is (160, 330).
struct Scene {
    // Members are built in this order and destroyed in reverse, so the app exists before the views
    // and outlives them.
    App app;
    std::shared_ptr<UIView> holder = UIView::initWithFrame(CGRectMake(0, 200, 320, 300));
    std::shared_ptr<UIButton> button = UIButton::buttonWithType(UIButtonTypeCustom);
    std::shared_ptr<Log> log = std::make_shared<Log>();

    Scene() {
        app.window()->addSubview(holder);
        // The frame is in the holder's coordinates: the holder starts at y 200, so the button's
        // top is at 300 in the window.
        button->setFrame(CGRectMake(60, 100, 200, 60));
        button->setTitle("Hold", UIControlStateNormal);
        holder->addSubview(button);
        listen(button, log);
    }
};

constexpr CGPoint kCentre{160, 330};

}  // namespace

TEST(WindowTouches, TheFingerIsTrackedInAndOutAndTheLiftDecides) {
    // The button covers x 60 to 260 and y 300 to 360; the slop widens that to x -10 to 330 and y
    // 230 to 430. So (160, 250) still counts as inside, while (160, 200) and (340, 330) are out.
    // The move that crosses the limit logs only "exit" or "enter"; "outside" and "inside" come
    // from moves that stay on one side.
    const struct Case {
        const char* name;
        std::vector<CGPoint> moves;  // window points, then the lift at the last
        std::vector<std::string> events;
    } cases[] = {
        {"a tap", {}, {"down", "up-in"}},
        {"moved within the button", {{200, 340}}, {"down", "inside", "up-in"}},
        {"within the slop above", {{160, 250}}, {"down", "inside", "up-in"}},
        {"out and lifted outside", {{160, 200}}, {"down", "exit", "up-out"}},
        {"out, on and back", {{160, 200}, {160, 190}, {160, 330}, {170, 330}},
         {"down", "exit", "outside", "enter", "inside", "up-in"}},
        {"out past the side", {{340, 330}, {340, 330}}, {"down", "exit", "outside", "up-out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scene for each case starts with an empty log and an untouched button.
        Scene s;
        auto touch = TouchSequence::begin(s.app.window(), kCentre);
        ASSERT_TRUE(touch);
        EXPECT_EQ(touch->control(), s.button);
        for (const CGPoint& p : c.moves) touch->moveTo(p);
        touch->end();
        EXPECT_EQ(s.log->events, c.events);
        EXPECT_FALSE(s.button->isHighlighted());
        EXPECT_FALSE(s.button->isTracking());
    }
}

TEST(WindowTouches, HeldDownTheControlIsHighlightedOnlyWhileTheFingerIsInside) {
    Scene s;
    auto touch = TouchSequence::begin(s.app.window(), kCentre);
    EXPECT_TRUE(s.button->isHighlighted());
    // Comparing the whole state shows that no other state bit is set along with the highlight.
    EXPECT_EQ(s.button->state(), unsigned(UIControlStateHighlighted));
    EXPECT_EQ(s.log->events, std::vector<std::string>{"down"});
    // This is 150 points above the button, well past the slop; the next move comes back onto it.
    touch->moveTo({160, 150});
    EXPECT_FALSE(s.button->isHighlighted());
    touch->moveTo({160, 320});
    EXPECT_TRUE(s.button->isHighlighted());
    touch->end();
    EXPECT_FALSE(s.button->isHighlighted());
}

TEST(WindowTouches, ARecogniserThatTakesTheFingerCancelsTheControl) {
    const struct Case {
        const char* name;
        bool longPress;  // else a pan
        bool cancelsTouches;
        // "gesture" appears twice in each list: when the recogniser takes the finger and again at
        // the lift. Where the touches stay with the views, the recogniser is served first, so
        // "gesture" precedes both "inside" and "up-in".
        std::vector<std::string> events;
    } cases[] = {
        {"a pan", false, true, {"down", "cancel", "gesture", "gesture"}},
        {"a long press", true, true, {"down", "cancel", "gesture", "gesture"}},
        // A taker that leaves the touches to the views: the button goes on to its lift.
        {"a pan that lets the views have touches", false, false, {"down", "gesture", "inside", "gesture", "up-in"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        std::shared_ptr<UIGestureRecognizer> recognizer;
        if (c.longPress)
            recognizer = UILongPressGestureRecognizer::initWithTarget(s.log, &Log::gesture);
        else
            recognizer = UIPanGestureRecognizer::initWithTarget(s.log, &Log::gesture);
        recognizer->setCancelsTouchesInView(c.cancelsTouches);
        // The recogniser sits on the button's superview, and still sees a finger that lands on the
        // button.
        s.holder->addGestureRecognizer(recognizer);

        auto touch = TouchSequence::begin(s.app.window(), kCentre);
        if (c.longPress) {
            // A long press is decided by time, not movement, so the app's clock is moved on and
            // the resulting work is left to run before the checks.
            s.app.clock().advanceSeconds(1);
            uitest::settle();
        } else {
            // Fifteen points are enough for the pan, but the finger stays on the button, so a
            // cancel can come only from the recogniser.
            touch->moveTo({175, 330});
        }
        if (c.cancelsTouches) {
            EXPECT_FALSE(s.button->isHighlighted());
            // Once the finger is taken the sequence has no control, so the lift below sends the
            // button nothing.
            EXPECT_EQ(touch->control(), nullptr);
        }
        touch->end();
        EXPECT_EQ(s.log->events, c.events);
        EXPECT_FALSE(s.button->isHighlighted());
    }
}

TEST(WindowTouches, ACancelledSequenceCancelsTheControlAndTapsNothing) {
    Scene s;
    auto touch = TouchSequence::begin(s.app.window(), kCentre);
    touch->cancel();
    // A lift after a cancel must add nothing, neither "up-in" nor a second "cancel".
    touch->end();
    EXPECT_EQ(s.log->events, (std::vector<std::string>{"down", "cancel"}));
    EXPECT_FALSE(s.button->isHighlighted());
}

TEST(WindowTouches, ATapRecogniserBelowTheControlKeepsTheTap) {
    Scene s;
    auto inner = UIView::initWithFrame(CGRectMake(0, 0, 50, 60));
    s.button->addSubview(inner);
    inner->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(s.log, &Log::gesture));
    // The inner view covers x 60 to 110 in the window, so this point lands on it. Its tap
    // recogniser is nearer the finger than the button, which therefore does not even log "down".
    auto touch = TouchSequence::begin(s.app.window(), {80, 330});
    EXPECT_EQ(touch->control(), nullptr);
    EXPECT_FALSE(s.button->isHighlighted());
    touch->end();
    EXPECT_EQ(s.log->events, std::vector<std::string>{"gesture"});
}

TEST(WindowTouches, ControlsThatActOnATapActOnceAtTheLift) {
    App app;
    auto log = std::make_shared<Log>();
    // No size is given, yet the press 10 points in lands on the switch, so it must size itself.
    auto onOff = UISwitch::initWithFrame(CGRectMake(20, 100, 0, 0));
    auto dots = UIPageControl::initWithFrame(CGRectMake(0, 200, 320, 20));
    dots->setNumberOfPages(3);
    auto field = UITextField::initWithFrame(CGRectMake(20, 300, 200, 30));
    // The three types are converted to one pointer type so that a single loop can add and listen
    // to them. They share one log.
    for (const std::shared_ptr<UIControl> c : {std::shared_ptr<UIControl>(onOff), std::shared_ptr<UIControl>(dots),
                                               std::shared_ptr<UIControl>(field)}) {
        app.window()->addSubview(c);
        listen(c, log);
    }

    // Expects the log to be empty beforehand, which is why it is cleared between presses.
    auto press = [&](CGPoint at) {
        auto touch = TouchSequence::begin(app.window(), at);
        EXPECT_EQ(log->events, std::vector<std::string>{"down"}) << "nothing acts before the lift";
        touch->end();
    };
    // The sequence takes window points, so a point inside the switch is converted first.
    press(onOff->convertPointToView({10, 10}, app.window()));
    EXPECT_TRUE(onOff->isOn());
    // The value changes after "up-in", so a handler for the lift runs before the one for the
    // change.
    EXPECT_EQ(log->events, (std::vector<std::string>{"down", "up-in", "changed"}));

    log->events.clear();
    press({300, 210});  // the right half: the next page
    EXPECT_EQ(dots->currentPage(), 1);
    EXPECT_EQ(log->events, (std::vector<std::string>{"down", "up-in", "changed"}));

    log->events.clear();
    press({100, 315});
    EXPECT_TRUE(field->isEditing());
    // Starting to edit is not a change of value, so no "changed" follows.
    EXPECT_EQ(log->events, (std::vector<std::string>{"down", "up-in"}));
}

TEST(WindowTouches, TheDriversTapAndPressGoThroughTheWindowsSequence) {
    Scene s;
    Driver drv(s.app);
    ASSERT_TRUE(drv.tap(s.button));
    EXPECT_EQ(s.log->events, (std::vector<std::string>{"down", "up-in"}));

    // A pan on the way up takes a finger that moves out, as it would in the window.
    s.log->events.clear();
    // Added only after the tap has been checked, so the tap runs without a competing recogniser.
    s.holder->addGestureRecognizer(UIPanGestureRecognizer::initWithTarget(s.log, &Log::gesture));
    auto finger = drv.press(s.button);
    ASSERT_TRUE(finger.isDown());
    EXPECT_TRUE(s.button->isHighlighted());
    ASSERT_TRUE(finger.moveOutside());
    EXPECT_FALSE(s.button->isHighlighted());
    ASSERT_TRUE(finger.lift());
    // There is no "exit": the pan takes the finger during the move out, so the button hears
    // "cancel" instead.
    EXPECT_EQ(s.log->events, (std::vector<std::string>{"down", "cancel", "gesture", "gesture"}));
}
