#pragma once
// The map view stand-in: a region (centre and span in degrees), pins, and, while it shows the
// user's location, the device's position followed from DevicePosition: each new position is
// told to the delegate as a user-location update, a locating failure as a failure; without a
// position it keeps waiting. It draws a plain grid, its centre's coordinates, the pins and the
// user's dot (the PNG renderer calls drawRect:). Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/location/CLError.h"
#include "platform/location/CLLocation.h"
#include "platform/ui/UIView.h"

namespace ui {

using platform::CLLocation;
using platform::CLLocationCoordinate2D;

struct MKCoordinateSpan {
    double latitudeDelta = 0;
    double longitudeDelta = 0;
};

struct MKCoordinateRegion {
    CLLocationCoordinate2D center;
    MKCoordinateSpan span;
};

inline MKCoordinateSpan MKCoordinateSpanMake(double latitudeDelta, double longitudeDelta) {
    return {latitudeDelta, longitudeDelta};
}
inline MKCoordinateRegion MKCoordinateRegionMake(CLLocationCoordinate2D center, MKCoordinateSpan span) {
    return {center, span};
}

enum MKMapType : std::int64_t { MKMapTypeStandard = 0, MKMapTypeSatellite = 1, MKMapTypeHybrid = 2 };

// A pin at a coordinate.
class MKPointAnnotation : public NSObject {
public:
    static std::shared_ptr<MKPointAnnotation> init() { return std::shared_ptr<MKPointAnnotation>(new MKPointAnnotation()); }
    CLLocationCoordinate2D coordinate() const { return coordinate_; }
    void setCoordinate(CLLocationCoordinate2D c) { coordinate_ = c; }
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }

private:
    MKPointAnnotation() = default;
    CLLocationCoordinate2D coordinate_;
    std::string title_;
};

// The user's place on the map: no location until the first position arrives.
class MKUserLocation : public NSObject {
public:
    MKUserLocation() = default;
    const std::optional<CLLocation>& location() const { return location_; }
    CLLocationCoordinate2D coordinate() const { return location_ ? location_->coordinate() : CLLocationCoordinate2D{}; }
    void setLocation(std::optional<CLLocation> location) { location_ = std::move(location); }

private:
    std::optional<CLLocation> location_;
};

class MKMapView;

class MKMapViewDelegate {
public:
    virtual ~MKMapViewDelegate() = default;
    virtual void mapViewDidUpdateUserLocation(const std::shared_ptr<MKMapView>&, const std::shared_ptr<MKUserLocation>&) {}
    virtual void mapViewDidFailToLocateUserWithError(const std::shared_ptr<MKMapView>&, const platform::CLLocationError&) {}
};

class MKMapView : public UIView {
public:
    static std::shared_ptr<MKMapView> initWithFrame(CGRect frame);
    MKMapView();
    ~MKMapView() override;

    std::shared_ptr<MKMapViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MKMapViewDelegate> delegate) { delegate_ = std::move(delegate); }
    MKMapType mapType() const { return mapType_; }
    void setMapType(MKMapType type) { mapType_ = type; }
    bool isZoomEnabled() const { return zoomEnabled_; }
    void setZoomEnabled(bool enabled) { zoomEnabled_ = enabled; }

    // On: the device's position is followed (its current one told on the next main-queue turn).
    bool showsUserLocation() const { return watchToken_ != 0; }
    void setShowsUserLocation(bool shows);
    const std::shared_ptr<MKUserLocation>& userLocation() const { return userLocation_; }
    // Positions and failures told to the delegate so far.
    int userLocationUpdates() const { return updates_; }

    MKCoordinateRegion region() const { return region_; }
    // A region whose centre is off the globe, or whose span is negative or not finite, is
    // ignored.
    void setRegion(MKCoordinateRegion region, bool animated);
    void setRegion(MKCoordinateRegion region) { setRegion(region, false); }
    // The region widened on one axis so that its spans have the view's proportions (a degree
    // of longitude counted as cos(latitude) of one of latitude), spans capped at 180 / 360.
    MKCoordinateRegion regionThatFits(MKCoordinateRegion region) const;
    // The view point of a coordinate in the current region.
    CGPoint convertCoordinateToPoint(CLLocationCoordinate2D coordinate) const;

    const std::vector<std::shared_ptr<MKPointAnnotation>>& annotations() const { return annotations_; }
    void addAnnotation(const std::shared_ptr<MKPointAnnotation>& annotation);
    void removeAnnotation(const std::shared_ptr<MKPointAnnotation>& annotation);

    void drawRect(CGRect rect) override;

private:
    void deliver(const platform::CLLocationCoordinate2D* coordinate, const platform::CLLocationError* error);

    std::weak_ptr<MKMapViewDelegate> delegate_;
    MKMapType mapType_ = MKMapTypeStandard;
    bool zoomEnabled_ = true;
    std::uint64_t watchToken_ = 0;
    int updates_ = 0;
    std::shared_ptr<MKUserLocation> userLocation_ = std::make_shared<MKUserLocation>();
    MKCoordinateRegion region_{{0, 0}, {180, 360}};
    std::vector<std::shared_ptr<MKPointAnnotation>> annotations_;
};

}  // namespace ui
