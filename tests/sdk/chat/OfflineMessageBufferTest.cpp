// The offline buffer's phases and batches on the manual clock: each scenario is a script of
// steps at given times, each followed by the events the delegate saw since the step before and
// the buffer's status.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "ChatFixture.h"
#include "ChatService/KQChatManager/internal/KQOfflineMessageBuffer.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "platform/Clock.h"
#include "support/ChatEventRecorder.h"

namespace {

using Events = std::vector<std::string>;

// Records the offline events (messages by id) in the order they arrive on its queue.
struct OfflineRecorder : kqtest::WordedChatEvents {
    OfflineRecorder() : WordedChatEvents({}, &OfflineRecorder::word) {}
    static std::string word(const Event& e) {
        const std::string_view s = e.selector;
        if (s == kWillReceiveOfflineMessages) return "will";
        if (s == kDidReceiveOfflineMessages) return "messages:" + ids(e.messages);
        if (s == kDidReceiveOfflineCmdMessages) return "commands:" + ids(e.messages);
        if (s == kDidUnreadMessagesCountChanged) return "unread";
        if (s == kDidFinishedReceiveOfflineMessages) return "finished";
        if (s == kDidFinishedReceiveOfflineCmdMessages) return "finishedCmd";
        // Declared by the protocol, never sent by the buffer.
        if (s == kDidFinishedReceiveOfflineMessagesList) return "finished(list)";
        if (s == kDidFinishedReceiveOfflineCmdMessagesList) return "finishedCmd(list)";
        return e.line();
    }

    static std::string ids(const kqchat::Messages& messages) {
        std::string out;
        for (const auto& m : messages) out += (out.empty() ? "" : ",") + m->messageId().value_or("?");
        return out;
    }
};

class OfflineBuffer : public ::testing::Test {
protected:
    void SetUp() override { delegates->addDelegate(recorder, delegateQueue); }

    // Lets the buffer's queued work run, then the events it sent; returns those events.
    Events settle() {
        buffer->bufferQueue()->sync([] {});
        delegateQueue->sync([] {});
        return recorder->take();
    }
    // Moves the clock to `ms` milliseconds after the start (timers due by then fire).
    void moveTo(std::int64_t ms) {
        const auto target = std::chrono::milliseconds(ms);
        ASSERT_GE(target, elapsed);
        clock->advance(target - elapsed);
        elapsed = target;
    }
    static std::shared_ptr<KQMessage> message(const std::string& id, const std::string& chatter,
                                              KQMessageType type = KQMessageTypeChat) {
        auto m = KQMessage::initMessageWithID(id, chatter, std::string("me"), {});
        m->setConversationChatter(chatter);
        m->setMessageType(type);
        return m;
    }

    platform::ScopedManualClock clock;
    std::chrono::milliseconds elapsed{0};
    std::shared_ptr<KQOfflineMessageBuffer::Delegates> delegates = std::make_shared<KQOfflineMessageBuffer::Delegates>();
    std::shared_ptr<OfflineRecorder> recorder = std::make_shared<OfflineRecorder>();
    std::shared_ptr<platform::DispatchQueue> delegateQueue = platform::DispatchQueue::serial("offline-delegate");
    std::shared_ptr<KQOfflineMessageBuffer> buffer = KQOfflineMessageBuffer::initWithDelegate(delegates);
};

enum class Act { Offline, OfflineCmd, OfflineRoom, Live, Tick, Clear, Reset, Period };

struct Step {
    std::int64_t atMs;
    Act act;
    std::string arg;  // message id ("id@chatter" for another chatter than "ann"), chatter, or seconds
    Events expect;
    std::int64_t status;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

const Events kBatchEnd = {"finished", "finishedCmd"};

const Scenario kScenarios[] = {
    {"ten messages within 2 s then silence",
     {{0, Act::Offline, "m0", {"will"}, 1},     {200, Act::Offline, "m1", {}, 1},   {400, Act::Offline, "m2", {}, 1},
      {600, Act::Offline, "m3", {}, 1},         {800, Act::Offline, "m4", {}, 1},   {1000, Act::Offline, "m5", {}, 1},
      {1200, Act::Offline, "m6", {}, 1},        {1400, Act::Offline, "m7", {}, 1},  {1600, Act::Offline, "m8", {}, 1},
      {1800, Act::Offline, "m9", {}, 1},        {2999, Act::Tick, "", {}, 1},
      {3000, Act::Tick, "", {"messages:m0,m1,m2,m3,m4,m5,m6,m7,m8,m9", "unread"}, 1},
      {5999, Act::Tick, "", {}, 1},             {6000, Act::Tick, "", kBatchEnd, 2},
      // Finished: no timer left, and a live message changes nothing.
      {60000, Act::Tick, "", {}, 2},            {60001, Act::Live, "", {}, 2}}},
    {"messages every 2 s keep the phase open, each period delivering its own",
     {{0, Act::Offline, "a", {"will"}, 1},
      {2000, Act::Offline, "b", {}, 1},
      {3000, Act::Tick, "", {"messages:a,b", "unread"}, 1},
      {4000, Act::Offline, "c", {}, 1},
      {6000, Act::Offline, "d", {"messages:c", "unread"}, 1},  // the period ends before d is buffered
      {8000, Act::Offline, "e", {}, 1},
      {9000, Act::Tick, "", {"messages:d,e", "unread"}, 1},
      {12000, Act::Tick, "", kBatchEnd, 2}}},
    {"a live message flushes, then the finished events, then the unread count",
     {{0, Act::Offline, "a", {"will"}, 1},
      {500, Act::OfflineCmd, "x", {}, 1},
      {1000, Act::Offline, "b", {}, 1},
      {1500, Act::Live, "", {"messages:a,b", "commands:x", "finished", "finishedCmd", "unread"}, 2},
      {10000, Act::Tick, "", {}, 2}}},
    {"a live message after a batch: finished events only",
     {{0, Act::Offline, "a", {"will"}, 1},
      {3000, Act::Tick, "", {"messages:a", "unread"}, 1},
      {4000, Act::Live, "", kBatchEnd, 2}}},
    {"a phase started by a chatroom message runs 1 s periods; the next phase 3 s again",
     {{0, Act::OfflineRoom, "r1", {"will"}, 1},
      {999, Act::Tick, "", {}, 1},
      {1000, Act::Tick, "", {"messages:r1", "unread"}, 1},
      {2000, Act::Tick, "", kBatchEnd, 2},
      {2000, Act::Reset, "", {}, 0},
      {2500, Act::Offline, "a", {"will"}, 1},
      {3000, Act::OfflineRoom, "r2", {}, 1},  // not the first: the period stays
      {5499, Act::Tick, "", {}, 1},
      {5500, Act::Tick, "", {"messages:a,r2", "unread"}, 1}}},
    {"a batch of command messages only still sends the unread count",
     {{0, Act::OfflineCmd, "x", {"will"}, 1},
      {1000, Act::OfflineCmd, "y", {}, 1},
      {3000, Act::Tick, "", {"commands:x,y", "unread"}, 1},
      {6000, Act::Tick, "", kBatchEnd, 2}}},
    {"messages of a chatter cleared while buffered are not reported",
     {{0, Act::Offline, "a", {"will"}, 1},
      {500, Act::Offline, "b@grp", {}, 1},
      {600, Act::OfflineCmd, "c@grp", {}, 1},
      {700, Act::Offline, "d", {}, 1},
      {800, Act::OfflineCmd, "e@Grp", {}, 1},  // another chatter: the match is exact
      {1000, Act::Clear, "grp", {}, 1},
      {3000, Act::Tick, "", {"messages:a,d", "commands:e", "unread"}, 1},
      // A period whose messages were all cleared counts as silent.
      {3500, Act::Offline, "f@grp", {}, 1},
      {4000, Act::Clear, "grp", {}, 1},
      {6000, Act::Tick, "", kBatchEnd, 2}}},
    {"a reset mid-phase drops the buffer and its timer",
     {{0, Act::Offline, "a", {"will"}, 1},
      {1000, Act::Reset, "", {}, 0},
      {30000, Act::Tick, "", {}, 0},
      {30000, Act::Offline, "b", {"will"}, 1},
      {33000, Act::Tick, "", {"messages:b", "unread"}, 1}}},
    {"a new period applies from the next timer; the running one keeps its own",
     {{0, Act::Offline, "a", {"will"}, 1},
      {1000, Act::Period, "5", {}, 1},
      {2000, Act::Offline, "b", {}, 1},
      {3000, Act::Tick, "", {"messages:a,b", "unread"}, 1},
      {7999, Act::Tick, "", {}, 1},
      {8000, Act::Tick, "", kBatchEnd, 2}}},
};

TEST_F(OfflineBuffer, PhasesAndBatchesFollowTheClock) {
    // One buffer per scenario: each starts from a fresh buffer at time 0.
    for (const Scenario& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        delegates->removeAllDelegates();
        recorder = std::make_shared<OfflineRecorder>();
        delegates->addDelegate(recorder, delegateQueue);
        buffer = KQOfflineMessageBuffer::initWithDelegate(delegates);
        const auto start = elapsed.count();
        EXPECT_EQ(buffer->offlineMessageStatus(), KQOfflineMessageBuffer::kStatusNone);
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE("at " + std::to_string(step.atMs) + " ms");
            moveTo(start + step.atMs);
            std::string id = step.arg, chatter = "ann";
            if (auto at = id.find('@'); at != std::string::npos) {
                chatter = id.substr(at + 1);
                id.resize(at);
            }
            switch (step.act) {
            case Act::Offline: buffer->startReceiveOfflineMessage(message(id, chatter), false); break;
            case Act::OfflineCmd: buffer->startReceiveOfflineMessage(message(id, chatter), true); break;
            case Act::OfflineRoom:
                buffer->startReceiveOfflineMessage(message(id, "room", KQMessageTypeChatRoom), false);
                break;
            case Act::Live: buffer->manualFinishedReceiveOfflineMessage(); break;
            case Act::Tick: break;
            case Act::Clear: buffer->clearOfflineMessagesForChatter(step.arg); break;
            case Act::Reset: buffer->resetOfflineMessageBuffer(); break;
            case Act::Period: buffer->setOfflineMessageCacheSeconds(std::stoull(step.arg)); break;
            }
            EXPECT_EQ(settle(), step.expect);
            EXPECT_EQ(buffer->offlineMessageStatus(), step.status);
        }
        // Whatever was buffered went out or was dropped.
        EXPECT_TRUE(buffer->offlineMessages().empty());
        EXPECT_TRUE(buffer->offlineCmdMessages().empty());
        buffer->resetOfflineMessageBuffer();
        settle();
    }
}

TEST_F(OfflineBuffer, PeriodSetterAndBuffersRead) {
    EXPECT_EQ(buffer->offlineMessageCacheSeconds(), 3u);
    EXPECT_EQ(buffer->offlineMessageCacheSecondsBackup(), 3u);
    buffer->setOfflineMessageCacheSeconds(7);
    EXPECT_EQ(buffer->offlineMessageCacheSeconds(), 7u);
    EXPECT_EQ(buffer->offlineMessageCacheSecondsBackup(), 7u);

    // A chatroom phase runs 1 s; the configured period is kept for the next phase.
    buffer->startReceiveOfflineMessage(message("r", "room", KQMessageTypeChatRoom), false);
    buffer->startReceiveOfflineMessage(message("x", "ann"), true);
    EXPECT_EQ(settle(), Events{"will"});
    EXPECT_EQ(buffer->offlineMessageCacheSeconds(), 1u);
    EXPECT_EQ(buffer->offlineMessageCacheSecondsBackup(), 7u);
    ASSERT_EQ(buffer->offlineMessages().size(), 1u);
    EXPECT_EQ(buffer->offlineMessages()[0]->messageId(), "r");
    ASSERT_EQ(buffer->offlineCmdMessages().size(), 1u);
    EXPECT_EQ(buffer->offlineCmdMessages()[0]->messageId(), "x");
}

// Several threads feed and read the buffer at once while its own queue works (run under the
// thread sanitizer in CI).
TEST_F(OfflineBuffer, CallsFromSeveralQueuesAtOnce) {
    constexpr int kPerQueue = 200;
    auto chatQueue = platform::DispatchQueue::serial("feeder");
    auto done = std::make_shared<kqtest::Counter>();  // may still be notifying when the test ends
    for (int q = 0; q < 3; ++q) {
        platform::DispatchQueue::global()->async([this, done, q] {
            for (int i = 0; i < kPerQueue; ++i) {
                buffer->startReceiveOfflineMessage(message(std::to_string(q) + "-" + std::to_string(i), "c" + std::to_string(q)),
                                                   i % 2 == 0);
                if (i % 50 == 0) buffer->clearOfflineMessagesForChatter("c0");
                (void)buffer->offlineMessageStatus();
                (void)buffer->offlineMessages();
            }
            done->increment();
        });
    }
    chatQueue->async([this] { buffer->setOfflineMessageCacheSeconds(4); });
    ASSERT_TRUE(done->waitFor(3));
    chatQueue->sync([] {});
    buffer->manualFinishedReceiveOfflineMessage();
    const Events events = settle();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "will");
    EXPECT_EQ(events.back(), "unread");
    EXPECT_EQ(buffer->offlineMessageStatus(), KQOfflineMessageBuffer::kStatusFinished);
}

// The chat manager's buffer: made with the chat delegates, its period forwarded, and reset
// with the memory clearing.
class ChatManagerOfflineBuffer : public chattest::ChatTest {};

TEST_F(ChatManagerOfflineBuffer, ForwardsThePeriodAndClearingResetsTheBuffer) {
    platform::ScopedManualClock clock;
    auto buffer = chat->offlineMessageBuffer();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->delegate(), chat->delegates());
    EXPECT_EQ(buffer->bufferQueue()->label(), "bufferQueue");

    chat->setOfflineMessageCacheSeconds(2);
    EXPECT_EQ(buffer->offlineMessageCacheSecondsBackup(), 2u);
    EXPECT_EQ(chat->offlineMessageCacheSeconds(), 2u);

    auto recorder = std::make_shared<OfflineRecorder>();
    auto queue = platform::DispatchQueue::serial("chat-offline-delegate");
    chat->addDelegate(recorder, queue);
    auto m = KQMessage::initMessageWithID(std::string("a"), std::string("ann"), std::string("me"), {});
    buffer->startReceiveOfflineMessage(m, false);
    buffer->bufferQueue()->sync([] {});
    EXPECT_EQ(buffer->offlineMessageStatus(), KQOfflineMessageBuffer::kStatusReceiving);

    chat->_clearMemoryInfo();
    buffer->bufferQueue()->sync([] {});
    EXPECT_EQ(buffer->offlineMessageStatus(), KQOfflineMessageBuffer::kStatusNone);
    EXPECT_TRUE(buffer->offlineMessages().empty());
    clock->advanceSeconds(10);  // the phase's timer is gone: no batch
    buffer->bufferQueue()->sync([] {});
    queue->sync([] {});
    EXPECT_EQ(recorder->take(), Events{"will"});

    chat->removeDelegate(recorder.get());
    chat->setOfflineMessageCacheSeconds(3);
}

}  // namespace
