#pragma once
// The fake network source every manager of the test process reads. It is installed before the
// first manager is made (their reachability objects keep the source in force when they were
// made) and stays for the whole process; it starts reachable over Wi-Fi.
#include <chrono>
#include <memory>
#include <thread>

#include "ChatService/KQDeviceManager/KQDeviceManager.h"
#include "platform/net/Reachability.h"

namespace kqtest {

inline platform::net::FakeNetworkSource& processNetwork() {
    static const std::shared_ptr<platform::net::FakeNetworkSource> source = [] {
        auto s = std::make_shared<platform::net::FakeNetworkSource>();
        s->setFlags(platform::net::ReachabilityTarget::Internet, platform::net::kReachabilityReachable);
        platform::net::NetworkStatusSource::install(s);
        return s;
    }();
    return *source;
}

// Switches the process's network on (Wi-Fi) or off and waits until the device manager's
// monitor has seen it.
inline bool setProcessNetwork(bool reachable) {
    processNetwork().setFlags(platform::net::ReachabilityTarget::Internet,
                              reachable ? platform::net::kReachabilityReachable : 0);
    auto monitor = KQDeviceManager::sharedInstance()->networkMonitor();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((monitor->currentConnectionType() != 0) != reachable) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace kqtest
