// A roster of 5,000 items: the whole population (the roster answer parsed, read by the roster
// module into its store, the session manager's cache and groups rebuilt, and the chat
// manager's buddies made from the records it hears), and 5,000 roster pushes of one added item
// each (store, cache, list events heard), beside parsing the same roster answer alone with our
// parser. Prints items/s of each and the ratios to the parse.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoster.h"
#include "Utility/IMCommon/XMPPManager/XMPPRosterMemoryStorage.h"
#include "platform/dispatch/DispatchQueue.h"
#include "xmpp/XMPPElement.h"
#include "xmpp/XMPPIQ.h"

namespace {

// Items per round, and also the count the listener waits for, so the stanzas and the waits must
// both use it.
constexpr int kItems = 5000;

// Varies the items by index: a quarter are "none" with a pending ask, a quarter "to", half "both".
// Groups are independent of that and may be two, one or none. Item 15 gives 15 % 4 = 3, so "both",
// and is in Climbing and Work.
std::string item(int i) {
    const std::string n = std::to_string(i);
    std::string s = "<item jid='acme#app_member" + n + "@tessavo.test' name='Member " + n + "' subscription='";
    // Each literal closes the subscription attribute's quote and the start tag, which the line
    // above leaves open.
    s += i % 4 == 0 ? "none' ask='subscribe'>" : (i % 4 == 1 ? "to'>" : "both'>");
    if (i % 3 == 0) s += "<group>Climbing</group>";
    if (i % 5 == 0) s += "<group>Work</group>";
    return s + "</item>";
}

// Built on the first call and kept, so later rounds reuse one string.
const std::string& rosterAnswer() {
    static const std::string text = [] {
        std::string s = "<iq xmlns='jabber:client' type='result' id='roster1'><query xmlns='jabber:iq:roster' ver='42'>";
        for (int i = 0; i < kItems; ++i) s += item(i);
        return s + "</query></iq>";
    }();
    return text;
}

// The same items as in the answer, but one stanza for each, with ids and versions that rise with
// i: ver runs from 100 to 5099.
const std::vector<std::string>& pushes() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> v;
        for (int i = 0; i < kItems; ++i)
            v.push_back("<iq xmlns='jabber:client' type='set' id='push" + std::to_string(i) +
                        "'><query xmlns='jabber:iq:roster' ver='" + std::to_string(100 + i) + "'>" + item(i) +
                        "</query></iq>");
        return v;
    }();
    return list;
}

// Hears the session manager's buddy events, makes the chat manager's buddies of a fetched list,
// and counts what arrived.
class Listener : public XMPPDelegate {
public:
    // Counts the buddies made, not the records received, so waitFor returns only once the
    // conversion is done as well.
    void xmppDidFetchedBuddyList(XMPPManager&, const std::vector<XMPPBuddyDataPtr>& records) override {
        auto chat = KQChatManager::sharedInstance();
        auto buddies = chat->embuddyListWithXMPPBuddyList(records);
        auto valid = KQChatManager::validBuddiesFromBuddyList(buddies);
        bump(buddies.size() + (valid.size() > 0 ? 0 : 0));
    }
    void xmppDidUpdateBuddyList(XMPPManager&, const std::vector<XMPPBuddyDataPtr>&,
                                const std::vector<XMPPBuddyDataPtr>& changed, bool) override {
        // Adds up changed records rather than calls, so the total doesn't depend on how many
        // records one event carries.
        bump(changed.size());
    }
    // Must run before a round queues its work, or the last round's count would satisfy waitFor at
    // once.
    void reset() {
        std::lock_guard lock(mutex_);
        heard_ = 0;
    }
    // True once n or more have been counted, also when that happened before the call. It gives up
    // with false after 120 seconds.
    bool waitFor(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return heard_ >= n; });
    }
    // Events arrive on this queue and not on the benchmark's thread, which is why heard_ is
    // guarded by the mutex.
    const std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("bench.roster.listener");

private:
    void bump(std::size_t n) {
        std::lock_guard lock(mutex_);
        heard_ += n;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t heard_ = 0;
};

// Hands the store's events to the session manager, as its own roster listener does.
class StoreForwarder : public XMPPRosterMemoryStorageDelegate {
public:
    void xmppRosterDidPopulate(XMPPRosterMemoryStorage& s) override { XMPPManager::sharedInstance()->xmppRosterDidPopulate(s); }
    void xmppRosterDidAddUser(XMPPRosterMemoryStorage&, const XMPPUserPtr& u) override {
        XMPPManager::sharedInstance()->xmppRosterDidAddUser(u);
    }
    void xmppRosterDidUpdateUser(XMPPRosterMemoryStorage&, const XMPPUserPtr& u) override {
        XMPPManager::sharedInstance()->xmppRosterDidUpdateUser(u);
    }
};

// A fresh store and roster for one round. Members are initialised in the order they are declared,
// so queue and storage must stay above roster, which is built from them.
struct Rig {
    // The session manager's own queue, also given to the roster and the forwarder, so all three
    // work in one place.
    std::shared_ptr<platform::DispatchQueue> queue = XMPPManager::sharedInstance()->xmppQueue();
    std::shared_ptr<XMPPRosterMemoryStorage> storage = std::make_shared<XMPPRosterMemoryStorage>();
    std::shared_ptr<XMPPRoster> roster = XMPPRoster::initWithRosterStorage(storage, queue);
    std::shared_ptr<StoreForwarder> forwarder = std::make_shared<StoreForwarder>();
    std::shared_ptr<XMPPStream> stream = XMPPStream::stream();
    Rig() {
        roster->setAllowRosterlessOperation(true);
        roster->addDelegate(std::static_pointer_cast<XMPPRosterMemoryStorageDelegate>(forwarder), queue);
        // The session manager outlives the round. Its cache is emptied so that items of the last
        // round can't make this one look complete.
        XMPPManager::sharedInstance()->clearBuddyList();
    }
};

// Registers one listener with the session manager on the first call. Both benchmarks then share it
// and its count, and later calls add no second registration.
std::shared_ptr<Listener> listener() {
    static auto l = [] {
        auto made = std::make_shared<Listener>();
        XMPPManager::sharedInstance()->addDelegate(made, made->queue);
        return made;
    }();
    return l;
}

void BM_ParseRosterAnswer(benchmark::State& state) {
    const std::string& text = rosterAnswer();
    for (auto _ : state) {
        auto element = XMPPElement::elementWithXMLString(text);
        // Checks that no item was lost, so a parser that stops early can't show a good rate.
        if (!element || element->elementForName("query", XMPPRosterNamespace)->childCount() != kItems)
            state.SkipWithError("items lost");
        benchmark::DoNotOptimize(element);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ParseRosterAnswer)->Unit(benchmark::kMillisecond);

void BM_RosterPopulation(benchmark::State& state) {
    auto heard = listener();
    for (auto _ : state) {
        // Making the rig and clearing the count stay outside the timing.
        state.PauseTiming();
        Rig rig;
        heard->reset();
        state.ResumeTiming();
        // Parsing is part of the timed work here, unlike in the push benchmark, which parses
        // beforehand.
        auto answer = XMPPIQ::iqFromElement(XMPPElement::elementWithXMLString(rosterAnswer()));
        // The lambda holds rig by reference, and the wait below keeps this scope open while the
        // queue works.
        rig.queue->async([&rig, answer] { rig.roster->handleFetchResult(answer); });
        if (!heard->waitFor(kItems)) state.SkipWithError("the population was not heard");
        // The listener's count shows that the buddies were made; this checks the session manager's
        // cache as well.
        if (XMPPManager::sharedInstance()->buddyList().size() != kItems) state.SkipWithError("cache incomplete");
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
// The work runs on other threads while this one waits, so its CPU time would say little. Real time
// makes the rate count the whole round.
BENCHMARK(BM_RosterPopulation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RosterPushes(benchmark::State& state) {
    auto heard = listener();
    std::vector<XMPPIQPtr> parsed;
    // Parsed once before the loop, so a round measures only the handling of the pushes.
    for (const auto& text : pushes()) parsed.push_back(XMPPIQ::iqFromElement(XMPPElement::elementWithXMLString(text)));
    for (auto _ : state) {
        state.PauseTiming();
        Rig rig;
        heard->reset();
        state.ResumeTiming();
        // One task per push, so each passes through the queue by itself, as separate stanzas
        // would.
        for (const auto& iq : parsed) rig.queue->async([&rig, iq] { rig.roster->xmppStreamDidReceiveIQ(*rig.stream, iq); });
        if (!heard->waitFor(kItems)) state.SkipWithError("the pushes were not heard");
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_RosterPushes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& figures) {
        auto rate = [&](const char* name) { return figures.counter(name, "items_per_second"); };
        // KB here means 1,000 bytes.
        std::printf("\nroster of %d items, answer %.1f KB\n", kItems, static_cast<double>(rosterAnswer().size()) / 1e3);
        bench::printTable("roster items", "items/s",
                          {{"parse of the roster answer alone", rate("BM_ParseRosterAnswer")},
                           {"population (parse, store, cache, buddies)", rate("BM_RosterPopulation")},
                           {"pushes of one added item each", rate("BM_RosterPushes")}});
        return true;
    });
}
