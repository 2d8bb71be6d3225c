#pragma once
// The reverse geocoder stand-in: a position is named by the nearest place of a small table
// (within kMatchRadius metres), else the answer is "no result". The table is built in (a few
// places) and may be replaced; a test may make every lookup fail. Answers come on the main
// queue, once per lookup. Main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/location/CLError.h"
#include "platform/location/CLLocation.h"

namespace platform {

struct CLPlacemark {
    std::string name;
    CLLocation location;
};

class CLGeocoder {
public:
    struct Place {
        CLLocationCoordinate2D coordinate;
        std::string name;
    };
    // The placemarks (nearest first) or the error.
    using Completion = std::function<void(std::vector<CLPlacemark>, std::optional<CLLocationError>)>;

    static constexpr double kMatchRadius = 1000;

    void reverseGeocodeLocation(const CLLocation& location, Completion completion);

    static std::vector<Place> table();
    static void setTable(std::vector<Place> places);
    static void resetTable();
    // Every later lookup fails with it (nullopt: lookups work again).
    static void setFailure(std::optional<CLLocationError> error);
    // Metres between two positions on the sphere.
    static double distance(CLLocationCoordinate2D a, CLLocationCoordinate2D b);
};

}  // namespace platform
