#pragma once
// A geographic position: the location object the client keeps beside coordinates.

namespace platform {

struct CLLocationCoordinate2D {
    double latitude = 0;
    double longitude = 0;
};

class CLLocation {
public:
    CLLocation() = default;
    CLLocation(double latitude, double longitude) : coordinate_{latitude, longitude} {}

    CLLocationCoordinate2D coordinate() const { return coordinate_; }

private:
    CLLocationCoordinate2D coordinate_;
};

}  // namespace platform
