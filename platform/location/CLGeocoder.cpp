/*
 * Turns a position into the names of known places near it, using a process-wide table and an
 * optional forced failure, both behind one mutex. A lookup takes its whole answer from that state
 * during the call and then posts it to the main queue, so later changes to the table or failure
 * don't touch an answer already on its way. The completion never runs inside the call itself.
 */
#include "platform/location/CLGeocoder.h"

#include <algorithm>
#include <cmath>

#include "platform/Mutex.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/location/DevicePosition.h"

namespace platform {
namespace {

std::vector<CLGeocoder::Place> builtInPlaces() {
    return {
        {{31.2400, 121.4900}, "外滩"},
        {{31.2304, 121.4737}, "人民广场"},
        {{39.9087, 116.3975}, "天安门广场"},
        {{22.5431, 114.0579}, "深圳市民中心"},
        {{23.1291, 113.2644}, "广州塔"},
    };
}

struct GeocoderState {
    Mutex mutex;
    std::vector<CLGeocoder::Place> table GUARDED_BY(mutex) = builtInPlaces();
    std::optional<CLLocationError> failure GUARDED_BY(mutex);
};

// Left alive at exit: a late lookup from another thread must not find it gone.
GeocoderState* const gGeocoder = new GeocoderState();

}  // namespace

// Haversine formula on a sphere. One degree of latitude is 6371000 * pi / 180, about 111195 m, so
// the 1000 m match radius spans roughly 0.009 degrees.
double CLGeocoder::distance(CLLocationCoordinate2D a, CLLocationCoordinate2D b) {
    constexpr double kEarthRadius = 6371000, kRad = M_PI / 180;
    const double dLat = (b.latitude - a.latitude) * kRad, dLng = (b.longitude - a.longitude) * kRad;
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(a.latitude * kRad) * std::cos(b.latitude * kRad) * std::sin(dLng / 2) * std::sin(dLng / 2);
    // Rounding can lift the root just above 1 for opposite points, and asin would then give NaN.
    return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

void CLGeocoder::reverseGeocodeLocation(const CLLocation& location, Completion completion) {
    std::vector<CLPlacemark> found;
    std::optional<CLLocationError> error;
    const auto at = location.coordinate();
    {
        MutexLock lock(gGeocoder->mutex);
        error = gGeocoder->failure;
        if (!error) {
            // The pointers lead into the table, so they hold only under the lock; the matches are
            // copied to found before it is released.
            std::vector<std::pair<double, const Place*>> near;
            if (CLLocationCoordinate2DIsValid(at))
                for (const auto& p : gGeocoder->table) {
                    const double d = distance(at, p.coordinate);
                    if (d <= kMatchRadius) near.emplace_back(d, &p);
                }
            // Stable, so places equally far away keep their table order.
            std::stable_sort(near.begin(), near.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; });
            for (const auto& [d, p] : near)
                found.push_back({p->name, CLLocation(p->coordinate.latitude, p->coordinate.longitude)});
        }
    }
    // An invalid position matches nothing and so ends here too, with the same "no result" error as
    // a remote one.
    if (!error && found.empty())
        error = CLLocationError{kCLErrorDomain, kCLErrorGeocodeFoundNoResult, "no place known at this position", Value::object()};
    if (error) found.clear();
    DispatchQueue::main()->async([completion = std::move(completion), found = std::move(found), error]() mutable {
        if (completion) completion(std::move(found), error);
    });
}

std::vector<CLGeocoder::Place> CLGeocoder::table() {
    MutexLock lock(gGeocoder->mutex);
    return gGeocoder->table;
}

void CLGeocoder::setTable(std::vector<Place> places) {
    MutexLock lock(gGeocoder->mutex);
    gGeocoder->table = std::move(places);
}

// Leaves a failure set with setFailure in force.
void CLGeocoder::resetTable() { setTable(builtInPlaces()); }

void CLGeocoder::setFailure(std::optional<CLLocationError> error) {
    MutexLock lock(gGeocoder->mutex);
    gGeocoder->failure = std::move(error);
}

}  // namespace platform
