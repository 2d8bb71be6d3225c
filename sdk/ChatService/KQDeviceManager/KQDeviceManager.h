#pragma once
// The process's one device manager: owns the network monitor and passes each change of the
// connection type to its delegates, each on its own queue. The shared one is also the XMPP
// session manager's network source.
#include <cstdint>
#include <memory>

#include "ChatService/KQDeviceManager/internal/KQNetworkMonitor.h"
#include "platform/dispatch/MulticastDelegate.h"
#include "platform/Mutex.h"
#include "Utility/IMCommon/XMPPManager/IXMPPNetworkSource.h"

class KQDeviceManagerNetworkDelegate : public platform::DelegateBase {
public:
    static constexpr const char* kDidConnectionChanged = "didConnectionChanged:fromConnectionType:";
    virtual void didConnectionChanged(std::int64_t newType, std::int64_t oldType) {
        (void)newType, (void)oldType;
    }
};

class KQDeviceManagerDelegate : public KQDeviceManagerNetworkDelegate {};

class KQDeviceManager : public KQNetworkMonitorDelegate, public IXMPPNetworkSource {
public:
    using Delegates = platform::MulticastDelegate<KQDeviceManagerDelegate>;

    static std::shared_ptr<KQDeviceManager> sharedInstance();
    // A device manager of its own (the shared one is made with this once).
    static std::shared_ptr<KQDeviceManager> create();

    std::shared_ptr<KQNetworkMonitor> networkMonitor() const { return networkMonitor_; }
    // The shared manager's connection type (0, none, without a monitor).
    static std::int64_t currentConnectionType();
    // nullptr queue: the main queue.
    void addDelegate(const std::weak_ptr<KQDeviceManagerDelegate>& delegate,
                     std::shared_ptr<platform::DispatchQueue> queue);
    void removeDelegate(const KQDeviceManagerDelegate* delegate);
    std::shared_ptr<Delegates> delegates() const;
    void setDelegates(std::shared_ptr<Delegates> delegates);

    bool respondsTo(std::string_view event) const override {
        return event == KQNetworkMonitorDelegate::kDidConnectionChanged;
    }
    void networkMonitor(KQNetworkMonitor& monitor, std::int64_t newType, std::int64_t oldType) override;

    // IXMPPNetworkSource
    std::int64_t connectionType() const override;
    std::string connectionTypeName(std::int64_t type) const override;
    void addNetworkDelegate(const std::weak_ptr<XMPPNetworkDelegate>& delegate,
                            std::shared_ptr<platform::DispatchQueue> queue) override;
    void removeNetworkDelegate(const XMPPNetworkDelegate* delegate) override;

    // Audio-session fields no code acts on.
    std::int64_t currentPlaybackMode = 0;
    bool isSupportProximitySensor = false;
    bool isCloseToUser = false;

private:
    KQDeviceManager() = default;
    static platform::Mutex& classLock();
    std::shared_ptr<KQNetworkMonitor> networkMonitor_;
    mutable platform::Mutex delegatesMutex_;
    std::shared_ptr<Delegates> delegates_ GUARDED_BY(delegatesMutex_);
    const std::shared_ptr<platform::MulticastDelegate<XMPPNetworkDelegate>> networkDelegates_ =
        std::make_shared<platform::MulticastDelegate<XMPPNetworkDelegate>>();
};
