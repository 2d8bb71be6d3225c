// The call session's ringing timer on the manual clock, and what makes sessions and peers equal.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "CallService/xmpp_extension/XMPPManager/XMPPCallSession.h"
#include "platform/Clock.h"

namespace {

// Records the ids of sessions whose ringing timer ran out and lets a test wait for a given number
// of them. The timer tests move a manual clock forward and then wait here, as the callback may
// come on another thread; the mutex guards the list and each callback wakes the waiter. The
// equality test needs no clock and compares sessions and peers directly.
class TimeoutCounter : public XMPPCallSessionDelegate {
public:
    void xmppCallSessionDidTimeout(const std::shared_ptr<XMPPCallSession>& session) override {
        std::lock_guard lock(mutex);
        timedOut.push_back(session->sessionId());
        cv.notify_all();
    }
    bool waitFor(std::size_t n) {
        std::unique_lock lock(mutex);
        // The ten seconds are real time, not the manual clock's, and bound the wait if a timer
        // never fires. The count is cumulative over the test.
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return timedOut.size() >= n; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> timedOut;
};

TEST(CallSession, RingingTimerFiresOnceAtItsDeadlineAndStopsItself) {
    platform::ScopedManualClock clock;
    auto counter = std::make_shared<TimeoutCounter>();
    auto session = XMPPCallSession::initWithDelegate(counter, nullptr);
    session->setSessionId("s1");
    ASSERT_TRUE(session->startRingingTimer(70));
    EXPECT_EQ(session->ringingTimeout(), 70);
    // 69 and 1 add up to the deadline of 70.
    clock->advanceSeconds(69);
    clock->advanceSeconds(1);
    ASSERT_TRUE(counter->waitFor(1));
    EXPECT_EQ(counter->timedOut, std::vector<std::string>{"s1"});
    EXPECT_EQ(session->ringingTimeout(), 0);
    EXPECT_FALSE(session->stopRingingTimer()) << "the firing stopped it";

    // Zero fires at once; a stopped timer never fires.
    ASSERT_TRUE(session->startRingingTimer(0));
    ASSERT_TRUE(counter->waitFor(2));
    ASSERT_TRUE(session->startRingingTimer(5));
    EXPECT_TRUE(session->stopRingingTimer());
    EXPECT_EQ(session->ringingTimeout(), 0);
    clock->advanceSeconds(10);
    // A third timer gives the test something to wait for. Had the stopped one fired as well, the
    // list would hold four entries and not three.
    ASSERT_TRUE(session->startRingingTimer(1));
    clock->advanceSeconds(1);
    ASSERT_TRUE(counter->waitFor(3));
    EXPECT_EQ(counter->timedOut.size(), 3u) << "the stopped timer stayed silent";
}

TEST(CallSession, EqualityFollowsTheSidAndThePeersAccount) {
    auto one = XMPPCallSession::init();
    auto two = XMPPCallSession::init();
    one->setSessionId("abc");
    two->setSessionId("abc");
    // A different status must not matter: the session id alone decides.
    two->setCallStatus(6);
    EXPECT_TRUE(one->isEqual(*two));
    two->setSessionId("abd");
    EXPECT_FALSE(one->isEqual(*two));

    XMPPCallPeer a, b, c;
    // The resource after the slash is ignored, so mobile and desk are one peer; another domain is
    // another account.
    a.setPeerJid(XMPPJID::jidWithString("bob@t.test/mobile"));
    b.setPeerJid(XMPPJID::jidWithString("bob@t.test/desk"));
    c.setPeerJid(XMPPJID::jidWithString("bob@u.test/mobile"));
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_FALSE(a.isEqual(c));
    EXPECT_EQ(a.connectType(), 0);
}

}  // namespace
