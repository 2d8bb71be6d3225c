// The location stand-ins (the device's position, the reverse geocoder over its table, the
// location manager's authorization) and the map view and photo browser of the UI layer,
// through the Driver.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "Settle.h"
#include "support/FakeHTTPServer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/location/CLGeocoder.h"
#include "platform/location/CLLocationManager.h"
#include "platform/location/DevicePosition.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/MKMapView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/packages/PhotoBrowser.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;
using platform::CLGeocoder;
using platform::CLLocationCoordinate2D;
using platform::CLLocationError;
using platform::DevicePosition;
using ui::test::App;
using ui::test::Driver;

namespace {

// Leaves the process-wide stand-ins as a test found them.
struct LocationReset {
    // Tests declare this after the App, so it is destroyed first and the App still exists while
    // the resets run. The final settle lets callbacks that the resets may have queued run inside
    // this test and not in the next one.
    ~LocationReset() {
        DevicePosition::reset();
        CLGeocoder::resetTable();
        CLGeocoder::setFailure(std::nullopt);
        platform::CLLocationManager::resetAuthorization();
        platform::CLLocationManager::setLocationServicesEnabled(true);
        uitest::settle();
    }
};

// `called` separates an answer with nothing in it from no answer yet, which the other two fields
// cannot do when they are empty.
struct Answer {
    bool called = false;
    std::vector<platform::CLPlacemark> placemarks;
    std::optional<CLLocationError> error;
};

// Returns before the answer has arrived, so the caller has to settle and then look at `called`.
// The callback shares ownership of the Answer, which therefore stays valid however late the
// callback runs.
std::shared_ptr<Answer> lookUp(double lat, double lng) {
    auto answer = std::make_shared<Answer>();
    // The geocoder is a temporary that is gone at the end of this statement, so the request must
    // be able to finish without it.
    CLGeocoder().reverseGeocodeLocation(platform::CLLocation(lat, lng), [answer](auto placemarks, auto error) {
        answer->called = true;
        answer->placemarks = std::move(placemarks);
        answer->error = std::move(error);
    });
    return answer;
}

TEST(Geocoder, NamesThePositionByTheNearestPlaceWithinItsRadius) {
    App app;
    LocationReset reset;
    // The first two places are 0.003 degrees of latitude apart, about 330 m, so a position near
    // one finds both and the order of the names shows the sorting. The third makes 0, 0 an
    // ordinary position with a result.
    CLGeocoder::setTable({{{31.2400, 121.4900}, "Bund"}, {{31.2430, 121.4900}, "Garden Bridge"}, {{0, 0}, "Null Island"}});
    struct Case {
        double lat, lng;
        // The third and fourth cases enclose the radius: a place about 950 m away is still named,
        // one about 1010 m away is not. The last two are not places at all and end like a search
        // that found nothing.
        std::vector<std::string> names;  // nearest first; none: "no result"
    } cases[] = {
        {31.2400, 121.4900, {"Bund", "Garden Bridge"}},
        {31.2432, 121.4901, {"Garden Bridge", "Bund"}},
        {31.2400, 121.5000, {"Bund"}},   // ~950 m east; the bridge is ~1010 m away
        {31.2400, 121.5100, {}},         // ~1.9 km
        {0.0, 0.0, {"Null Island"}},
        {91.0, 0.0, {}},                 // out of range
        {NAN, 121.49, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lat) + "," + std::to_string(c.lng));
        auto answer = lookUp(c.lat, c.lng);
        EXPECT_FALSE(answer->called) << "answers come on the main queue, not during the call";
        uitest::settle();
        ASSERT_TRUE(answer->called);
        std::vector<std::string> names;
        for (const auto& p : answer->placemarks) names.push_back(p.name);
        EXPECT_EQ(names, c.names);
        if (c.names.empty()) {
            // An empty result is reported as an error, not as a success with an empty list. The
            // ASSERT leaves the test before the missing error could be dereferenced.
            ASSERT_TRUE(answer->error);
            EXPECT_EQ(answer->error->code, platform::kCLErrorGeocodeFoundNoResult);
        } else {
            EXPECT_FALSE(answer->error);
        }
    }

    // The failure takes precedence over the table, since the position looked up next is exactly
    // that of the first place. It would go on failing later lookups, which is why LocationReset
    // clears it.
    CLGeocoder::setFailure(CLLocationError{platform::kCLErrorDomain, platform::kCLErrorNetwork, "offline"});
    auto failed = lookUp(31.24, 121.49);
    uitest::settle();
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(failed->error->code, platform::kCLErrorNetwork);
    EXPECT_TRUE(failed->placemarks.empty());
}

TEST(DevicePosition, TestsPositionOverridesTheSettingsWhichMustBeInRange) {
    App app;
    LocationReset reset;
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    struct Case {
        platform::Value setting;
        // Empty when the setting must not be accepted: latitude over 90, longitude under -180, a
        // number given as a string, a missing key, or an array in place of an object.
        std::optional<std::pair<double, double>> read;
    } cases[] = {
        {platform::Value{{"latitude", 31.5}, {"longitude", 120.25}}, std::make_pair(31.5, 120.25)},
        {platform::Value{{"latitude", 95}, {"longitude", 120}}, std::nullopt},
        {platform::Value{{"latitude", 30}, {"longitude", -181}}, std::nullopt},
        {platform::Value{{"latitude", "30"}, {"longitude", 120}}, std::nullopt},
        {platform::Value{{"latitude", 30}}, std::nullopt},
        {platform::Value::array({30, 120}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.dump());
        defaults.setObject(DevicePosition::kSettingsKey, c.setting);
        const auto r = DevicePosition::current();
        // Stops the test if only one side has a value, so the comparison below never reads an
        // empty coordinate.
        ASSERT_EQ(r.coordinate.has_value(), c.read.has_value());
        if (c.read) {
            EXPECT_EQ(r.coordinate->latitude, c.read->first);
            EXPECT_EQ(r.coordinate->longitude, c.read->second);
        }
        // A setting that cannot be used counts as no position, not as a failure, so then both the
        // coordinate and the error are empty.
        EXPECT_FALSE(r.error);
    }
    // From here the position comes from the test's own call, while the defaults still hold the
    // array of the last case, which gives no position by itself.
    EXPECT_TRUE(DevicePosition::set({10, 20}));
    EXPECT_EQ(DevicePosition::current().coordinate->latitude, 10);
    EXPECT_FALSE(DevicePosition::set({10, 200})) << "an impossible place is refused";
    // The refused call changed nothing: longitude 20 from the earlier call is still in force, not
    // 200 and not empty.
    EXPECT_EQ(DevicePosition::current().coordinate->longitude, 20);
    DevicePosition::fail(CLLocationError{platform::kCLErrorDomain, platform::kCLErrorDenied, "denied"});
    // A failure replaces the position set before it, so a reader gets either a coordinate or an
    // error here, not both.
    EXPECT_FALSE(DevicePosition::current().coordinate);
    EXPECT_EQ(DevicePosition::current().error->code, platform::kCLErrorDenied);
}

// Keeps the statuses in the order they were reported, so a test can check for missing and for
// repeated calls at once.
struct AuthorizationLog : platform::CLLocationManagerDelegate {
    std::vector<platform::CLAuthorizationStatus> told;
    void locationManagerDidChangeAuthorizationStatus(const std::shared_ptr<platform::CLLocationManager>&,
                                                    platform::CLAuthorizationStatus s) override {
        told.push_back(s);
    }
};

TEST(LocationManager, ARequestTurnsAnUndeterminedStatusIntoTheUsersAnswerOnce) {
    App app;
    LocationReset reset;
    struct Case {
        platform::CLAuthorizationStatus answer;
        bool always;
        platform::CLAuthorizationStatus result;
    } cases[] = {
        {platform::kCLAuthorizationStatusAuthorizedWhenInUse, false, platform::kCLAuthorizationStatusAuthorizedWhenInUse},
        {platform::kCLAuthorizationStatusDenied, false, platform::kCLAuthorizationStatusDenied},
        // Asked for "when in use", a user willing to grant more grants what was asked.
        {platform::kCLAuthorizationStatusAuthorizedAlways, false, platform::kCLAuthorizationStatusAuthorizedWhenInUse},
        {platform::kCLAuthorizationStatusAuthorizedAlways, true, platform::kCLAuthorizationStatusAuthorizedAlways},
    };
    for (const auto& c : cases) {
        // The status belongs to the process and not to a manager, so without this the second case
        // would start with the first one's answer. The request count checked below has to start
        // from zero again too.
        platform::CLLocationManager::resetAuthorization();
        platform::CLLocationManager::setUserAnswer(c.answer);
        auto log = std::make_shared<AuthorizationLog>();
        auto manager = platform::CLLocationManager::create();
        manager->setDelegate(log);
        // Settling here delivers the first report, which tells a new delegate the current status
        // before anything has been requested. It also keeps that report apart from the one the
        // request causes.
        uitest::settle();
        EXPECT_EQ(log->told, std::vector{platform::kCLAuthorizationStatusNotDetermined});
        if (c.always) manager->requestAlwaysAuthorization();
        else manager->requestWhenInUseAuthorization();
        // In the last case this asks for less than was already granted, and the status must stay
        // at "always".
        manager->requestWhenInUseAuthorization();  // answered already: no change
        uitest::settle();
        EXPECT_EQ(platform::CLLocationManager::authorizationStatus(), c.result);
        // Two entries for two requests: the first report and the one real change. The second
        // request adds no entry.
        EXPECT_EQ(log->told, (std::vector{platform::kCLAuthorizationStatusNotDetermined, c.result}));
        // The repeated request is counted even though it changes nothing.
        EXPECT_EQ(platform::CLLocationManager::authorizationRequestCount(), 2);
    }
}

struct UpdateLog : platform::CLLocationManagerDelegate {
    std::vector<std::pair<double, double>> fixes;
    void locationManagerDidUpdateLocations(const std::shared_ptr<platform::CLLocationManager>&,
                                           const std::vector<platform::CLLocation>& locations) override {
        // One call may carry several locations. Flattened into pairs, they can be compared with
        // the expected path as one list.
        for (const auto& l : locations) fixes.emplace_back(l.coordinate().latitude, l.coordinate().longitude);
    }
};

// Updates hand over the device's position at the start and each move past the distance filter,
// only while updating and only when the services are on and the app is authorised.
TEST(LocationManager, UpdatesFollowTheDevicesPositionPastTheDistanceFilter) {
    App app;
    LocationReset reset;
    using Fixes = std::vector<std::pair<double, double>>;
    const struct {
        const char* name;
        bool servicesOn;
        platform::CLAuthorizationStatus answer;
        bool delivered;
    } cases[] = {{"authorised", true, platform::kCLAuthorizationStatusAuthorizedWhenInUse, true},
                 {"denied", true, platform::kCLAuthorizationStatusDenied, false},
                 {"services off", false, platform::kCLAuthorizationStatusAuthorizedWhenInUse, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::CLLocationManager::resetAuthorization();
        platform::CLLocationManager::setUserAnswer(c.answer);
        platform::CLLocationManager::setLocationServicesEnabled(c.servicesOn);
        // Set before updating starts, because the place the device is at then is the first fix to
        // be delivered.
        DevicePosition::set({31.23, 121.47});
        auto log = std::make_shared<UpdateLog>();
        auto manager = platform::CLLocationManager::create();
        manager->setDelegate(log);
        manager->setDistanceFilter(10);
        // The request comes before the start, so the user's answer decides whether fixes may flow.
        // For the denied case the same calls have to lead to an empty log.
        manager->requestWhenInUseAuthorization();
        manager->startUpdatingLocation();
        // Settling after each move lets the manager see every position by itself. Without it the
        // moves could run together, and the filter would not be tried on the small one.
        uitest::settle();
        DevicePosition::set({31.23004, 121.47});  // about 4 m: filtered
        uitest::settle();
        DevicePosition::set({31.2302, 121.47});  // about 22 m
        uitest::settle();
        manager->stopUpdatingLocation();
        EXPECT_FALSE(manager->isUpdatingLocation());
        // This is about 2 km from the last place, far beyond the filter of 10 m, so only the stop
        // can keep it out of the log.
        DevicePosition::set({31.25, 121.47});
        uitest::settle();
        EXPECT_EQ(log->fixes, c.delivered ? (Fixes{{31.23, 121.47}, {31.2302, 121.47}}) : Fixes{});
    }
}

// Successes and failures go into separate lists, so a test can tell that a lost position adds a
// failure without adding an update.
struct MapLog : MKMapViewDelegate {
    std::vector<CLLocationCoordinate2D> updates;
    std::vector<std::int64_t> failures;
    void mapViewDidUpdateUserLocation(const std::shared_ptr<MKMapView>&, const std::shared_ptr<MKUserLocation>& u) override {
        updates.push_back(u->coordinate());
    }
    void mapViewDidFailToLocateUserWithError(const std::shared_ptr<MKMapView>&, const CLLocationError& e) override {
        failures.push_back(e.code);
    }
};

TEST(MapView, FollowsTheDevicesPositionOnlyWhileShowingTheUser) {
    App app;
    LocationReset reset;
    auto map = MKMapView::initWithFrame(CGRectMake(0, 0, 320, 480));
    auto log = std::make_shared<MapLog>();
    map->setDelegate(log);
    DevicePosition::set({31.24, 121.49});
    uitest::settle();
    EXPECT_TRUE(log->updates.empty()) << "not showing the user yet";

    map->setShowsUserLocation(true);
    uitest::settle();
    // The position was set before the map began to show the user, so this update comes from
    // turning it on and not from a move.
    ASSERT_EQ(log->updates.size(), 1u) << "the position the device has now comes first";
    EXPECT_EQ(log->updates[0].latitude, 31.24);
    DevicePosition::set({31.25, 121.48});
    uitest::settle();
    ASSERT_EQ(log->updates.size(), 2u);
    EXPECT_EQ(map->userLocation()->coordinate().longitude, 121.48);
    DevicePosition::fail(CLLocationError{platform::kCLErrorDomain, platform::kCLErrorLocationUnknown, "lost"});
    uitest::settle();
    // 0 is the value of kCLErrorLocationUnknown, the code passed to the failure above.
    EXPECT_EQ(log->failures, std::vector<std::int64_t>{0});

    map->setShowsUserLocation(false);
    DevicePosition::set({31.26, 121.47});
    uitest::settle();
    // Still the two updates from before: the move made after turning the display off is not
    // reported, and the map has dropped the location it held.
    EXPECT_EQ(log->updates.size(), 2u);
    EXPECT_FALSE(map->userLocation()->location());

    // A map that is gone hears nothing and breaks nothing.
    map->setShowsUserLocation(true);
    // There is no settle between turning the display on and dropping the map, so the update for
    // the current position is still due when the map goes. Neither that one nor the next move may
    // reach the log.
    map.reset();
    DevicePosition::set({31.27, 121.46});
    uitest::settle();
    EXPECT_EQ(log->updates.size(), 2u);
}

TEST(MapView, FitsRegionsToItsProportionsAndPlacesPins) {
    App app;
    auto map = MKMapView::initWithFrame(CGRectMake(0, 0, 300, 600));
    const MKCoordinateRegion asked{{0, 10}, {0.01, 0.01}};
    // At the equator a degree is equally long both ways, so the spans must have the proportions of
    // the view: 0.01 * 600 / 300 = 0.02 of latitude. The asked region is only widened, so all of
    // it stays visible.
    const auto fitted = map->regionThatFits(asked);
    EXPECT_EQ(fitted.center.longitude, 10);
    EXPECT_NEAR(fitted.span.latitudeDelta, 0.02, 1e-12) << "twice as high as wide: latitude widened";
    EXPECT_NEAR(fitted.span.longitudeDelta, 0.01, 1e-12);
    // At 60 degrees a degree of longitude is half as long: a square view widens longitude.
    auto square = MKMapView::initWithFrame(CGRectMake(0, 0, 400, 400));
    const auto north = square->regionThatFits({{60, 0}, {0.01, 0.01}});
    EXPECT_NEAR(north.span.latitudeDelta, 0.01, 1e-9);
    // The cosine of 60 degrees is 0.5, so covering the same distance both ways takes 0.01 / 0.5 =
    // 0.02 degrees of longitude.
    EXPECT_NEAR(north.span.longitudeDelta, 0.02, 1e-9);
    // However much is asked for, the span stops at one full turn of the globe.
    EXPECT_LE(square->regionThatFits({{0, 0}, {500, 900}}).span.longitudeDelta, 360);

    map->setRegion(fitted, true);
    // One centre beyond the pole, one negative span and one that is not a number. Each is refused
    // as a whole, so the region set before stays in force.
    for (const MKCoordinateRegion bad : {MKCoordinateRegion{{95, 0}, {1, 1}}, MKCoordinateRegion{{0, 10}, {-1, 1}},
                                         MKCoordinateRegion{{0, 10}, {1, NAN}}}) {
        map->setRegion(bad, false);
        EXPECT_EQ(map->region().span.latitudeDelta, fitted.span.latitudeDelta) << "a region off the globe is ignored";
    }
    auto pin = MKPointAnnotation::init();
    pin->setCoordinate({0.005, 10.0025});
    map->addAnnotation(pin);
    // Adding the same pin twice keeps one entry, so the single removal below is enough to empty
    // the map.
    map->addAnnotation(pin);
    EXPECT_EQ(map->annotations().size(), 1u);
    const CGPoint at = map->convertCoordinateToPoint(pin->coordinate());
    // The centre of the map is at (150, 300). The pin is 0.0025 of 0.01 degrees to the east, a
    // quarter of the width of 300, so 75 points to the right.
    EXPECT_NEAR(at.x, 150 + 75, 1e-6);
    // 0.005 of 0.02 degrees is a quarter of the height of 600. North is up while y grows
    // downwards, so the 150 is subtracted.
    EXPECT_NEAR(at.y, 300 - 150, 1e-6);
    map->removeAnnotation(pin);
    EXPECT_TRUE(map->annotations().empty());
}

// Three pictures of different sizes, so that each can be told apart.
struct Album : PhotoBrowserDelegate {
    std::vector<std::shared_ptr<PhotoBrowserPhoto>> photos;
    // Holds one entry for each report in the order they came, repeats included, so it shows the
    // path through the pages and not just which ones were seen.
    std::vector<std::size_t> shown;
    std::vector<std::size_t> actions;
    std::size_t numberOfPhotosInPhotoBrowser(const std::shared_ptr<PhotoBrowser>&) override { return photos.size(); }
    std::shared_ptr<PhotoBrowserPhoto> photoBrowserPhotoAtIndex(const std::shared_ptr<PhotoBrowser>&, std::size_t i) override {
        // An index past the end gives null, so a request made after the list has shrunk does not
        // read outside it.
        return i < photos.size() ? photos[i] : nullptr;
    }
    void photoBrowserDidDisplayPhotoAtIndex(const std::shared_ptr<PhotoBrowser>&, std::size_t i) override { shown.push_back(i); }
    void photoBrowserActionButtonPressedForPhotoAtIndex(const std::shared_ptr<PhotoBrowser>&, std::size_t i) override {
        actions.push_back(i);
    }
};

std::shared_ptr<UIImage> solid(int w, int h) {
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(w, h), true, 1);
    // The picture has to be taken while the context is open. The call after it closes the context
    // again, so the stack of contexts is left as it was.
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

TEST(PhotoBrowser, PagesBySwipesAndArrowsAndClosesWithDone) {
    App app;
    Driver drv(app);
    auto album = std::make_shared<Album>();
    // The widths 10, 20 and 30 stand for the pages, so the width of the picture on screen tells
    // which photo is really displayed, independently of the browser's own index.
    for (int w : {10, 20, 30}) album->photos.push_back(PhotoBrowserPhoto::photoWithImage(solid(w, 10)));
    auto browser = PhotoBrowser::initWithDelegate(album);
    browser->displayNavArrows = true;
    auto nav = UINavigationController::initWithRootViewController(browser);
    auto home = UIViewController::init();
    drv.setRoot(home);
    home->presentViewController(nav, true);
    drv.settle();
    ASSERT_EQ(drv.topViewController(), browser);
    // Gives 0 when there is no picture, a width that none of the photos has, so a blank page fails
    // a comparison and does not crash the test.
    auto widthShown = [&] { return browser->imageView->image() ? browser->imageView->image()->size().width : 0.0; };
    EXPECT_EQ(widthShown(), 10);
    // The title counts from one while currentIndex counts from zero: index 0 of three photos reads
    // "1 of 3".
    EXPECT_EQ(browser->title(), "1 of 3");
    EXPECT_FALSE(browser->previousButton->isEnabled());
    EXPECT_EQ(browser->imageView->contentMode(), UIViewContentModeScaleAspectFill);

    ASSERT_TRUE(drv.swipe(browser->view(), "left"));
    EXPECT_EQ(browser->currentIndex(), 1u);
    EXPECT_EQ(widthShown(), 20);
    ASSERT_TRUE(drv.tap("photoBrowserNext"));
    EXPECT_EQ(widthShown(), 30);
    EXPECT_EQ(browser->title(), "3 of 3");
    EXPECT_FALSE(browser->nextButton->isEnabled());
    // The browser is on the last page already. This swipe must neither move it nor report a
    // display, which the list of shown pages confirms further down.
    ASSERT_TRUE(drv.swipe(browser->view(), "left"));
    EXPECT_EQ(browser->currentIndex(), 2u) << "no page past the last";
    ASSERT_TRUE(drv.swipe(browser->view(), "right"));
    EXPECT_EQ(widthShown(), 20);
    ASSERT_TRUE(drv.tap("photoBrowserAction"));
    EXPECT_EQ(album->actions, std::vector<std::size_t>{1});
    // 0 on opening, 1 after the swipe, 2 after the arrow and 1 again after the swipe back. The
    // swipe past the end left no second 2.
    EXPECT_EQ(album->shown, (std::vector<std::size_t>{0, 1, 2, 1}));

    // Fewer photos after a reload: the index stays within them.
    album->photos.resize(1);
    browser->reloadData();
    // The index was 1 and only photo 0 is left, so it is pulled back to 0. With a single photo
    // there is nothing to count, and the title is empty.
    EXPECT_EQ(browser->currentIndex(), 0u);
    EXPECT_EQ(widthShown(), 10);
    EXPECT_EQ(browser->title(), "");
    album->photos.clear();
    browser->reloadData();
    // With no photos there is no valid index to show, so the picture is taken down and the action
    // button, which would have nothing to act on, is hidden.
    EXPECT_FALSE(browser->imageView->image());
    EXPECT_TRUE(browser->actionButton->isHidden());

    // A tap shows and hides the bars unless they are kept up.
    ASSERT_TRUE(drv.tap(browser->view()));
    EXPECT_TRUE(browser->controlsHidden());
    EXPECT_TRUE(nav->isNavigationBarHidden());
    // Set while the bars are hidden. The flag stops the tap from toggling them and does not bring
    // them back, so they are still hidden afterwards.
    browser->alwaysShowControls = true;
    ASSERT_TRUE(drv.tap(browser->view()));
    EXPECT_TRUE(browser->controlsHidden());
    browser->alwaysShowControls = false;
    ASSERT_TRUE(drv.tap(browser->view()));
    EXPECT_FALSE(browser->controlsHidden());

    ASSERT_TRUE(drv.tapBarButton("Done"));
    drv.settle();
    // The browser is the root of the presented navigation controller, so Done has to dismiss that
    // whole controller for `home` to be on top again.
    EXPECT_EQ(drv.topViewController(), home);
    EXPECT_FALSE(home->presentedViewController());
}

TEST(PhotoBrowser, PhotosByAddressAreFetchedWhenShownAndKept) {
    App app;
    Driver drv(app);
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(24, 12), true, 1);
    auto drawn = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    const auto png = UIImagePNGRepresentation(drawn);
    // Atomic because the server's handler raises it on another thread while the test reads it on
    // its own.
    std::atomic<int> hits{0};
    kqtest::FakeHTTPServer server;
    // The handler refers to `png` and `hits` by reference. Both are declared before the server, so
    // the server is destroyed first and its handler cannot outlive them.
    server.server().Get("/pic.png", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content(std::string(png.begin(), png.end()), "image/png");
    });
    server.start();

    auto album = std::make_shared<Album>();
    // Only the first address has a handler. The second photo therefore stays without a picture,
    // which the check after the swipe relies on.
    album->photos = {PhotoBrowserPhoto::photoWithURL(server.baseURL() + "/pic.png"),
                     PhotoBrowserPhoto::photoWithURL(server.baseURL() + "/missing.png")};
    auto browser = PhotoBrowser::initWithDelegate(album);
    drv.setRoot(UINavigationController::initWithRootViewController(browser));
    drv.settle();
    // The picture comes over HTTP, so a single settle may be too early. This waits for it to
    // arrive and ends the test if it does not.
    ASSERT_TRUE(drv.waitUntil([&] { return browser->imageView->image() != nullptr; }));
    EXPECT_EQ(browser->imageView->image()->pixelWidth(), 24);
    EXPECT_EQ(album->photos[0]->underlyingImage(), browser->imageView->image()) << "the photo keeps what was fetched";

    ASSERT_TRUE(drv.swipe(browser->view(), "left"));
    EXPECT_FALSE(browser->imageView->image()) << "the first picture does not stay up for the second";
    ASSERT_TRUE(drv.swipe(browser->view(), "right"));
    // Coming back shows the very same image object that the photo kept, not an equal one decoded
    // again.
    EXPECT_EQ(browser->imageView->image(), album->photos[0]->underlyingImage());
    // The first photo was on screen twice but requested once, because the second time it came from
    // what the photo had kept.
    EXPECT_EQ(hits.load(), 1);
}

}  // namespace
