/*
 * Checks how reachability flags become a connection type and how changes of that type reach
 * delegates. The types seen here are 0 for no connection, 2 for Wi-Fi, and 1, 3, 4 and 5 for
 * mobile data. One test calls the classification directly, while the others install a substitute
 * network source, change its flags and let the monitor classify again. A delegate receives the new
 * type first and the old type second, and a notification that leaves the type as it was is not
 * passed on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "ChatService/KQDeviceManager/KQDeviceManager.h"
#include "platform/dispatch/DispatchQueue.h"

using namespace platform::net;

namespace {

TEST(NetworkMonitor, ClassifiesReachabilityFlags) {
    const ReachabilityFlags R = kReachabilityReachable, W = kReachabilityIsWWAN,
                            T = kReachabilityTransientConnection, C = kReachabilityConnectionRequired,
                            D = kReachabilityIsDirect, L = kReachabilityIsLocalAddress;
    // Missing flags stand for a state that could not be read. The localWiFi switch selects the
    // rules for a local Wi-Fi target, and the radio name matters once the WWAN flag is set.
    struct Case {
        const char* name;
        std::optional<ReachabilityFlags> flags;
        bool localWiFi;
        std::optional<std::string> radio;
        std::int64_t type;
    };
    // Wi-Fi takes more than being reachable without WWAN: a required connection or an intervention
    // flag gives 0. On mobile data the radio name picks 3, 4 or 5, and without a name the result
    // is 1, or 4 if the transient flag is set. A local Wi-Fi target needs the direct flag, so the
    // same plain reachable flag gives 2 for the internet and 0 there.
    const Case cases[] = {
        {"unreadable", std::nullopt, false, std::nullopt, 0},
        {"not reachable", W | T, false, std::nullopt, 0},
        {"wifi", R, false, std::nullopt, 2},
        {"wifi direct local", R | D | L, false, std::nullopt, 2},
        {"wifi transient", R | T, false, std::nullopt, 2},
        {"needs bringing up", R | C, false, std::nullopt, 0},
        {"on-demand pair", R | C | T, false, std::nullopt, 0},
        {"other flag only", R | kReachabilityInterventionRequired, false, std::nullopt, 0},
        {"LTE", R | W, false, kRadioAccessTechnologyLTE, 5},
        {"EDGE", R | W, false, kRadioAccessTechnologyEdge, 3},
        {"GPRS", R | W, false, kRadioAccessTechnologyGPRS, 3},
        {"WCDMA", R | W, false, kRadioAccessTechnologyWCDMA, 4},
        {"wwan unknown", R | W, false, std::nullopt, 1},
        {"wwan transient", R | W | T, false, std::nullopt, 4},
        {"wwan transient needing bring-up", R | W | T | C, false, std::nullopt, 0},
        {"local wifi direct", R | D, true, std::nullopt, 2},
        {"local wifi routed", R, true, std::nullopt, 0},
        {"local wifi over wwan", R | W, true, kRadioAccessTechnologyLTE, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KQNetworkMonitor::connectionTypeForFlags(c.flags, c.localWiFi, c.radio), c.type) << c.name;
    EXPECT_EQ(KQNetworkMonitor::connectionType2String(5), "4G");
    // A number past the known types gives an empty string.
    EXPECT_EQ(KQNetworkMonitor::connectionType2String(6), "");
    // This number is the kind of monitor, not a connection type: 1 is also what the local Wi-Fi
    // test passes to create.
    EXPECT_EQ(KQNetworkMonitor::connectionName2String(1), "local wifi");
}

// Callbacks arrive on the delegate's queue while the test runs on its own thread, so the list is
// guarded by a mutex.
class Recorder : public KQDeviceManagerDelegate {
public:
    void didConnectionChanged(std::int64_t newType, std::int64_t oldType) override {
        std::lock_guard lock(mutex);
        changes.emplace_back(newType, oldType);
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return changes.size();
    }
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> changes;
};

TEST(NetworkMonitor, DeviceManagerReportsEachChangeOnceOnTheDelegateQueue) {
    ScopedFakeNetworkSource net;
    // Set before the device manager exists, so Wi-Fi is its starting type and not a change to
    // report.
    net->setFlags(ReachabilityTarget::Internet, kReachabilityReachable);
    auto device = KQDeviceManager::create();
    EXPECT_EQ(device->networkMonitor()->currentConnectionType(), 2);
    auto recorder = std::make_shared<Recorder>();
    auto queue = platform::DispatchQueue::serial("monitor-test");
    device->addDelegate(recorder, queue);

    net->setRadioAccessTechnology(std::string(kRadioAccessTechnologyLTE));  // still Wi-Fi
    net->setFlags(ReachabilityTarget::Internet, kReachabilityReachable | kReachabilityIsWWAN);
    net->setRadioAccessTechnology(std::string(kRadioAccessTechnologyLTE));  // another LTE cell
    net->setFlags(ReachabilityTarget::Internet, kReachabilityReachable);
    net->setFlags(ReachabilityTarget::Internet, 0);
    queue->sync([] {});  // everything queued for the delegate has run
    // Five source events lead to three reports. The two radio updates left the type at 2 and at 5,
    // so they add nothing.
    std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{5, 2}, {2, 5}, {0, 2}};
    EXPECT_EQ(recorder->changes, expected);
    EXPECT_EQ(device->networkMonitor()->currentConnectionType(), 0);

    device->removeDelegate(recorder.get());
    // A real change from 0 to 2, which the removed delegate must not see: its count stays at 3.
    net->setFlags(ReachabilityTarget::Internet, kReachabilityReachable);
    queue->sync([] {});
    EXPECT_EQ(recorder->size(), 3u);
}

TEST(NetworkMonitor, LocalWiFiMonitorAndHostReachabilityAreSeparate) {
    ScopedFakeNetworkSource net;
    auto monitor = KQNetworkMonitor::create(1);
    monitor->startMonitor();
    // No flags have been set for the local target yet, which counts as no connection.
    EXPECT_EQ(monitor->currentConnectionType(), 0);
    net->setFlags(ReachabilityTarget::LocalWiFi, kReachabilityReachable | kReachabilityIsDirect);
    EXPECT_EQ(monitor->currentConnectionType(), 2);
    net->setFlags(ReachabilityTarget::LocalWiFi, kReachabilityReachable | kReachabilityIsWWAN);
    EXPECT_EQ(monitor->currentConnectionType(), 0);
    // A connected network without internet access: the public host is not reachable.
    net->setFlags(ReachabilityTarget::LocalWiFi, kReachabilityReachable | kReachabilityIsDirect);
    // The host target is separate from the one being monitored, so this changes isReachableNetwork
    // but not the connection type.
    net->setFlags(ReachabilityTarget::Host, 0);
    EXPECT_EQ(monitor->currentConnectionType(), 2);
    EXPECT_FALSE(monitor->isReachableNetwork());
    net->setFlags(ReachabilityTarget::Host, kReachabilityReachable);
    EXPECT_TRUE(monitor->isReachableNetwork());
}

// A source that reports a change at the moment the first observer is added (the notifier
// starts), as a real source may from its own thread.
class ChangingAtStartSource final : public NetworkStatusSource {
public:
    // Every target gets the same flags, whichever one the monitor asks for.
    std::optional<ReachabilityFlags> flags(ReachabilityTarget, const std::string&) override {
        return flags_.load();
    }
    // Without a radio name, mobile data is classified as 1.
    std::optional<std::string> currentRadioAccessTechnology() override { return std::nullopt; }
    std::atomic<ReachabilityFlags> flags_{kReachabilityReachable};
    // Holds the one pending change. While it is empty, the hook below does nothing.
    std::optional<ReachabilityFlags> flagsAtStart;

protected:
    // The new flags are stored before observers are told, so they read the new state. The pending
    // value is cleared first as well, so later observer changes, such as the monitor stopping, do
    // not report again.
    void afterObserversChanged() override {
        if (!flagsAtStart) return;
        flags_ = *flagsAtStart;
        flagsAtStart.reset();
        notifyObservers();
    }
};

// Needs no lock here, since the test reads the list straight after startMonitor and so relies on
// the report being made during that call.
class MonitorRecorder : public KQNetworkMonitorDelegate {
public:
    bool respondsTo(std::string_view event) const override { return event == kDidConnectionChanged; }
    void networkMonitor(KQNetworkMonitor&, std::int64_t newType, std::int64_t oldType) override {
        changes.emplace_back(newType, oldType);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> changes;
};

TEST(NetworkMonitor, NotificationAtStartComparesWithTheFirstClassification) {
    using Changes = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        const char* name;
        ReachabilityFlags atStart;
        std::int64_t type;
        Changes changes;
    };
    // Both rows start from Wi-Fi. A notification with the same flags must report nothing, and one
    // with WWAN must report 1 with 2 as the old type. That holds only if the first classification
    // is made before the notifier starts.
    const Case cases[] = {
        {"nothing changed", kReachabilityReachable, 2, {}},
        {"Wi-Fi to mobile data", kReachabilityReachable | kReachabilityIsWWAN, 1, {{1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_shared<ChangingAtStartSource>();
        // Has to be in place before startMonitor, which adds the observer and so sets off the
        // change.
        source->flagsAtStart = c.atStart;
        // The current source is shared by the whole process, so it is kept here and put back at
        // the end of the round.
        auto previous = NetworkStatusSource::current();
        NetworkStatusSource::install(source);
        auto monitor = KQNetworkMonitor::create();
        auto recorder = std::make_shared<MonitorRecorder>();
        // The delegate is set before the start, or a report made during the start would have
        // nobody to go to.
        monitor->setNetworkMonitorDelegate(recorder);
        monitor->startMonitor();
        EXPECT_EQ(monitor->currentConnectionType(), c.type);
        EXPECT_EQ(recorder->changes, c.changes);
        // Stops observing before the source is exchanged.
        monitor->stopMonitor();
        NetworkStatusSource::install(previous);
    }
}

}  // namespace
