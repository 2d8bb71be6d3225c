#pragma once
// Network reachability: flags that say whether a target (the internet, the local Wi-Fi or a
// named host) can be reached and how, read from a NetworkStatusSource. On Linux the source
// follows link, address and route changes over netlink; tests install a FakeNetworkSource
// and switch it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::net {

// Reachability flags (bit values of the phone's reachability interface).
using ReachabilityFlags = std::uint32_t;
inline constexpr ReachabilityFlags kReachabilityTransientConnection = 1u << 0;
inline constexpr ReachabilityFlags kReachabilityReachable = 1u << 1;
inline constexpr ReachabilityFlags kReachabilityConnectionRequired = 1u << 2;
inline constexpr ReachabilityFlags kReachabilityConnectionOnTraffic = 1u << 3;
inline constexpr ReachabilityFlags kReachabilityInterventionRequired = 1u << 4;
inline constexpr ReachabilityFlags kReachabilityConnectionOnDemand = 1u << 5;
inline constexpr ReachabilityFlags kReachabilityIsLocalAddress = 1u << 16;
inline constexpr ReachabilityFlags kReachabilityIsDirect = 1u << 17;
inline constexpr ReachabilityFlags kReachabilityIsWWAN = 1u << 18;

// Radio access technology names of the telephony interface.
inline constexpr const char* kRadioAccessTechnologyGPRS = "CTRadioAccessTechnologyGPRS";
inline constexpr const char* kRadioAccessTechnologyEdge = "CTRadioAccessTechnologyEdge";
inline constexpr const char* kRadioAccessTechnologyWCDMA = "CTRadioAccessTechnologyWCDMA";
inline constexpr const char* kRadioAccessTechnologyLTE = "CTRadioAccessTechnologyLTE";

enum class ReachabilityTarget { Internet, LocalWiFi, Host };

class NetworkStatusSource {
public:
    virtual ~NetworkStatusSource() = default;
    // nullopt when the flags cannot be read.
    virtual std::optional<ReachabilityFlags> flags(ReachabilityTarget target,
                                                   const std::string& hostName) = 0;
    // The mobile radio technology in use, nullopt when none is named.
    virtual std::optional<std::string> currentRadioAccessTechnology() = 0;

    // Observers run on the source's thread whenever the state may have changed.
    using ObserverId = std::uint64_t;
    ObserverId addObserver(std::function<void()> observer);
    void removeObserver(ObserverId id);

    // The source in force: the netlink source unless a test installed another.
    static std::shared_ptr<NetworkStatusSource> current();
    static void install(std::shared_ptr<NetworkStatusSource> source);

protected:
    void notifyObservers();
    // Called with the observer lock held at every change of the number of observers, so the
    // calls come in the order of the changes. Must not block on a notifying thread.
    virtual void observersChanged(std::size_t /*count*/) {}
    // Called after the observer lock is released, following observersChanged: where blocking
    // clean-up (joining a stopped thread) belongs.
    virtual void afterObserversChanged() {}

private:
    std::mutex mutex_;  // observers_, nextId_; held across observersChanged
    std::map<ObserverId, std::shared_ptr<std::function<void()>>> observers_;
    ObserverId nextId_ = 1;
};

// Linux: the default route's interface decides reachability; a wireless interface is Wi-Fi,
// a "wwan" device (or a wwan*/rmnet* interface) is mobile data, any other is a non-mobile
// connection. A thread on a netlink socket reports changes while anyone observes.
class NetlinkNetworkSource final : public NetworkStatusSource {
public:
    NetlinkNetworkSource() = default;
    ~NetlinkNetworkSource() override;
    std::optional<ReachabilityFlags> flags(ReachabilityTarget target,
                                           const std::string& hostName) override;
    std::optional<std::string> currentRadioAccessTechnology() override { return std::nullopt; }

protected:
    void observersChanged(std::size_t count) override;
    void afterObserversChanged() override;

private:
    void startThreadLocked();
    void stopThreadLocked();
    void joinRetired();
    std::mutex threadMutex_;  // after the observer lock
    std::thread thread_;
    int wakeFd_ = -1;
    std::vector<std::thread> retired_;  // stopped watchers not yet joined
};

// A source whose state a test sets; every change is reported to the observers at once on
// the calling thread.
class FakeNetworkSource final : public NetworkStatusSource {
public:
    std::optional<ReachabilityFlags> flags(ReachabilityTarget target,
                                           const std::string& hostName) override;
    std::optional<std::string> currentRadioAccessTechnology() override;

    // nullopt makes the flags unreadable.
    void setFlags(ReachabilityTarget target, std::optional<ReachabilityFlags> flags);
    void setRadioAccessTechnology(std::optional<std::string> technology);
    // Reports a change without changing anything.
    void poke() { notifyObservers(); }

private:
    std::mutex mutex_;
    std::map<ReachabilityTarget, std::optional<ReachabilityFlags>> flags_;
    std::optional<std::string> radio_;
};

// Installs a fake source for the life of the guard.
class ScopedFakeNetworkSource {
public:
    ScopedFakeNetworkSource();
    ~ScopedFakeNetworkSource();
    ScopedFakeNetworkSource(const ScopedFakeNetworkSource&) = delete;
    ScopedFakeNetworkSource& operator=(const ScopedFakeNetworkSource&) = delete;
    FakeNetworkSource* operator->() { return source_.get(); }
    FakeNetworkSource& source() { return *source_; }

private:
    std::shared_ptr<NetworkStatusSource> previous_;
    std::shared_ptr<FakeNetworkSource> source_;
};

// Reachability of one target, read from the source in force when it was made.
class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    // Status values of currentReachabilityStatus().
    enum NetworkStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

    static std::shared_ptr<Reachability> reachabilityForInternetConnection();
    static std::shared_ptr<Reachability> reachabilityForLocalWiFi();
    static std::shared_ptr<Reachability> reachabilityWithHostName(const std::string& hostName);
    ~Reachability();

    ReachabilityTarget target() const { return target_; }
    bool getFlags(ReachabilityFlags& flags) const;
    NetworkStatus currentReachabilityStatus() const;
    bool connectionRequired() const;

    // The handler runs on the source's thread at every possible change until stopped.
    bool startNotifier(std::function<void(Reachability&)> handler);
    void stopNotifier();

private:
    Reachability(ReachabilityTarget target, std::string host);
    ReachabilityTarget target_;
    std::string host_;
    std::shared_ptr<NetworkStatusSource> source_;
    std::mutex mutex_;
    std::optional<NetworkStatusSource::ObserverId> observer_;
};

}  // namespace platform::net
