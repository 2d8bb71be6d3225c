// The location screen through the Driver: send mode follows the device's position, names it
// with the geocoder's table and hands it to its delegate; failures of locating and naming;
// show mode with its one pin; the back button; pictures of both modes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/chatkit/KitFixtures.h"
#include "chatkit/base/KQNavigationController.h"
#include "chatkit/location/VelkLocationViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/location/CLGeocoder.h"
#include "platform/location/DevicePosition.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/testing/Driver.h"

namespace {

using namespace ui;
using platform::CLGeocoder;
using platform::CLLocationError;
using platform::CLLocationManager;
using platform::DevicePosition;

// The two places the fixture puts in the geocoder's table. They lie 0.0096° of latitude and
// 0.0163° of longitude apart, so a move from one to the other must change the name as well as the
// pin.
constexpr CLLocationCoordinate2D kBund{31.2400, 121.4900};
constexpr CLLocationCoordinate2D kSquare{31.2304, 121.4737};
constexpr CLLocationCoordinate2D kNowhere{30.0, 100.0};  // far from every place of the table

// Keeps the arguments of each call by value and in order, so a test can still read them after the
// screen that made the call has been popped. An empty list is how the tests show that nothing was
// sent.
struct Sent : KQLocationViewDelegate {
    struct Call {
        double latitude, longitude;
        std::string address;
    };
    std::vector<Call> calls;
    void sendLocationLatitude(double latitude, double longitude, const std::string& address) override {
        calls.push_back({latitude, longitude, address});
    }
};

class LocationScreen : public ::testing::Test {
protected:
    // The bundle path, the geocoder's table and the authorization are set through static calls and
    // belong to no single test, so each test sets them afresh. The image and the bundle path are
    // in place before a location screen is built, and the settle lets the home screen finish
    // appearing before anything is pushed onto it.
    LocationScreen() {
        kit::writeFile(kitApp.bundlePath() + "/images/ic_back.png", kit::pngData(22, 22, 0xFF333333));
        platform::Bundle::setMainBundlePath(kitApp.bundlePath());
        CLGeocoder::setTable({{kBund, "The Bund"}, {kSquare, "People's Square"}});
        CLLocationManager::resetAuthorization();
        home = UIViewController::init();
        nav = KQNavigationController::initWithRootViewController(home);
        drv.setRoot(nav);
        drv.settle();
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    }
    // Puts the static state back even when an ASSERT has ended the test early. Members are
    // destroyed only after this body, so the last settle still has a live driver and app to run
    // whatever the resets have queued.
    ~LocationScreen() override {
        UIAlertView::discardAll();
        DevicePosition::reset();
        CLGeocoder::resetTable();
        CLGeocoder::setFailure(std::nullopt);
        CLLocationManager::resetAuthorization();
        CLLocationManager::setLocationServicesEnabled(true);
        drv.settle();
    }

    // A send-mode screen pushed over the home screen, with the recorder as its delegate.
    std::shared_ptr<VelkLocationViewController> pushSender() {
        auto screen = VelkLocationViewController::init();
        // Set before the push, so the recorder is already in place when the screen appears and
        // starts locating.
        screen->setDelegate(sent);
        nav->pushViewController(screen, true);
        drv.settle();
        return screen;
    }
    void moveTo(CLLocationCoordinate2D c) {
        // A fatal failure here leaves only this helper, before the settle, and the calling test
        // goes on. The settle lets everything that follows from the new position, naming included,
        // finish before the caller looks at the screen.
        ASSERT_TRUE(DevicePosition::set(c));
        drv.settle();
    }
    static void expectPinAt(const std::shared_ptr<VelkLocationViewController>& s, CLLocationCoordinate2D c) {
        // Checked fatally because the next line reads element 0, which does not exist in an empty
        // list.
        ASSERT_EQ(s->mapView->annotations().size(), 1u);
        EXPECT_EQ(s->mapView->annotations()[0], s->annotation);
        // Compared exactly: the pin and the centre of the map must carry the very doubles that
        // were given, with no rounding on the way.
        EXPECT_EQ(s->annotation->coordinate().latitude, c.latitude);
        EXPECT_EQ(s->annotation->coordinate().longitude, c.longitude);
        EXPECT_EQ(s->mapView->region().center.latitude, c.latitude);
        EXPECT_EQ(s->mapView->region().center.longitude, c.longitude);
        // Only a lower bound, so a region wider than 0.01° still passes; the 1e-12 absorbs
        // floating-point rounding in the span.
        EXPECT_GE(s->mapView->region().span.latitudeDelta, 0.01 - 1e-12);
        EXPECT_GE(s->mapView->region().span.longitudeDelta, 0.01 - 1e-12);
    }

    kit::KitApp kitApp;
    // Must stay below kitApp, whose app it takes when it is initialised. Destruction runs the
    // other way round, so the driver goes before the app it drives.
    test::Driver drv{kitApp.app()};
    std::shared_ptr<UIViewController> home;
    std::shared_ptr<UINavigationController> nav;
    std::shared_ptr<Sent> sent = std::make_shared<Sent>();
};

TEST_F(LocationScreen, SendsTheLatestNamedPositionAndPopsItself) {
    auto screen = pushSender();
    EXPECT_TRUE(screen->isSendLocation());
    EXPECT_EQ(screen->title(), "Location");
    EXPECT_EQ(screen->navigationItem()->leftBarButtonItem()->customView(), screen->backButton);
    EXPECT_EQ(screen->navigationItem()->rightBarButtonItem()->customView(), screen->sendButton);
    EXPECT_EQ(screen->sendButton->titleForState(UIControlStateNormal), "Send");
    EXPECT_EQ(screen->sendButton->frame().size, CGSizeMake(60, 44));
    EXPECT_EQ(screen->mapView->frame(), screen->view()->bounds());
    EXPECT_EQ(screen->mapView->mapType(), MKMapTypeStandard);
    EXPECT_TRUE(screen->mapView->showsUserLocation());
    // Locating: the indicator is up and nothing can be sent yet.
    ASSERT_TRUE(drv.hud());
    EXPECT_EQ(drv.hud()->text, "Locating...");
    EXPECT_FALSE(screen->sendButton->isEnabled());
    ASSERT_TRUE(screen->locationManager);
    // Core Location counts this filter in metres. The first walk below, from kBund to nearSquare,
    // is 0.009° of latitude or about 1 km, far beyond it.
    EXPECT_EQ(screen->locationManager->distanceFilter(), 5);
    EXPECT_EQ(screen->locationManager->desiredAccuracy(), platform::kCLLocationAccuracyBestForNavigation);
    // The fixture has reset the authorization, so this status shows that the push itself asked for
    // access and that the answer came within the settle of pushSender.
    EXPECT_EQ(CLLocationManager::authorizationStatus(), platform::kCLAuthorizationStatusAuthorizedWhenInUse);
    EXPECT_TRUE(screen->mapView->annotations().empty());

    moveTo(kBund);
    EXPECT_FALSE(drv.hud());
    EXPECT_TRUE(screen->sendButton->isEnabled());
    EXPECT_EQ(screen->addressString(), "The Bund");
    expectPinAt(screen, kBund);
    ASSERT_TRUE(drv.snapshot("location-send"));

    // Walking on: one pin, moved, and the new name.
    const CLLocationCoordinate2D nearSquare{31.2310, 121.4740};
    // This point is 0.0006° and 0.0003° away from the table's entry for the square. It still gets
    // that name, while the pin must stand at the device's own position and not at the table's.
    moveTo(nearSquare);
    EXPECT_EQ(screen->addressString(), "People's Square");
    expectPinAt(screen, nearSquare);
    // Somewhere the table does not know: that update is ignored.
    moveTo(kNowhere);
    // Name and pin stay together at the last named position. If only the pin moved on, the
    // delegate would be given coordinates that do not belong to the address.
    EXPECT_EQ(screen->addressString(), "People's Square");
    expectPinAt(screen, nearSquare);

    ASSERT_TRUE(drv.tapBarButton("right"));
    drv.settle();
    // One tap makes one call. Its coordinates are those of nearSquare, neither the unnamed
    // position that came later nor the table's entry.
    ASSERT_EQ(sent->calls.size(), 1u);
    EXPECT_EQ(sent->calls[0].latitude, nearSquare.latitude);
    EXPECT_EQ(sent->calls[0].longitude, nearSquare.longitude);
    EXPECT_EQ(sent->calls[0].address, "People's Square");
    EXPECT_EQ(drv.topViewController(), home);
}

TEST_F(LocationScreen, NamingFailuresKeepSendDisabledUntilALaterPositionIsNamed) {
    // Set before the push, so the very first attempt at naming already fails.
    CLGeocoder::setFailure(CLLocationError{platform::kCLErrorDomain, platform::kCLErrorNetwork, "offline"});
    auto screen = pushSender();
    moveTo(kBund);
    // The map did receive the position, so what follows is the result of the failed naming and not
    // of a missing update.
    EXPECT_EQ(screen->mapView->userLocationUpdates(), 1);
    EXPECT_FALSE(screen->sendButton->isEnabled());
    EXPECT_TRUE(screen->addressString().empty());
    EXPECT_TRUE(screen->mapView->annotations().empty());
    ASSERT_TRUE(drv.hud()) << "still locating";
    EXPECT_EQ(drv.hud()->text, "Locating...");
    EXPECT_FALSE(drv.visibleAlert());

    CLGeocoder::setFailure(std::nullopt);
    // Clearing the failure is followed by a move because it takes a new position to start another
    // naming; kSquare differs from kBund, so the name also shows which attempt succeeded.
    moveTo(kSquare);
    EXPECT_TRUE(screen->sendButton->isEnabled());
    EXPECT_EQ(screen->addressString(), "People's Square");
    EXPECT_FALSE(drv.hud());
}

TEST_F(LocationScreen, LocatingFailuresHideTheIndicatorAndOnlyCodeZeroIsTold) {
    struct Case {
        std::int64_t code;
        bool alert;
    } cases[] = {{platform::kCLErrorLocationUnknown, true}, {platform::kCLErrorDenied, false}};
    // Both cases run on the same fixture, so each pass has to close its alert, pop its screen and
    // reset the device's position before the next push.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto screen = pushSender();
        ASSERT_TRUE(drv.hud());
        CLLocationError error{platform::kCLErrorDomain, c.code, "cannot locate"};
        // Differs from the error's own text, "cannot locate", so the check of the message below
        // shows which of the two the alert displays.
        error.userInfo[platform::NSLocalizedRecoverySuggestionErrorKey] = "Turn on location services";
        DevicePosition::fail(error);
        drv.settle();
        EXPECT_FALSE(drv.hud());
        EXPECT_FALSE(screen->sendButton->isEnabled());
        const auto alert = drv.visibleAlert();
        ASSERT_EQ(alert.has_value(), c.alert);
        if (alert) {
            EXPECT_EQ(alert->title, "");
            EXPECT_EQ(alert->message, "Turn on location services");
            EXPECT_EQ(alert->buttons, std::vector<std::string>{"OK"});
            ASSERT_TRUE(drv.tapAlertButton("OK"));
        }
        ASSERT_TRUE(drv.tapBarButton("left"));
        drv.settle();
        // Clears the simulated failure; the next pass expects its new screen to begin with the
        // indicator up.
        DevicePosition::reset();
        drv.settle();
    }
    EXPECT_TRUE(sent->calls.empty());
}

TEST_F(LocationScreen, BackSendsNothing) {
    auto screen = pushSender();
    moveTo(kBund);
    // Makes sure there is something to send. With the button disabled, an empty list of calls
    // would prove little about the back button.
    ASSERT_TRUE(screen->sendButton->isEnabled());
    ASSERT_TRUE(drv.tap(screen->backButton));
    drv.settle();
    EXPECT_EQ(drv.topViewController(), home);
    EXPECT_TRUE(sent->calls.empty());
}

TEST_F(LocationScreen, WithLocationServicesOffNothingIsAskedAndItWaitsForAPosition) {
    CLLocationManager::setLocationServicesEnabled(false);
    auto screen = pushSender();
    // No manager exists here, yet the move below still enables sending, so the position must reach
    // the screen by another way than the manager.
    EXPECT_FALSE(screen->locationManager);
    EXPECT_EQ(CLLocationManager::authorizationRequestCount(), 0);
    ASSERT_TRUE(drv.hud());
    moveTo(kBund);
    EXPECT_FALSE(drv.hud());
    EXPECT_TRUE(screen->sendButton->isEnabled());
}

TEST_F(LocationScreen, ShowModeShowsThePlaceReadOnlyAndNeverAsksForAccess) {
    // The device stands at a different place from the one shown, so a pin at kBund can only come
    // from the initialiser's argument.
    moveTo(kSquare);
    auto screen = VelkLocationViewController::initWithLocation(kBund);
    screen->setDelegate(sent);
    nav->pushViewController(screen, true);
    drv.settle();
    EXPECT_FALSE(screen->isSendLocation());
    EXPECT_FALSE(screen->sendButton);
    EXPECT_FALSE(screen->navigationItem()->rightBarButtonItem());
    EXPECT_FALSE(screen->locationManager);
    EXPECT_EQ(CLLocationManager::authorizationRequestCount(), 0);
    EXPECT_FALSE(screen->mapView->showsUserLocation());
    EXPECT_FALSE(drv.hud());
    expectPinAt(screen, kBund);
    ASSERT_TRUE(drv.snapshot("location-show"));

    moveTo(kNowhere);
    expectPinAt(screen, kBund);
    EXPECT_EQ(screen->mapView->userLocationUpdates(), 0);
    EXPECT_TRUE(screen->addressString().empty());
    ASSERT_TRUE(drv.tapBarButton("left"));
    drv.settle();
    EXPECT_EQ(drv.topViewController(), home);
    EXPECT_TRUE(sent->calls.empty());
}

TEST_F(LocationScreen, APlaceOffTheGlobeShowsNoPinAndBreaksNothing) {
    // Latitude beyond 90, longitude beyond −180, and two values that are not finite. NaN compares
    // false with everything, so a test for "outside the range" would let it through; only a test
    // for "inside the range" rejects it.
    const CLLocationCoordinate2D places[] = {{200, 121}, {31, -190}, {NAN, 121}, {31, INFINITY}};
    for (const auto& place : places) {
        auto screen = VelkLocationViewController::initWithLocation(place);
        nav->pushViewController(screen, true);
        drv.settle();
        EXPECT_TRUE(screen->mapView->annotations().empty());
        // The second place has a valid latitude of 31, so a centre at 0 also shows that half a
        // coordinate is not used.
        EXPECT_EQ(screen->mapView->region().center.latitude, 0);
        EXPECT_FALSE(drv.hud());
        ASSERT_TRUE(drv.snapshot("location-off-the-globe"));
        ASSERT_TRUE(drv.tapBarButton("left"));
        drv.settle();
    }
}

TEST_F(LocationScreen, TheSharedScreenIsOneInSendMode) {
    auto shared = VelkLocationViewController::defaultLocation();
    // Two calls must give the same object, so whatever one user sets on it is seen by the next.
    EXPECT_EQ(shared, VelkLocationViewController::defaultLocation());
    EXPECT_TRUE(shared->isSendLocation());
    EXPECT_TRUE(VelkLocationViewController::initWithNibName("")->isSendLocation());
}

}  // namespace
