// The launch advertisement against the app server peer: when it hands over to the main scene
// (at once, at 4 seconds, or on the skip control's touch-down), the picture it shows, and that
// a later trigger changes nothing. The main scene is a plain screen here.
#include <string>
#include <vector>

#include "PlatformPeerFixture.h"
#include "phone/LaunchScreenController.h"
#include "phone/QQFadeView.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/TouchSequence.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ImageLoader.h"
#include "support/PngReference.h"

namespace platformtest {
namespace {

// Shows LaunchScreenController as the root of the test app and checks when, and how often, the
// root changes to the main scene. The scene factory registered in SetUp records each controller it
// makes in mains, so the length of that list counts the hand-overs. The tests set a server reply
// or fault first, then call show(), then either run the loop with until(), which leaves the clock
// alone, or move the clock with drv.advance(). That split tells a hand-over caused by a reply or a
// touch from one caused by the timer.
class LaunchScreenPeer : public PlatformPeer {
protected:
    void SetUp() override {
        PlatformPeer::SetUp();
        // The factory keeps each controller it makes, so a second hand-over would show up as a
        // second entry in mains and fail the size checks.
        ui::SceneRegistry::shared().scene("Main", "Main", [this] {
            auto main = ui::makeController<ui::UIViewController>();
            mains.push_back(main);
            return main;
        });
    }
    std::shared_ptr<LaunchScreenController> show() {
        launch = ui::makeController<LaunchScreenController>(session);
        drv.setRoot(launch);
        drv.settle();
        return launch;
    }
    // The empty check has to come first, since front() on an empty vector is undefined. Comparing
    // with the root proves that the scene was put on screen and not merely made.
    bool handedOver() const { return !mains.empty() && drv.rootViewController() == mains.front(); }
    std::string pictureURL() const { return ui::ImageLoader::imageURL(launch->lauchScreenIcon); }

    std::shared_ptr<LaunchScreenController> launch;
    std::vector<std::shared_ptr<ui::UIViewController>> mains;
};

TEST_F(LaunchScreenPeer, NoNetworkOrNoUsablePictureHandsOverAtOnce) {
    // Each row pairs a launch state with an optional server fault; an empty fault string means
    // that none is set. The rows share one fixture, so the loop itself has to undo what a row
    // changed.
    const struct {
        const char* name;
        bool offline;
        Value launchState;
        const char* fault;
    } cases[] = {
        {"no network", true, Value{{"launch_screen", "platform_launch.png"}}, ""},
        {"fail", false, Value(), ""},
        {"not JSON", false, Value{{"launch_screen", "platform_launch.png"}}, "notJSON"},
        {"<null>", false, Value{{"launch_screen", "<null>"}}, ""},
        {"empty", false, Value{{"launch_screen", ""}}, ""},
        {"null", false, Value{{"launch_screen", nullptr}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server().setPlatformState(Value{{"launch", c.launchState}}));
        if (*c.fault) ASSERT_TRUE(server().setFault("api_launch_screen", "get_launch_screen", c.fault));
        if (c.offline) {
            // The fixture set both targets reachable, so both are cleared to make this row
            // offline.
            online->setFlags(platform::net::ReachabilityTarget::LocalWiFi, 0);
            online->setFlags(platform::net::ReachabilityTarget::Internet, 0);
        }
        // Requests and recorded scenes from the row before are dropped, otherwise the count of one
        // request and handedOver() would be judged on old entries.
        server().clearRequests();
        mains.clear();
        const double t0 = app.clock().secondsSince1970();
        show();
        ASSERT_TRUE(until([&] { return handedOver(); }));
        EXPECT_EQ(app.clock().secondsSince1970(), t0);  // at once: the clock never moved
        const auto asked = requestsFor("get_launch_screen");
        if (c.offline) {
            EXPECT_TRUE(asked.empty());
        } else {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0], (Value{{"act", "api_launch_screen"}, {"op", "get_launch_screen"}, {"storeid", kStore}}));
        }
        // The timer finds no window later and changes nothing.
        drv.advance(LaunchScreenController::kShowSeconds + 1);
        EXPECT_EQ(mains.size(), 1u);
        EXPECT_TRUE(handedOver());
        ASSERT_TRUE(server().clearFaults());
        // The offline row comes first. Without this, the rows after it would run offline too and
        // send none of the requests they are checked for.
        online->setFlags(platform::net::ReachabilityTarget::LocalWiFi, platform::net::kReachabilityReachable);
        online->setFlags(platform::net::ReachabilityTarget::Internet, platform::net::kReachabilityReachable);
    }
}

TEST_F(LaunchScreenPeer, APictureShowsUntilFourSeconds) {
    show();
    const std::string address = root() + "data/upload/shop/common/platform_launch.png";
    // The address alone is not enough: the placeholder can still be in the view while the picture
    // loads, so the wait also asks for an image under another name.
    ASSERT_TRUE(until([&] { return pictureURL() == address && launch->lauchScreenIcon->image() &&
                                   launch->lauchScreenIcon->image()->name() != LaunchScreenController::kPlaceholder; }));
    EXPECT_FALSE(handedOver());
    drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    ASSERT_TRUE(drv.snapshot("launch_picture"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    // Waiting for the picture used no clock time, so 3.9 seconds count from show(), and the 0.1
    // after them reaches the 4 seconds.
    drv.advance(3.9);
    EXPECT_FALSE(handedOver());
    drv.advance(0.1);
    EXPECT_TRUE(handedOver());
}

TEST_F(LaunchScreenPeer, APictureThatComesAtThreeSecondsShowsForTheLastSecond) {
    ASSERT_TRUE(server().setFault("api_launch_screen", "get_launch_screen", "held"));
    show();
    EXPECT_EQ(launch->lauchScreenIcon->image()->name(), LaunchScreenController::kPlaceholder);
    // The request must have reached the server before the clock moves, so that it is really being
    // held during the three seconds.
    ASSERT_TRUE(until([&] { return requestsFor("get_launch_screen").size() == 1; }));
    drv.advance(3);
    ASSERT_TRUE(server().clearFaults());  // the held request is answered now, at 3 s
    const std::string address = root() + "data/upload/shop/common/platform_launch.png";
    ASSERT_TRUE(until([&] { return pictureURL() == address && launch->lauchScreenIcon->image()->name() != LaunchScreenController::kPlaceholder; }));
    EXPECT_FALSE(handedOver());
    // 3 + 0.9 is still short of 4 seconds. Had the picture restarted the timer, the last 0.1 would
    // not bring the hand-over.
    drv.advance(0.9);
    EXPECT_FALSE(handedOver());
    drv.advance(0.1);  // the hand-over time did not move
    EXPECT_TRUE(handedOver());
}

TEST_F(LaunchScreenPeer, AFailedRequestLeavesTheHandOverToTheTimer) {
    ASSERT_TRUE(server().setFault("api_launch_screen", "get_launch_screen", "status500"));
    show();
    // A 500 is treated differently from the "fail" and unparsable replies of the first test: those
    // hand over at once, this one waits for the timer.
    ASSERT_TRUE(until([&] { return requestsFor("get_launch_screen").size() == 1; }));
    drv.settle();
    EXPECT_FALSE(handedOver());
    drv.advance(3.9);
    EXPECT_FALSE(handedOver());
    drv.advance(0.1);
    EXPECT_TRUE(handedOver());
}

TEST_F(LaunchScreenPeer, AnOkReplyWithoutAPictureKeepsThePlaceholderUntilTheTimer) {
    // The launch object is there but has no launch_screen key. A key that is present with null or
    // an empty string hands over at once, as the first test shows.
    ASSERT_TRUE(server().setPlatformState(Value{{"launch", Value::object()}}));
    show();
    ASSERT_TRUE(until([&] { return requestsFor("get_launch_screen").size() == 1; }));
    drv.settle();
    EXPECT_FALSE(handedOver());
    EXPECT_EQ(pictureURL(), "");
    EXPECT_EQ(launch->lauchScreenIcon->image()->name(), LaunchScreenController::kPlaceholder);
    drv.advance(4);
    EXPECT_TRUE(handedOver());
}

TEST_F(LaunchScreenPeer, TheSkipControlHandsOverOnTouchDownAndOnlyInsideItsBounds) {
    ASSERT_TRUE(server().setFault("api_launch_screen", "get_launch_screen", "silent"));
    show();
    const auto skip = launch->skipView;
    // The control covers x 260 to 320 and y 530.5 to 545.5. The points below miss it by one on the
    // left, top and bottom, and one lies far away; the touch at (319.5, 545) is half a point
    // inside the right and bottom edges.
    EXPECT_EQ(skip->frame(), ui::CGRectMake(260, 530.5, 60, 15));
    EXPECT_EQ(skip->text(), "跳过>>");
    const auto window = app.window();
    // Touches outside the 60 × 15 control do nothing, the button's larger frame included.
    for (const ui::CGPoint p : {ui::CGPoint{259, 538}, ui::CGPoint{290, 529.5}, ui::CGPoint{100, 300},
                                ui::CGPoint{290, 546.5}}) {
        auto touch = ui::TouchSequence::begin(window, p);
        // begin() may give no touch for a point, which is accepted here, as all that matters is
        // that nothing is handed over.
        if (touch) touch->end();
        drv.settle();
        EXPECT_FALSE(handedOver()) << p.x << "," << p.y;
    }
    // Inside, at the touch-down already.
    auto touch = ui::TouchSequence::begin(window, {319.5, 545});
    ASSERT_TRUE(touch);
    // The touch is still down and the clock has not moved since show(), so neither the lift nor
    // the timer can be the cause of this hand-over.
    drv.settle();
    EXPECT_TRUE(handedOver());
    touch->end();
    drv.settle();
    ASSERT_TRUE(server().clearFaults());
    drv.advance(5);
    EXPECT_EQ(mains.size(), 1u);  // the lift, the timer and the late reply change nothing
    EXPECT_TRUE(handedOver());
}

}  // namespace
}  // namespace platformtest
