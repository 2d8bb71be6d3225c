/*
 * Runs the map screen in one of two modes, chosen by the factory before the view loads. In send
 * mode the map view reports the user's position, the geocoder names it, and removeToLocation then
 * stores the coordinate, moves the map and pin and enables the send button. In show mode
 * viewDidLoad calls removeToLocation directly with the given place. The progress HUD raised by
 * startLocation stays up until removeToLocation or the map's failure callback hides it.
 */
#include "chatkit/location/VelkLocationViewController.h"
#include "chatkit/util/Localized.h"

#include <cstdlib>
#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/location/CLGeocoder.h"
#include "platform/location/DevicePosition.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "base/UIViewController+HUD.h"

namespace {

using velkchat::localized;

// Height and width of the visible region; 0.01 degrees of latitude is roughly 1.1 km.
constexpr double kSpanDegrees = 0.01;

}  // namespace

std::shared_ptr<VelkLocationViewController> VelkLocationViewController::init() { return initWithNibName(""); }

// The nib name is ignored, as the view is built in code.
std::shared_ptr<VelkLocationViewController> VelkLocationViewController::initWithNibName(const std::string&) {
    auto screen = ui::makeController<VelkLocationViewController>();
    screen->isSendLocation_ = true;
    return screen;
}

std::shared_ptr<VelkLocationViewController> VelkLocationViewController::initWithLocation(
    platform::CLLocationCoordinate2D location) {
    auto screen = ui::makeController<VelkLocationViewController>();
    screen->isSendLocation_ = false;
    screen->currentLocationCoordinate_ = location;
    return screen;
}

// The pointer is allocated once and never deleted, so the screen lives until the process ends and
// is not torn down with the other statics. Its delegate, address and coordinate therefore carry
// over from one use to the next.
std::shared_ptr<VelkLocationViewController> VelkLocationViewController::defaultLocation() {
    static std::once_flag once;
    static std::shared_ptr<VelkLocationViewController>* shared = nullptr;
    std::call_once(once, [] { shared = new std::shared_ptr<VelkLocationViewController>(init()); });
    return *shared;
}

void VelkLocationViewController::viewDidLoad() {
    VelkViewController::viewDidLoad();
    auto self = selfAs<VelkLocationViewController>();
    setTitle(localized("location.messageType"));

    backButton = ui::UIButton::buttonWithType(ui::UIButtonTypeCustom);
    backButton->setFrame(ui::CGRectMake(0, 0, 44, 44));
    backButton->setAccessibilityIdentifier("locationBack");
    backButton->setImage(ui::UIImage::imageNamed("ic_back"), ui::UIControlStateNormal);
    backButton->addTarget(self, &VelkLocationViewController::backTapped, ui::UIControlEventTouchUpInside);
    navigationItem()->setLeftBarButtonItem(ui::UIBarButtonItem::initWithCustomView(backButton));

    mapView = ui::MKMapView::initWithFrame(view()->bounds());
    mapView->setAccessibilityIdentifier("locationMap");
    mapView->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
    // The map gets a weak reference; the screen owns the map, and a strong one back would keep
    // both alive.
    mapView->setDelegate(std::weak_ptr<ui::MKMapViewDelegate>(self));
    mapView->setMapType(ui::MKMapTypeStandard);
    mapView->setZoomEnabled(true);
    view()->addSubview(mapView);

    // The mode is read here, so it has to be set before the view loads. By this point mapView
    // exists, which removeToLocation relies on in the other branch.
    if (isSendLocation_) {
        mapView->setShowsUserLocation(true);
        sendButton = ui::UIButton::buttonWithType(ui::UIButtonTypeCustom);
        sendButton->setFrame(ui::CGRectMake(0, 0, 60, 44));
        sendButton->setAccessibilityIdentifier("locationSend");
        sendButton->setTitle(localized("send"), ui::UIControlStateNormal);
        sendButton->setTitleColor(ui::UIColor::colorWithRed(32 / 255.0, 134 / 255.0, 158 / 255.0, 1), ui::UIControlStateNormal);
        sendButton->setTitleColor(ui::UIColor::whiteColor(), ui::UIControlStateHighlighted);
        sendButton->addTarget(self, &VelkLocationViewController::sendLocation, ui::UIControlEventTouchUpInside);
        navigationItem()->setRightBarButtonItem(ui::UIBarButtonItem::initWithCustomView(sendButton));
        sendButton->setEnabled(false);
        startLocation();
    } else {
        removeToLocation(currentLocationCoordinate_);
    }
}

// Asks for permission and shows the HUD. The manager is not told to start updates here: the
// positions used come from the map view, through mapViewDidUpdateUserLocation.
void VelkLocationViewController::startLocation() {
    if (platform::CLLocationManager::locationServicesEnabled()) {
        locationManager = platform::CLLocationManager::create();
        locationManager->setDelegate(std::weak_ptr<platform::CLLocationManagerDelegate>(selfAs<VelkLocationViewController>()));
        locationManager->setDistanceFilter(5);
        locationManager->setDesiredAccuracy(platform::kCLLocationAccuracyBestForNavigation);
        // atof reads the leading number, so "10.3.1" becomes 10.3 and compares correctly with 8,
        // which a text comparison would not. The request exists from iOS 8 on.
        if (std::atof(ui::UIDevice::currentDevice()->systemVersion().c_str()) >= 8)
            locationManager->requestWhenInUseAuthorization();
    }
    if (isSendLocation_ && sendButton) sendButton->setEnabled(false);
    showHudInView(*this, view(), localized("location.ongoning"));
}

void VelkLocationViewController::locationManagerDidChangeAuthorizationStatus(
    const std::shared_ptr<platform::CLLocationManager>& manager, platform::CLAuthorizationStatus status) {
    // Asks again while the user has not decided; once there is a decision, nothing is requested.
    if (status == platform::kCLAuthorizationStatusNotDetermined && manager &&
        manager->respondsToRequestAlwaysAuthorization())
        manager->requestWhenInUseAuthorization();
}

void VelkLocationViewController::mapViewDidUpdateUserLocation(const std::shared_ptr<ui::MKMapView>&,
                                                              const std::shared_ptr<ui::MKUserLocation>& userLocation) {
    if (!userLocation || !userLocation->location()) return;
    const auto location = *userLocation->location();
    std::weak_ptr<VelkLocationViewController> weak = selfAs<VelkLocationViewController>();
    auto geocoder = std::make_shared<platform::CLGeocoder>();
    // The lambda holds the geocoder so that it lives until the reply, and a copy of the location
    // so that the pin lands on the position that was named. The screen is held weakly, as it may
    // be closed meanwhile.
    geocoder->reverseGeocodeLocation(
        location, [weak, location, geocoder](std::vector<platform::CLPlacemark> placemarks,
                                             std::optional<platform::CLLocationError> error) {
            auto self = weak.lock();
            // Without a name the address, pin and send button stay as they were; the next reported
            // position starts a new look-up.
            if (!self || error || placemarks.empty()) return;
            // Stored before removeToLocation enables send, so the first possible tap already has
            // an address.
            self->addressString_ = placemarks.front().name;
            self->removeToLocation(location.coordinate());
        });
}

void VelkLocationViewController::mapViewDidFailToLocateUserWithError(const std::shared_ptr<ui::MKMapView>&,
                                                                    const platform::CLLocationError& error) {
    hideHud(*this);
    // Other codes end the HUD without a message.
    if (error.code == 0) {
        ui::UIAlertView::initWithTitle("", error.recoverySuggestion(), nullptr, localized("ok"))->show();
    }
}

void VelkLocationViewController::removeToLocation(platform::CLLocationCoordinate2D coordinate) {
    // Comes before the validity check, so that an invalid place does not leave the HUD spinning.
    hideHud(*this);
    // A place no map can show (a received message may carry anything): no region, no pin.
    if (!platform::CLLocationCoordinate2DIsValid(coordinate)) return;
    currentLocationCoordinate_ = coordinate;
    const auto region = ui::MKCoordinateRegionMake(coordinate, ui::MKCoordinateSpanMake(kSpanDegrees, kSpanDegrees));
    // regionThatFits adapts the square span to the map's aspect ratio, so the visible region may
    // be larger than asked.
    mapView->setRegion(mapView->regionThatFits(region), true);
    if (isSendLocation_ && sendButton) sendButton->setEnabled(true);
    createAnnotationWithCoords(coordinate);
}

// Keeps a single pin: the first call creates the annotation, later ones take it off the map, move
// it and add it again.
void VelkLocationViewController::createAnnotationWithCoords(platform::CLLocationCoordinate2D coordinate) {
    if (annotation) mapView->removeAnnotation(annotation);
    else annotation = ui::MKPointAnnotation::init();
    annotation->setCoordinate(coordinate);
    mapView->addAnnotation(annotation);
}

void VelkLocationViewController::sendLocation() {
    // The delegate is weak; if it is gone, nothing is handed over but the screen still closes.
    if (auto d = delegate())
        d->sendLocationLatitude(currentLocationCoordinate_.latitude, currentLocationCoordinate_.longitude, addressString_);
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// Leaves without telling the delegate, so the owner sees no location.
void VelkLocationViewController::backTapped() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}
