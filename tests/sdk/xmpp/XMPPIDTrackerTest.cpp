/*
 * Checks how a tracker matches answers to outstanding requests. The first test registers one
 * request per case and sees which sender's answer is taken; the second checks that a handler runs
 * once, with the answer or with a null stanza after its time-out. Both build the tracker from a
 * stream whose own JID is me@x/r and a serial queue, and handlers must run on that queue. The
 * second moves a manual clock forward and waits for the handlers through the main run loop.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "platform/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "xmpp/XMPPIDTracker.h"
#include "xmpp/XMPPStream.h"

namespace {

XMPPIQPtr answer(const std::string& id, const std::string& from) {
    auto iq = XMPPIQ::iqWithType("result", std::nullopt, id);
    if (!from.empty()) iq->addAttributeWithName("from", from);
    return iq;
}

TEST(XMPPIDTracker, AcceptsAnswersOnlyFromWhomItAsked) {
    auto stream = XMPPStream::stream();
    stream->setMyJID(XMPPJID::jidWithString("me@x/r"));
    struct Case {
        const char* to;    // "" = no "to"
        const char* from;  // "" = no "from"
        bool accepted;
    };
    // With no "to", the answer may come without a sender or from x, me@x or me@x/r. A request to x
    // or me@x may also be answered without "from". Another user's JID must match exactly: bob@x/q
    // may not answer for bob@x/p, nor may the server x.
    const Case cases[] = {
        {"", "", true},          {"", "x", true},          {"", "me@x", true},
        {"", "me@x/r", true},    {"", "evil@x", false},    {"", "other.example", false},
        {"x", "", true},         {"x", "x", true},         {"x", "evil.example", false},
        {"me@x", "", true},      {"me@x", "me@x", true},   {"me@x", "bob@x", false},
        {"bob@x/p", "bob@x/p", true}, {"bob@x/p", "", false}, {"bob@x/p", "bob@x/q", false},
        {"bob@x/p", "x", false}, {"bob@x", "bob@x", true}, {"bob@x", "mallory@x", false},
    };
    auto queue = platform::DispatchQueue::serial("tracker.test");
    auto tracker = XMPPIDTracker::tracker(stream, queue);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "to '" << c.to << "', from '" << c.from << "'");
        // An empty string does not parse as a JID, so jidWithString gives no value and the request
        // carries no "to".
        auto request = XMPPIQ::iqWithType("get", XMPPJID::jidWithString(c.to), "q1");
        tracker->addElement(request, [](const XMPPIQPtr&) {}, platform::Duration::zero());
        EXPECT_EQ(tracker->invokeForElement(answer("q1", c.from)), c.accepted);
        EXPECT_EQ(tracker->numberOfIDs(), c.accepted ? 0u : 1u) << "a refused answer leaves the entry";
        // Each case reuses the id q1, so an entry left by a refused answer must go before the next
        // case counts entries.
        tracker->removeAllIDs();
    }
}

TEST(XMPPIDTracker, HandlerRunsOnceWithTheAnswerOrWithNothingAfterTheTimeOut) {
    platform::ScopedManualClock clock;
    auto stream = XMPPStream::stream();
    stream->setMyJID(XMPPJID::jidWithString("me@x/r"));
    auto queue = platform::DispatchQueue::serial("tracker.test");
    auto tracker = XMPPIDTracker::tracker(stream, queue);

    std::mutex mutex;
    std::vector<std::string> calls;  // "<id>:answer" or "<id>:timeout"
    auto record = [&](const std::string& id) {
        // The id is copied because the parameter is gone by the time the handler runs; the mutex,
        // list and queue are captured by reference and must outlive it.
        return [&, id](const XMPPIQPtr& iq) {
            EXPECT_TRUE(queue->isCurrent());
            std::lock_guard lock(mutex);
            calls.push_back(id + (iq ? ":answer" : ":timeout"));
        };
    };
    auto seen = [&](std::size_t n) {
        return platform::RunLoop::main().runUntil(
            [&] {
                std::lock_guard lock(mutex);
                return calls.size() >= n;
            },
            platform::seconds(10));
    };

    tracker->addID("answered", record("answered"), platform::seconds(10));
    tracker->addID("silent", record("silent"), platform::seconds(10));
    EXPECT_TRUE(tracker->invokeForID("answered", answer("answered", "x")));
    EXPECT_FALSE(tracker->invokeForID("answered", answer("answered", "x"))) << "only once";
    ASSERT_TRUE(seen(1));
    // Nine seconds and then one add up to the ten-second deadline of "silent".
    clock->advanceSeconds(9);
    clock->advanceSeconds(1);
    ASSERT_TRUE(seen(2));
    // A later entry with the same deadline fires after any earlier one would have: nothing
    // more came for "answered".
    tracker->addID("sentinel", record("sentinel"), platform::seconds(5));
    clock->advanceSeconds(5);
    ASSERT_TRUE(seen(3));
    // Taken only after the last wait, since the predicate in seen locks the same non-recursive
    // mutex.
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, (std::vector<std::string>{"answered:answer", "silent:timeout", "sentinel:timeout"}));
    EXPECT_EQ(tracker->numberOfIDs(), 0u);
}

}  // namespace
