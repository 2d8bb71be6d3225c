/*
 * Checks how network flags become a reachability status and when observers hear of a change. A
 * scoped fake source stands in for the network, so it is created before the Reachability objects
 * that read from it. Setting flags on the fake calls the running notifiers before setFlags
 * returns, which is why the counts can be checked at once. The remaining tests use a source
 * directly, one reading the real machine and one counting observers across threads.
 */
#include "platform/net/Reachability.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace platform::net;

namespace {

TEST(Reachability, StatusFollowsTheFlagsOfItsTarget) {
    struct Case {
        const char* name;
        ReachabilityTarget target;
        std::optional<ReachabilityFlags> flags;
        Reachability::NetworkStatus status;
        bool connectionRequired;
    };
    // The same flags mean different things per target: reachable alone is WiFi for the Internet
    // target, but local WiFi also needs the direct flag. The WWAN flag without the reachable one
    // counts as not reachable.
    const Case cases[] = {
        {"unreadable", ReachabilityTarget::Internet, std::nullopt, Reachability::NotReachable,
         false},
        {"not reachable", ReachabilityTarget::Internet, kReachabilityIsWWAN,
         Reachability::NotReachable, false},
        {"wifi", ReachabilityTarget::Internet, kReachabilityReachable,
         Reachability::ReachableViaWiFi, false},
        {"wwan", ReachabilityTarget::Internet, kReachabilityReachable | kReachabilityIsWWAN,
         Reachability::ReachableViaWWAN, false},
        {"needs bringing up", ReachabilityTarget::Internet,
         kReachabilityReachable | kReachabilityConnectionRequired,
         Reachability::ReachableViaWiFi, true},
        {"local wifi direct", ReachabilityTarget::LocalWiFi,
         kReachabilityReachable | kReachabilityIsDirect, Reachability::ReachableViaWiFi, false},
        {"local wifi routed", ReachabilityTarget::LocalWiFi, kReachabilityReachable,
         Reachability::NotReachable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedFakeNetworkSource fake;
        fake->setFlags(c.target, c.flags);
        auto r = c.target == ReachabilityTarget::LocalWiFi
                     ? Reachability::reachabilityForLocalWiFi()
                     : Reachability::reachabilityForInternetConnection();
        ReachabilityFlags f = 0;
        // The return value tells whether flags could be read at all; unreadable flags give false
        // here and the status NotReachable.
        EXPECT_EQ(r->getFlags(f), c.flags.has_value());
        EXPECT_EQ(r->currentReachabilityStatus(), c.status);
        EXPECT_EQ(r->connectionRequired(), c.connectionRequired);
    }
}

TEST(Reachability, NotifierReportsChangesUntilStopped) {
    ScopedFakeNetworkSource fake;
    auto r = Reachability::reachabilityForInternetConnection();
    auto host = Reachability::reachabilityWithHostName("example.org");
    int calls = 0;
    Reachability* seen = nullptr;
    r->startNotifier([&](Reachability& which) {
        ++calls;
        seen = &which;
    });
    fake->setFlags(ReachabilityTarget::Internet, kReachabilityReachable);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, r.get());
    // The notifier is not filtered by target: a change for the host calls r's block too, although
    // r's own status stays ReachableViaWiFi.
    fake->setFlags(ReachabilityTarget::Host, 0);
    EXPECT_EQ(host->currentReachabilityStatus(), Reachability::NotReachable);
    EXPECT_EQ(r->currentReachabilityStatus(), Reachability::ReachableViaWiFi);
    r->stopNotifier();
    fake->poke();
    EXPECT_EQ(calls, 2);  // the host change above, nothing after the stop
}

TEST(Reachability, NetlinkSourceReadsThisMachine) {
    // Whatever the machine's network, the flags are readable and consistent.
    NetlinkNetworkSource source;
    auto f = source.flags(ReachabilityTarget::Internet, "");
    ASSERT_TRUE(f.has_value());
    // Zero is a valid answer on a machine without a network. If any flag is set, the reachable one
    // must be among them.
    if (*f) {
        EXPECT_TRUE(*f & kReachabilityReachable);
    }
    auto id = source.addObserver([] {});
    source.removeObserver(id);  // starts and stops the watcher thread cleanly
}

// The source hears of every change of the observer count in order: after any mix of
// concurrent adds and removes it knows the count that is really left.
TEST(Reachability, SourceSeesObserverCountChangesInOrder) {
    // The two overrides that return fixed values only make the class concrete; the test is about
    // observersChanged.
    class CountingSource final : public NetworkStatusSource {
    public:
        std::optional<ReachabilityFlags> flags(ReachabilityTarget, const std::string&) override { return 0; }
        std::optional<std::string> currentRadioAccessTechnology() override { return std::nullopt; }
        std::atomic<std::size_t> lastCount{0};

    protected:
        // Keeps the latest report, not the highest. Were a report of 2 delivered after the newer
        // report of 1, the 2 would stay and fail the check.
        void observersChanged(std::size_t count) override { lastCount = count; }
    };
    CountingSource source;
    // One observer stays throughout, so the right final count is 1.
    const auto kept = source.addObserver([] {});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Four threads make 20000 add and remove pairs each, so that count changes from
            // different threads overlap. Every pair cancels itself out.
            for (int i = 0; i < 20000; ++i) source.removeObserver(source.addObserver([] {}));
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(source.lastCount.load(), 1u);
    source.removeObserver(kept);
    EXPECT_EQ(source.lastCount.load(), 0u);
}

}  // namespace
