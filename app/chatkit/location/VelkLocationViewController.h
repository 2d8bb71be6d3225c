#pragma once
// The kit's map screen for location messages. Send mode follows the member's own position,
// names it with the reverse geocoder and, on "send", hands latitude, longitude and address to
// its delegate, then pops itself; send stays disabled until a position has been named. Show
// mode shows a given place with one pin and never asks for location access. Main thread.
#include <memory>
#include <string>

#include "chatkit/base/VelkViewController.h"
#include "platform/location/CLLocationManager.h"
#include "platform/ui/MKMapView.h"

namespace ui {
class UIButton;
}

class KQLocationViewDelegate {
public:
    virtual ~KQLocationViewDelegate() = default;
    virtual void sendLocationLatitude(double latitude, double longitude, const std::string& address) = 0;
};

class VelkLocationViewController : public VelkViewController,
                                   public ui::MKMapViewDelegate,
                                   public platform::CLLocationManagerDelegate {
public:
    // Send mode (init and initWithNibName:bundle: alike).
    static std::shared_ptr<VelkLocationViewController> init();
    static std::shared_ptr<VelkLocationViewController> initWithNibName(const std::string& nibName);
    // Show mode for the place.
    static std::shared_ptr<VelkLocationViewController> initWithLocation(platform::CLLocationCoordinate2D location);
    // One shared screen in send mode, made on first use.
    static std::shared_ptr<VelkLocationViewController> defaultLocation();

    std::shared_ptr<KQLocationViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<KQLocationViewDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::string& addressString() const { return addressString_; }
    void setAddressString(std::string address) { addressString_ = std::move(address); }
    bool isSendLocation() const { return isSendLocation_; }
    platform::CLLocationCoordinate2D currentLocationCoordinate() const { return currentLocationCoordinate_; }

    void viewDidLoad() override;
    void startLocation();
    void removeToLocation(platform::CLLocationCoordinate2D coordinate);
    void createAnnotationWithCoords(platform::CLLocationCoordinate2D coordinate);
    void sendLocation();

    void mapViewDidUpdateUserLocation(const std::shared_ptr<ui::MKMapView>& mapView,
                                      const std::shared_ptr<ui::MKUserLocation>& userLocation) override;
    void mapViewDidFailToLocateUserWithError(const std::shared_ptr<ui::MKMapView>& mapView,
                                             const platform::CLLocationError& error) override;
    void locationManagerDidChangeAuthorizationStatus(const std::shared_ptr<platform::CLLocationManager>& manager,
                                                    platform::CLAuthorizationStatus status) override;

    std::shared_ptr<ui::MKMapView> mapView;
    std::shared_ptr<ui::MKPointAnnotation> annotation;
    std::shared_ptr<platform::CLLocationManager> locationManager;
    // The bar buttons: back (left) and, in send mode, send (right).
    std::shared_ptr<ui::UIButton> backButton, sendButton;

private:
    void backTapped();

    platform::CLLocationCoordinate2D currentLocationCoordinate_;
    bool isSendLocation_ = true;
    std::string addressString_;
    std::weak_ptr<KQLocationViewDelegate> delegate_;
};
