/*
 * Turns reachability flags and the mobile radio technology into a connection type and tells the
 * delegate when that type changes. startMonitor stores a first classification and then starts the
 * notifier; each notification leads to reachabilityChanged, which classifies again and compares
 * with the stored type. A second reachability object, for a public host, only answers
 * isReachableNetwork and takes no part in the classification.
 */
#include "ChatService/KQDeviceManager/internal/KQNetworkMonitor.h"


using namespace platform::net;

std::shared_ptr<KQNetworkMonitor> KQNetworkMonitor::create(std::int64_t connectionName) {
    return std::shared_ptr<KQNetworkMonitor>(new KQNetworkMonitor(connectionName));
}

// Only 1 selects the local Wi-Fi; any other value follows the internet connection.
KQNetworkMonitor::KQNetworkMonitor(std::int64_t connectionName)
    : connectionName_(connectionName),
      reachability_(connectionName == 1 ? Reachability::reachabilityForLocalWiFi()
                                        : Reachability::reachabilityForInternetConnection()),
      hostReachability_(Reachability::reachabilityWithHostName(kPublicHostName)) {}

KQNetworkMonitor::~KQNetworkMonitor() { reachability_->stopNotifier(); }

std::int64_t KQNetworkMonitor::connectionTypeForFlags(std::optional<ReachabilityFlags> flags,
                                                      bool localWiFi,
                                                      const std::optional<std::string>& radio) {
    // Unreadable flags count as no connection, just like flags without the reachable bit.
    if (!flags || !(*flags & kReachabilityReachable)) return 0;
    const ReachabilityFlags f = *flags;
    std::int64_t status;
    if (localWiFi) {
        // For the local Wi-Fi only a direct route counts: reachable and direct gives 2, reachable
        // alone gives 0.
        status = (f & kReachabilityIsDirect) ? 2 : 0;
    } else if (!(f & kReachabilityIsWWAN)) {
        // Direct and local address bits do not matter here. Reachable alone leaves rest at 0 and
        // gives 2. Reachable with connection required also gives 2 at first, but the closing check
        // turns it into 0.
        const ReachabilityFlags rest =
            f & ~(kReachabilityReachable | kReachabilityIsDirect | kReachabilityIsLocalAddress);
        if (rest == (kReachabilityConnectionRequired | kReachabilityTransientConnection)) status = 0;
        else if (rest & kReachabilityTransientConnection) status = 2;
        else if (rest == 0) status = 2;
        else if (rest & kReachabilityConnectionRequired) status = 2;
        else status = 0;
    } else if (radio && !radio->empty()) {
        // A named technology decides the generation by itself; one that is neither LTE, EDGE nor
        // GPRS counts as 3G.
        if (*radio == kRadioAccessTechnologyLTE) status = 5;
        else if (*radio == kRadioAccessTechnologyEdge || *radio == kRadioAccessTechnologyGPRS) status = 3;
        else status = 4;
    } else if (!(f & kReachabilityTransientConnection)) {
        status = 1;
    } else if (f & kReachabilityConnectionRequired) {
        status = 3;
    } else {
        status = 4;
    }
    // A connection that must be brought up first is no connection yet.
    if (status > 5 || (f & kReachabilityConnectionRequired)) return 0;
    return status;
}

std::int64_t KQNetworkMonitor::classify() const {
    ReachabilityFlags f = 0;
    std::optional<ReachabilityFlags> flags;
    if (reachability_->getFlags(f)) flags = f;
    std::optional<std::string> radio = NetworkStatusSource::current()->currentRadioAccessTechnology();
    return connectionTypeForFlags(flags, connectionName_ == 1, radio);
}

void KQNetworkMonitor::startMonitor() {
    // Classified before the notifier starts, so every notification compares with a real
    // classification and the start itself reports nothing.
    {
        // The lock ends with this block because reachabilityChanged, called below, takes the same
        // mutex.
        platform::MutexLock lock(mutex_);
        currentConnectionType_ = classify();
    }
    // A strong pointer in the callback would let the monitor's own reachability object keep it
    // alive. The weak one requires that a shared_ptr already owns the monitor, so this cannot run
    // in the constructor.
    std::weak_ptr<KQNetworkMonitor> weak = weak_from_this();
    reachability_->startNotifier([weak](Reachability& which) {
        if (auto self = weak.lock()) self->reachabilityChanged(which);
    });
    // A change between the classification and the start of the notifier is a change like any.
    reachabilityChanged(*reachability_);
}

void KQNetworkMonitor::stopMonitor() { reachability_->stopNotifier(); }

void KQNetworkMonitor::restartMonitor() {
    // A change of type while stopped is taken over silently: with 2 stored at the stop and 5 found
    // at the start, 5 is stored and the delegate hears nothing.
    stopMonitor();
    startMonitor();
}

void KQNetworkMonitor::reachabilityChanged(Reachability& which) {
    if (&which == hostReachability_.get()) return;
    std::shared_ptr<KQNetworkMonitorDelegate> delegate;
    std::int64_t oldType, newType;
    {
        platform::MutexLock lock(mutex_);
        newType = classify();
        oldType = currentConnectionType_;
        // Different flags may give the same type, as with a move from EDGE to GPRS, where both are
        // 3; that is not reported.
        if (newType == oldType) return;
        currentConnectionType_ = newType;
        delegate = networkMonitorDelegate_.lock();
    }
    // Called after the lock is released, so the delegate may use the accessors that take it. The
    // shared pointer obtained above keeps the delegate alive for the call.
    if (delegate && delegate->respondsTo(KQNetworkMonitorDelegate::kDidConnectionChanged))
        delegate->networkMonitor(*this, newType, oldType);
}

bool KQNetworkMonitor::isReachableNetwork() const {
    return hostReachability_->currentReachabilityStatus() != Reachability::NotReachable;
}

std::string KQNetworkMonitor::connectionType2String(std::int64_t type) {
    switch (type) {
        case 0: return "None";
        case 1: return "WWAN";
        case 2: return "WIFI";
        case 3: return "2G";
        case 4: return "3G";
        case 5: return "4G";
        default: return "";
    }
}

std::string KQNetworkMonitor::connectionName2String(std::int64_t name) {
    switch (name) {
        case 0: return "internet";
        case 1: return "local wifi";
        default: return "";
    }
}

std::weak_ptr<KQNetworkMonitorDelegate> KQNetworkMonitor::networkMonitorDelegate() const {
    platform::MutexLock lock(mutex_);
    return networkMonitorDelegate_;
}

void KQNetworkMonitor::setNetworkMonitorDelegate(std::weak_ptr<KQNetworkMonitorDelegate> delegate) {
    platform::MutexLock lock(mutex_);
    networkMonitorDelegate_ = std::move(delegate);
}
