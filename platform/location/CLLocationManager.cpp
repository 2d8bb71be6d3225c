#include "platform/location/CLLocationManager.h"

#include <atomic>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {
namespace {

std::atomic<bool> gLocationServicesOn{true};
std::atomic<std::int64_t> gAuthorizationStatus{kCLAuthorizationStatusNotDetermined};
std::atomic<std::int64_t> gAuthorizationAnswer{kCLAuthorizationStatusAuthorizedWhenInUse};
std::atomic<int> gAuthorizationRequests{0};

}  // namespace

std::shared_ptr<CLLocationManager> CLLocationManager::create() { return std::make_shared<CLLocationManager>(); }

bool CLLocationManager::locationServicesEnabled() { return gLocationServicesOn; }
void CLLocationManager::setLocationServicesEnabled(bool enabled) { gLocationServicesOn = enabled; }
CLAuthorizationStatus CLLocationManager::authorizationStatus() { return CLAuthorizationStatus(gAuthorizationStatus.load()); }
void CLLocationManager::setUserAnswer(CLAuthorizationStatus answer) { gAuthorizationAnswer = answer; }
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
    ++gAuthorizationRequests;
    if (gAuthorizationStatus != kCLAuthorizationStatusNotDetermined) return;
    // The user grants at most what was asked.
    std::int64_t answer = gAuthorizationAnswer;
    if (answer == kCLAuthorizationStatusAuthorizedAlways) answer = wanted;
    gAuthorizationStatus = answer;
    tellStatus();
}

void CLLocationManager::tellStatus() {
    std::weak_ptr<CLLocationManager> weak = weak_from_this();
    DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) d->locationManagerDidChangeAuthorizationStatus(self, authorizationStatus());
    });
}

}  // namespace platform
