/*
 * Draws a simple map: a fixed street grid, with the user's position and pins placed over it
 * according to region_. Setters change the state and ask for a redraw, and drawRect turns
 * coordinates into points with convertCoordinateToPoint. Positions come from DevicePosition
 * through deliver, which stores them and tells the delegate. watchToken_ stands for that
 * subscription and is given back when tracking stops or the view is destroyed.
 */
#include "platform/ui/MKMapView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/location/DevicePosition.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/NSStringDrawing.h"

namespace ui {

std::shared_ptr<MKMapView> MKMapView::initWithFrame(CGRect frame) { return makeView<MKMapView>(frame); }

MKMapView::MKMapView() { setBackgroundColor(UIColor::colorWithRed(0.93, 0.92, 0.88, 1)); }

MKMapView::~MKMapView() {
    // A token of 0 means there is no watch to end.
    if (watchToken_) platform::DevicePosition::unwatch(watchToken_);
}

void MKMapView::setShowsUserLocation(bool shows) {
    // A repeated true must stop here: a second watch would overwrite the first one's token, and
    // the first could no longer be ended.
    if (shows == showsUserLocation()) return;
    if (!shows) {
        platform::DevicePosition::unwatch(watchToken_);
        watchToken_ = 0;
        userLocation_->setLocation(std::nullopt);
        setNeedsDisplay();
        return;
    }
    // Weak, so that the watch does not keep the view alive and hold off the destructor that ends
    // it.
    std::weak_ptr<MKMapView> weak = std::static_pointer_cast<MKMapView>(shared_from_this());
    // Serves both the watch and the queued first reading. That queued call can run after the view
    // is gone or tracking is off, hence the checks.
    auto told = [weak](const platform::DevicePosition::Reading& r) {
        auto self = weak.lock();
        if (!self || !self->showsUserLocation()) return;
        self->deliver(r.coordinate ? &*r.coordinate : nullptr, r.error ? &*r.error : nullptr);
    };
    watchToken_ = platform::DevicePosition::watch(told);
    // The position the device has now, as the first update.
    platform::DispatchQueue::main()->async([told] { told(platform::DevicePosition::current()); });
}

void MKMapView::deliver(const platform::CLLocationCoordinate2D* coordinate, const platform::CLLocationError* error) {
    auto self = std::static_pointer_cast<MKMapView>(shared_from_this());
    // A coordinate wins over an error, and a reading with neither changes nothing. An error leaves
    // the last known location on the map.
    if (coordinate) {
        userLocation_->setLocation(CLLocation(coordinate->latitude, coordinate->longitude));
        ++updates_;
        setNeedsDisplay();
        // Told last, so the delegate sees the new location in userLocation_.
        if (auto d = delegate()) d->mapViewDidUpdateUserLocation(self, userLocation_);
    } else if (error) {
        ++updates_;
        if (auto d = delegate()) d->mapViewDidFailToLocateUserWithError(self, *error);
    }
}

// The bool is ignored and the change takes effect at once. Finiteness is tested separately because
// NaN < 0 is false and would pass the sign checks.
void MKMapView::setRegion(MKCoordinateRegion region, bool) {
    // The phone refuses a region off the globe; here it leaves the map where it was.
    if (!platform::CLLocationCoordinate2DIsValid(region.center) || !std::isfinite(region.span.latitudeDelta) ||
        !std::isfinite(region.span.longitudeDelta) || region.span.latitudeDelta < 0 || region.span.longitudeDelta < 0)
        return;
    region_ = region;
    setNeedsDisplay();
}

// Widens one span so that a point covers the same ground distance on both axes; the centre stays.
MKCoordinateRegion MKMapView::regionThatFits(MKCoordinateRegion region) const {
    const CGSize size = bounds().size;
    MKCoordinateRegion out = region;
    out.span.latitudeDelta = std::clamp(std::fabs(region.span.latitudeDelta), 0.0, 180.0);
    out.span.longitudeDelta = std::clamp(std::fabs(region.span.longitudeDelta), 0.0, 360.0);
    // Without a size there is no shape to fit, and the divisions below would be by zero.
    if (size.width <= 0 || size.height <= 0) return out;
    // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it is half as
    // long as a degree of latitude. The floor of 0.01 keeps the division by shrink bounded near
    // the poles.
    const double shrink = std::max(0.01, std::cos(region.center.latitude * M_PI / 180));
    // Degrees of latitude per point, if each axis filled its side.
    const double byLat = out.span.latitudeDelta / size.height;
    const double byLng = out.span.longitudeDelta * shrink / size.width;
    // The axis needing more degrees per point sets the scale. In a 200 by 100 view at the equator
    // with spans of 1 and 1, byLat is 0.01 and byLng 0.005, so the longitude span grows to 2.
    if (byLat >= byLng) out.span.longitudeDelta = std::min(360.0, byLat * size.width / shrink);
    else out.span.latitudeDelta = std::min(180.0, byLng * size.height);
    return out;
}

CGPoint MKMapView::convertCoordinateToPoint(CLLocationCoordinate2D c) const {
    const CGSize size = bounds().size;
    // A span of 0 is allowed by setRegion; it is read as the whole globe here to avoid dividing by
    // zero.
    const double lat = region_.span.latitudeDelta > 0 ? region_.span.latitudeDelta : 180;
    const double lng = region_.span.longitudeDelta > 0 ? region_.span.longitudeDelta : 360;
    // With width 200 and a span of 10, a place 5 degrees east of the centre lands at x = 200, the
    // right edge. Latitude is subtracted because y grows downwards.
    return CGPointMake(size.width / 2 + (c.longitude - region_.center.longitude) / lng * size.width,
                       size.height / 2 - (c.latitude - region_.center.latitude) / lat * size.height);
}

void MKMapView::addAnnotation(const std::shared_ptr<MKPointAnnotation>& annotation) {
    if (!annotation) return;
    // Compared by pointer: the same annotation is kept once, while two at the same coordinate both
    // stay.
    if (std::find(annotations_.begin(), annotations_.end(), annotation) == annotations_.end())
        annotations_.push_back(annotation);
    setNeedsDisplay();
}

void MKMapView::removeAnnotation(const std::shared_ptr<MKPointAnnotation>& annotation) {
    annotations_.erase(std::remove(annotations_.begin(), annotations_.end(), annotation), annotations_.end());
    setNeedsDisplay();
}

void MKMapView::drawRect(CGRect rect) {
    auto c = UIGraphicsGetCurrentContext();
    if (!c) return;
    // Streets: a grid of 40 points.
    CGContextSetStrokeColorWithColor(c, UIColor::colorWithWhite(1, 1));
    CGContextSetLineWidth(c, 3);
    // The grid is tied to the view and not to region_, so it stays put when the map moves.
    for (double x = 20; x < rect.size.width; x += 40) {
        CGContextMoveToPoint(c, x, 0);
        CGContextAddLineToPoint(c, x, rect.size.height);
        CGContextStrokePath(c);
    }
    for (double y = 20; y < rect.size.height; y += 40) {
        CGContextMoveToPoint(c, 0, y);
        CGContextAddLineToPoint(c, rect.size.width, y);
        CGContextStrokePath(c);
    }
    if (const auto& l = userLocation_->location()) {
        const CGPoint p = convertCoordinateToPoint(l->coordinate());
        CGContextSetFillColorWithColor(c, UIColor::whiteColor());
        // The white disc is 18 wide and the blue one over it 12, which leaves a ring of 3 points.
        CGContextFillEllipseInRect(c, CGRectMake(p.x - 9, p.y - 9, 18, 18));
        CGContextSetFillColorWithColor(c, UIColor::colorWithRed(0.0, 0.48, 1.0, 1));
        CGContextFillEllipseInRect(c, CGRectMake(p.x - 6, p.y - 6, 12, 12));
    }
    // Drawn after the user's dot, so pins lie on top of it.
    for (const auto& a : annotations_) {
        const CGPoint p = convertCoordinateToPoint(a->coordinate());
        CGContextSetStrokeColorWithColor(c, UIColor::darkGrayColor());
        CGContextSetLineWidth(c, 2);
        CGContextMoveToPoint(c, p.x, p.y);
        CGContextAddLineToPoint(c, p.x, p.y - 18);
        CGContextStrokePath(c);
        CGContextSetFillColorWithColor(c, UIColor::redColor());
        // The foot of the stem marks the coordinate. The head reaches from 30 to 16 points above
        // it and so covers the top of the 18-point stem.
        CGContextFillEllipseInRect(c, CGRectMake(p.x - 7, p.y - 30, 14, 14));
    }
    char text[64];
    // The centre of the region, written along the bottom edge.
    std::snprintf(text, sizeof text, "%.5f, %.5f", region_.center.latitude, region_.center.longitude);
    TextAttributes attributes;
    attributes.font = UIFont::systemFontOfSize(11);
    attributes.foregroundColor = UIColor::darkGrayColor();
    drawInRect(text, CGRectMake(8, rect.size.height - 22, rect.size.width - 16, 16), attributes);
}

}  // namespace ui
