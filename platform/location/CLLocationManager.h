#pragma once
// The location manager stand-in: the device's location-services switch, the app's
// authorization and the user's answer to a request, both process-wide and set by tests (the
// switch is on and the user answers "when in use" unless told otherwise). A manager tells its
// delegate the status on the main queue when the delegate is set and when a request is
// answered. While updating (and only with the services on and the app authorised), it hands
// its delegate DevicePosition's position on the main queue: the current one at the start, then
// each move of at least the distance filter. Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/location/CLLocation.h"

namespace platform {

enum CLAuthorizationStatus : std::int64_t {
    kCLAuthorizationStatusNotDetermined = 0,
    kCLAuthorizationStatusRestricted = 1,
    kCLAuthorizationStatusDenied = 2,
    kCLAuthorizationStatusAuthorizedAlways = 3,
    kCLAuthorizationStatusAuthorizedWhenInUse = 4,
};

inline constexpr double kCLLocationAccuracyBestForNavigation = -2;
inline constexpr double kCLLocationAccuracyBest = -1;
inline constexpr double kCLDistanceFilterNone = -1;

class CLLocationManager;

class CLLocationManagerDelegate {
public:
    virtual ~CLLocationManagerDelegate() = default;
    virtual void locationManagerDidChangeAuthorizationStatus(const std::shared_ptr<CLLocationManager>&,
                                                            CLAuthorizationStatus) {}
    virtual void locationManagerDidUpdateLocations(const std::shared_ptr<CLLocationManager>&,
                                                   const std::vector<CLLocation>&) {}
};

class CLLocationManager : public std::enable_shared_from_this<CLLocationManager> {
public:
    static std::shared_ptr<CLLocationManager> create();

    static bool locationServicesEnabled();
    static void setLocationServicesEnabled(bool enabled);
    static CLAuthorizationStatus authorizationStatus();
    // The status a pending request turns into; the status itself back to not determined.
    static void setUserAnswer(CLAuthorizationStatus answer);
    static void resetAuthorization();
    // Requests made by any manager since the last reset.
    static int authorizationRequestCount();

    std::shared_ptr<CLLocationManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<CLLocationManagerDelegate> delegate);
    double distanceFilter() const { return distanceFilter_; }
    void setDistanceFilter(double metres) { distanceFilter_ = metres; }
    double desiredAccuracy() const { return desiredAccuracy_; }
    void setDesiredAccuracy(double accuracy) { desiredAccuracy_ = accuracy; }

    // Only a status not yet determined is asked: it becomes the user's answer.
    void requestWhenInUseAuthorization();
    void requestAlwaysAuthorization();
    // The phone's "responds to requestAlwaysAuthorization" (present since version 8).
    bool respondsToRequestAlwaysAuthorization() const { return true; }

    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdatingLocation() const { return watch_.has_value(); }

    ~CLLocationManager();

private:
    void deliver(const CLLocationCoordinate2D& at);

    void request(CLAuthorizationStatus wanted);
    void tellStatus();

    std::weak_ptr<CLLocationManagerDelegate> delegate_;
    double distanceFilter_ = kCLDistanceFilterNone;
    double desiredAccuracy_ = kCLLocationAccuracyBest;
    std::optional<std::uint64_t> watch_;
    std::optional<CLLocationCoordinate2D> lastDelivered_;
};

}  // namespace platform
