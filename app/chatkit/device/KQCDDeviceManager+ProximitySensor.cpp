/*
 * Finds out whether the device has a proximity sensor, switches its monitoring on and off, and
 * passes its changes to the delegate. The probe has to run before the registration, since without
 * a supported sensor no observer is added and the switches return false.
 */
#include "chatkit/device/KQCDDeviceManager.h"
#include "platform/ui/UIDevice.h"

void KQCDDeviceManager::_setupProximitySensor() {
    const auto device = ui::UIDevice::currentDevice();
    // Monitoring does not stay on where there is no sensor, so reading the switch back tells
    // whether one exists; it is then turned off again until asked for.
    device->setProximityMonitoringEnabled(true);
    isSupportProximitySensor_ = device->isProximityMonitoringEnabled();
    if (isSupportProximitySensor_) device->setProximityMonitoringEnabled(false);
}

void KQCDDeviceManager::registerNotifications() {
    // Dropping the earlier observer first keeps a repeated call from delivering each change twice.
    unregisterNotifications();
    if (!isSupportProximitySensor_) return;
    // The block holds the manager weakly, so the registration does not keep it alive and a late
    // notification finds nothing to call.
    sensorObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        ui::UIDeviceProximityStateDidChangeNotification, nullptr, nullptr,
        [weak = weak_from_this()](const platform::Notification& notification) {
            if (auto self = weak.lock()) self->sensorStateChanged(notification);
        });
}

void KQCDDeviceManager::unregisterNotifications() {
    if (!sensorObserver_) return;
    platform::NotificationCenter::defaultCenter().removeObserver(sensorObserver_);
    // Zero stands for no observer; the destructor relies on it as well.
    sensorObserver_ = 0;
}

void KQCDDeviceManager::sensorStateChanged(const platform::Notification&) {
    isCloseToUser_ = ui::UIDevice::currentDevice()->proximityState();
    if (auto delegate = delegate_.lock()) delegate->proximitySensorChanged(isCloseToUser_);
}

bool KQCDDeviceManager::isProximitySensorEnabled() const {
    return isSupportProximitySensor_ && ui::UIDevice::currentDevice()->isProximityMonitoringEnabled();
}

bool KQCDDeviceManager::enableProximitySensor() {
    if (!isSupportProximitySensor_) return false;
    ui::UIDevice::currentDevice()->setProximityMonitoringEnabled(true);
    return true;
}

bool KQCDDeviceManager::disableProximitySensor() {
    if (!isSupportProximitySensor_) return false;
    ui::UIDevice::currentDevice()->setProximityMonitoringEnabled(false);
    // With monitoring off no change will arrive to clear a "close" state, so it is cleared here.
    isCloseToUser_ = false;
    return true;
}
