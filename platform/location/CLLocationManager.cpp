/*
 * Plays the location manager on top of DevicePosition. Authorization lives in process-wide atomics
 * shared by all managers, while each manager has its own delegate, filter and watch. Starting
 * registers a watcher and posts one delivery of the current position; both paths meet in deliver,
 * which applies the distance filter. Posted blocks and watchers hold the manager weakly, so it
 * must be owned by a shared_ptr, as create gives, or they find nobody to serve.
 */
#include "platform/location/CLLocationManager.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/location/DevicePosition.h"

namespace platform {
namespace {

std::atomic<bool> gLocationServicesOn{true};
std::atomic<std::int64_t> gAuthorizationStatus{kCLAuthorizationStatusNotDetermined};
std::atomic<std::int64_t> gAuthorizationAnswer{kCLAuthorizationStatusAuthorizedWhenInUse};
std::atomic<int> gAuthorizationRequests{0};

// Haversine distance, with the sine capped at 1 against rounding. The radius is slightly larger
// than CLGeocoder's, so the two differ by about 1.4 mm per kilometre.
double metresBetween(const CLLocationCoordinate2D& a, const CLLocationCoordinate2D& b) {
    constexpr double rad = M_PI / 180.0, earth = 6371008.8;
    const double dLat = (b.latitude - a.latitude) * rad, dLong = (b.longitude - a.longitude) * rad;
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(a.latitude * rad) * std::cos(b.latitude * rad) * std::sin(dLong / 2) * std::sin(dLong / 2);
    return 2 * earth * std::asin(std::min(1.0, std::sqrt(h)));
}

bool authorised() {
    const auto s = gAuthorizationStatus.load();
    return gLocationServicesOn && (s == kCLAuthorizationStatusAuthorizedWhenInUse || s == kCLAuthorizationStatusAuthorizedAlways);
}

}  // namespace

CLLocationManager::~CLLocationManager() {
    if (watch_) DevicePosition::unwatch(*watch_);
}

// Does nothing when already updating or not authorised. A refused start is not remembered: the
// caller must start again once authorization is granted.
void CLLocationManager::startUpdatingLocation() {
    if (watch_ || !authorised()) return;
    // Without this, a restart near the last delivered position would have its first update
    // filtered out.
    lastDelivered_.reset();
    std::weak_ptr<CLLocationManager> weak = weak_from_this();
    // The watcher stays in a process-wide map until unwatch. A strong pointer in it would keep the
    // manager alive, and the destructor that removes it would not run. Readings without a
    // coordinate are passed over.
    watch_ = DevicePosition::watch([weak](const DevicePosition::Reading& reading) {
        if (auto self = weak.lock(); self && reading.coordinate) self->deliver(*reading.coordinate);
    });
    // Registering a watcher reports nothing by itself, so the starting position is posted here.
    // The watch_ test drops it if updating stopped in the meantime.
    DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self || !self->watch_) return;
        if (const auto at = DevicePosition::current().coordinate) self->deliver(*at);
    });
}

void CLLocationManager::stopUpdatingLocation() {
    if (watch_) DevicePosition::unwatch(*watch_);
    watch_.reset();
}

void CLLocationManager::deliver(const CLLocationCoordinate2D& at) {
    // Watchers are copied before they are called, so one call may still arrive after
    // stopUpdatingLocation.
    if (!watch_) return;
    // Measured from the last delivered position, not the last seen one, so small moves add up:
    // with a 100 m filter, two 60 m steps in one direction give one update, at 120 m.
    if (lastDelivered_ && distanceFilter_ > 0 && metresBetween(*lastDelivered_, at) < distanceFilter_) return;
    lastDelivered_ = at;
    if (auto d = delegate()) d->locationManagerDidUpdateLocations(shared_from_this(), {CLLocation(at.latitude, at.longitude)});
}

std::shared_ptr<CLLocationManager> CLLocationManager::create() { return std::make_shared<CLLocationManager>(); }

bool CLLocationManager::locationServicesEnabled() { return gLocationServicesOn; }
void CLLocationManager::setLocationServicesEnabled(bool enabled) { gLocationServicesOn = enabled; }
CLAuthorizationStatus CLLocationManager::authorizationStatus() { return CLAuthorizationStatus(gAuthorizationStatus.load()); }
void CLLocationManager::setUserAnswer(CLAuthorizationStatus answer) { gAuthorizationAnswer = answer; }
// Leaves the location-services switch alone and tells no delegate.
void CLLocationManager::resetAuthorization() {
    gAuthorizationStatus = kCLAuthorizationStatusNotDetermined;
    gAuthorizationAnswer = kCLAuthorizationStatusAuthorizedWhenInUse;
    gAuthorizationRequests = 0;
}
int CLLocationManager::authorizationRequestCount() { return gAuthorizationRequests; }

void CLLocationManager::setDelegate(std::weak_ptr<CLLocationManagerDelegate> delegate) {
    delegate_ = std::move(delegate);
    tellStatus();
}

void CLLocationManager::requestWhenInUseAuthorization() { request(kCLAuthorizationStatusAuthorizedWhenInUse); }
void CLLocationManager::requestAlwaysAuthorization() { request(kCLAuthorizationStatusAuthorizedAlways); }

void CLLocationManager::request(CLAuthorizationStatus wanted) {
    // Counted even when the status is already settled and nothing is asked.
    ++gAuthorizationRequests;
    if (gAuthorizationStatus != kCLAuthorizationStatusNotDetermined) return;
    // The user grants at most what was asked.
    std::int64_t answer = gAuthorizationAnswer;
    // An "always" answer to a when-in-use request becomes when in use; every other answer stands,
    // so asking for "always" can still end in when in use.
    if (answer == kCLAuthorizationStatusAuthorizedAlways) answer = wanted;
    gAuthorizationStatus = answer;
    tellStatus();
}

// The status is read when the block runs, not when it is posted, so two quick changes may both
// report the later one.
void CLLocationManager::tellStatus() {
    std::weak_ptr<CLLocationManager> weak = weak_from_this();
    DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) d->locationManagerDidChangeAuthorizationStatus(self, authorizationStatus());
    });
}

}  // namespace platform
