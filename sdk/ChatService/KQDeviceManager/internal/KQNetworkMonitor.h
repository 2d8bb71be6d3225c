#pragma once
// Follows the reachability of the internet connection (or of the local Wi-Fi) and classifies
// it into a connection type: 0 none, 1 mobile data of unknown generation, 2 Wi-Fi (or
// another non-mobile connection), 3 2G, 4 3G, 5 4G. A change of type is told to the delegate.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/MulticastDelegate.h"
#include "platform/Mutex.h"
#include "platform/net/Reachability.h"

class KQNetworkMonitor;

class KQNetworkMonitorDelegate : public platform::DelegateBase {
public:
    static constexpr const char* kDidConnectionChanged =
        "networkMonitor:didConnectionChanged:fromConnectionType:";
    virtual void networkMonitor(KQNetworkMonitor& monitor, std::int64_t newType, std::int64_t oldType) {
        (void)monitor, (void)newType, (void)oldType;
    }
};

class KQNetworkMonitor : public std::enable_shared_from_this<KQNetworkMonitor> {
public:
    // The public web host asked by isReachableNetwork.
    static constexpr const char* kPublicHostName = "www.apple.com";

    static std::shared_ptr<KQNetworkMonitor> create(std::int64_t connectionName = 0);
    ~KQNetworkMonitor();

    // Starts following changes and takes the current type (no delegate call).
    void startMonitor();
    void stopMonitor();
    void restartMonitor();
    std::int64_t currentConnectionType() const { return currentConnectionType_; }
    // Whether the public web host is reachable now.
    bool isReachableNetwork() const;

    static std::string connectionType2String(std::int64_t type);
    static std::string connectionName2String(std::int64_t name);

    std::weak_ptr<KQNetworkMonitorDelegate> networkMonitorDelegate() const;
    void setNetworkMonitorDelegate(std::weak_ptr<KQNetworkMonitorDelegate> delegate);

    // The connection type for reachability flags (nullopt: unreadable), for a monitor of the
    // local Wi-Fi or of the internet, with the mobile radio technology when one is named.
    static std::int64_t connectionTypeForFlags(std::optional<platform::net::ReachabilityFlags> flags,
                                               bool localWiFi,
                                               const std::optional<std::string>& radioAccessTechnology);

private:
    explicit KQNetworkMonitor(std::int64_t connectionName);
    std::int64_t classify() const;
    void reachabilityChanged(platform::net::Reachability& which);

    std::int64_t connectionName_;
    std::shared_ptr<platform::net::Reachability> reachability_;
    std::shared_ptr<platform::net::Reachability> hostReachability_;
    std::atomic<std::int64_t> currentConnectionType_{0};
    // Held for one change at a time (classification and the stored type move together).
    mutable platform::Mutex mutex_;
    std::weak_ptr<KQNetworkMonitorDelegate> networkMonitorDelegate_ GUARDED_BY(mutex_);
};
