/*
 * Holds the device's position for the process and announces changes to it. A reading that was set,
 * whether coordinate or failure, hides the user defaults until reset; with neither, the reading is
 * empty, which means still locating. The setters change the state under the mutex and then post a
 * round of watcher calls to the main queue.
 */
#include "platform/location/DevicePosition.h"

#include <cmath>
#include <map>

#include "platform/Mutex.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"

namespace platform {
namespace {

struct PositionState {
    Mutex mutex;
    std::optional<DevicePosition::Reading> set GUARDED_BY(mutex);  // a test's; none: the settings'
    std::map<std::uint64_t, DevicePosition::Watcher> watchers GUARDED_BY(mutex);
    std::uint64_t next GUARDED_BY(mutex) = 1;
};

// Left alive at exit: a late lookup from another thread must not find it gone.
PositionState* const gPosition = new PositionState();

// Read afresh on each call. A missing key, a non-object, a coordinate given as a string or one out
// of range all count as no position.
std::optional<CLLocationCoordinate2D> positionFromSettings() {
    const auto value = UserDefaults::standardUserDefaults().objectForKey(DevicePosition::kSettingsKey);
    if (!value || !value->is_object()) return std::nullopt;
    const auto lat = value->find("latitude"), lng = value->find("longitude");
    if (lat == value->end() || lng == value->end() || !lat->is_number() || !lng->is_number()) return std::nullopt;
    const CLLocationCoordinate2D c{lat->get<double>(), lng->get<double>()};
    if (!CLLocationCoordinate2DIsValid(c)) return std::nullopt;
    return c;
}

void tellPositionWatchers() {
    DispatchQueue::main()->async([] {
        // Taken when the block runs, so two quick moves give two rounds that may both carry the
        // second position.
        const auto reading = DevicePosition::current();
        std::vector<DevicePosition::Watcher> watchers;
        {
            MutexLock lock(gPosition->mutex);
            for (const auto& [token, w] : gPosition->watchers) watchers.push_back(w);
        }
        // Called on copies and without the lock, because a watcher may itself call current, watch
        // or unwatch, which take it. A watcher removed during the round can still be called once.
        for (const auto& w : watchers) w(reading);
    });
}

}  // namespace

// The bounds themselves are valid, and nothing is wrapped: longitude 180 passes, 181 is refused
// rather than read as -179.
bool CLLocationCoordinate2DIsValid(CLLocationCoordinate2D c) {
    return std::isfinite(c.latitude) && std::isfinite(c.longitude) && c.latitude >= -90 && c.latitude <= 90 &&
           c.longitude >= -180 && c.longitude <= 180;
}

DevicePosition::Reading DevicePosition::current() {
    {
        MutexLock lock(gPosition->mutex);
        if (gPosition->set) return *gPosition->set;
    }
    return Reading{positionFromSettings(), std::nullopt};
}

bool DevicePosition::set(CLLocationCoordinate2D coordinate) {
    if (!CLLocationCoordinate2DIsValid(coordinate)) return false;
    {
        MutexLock lock(gPosition->mutex);
        gPosition->set = Reading{coordinate, std::nullopt};
    }
    tellPositionWatchers();
    return true;
}

// Replaces any coordinate set before, so a reading never carries both a coordinate and an error.
void DevicePosition::fail(CLLocationError error) {
    {
        MutexLock lock(gPosition->mutex);
        gPosition->set = Reading{std::nullopt, std::move(error)};
    }
    tellPositionWatchers();
}

void DevicePosition::reset() {
    {
        MutexLock lock(gPosition->mutex);
        gPosition->set.reset();
    }
    tellPositionWatchers();
}

// Doesn't report the current position; a caller that wants it must ask current. Tokens count up
// from 1 and are not reused, so a stale one can't remove somebody else's watcher.
std::uint64_t DevicePosition::watch(Watcher watcher) {
    MutexLock lock(gPosition->mutex);
    const auto token = gPosition->next++;
    gPosition->watchers.emplace(token, std::move(watcher));
    return token;
}

void DevicePosition::unwatch(std::uint64_t token) {
    MutexLock lock(gPosition->mutex);
    gPosition->watchers.erase(token);
}

}  // namespace platform
