#pragma once
// The device: system version (settable by tests) and the proximity sensor, whose state tests
// set; a change while monitoring posts UIDeviceProximityStateDidChangeNotification.
// Main thread.
#include <memory>
#include <string>

#include "platform/ui/NSObject.h"

namespace ui {

inline constexpr const char* UIDeviceProximityStateDidChangeNotification = "UIDeviceProximityStateDidChangeNotification";

enum UIUserInterfaceIdiom { UIUserInterfaceIdiomUnspecified = -1, UIUserInterfaceIdiomPhone = 0, UIUserInterfaceIdiomPad = 1 };

class UIDevice : public NSObject {
public:
    static std::shared_ptr<UIDevice> currentDevice();

    const std::string& systemVersion() const { return systemVersion_; }
    void setSystemVersion(std::string version) { systemVersion_ = std::move(version); }
    std::string systemName() const { return "iPhone OS"; }
    std::string model() const { return "iPhone"; }
    // A phone unless a test says otherwise.
    UIUserInterfaceIdiom userInterfaceIdiom() const { return idiom_; }
    void setUserInterfaceIdiom(UIUserInterfaceIdiom idiom) { idiom_ = idiom; }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    bool isProximityMonitoringEnabled() const { return proximityMonitoringEnabled_; }
    // On a device without the sensor monitoring stays off, as on the phone.
    void setProximityMonitoringEnabled(bool enabled);
    // Whether the device has the sensor (tests; default yes).
    bool hasProximitySensor() const { return hasProximitySensor_; }
    void setHasProximitySensor(bool has);
    bool proximityState() const { return proximityState_; }
    // The sensor's reading (tests); posts while monitoring when it changes.
    void setProximityState(bool near);

private:
    std::string systemVersion_ = "9.3";
    std::string name_ = "iPhone";
    bool hasProximitySensor_ = true;
    bool proximityMonitoringEnabled_ = false;
    bool proximityState_ = false;
    UIUserInterfaceIdiom idiom_ = UIUserInterfaceIdiomPhone;
};

}  // namespace ui
