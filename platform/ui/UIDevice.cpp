/*
 * Gives out the one shared device and keeps its proximity state in step with the sensor and the
 * monitoring switch.
 */
#include "platform/ui/UIDevice.h"

#include "platform/NotificationCenter.h"

namespace ui {

std::shared_ptr<UIDevice> UIDevice::currentDevice() {
    static const auto device = std::make_shared<UIDevice>();
    return device;
}

void UIDevice::setProximityMonitoringEnabled(bool enabled) {
    proximityMonitoringEnabled_ = enabled && hasProximitySensor_;
    // Switching off clears the reading without posting.
    if (!enabled) proximityState_ = false;
}

void UIDevice::setHasProximitySensor(bool has) {
    hasProximitySensor_ = has;
    if (!has) setProximityMonitoringEnabled(false);
}

void UIDevice::setProximityState(bool near) {
    // A reading that arrives while monitoring is off is dropped, not kept for later.
    if (!proximityMonitoringEnabled_ || near == proximityState_) return;
    proximityState_ = near;
    platform::NotificationCenter::defaultCenter().post(UIDeviceProximityStateDidChangeNotification, shared_from_this());
}

}  // namespace ui
