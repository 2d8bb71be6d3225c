// The shared incremental search: order of deliveries, the snapshot each search works on, the
// case-insensitive substring match and its limits.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chat/RealtimeSearchUtil.h"
#include "platform/dispatch/RunLoop.h"

namespace {

using namespace std::chrono_literals;

struct Person {
    std::string name;
    bool hasName = true;
};

RealtimeSearchUtil::CollationString<Person> byName() {
    return [](const Person& p) -> std::optional<std::string> {
        if (!p.hasName) return std::nullopt;
        return p.name;
    };
}

std::vector<std::string> names(const std::vector<Person>& people) {
    std::vector<std::string> out;
    for (const auto& p : people) out.push_back(p.name);
    return out;
}

// Collects deliveries from the search queue; the test waits on the main run loop for them.
class Deliveries {
public:
    RealtimeSearchUtil::ResultBlock<Person> block(std::string tag = "") {
        return [this, tag](std::vector<Person> people) {
            std::lock_guard lock(mutex_);
            got_.push_back({tag, names(people)});
            onMain_.push_back(platform::RunLoop::isMainThread());
        };
    }
    bool waitFor(std::size_t count) {
        return platform::RunLoop::main().runUntil([&] { return size() >= count; }, 5s);
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return got_.size();
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> got() {
        std::lock_guard lock(mutex_);
        return got_;
    }
    std::vector<bool> onMain() {
        std::lock_guard lock(mutex_);
        return onMain_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::vector<std::string>>> got_;
    std::vector<bool> onMain_;
};

// Holds the search queue until released, so several searches wait in it together. The state is
// shared with the held block: the gate may go out of scope before that block wakes and unlocks.
class QueueGate {
public:
    explicit QueueGate(RealtimeSearchUtil& util) : state_(std::make_shared<State>()) {
        util.searchQueue()->async([state = state_] {
            std::unique_lock lock(state->mutex);
            state->entered = true;
            state->cv.notify_all();
            state->cv.wait(lock, [&] { return state->open; });
        });
        std::unique_lock lock(state_->mutex);
        state_->cv.wait(lock, [this] { return state_->entered; });
    }
    ~QueueGate() { open(); }
    void open() {
        std::lock_guard lock(state_->mutex);
        state_->open = true;
        state_->cv.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool entered = false, open = false;
    };
    std::shared_ptr<State> state_;
};

const std::vector<Person> kPeople{{"Anna"}, {"bert"}, {"BERNd"}, {"carl"}, {"José"}, {"ｂｅｎ"}, {"nobody", false}};

TEST(RealtimeSearch, MatchesCaseInsensitiveSubstringsOnly) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"ber", {"bert", "BERNd"}},
        {"BER", {"bert", "BERNd"}},
        {"nn", {"Anna"}},
        {"e", {"bert", "BERNd"}},  // neither "José" nor the full-width "ｂｅｎ" holds an ASCII e
        {"jose", {}},                      // an unaccented letter does not find its accented form
        {"JOSÉ", {"José"}},                // accented letters fold case
        {"ｂｅｎ", {"ｂｅｎ"}},
        {"ben", {}},                       // ASCII does not find full-width
        {"nobody", {}},                    // an item without a text never matches
        {"zzz", {}},
    };
    auto& util = RealtimeSearchUtil::currentUtil();
    Deliveries d;
    for (const auto& c : cases) util.realtimeSearchWithSource<Person>(kPeople, c.text, byName(), d.block(c.text));
    ASSERT_TRUE(d.waitFor(cases.size()));
    const auto got = d.got();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i].first, cases[i].text);
        EXPECT_EQ(got[i].second, cases[i].expected) << "text " << cases[i].text;
    }
    for (bool main : d.onMain()) EXPECT_FALSE(main);
}

TEST(RealtimeSearch, EmptyTextGivesTheWholeSourceAndMissingTextAnswersAtOnce) {
    auto& util = RealtimeSearchUtil::currentUtil();
    Deliveries d;
    util.realtimeSearchWithSource<Person>(kPeople, std::string(), byName(), d.block("empty"));
    ASSERT_TRUE(d.waitFor(1));
    EXPECT_EQ(d.got()[0].second, names(kPeople));

    // No text: the caller's own thread gets the source before the call returns.
    util.realtimeSearchWithSource<Person>(kPeople, std::nullopt, byName(), d.block("none"));
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d.got()[1].second, names(kPeople));
    EXPECT_TRUE(d.onMain()[1]);
}

TEST(RealtimeSearch, QuickKeystrokesDeliverInOrderAndStopStillDelivers) {
    auto& util = RealtimeSearchUtil::currentUtil();
    Deliveries d;
    {
        QueueGate gate(util);  // both keystrokes wait in the queue together
        util.realtimeSearchWithSource<Person>(kPeople, "b", byName(), d.block("b"));
        util.realtimeSearchWithSource<Person>(kPeople, "be", byName(), d.block("be"));
        util.realtimeSearchStop();
    }
    ASSERT_TRUE(d.waitFor(2));
    const auto got = d.got();
    EXPECT_EQ(got[0].first, "b");
    EXPECT_EQ(got[0].second, (std::vector<std::string>{"bert", "BERNd"}));
    EXPECT_EQ(got[1].first, "be");
    EXPECT_EQ(got[1].second, (std::vector<std::string>{"bert", "BERNd"}));
}

TEST(RealtimeSearch, EachQueuedSearchKeepsItsOwnSourceAndCallback) {
    auto& util = RealtimeSearchUtil::currentUtil();
    Deliveries d;
    std::vector<Person> list{{"alpha"}, {"alps"}};
    {
        QueueGate gate(util);
        util.realtimeSearchWithSource<Person>(list, "al", byName(), d.block("first"));
        // The owner changes its list while the first search still waits.
        list.clear();
        list.push_back({"salt"});
        util.realtimeSearchWithSource<Person>(list, "al", byName(), d.block("second"));
    }
    ASSERT_TRUE(d.waitFor(2));
    const auto got = d.got();
    EXPECT_EQ(got[0].first, "first");
    EXPECT_EQ(got[0].second, (std::vector<std::string>{"alpha", "alps"}));
    EXPECT_EQ(got[1].first, "second");
    EXPECT_EQ(got[1].second, (std::vector<std::string>{"salt"}));
}

TEST(RealtimeSearch, StringItemsAreTheirOwnTextWithoutACollation) {
    auto& util = RealtimeSearchUtil::currentUtil();
    std::mutex m;
    std::optional<std::vector<std::string>> got;
    util.realtimeSearchWithSource<std::string>({"Zoe", "zed", "amy"}, "Z", nullptr, [&](std::vector<std::string> r) {
        std::lock_guard lock(m);
        got = std::move(r);
    });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { std::lock_guard lock(m); return got.has_value(); }, 5s));
    EXPECT_EQ(*got, (std::vector<std::string>{"Zoe", "zed"}));
}

TEST(RealtimeSearch, SearchStringTable) {
    using O = std::optional<std::string>;
    struct Case {
        O search, string;
        bool expected;
    };
    const std::vector<Case> cases{
        {std::nullopt, O("a"), false}, {O("a"), std::nullopt, false}, {O(""), O(""), true},
        {O("x"), O(""), false},        {O("AN"), O("hannah"), true},  {O("e"), O("é"), false},
        {O("É"), O("josé"), true},     {O("nah!"), O("hannah"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RealtimeSearchUtil::realtimeSearchString(c.search, c.string), c.expected)
            << c.search.value_or("<nil>") << " in " << c.string.value_or("<nil>");
}

}  // namespace
