/*
 * Connects one network monitor to two audiences: the device manager's own delegates and the
 * network delegates of the XMPP side. The monitor reports a change of type to networkMonitor,
 * which passes it on to both lists. The manager owns the monitor, and the monitor refers back only
 * weakly, so neither keeps the other alive in a circle.
 */
#include "ChatService/KQDeviceManager/KQDeviceManager.h"

#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "platform/NeverDestroyed.h"

platform::Mutex& KQDeviceManager::classLock() {
    static platform::Mutex lock;
    return lock;
}

std::shared_ptr<KQDeviceManager> KQDeviceManager::sharedInstance() {
    // The lambda runs once, on the first call, and other threads wait for it. Nothing called from
    // it may ask for sharedInstance again, as that would re-enter the unfinished initialization.
    static platform::NeverDestroyed<std::shared_ptr<KQDeviceManager>> instance([] {
        auto made = create();
        XMPPManager::setNetworkSource(made);
        return made;
    }());  // queued work may still use it at exit
    return *instance;
}

std::int64_t KQDeviceManager::currentConnectionType() {
    // The first call creates the shared manager and so starts its monitoring.
    auto monitor = sharedInstance()->networkMonitor();
    return monitor ? monitor->currentConnectionType() : 0;
}

std::shared_ptr<KQDeviceManager> KQDeviceManager::create() {
    std::shared_ptr<KQDeviceManager> manager(new KQDeviceManager());
    manager->networkMonitor_ = KQNetworkMonitor::create(0);
    // Set before the start, so that the first change the notifier reports already finds its
    // receiver.
    manager->networkMonitor_->setNetworkMonitorDelegate(
        std::static_pointer_cast<KQNetworkMonitorDelegate>(manager));
    manager->networkMonitor_->startMonitor();
    manager->setDelegates(std::make_shared<Delegates>());
    return manager;
}

void KQDeviceManager::addDelegate(const std::weak_ptr<KQDeviceManagerDelegate>& delegate,
                                  std::shared_ptr<platform::DispatchQueue> queue) {
    // One lock for all managers, held from fetching the list until it is altered. delegates()
    // takes delegatesMutex_ inside it, so code holding delegatesMutex_ must not go on to take this
    // lock.
    platform::MutexLock lock(classLock());
    if (auto d = delegates()) d->addDelegate(delegate, queue ? queue : platform::DispatchQueue::main());
}

void KQDeviceManager::removeDelegate(const KQDeviceManagerDelegate* delegate) {
    if (!delegate) return;
    platform::MutexLock lock(classLock());
    if (auto d = delegates()) d->removeDelegate(delegate);
}

std::shared_ptr<KQDeviceManager::Delegates> KQDeviceManager::delegates() const {
    platform::MutexLock lock(delegatesMutex_);
    return delegates_;
}

void KQDeviceManager::setDelegates(std::shared_ptr<Delegates> delegates) {
    platform::MutexLock lock(delegatesMutex_);
    delegates_ = std::move(delegates);
}

void KQDeviceManager::networkMonitor(KQNetworkMonitor&, std::int64_t newType, std::int64_t oldType) {
    // Network delegates are served first. Their list exists from construction, whereas the other
    // one can be replaced or nullptr, hence the check below; the local copy keeps that list alive
    // during the call.
    networkDelegates_->invoke([newType, oldType](XMPPNetworkDelegate& delegate) {
        delegate.didConnectionChanged(newType, oldType);
    });
    if (auto d = delegates())
        d->invoke([newType, oldType](KQDeviceManagerDelegate& delegate) {
            delegate.didConnectionChanged(newType, oldType);
        });
}

std::int64_t KQDeviceManager::connectionType() const {
    return networkMonitor_ ? networkMonitor_->currentConnectionType() : 0;
}

std::string KQDeviceManager::connectionTypeName(std::int64_t type) const {
    return KQNetworkMonitor::connectionType2String(type);
}

void KQDeviceManager::addNetworkDelegate(const std::weak_ptr<XMPPNetworkDelegate>& delegate,
                                         std::shared_ptr<platform::DispatchQueue> queue) {
    networkDelegates_->addDelegate(delegate, queue ? queue : platform::DispatchQueue::main());
}

void KQDeviceManager::removeNetworkDelegate(const XMPPNetworkDelegate* delegate) {
    if (delegate) networkDelegates_->removeDelegate(delegate);
}
