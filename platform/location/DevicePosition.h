#pragma once
// The device's own position as the location stand-ins see it: the position a test set, else
// the one in the user defaults under "DevicePosition" ({"latitude": …, "longitude": …}), else
// none yet (still locating). A test may set a locating failure in its place. Coordinates out
// of range (or not finite) are no position. Watchers hear every change on the main queue.
// Any thread.
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/location/CLError.h"
#include "platform/location/CLLocation.h"

namespace platform {

class DevicePosition {
public:
    struct Reading {
        std::optional<CLLocationCoordinate2D> coordinate;
        std::optional<CLLocationError> error;  // set instead of a coordinate when locating fails
    };
    using Watcher = std::function<void(const Reading&)>;

    static constexpr const char* kSettingsKey = "DevicePosition";

    static Reading current();
    // The device moves there (false, nothing changed, for a coordinate out of range).
    static bool set(CLLocationCoordinate2D coordinate);
    static void fail(CLLocationError error);
    // Back to the settings' position.
    static void reset();

    static std::uint64_t watch(Watcher watcher);
    static void unwatch(std::uint64_t token);
};

bool CLLocationCoordinate2DIsValid(CLLocationCoordinate2D coordinate);

}  // namespace platform
