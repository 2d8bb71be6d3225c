#pragma once
// Where the session manager reads the connection type (0 none, see KQNetworkMonitor) and hears
// of its changes. The device manager registers itself here when the shared one is made
// (XMPPManager::setNetworkSource), so the session manager does not depend on it; with none
// registered the connection type reads 0.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MulticastDelegate.h"

class XMPPNetworkDelegate : public platform::DelegateBase {
public:
    static constexpr const char* kDidConnectionChanged = "didConnectionChanged:fromConnectionType:";
    virtual void didConnectionChanged(std::int64_t newType, std::int64_t oldType) {
        (void)newType, (void)oldType;
    }
};

class IXMPPNetworkSource {
public:
    virtual ~IXMPPNetworkSource() = default;
    virtual std::int64_t connectionType() const = 0;
    // The type's name as the call engine's statistics read it ("None", "WIFI", "4G", ...).
    virtual std::string connectionTypeName(std::int64_t type) const = 0;
    // Each change is told to `delegate` on `queue` until it is removed.
    virtual void addNetworkDelegate(const std::weak_ptr<XMPPNetworkDelegate>& delegate,
                                    std::shared_ptr<platform::DispatchQueue> queue) = 0;
    virtual void removeNetworkDelegate(const XMPPNetworkDelegate* delegate) = 0;
};
