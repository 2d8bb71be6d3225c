// The three forms of a chat-manager operation: the shared helpers, and registration (which has
// all three) through them.
#include <thread>

#include "ChatFixture.h"
#include "ChatService/KQChatManager/KQOperationForms.h"
#include "Utility/DNS/KQConfigManager.h"
#include "platform/dispatch/RunLoop.h"

using chattest::ChatTest;
using chattest::Recorder;

namespace {

using Queue = std::shared_ptr<platform::DispatchQueue>;

// What one block noted while it ran. The work leaves the text empty, since only the place it ran
// in is checked; the completion stores the values it was handed.
struct Outcome {
    std::string text;
    Queue queue;
    std::thread::id thread;
};

TEST(OperationForms, WorkRunsInTheBackgroundAndTheOutcomeGoesWhereAsked) {
    const auto caller = std::this_thread::get_id();
    auto workQueue = platform::DispatchQueue::serial("operation-work");
    auto callbackQueue = platform::DispatchQueue::serial("operation-callback");
    struct Case {
        const char* name;
        Queue runQueue;        // null: the global queue
        Queue completionQueue; // null: the main queue
    };
    const Case cases[] = {
        {"global queue, given completion queue", nullptr, callbackQueue},
        {"given work queue, main queue", workQueue, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared with the blocks, which may still be returning when the test goes on.
        struct State {
            // Guards work and completion, which are written on other threads. The counter is
            // raised outside it, after the values are stored.
            std::mutex mutex;
            Outcome work, completion;
            kqtest::Counter calls;
        };
        auto state = std::make_shared<State>();
        kqforms::asyncWithCompletion(
            [state] {
                std::lock_guard lock(state->mutex);
                state->work = {"", platform::DispatchQueue::current(), std::this_thread::get_id()};
                // The tuple's elements become the completion's separate arguments: "result" and 7
                // arrive as text and n, and are joined to "result7".
                return std::tuple(std::string("result"), 7);
            },
            std::function<void(const std::string&, int)>([state](const std::string& text, int n) {
                {
                    std::lock_guard lock(state->mutex);
                    state->completion = {text + std::to_string(n), platform::DispatchQueue::current(),
                                         std::this_thread::get_id()};
                }
                // Raised last, so that a wait that sees 1 also finds the completion's values in
                // place.
                state->calls.increment();
            }),
            c.completionQueue, c.runQueue);
        // Runs the main loop instead of just blocking: in the second case the completion is queued
        // on the main queue and would otherwise not get its turn.
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return state->calls.value() == 1; }, std::chrono::seconds(10)));
        std::lock_guard lock(state->mutex);
        // The work must leave the calling thread in both cases, with or without a queue of its
        // own.
        EXPECT_NE(state->work.thread, caller);
        EXPECT_EQ(state->work.queue, c.runQueue);  // the global queue is no serial queue: null
        EXPECT_EQ(state->completion.text, "result7");
        EXPECT_EQ(state->completion.queue, c.completionQueue ? c.completionQueue : platform::DispatchQueue::main());
    }

    // A null completion is not called; the work still runs.
    auto ran = std::make_shared<kqtest::Counter>();
    // The work gives an empty tuple because the completion takes no arguments. No run queue is
    // passed here, so the default one is used.
    kqforms::asyncWithCompletion([ran] {
        ran->increment();
        return std::tuple<>();
    }, std::function<void()>(), nullptr);
    ASSERT_TRUE(ran->waitFor(1));
}

TEST(OperationForms, DelegateFormReportsTheOutcomeToEveryDelegateOnItsQueue) {
    auto delegates = std::make_shared<platform::MulticastDelegate<KQChatManagerDelegate>>();
    auto first = std::make_shared<Recorder>();
    auto second = std::make_shared<Recorder>();
    auto firstQueue = platform::DispatchQueue::serial("forms-first");
    auto secondQueue = platform::DispatchQueue::serial("forms-second");
    // Each delegate gets a queue of its own, so the check at the end can tell whether an event
    // came on the right one.
    delegates->addDelegate(first, firstQueue);
    delegates->addDelegate(second, secondQueue);
    const auto caller = std::this_thread::get_id();
    // Atomic because the work writes it on another thread. The work holds these locals by
    // reference; the two waits below keep them alive until both delegates have the outcome, which
    // comes after the work.
    std::atomic<bool> inBackground{false};
    kqforms::asyncWithDelegates(
        delegates,
        [&] {
            inBackground = std::this_thread::get_id() != caller;
            // The error travels in the tuple like the other values, so a failed outcome reaches
            // the delegates through the same call.
            return std::tuple(std::string("u"), std::string("p"), KQError::errorWithCodeAndKey(1004, "k"));
        },
        [](KQChatManagerDelegate& d, const std::string& u, const std::string& p, const std::shared_ptr<KQError>& e) {
            // Runs for each delegate and turns the tuple's elements into that delegate's event.
            d.didRegisterNewAccount(u, p, e);
        });
    ASSERT_TRUE(first->count.waitFor(1));
    ASSERT_TRUE(second->count.waitFor(1));
    EXPECT_TRUE(inBackground);
    for (auto [recorder, queue] : {std::pair{first, firstQueue}, std::pair{second, secondQueue}}) {
        auto events = recorder->snapshot();
        ASSERT_EQ(events.size(), 1u);
        // The recorder joins the two texts with a bar, so "u" and "p" read "u|p".
        EXPECT_EQ(events[0].text, "u|p");
        EXPECT_EQ(events[0].code, 1004);
        EXPECT_EQ(events[0].queue, queue);
    }
}

// Registration in its three forms. Refused input keeps it off the network.
class RegistrationForms : public ChatTest {
protected:
    // The configuration manager is shared by the whole process. The former key is kept so that
    // TearDown can put it back and later tests don't see this one.
    void SetUp() override {
        ChatTest::SetUp();
        previousAppkey = KQConfigManager::shareManager()->appkey();
        KQConfigManager::shareManager()->setAppkey("acme#chat");
    }
    void TearDown() override { KQConfigManager::shareManager()->setAppkey(previousAppkey); }
    std::string previousAppkey;
};

TEST_F(RegistrationForms, SynchronousSendsNoEventDelegateFormDoesCompletionDefaultsToTheMainQueue) {
    auto recorder = std::make_shared<Recorder>();
    auto queue = platform::DispatchQueue::serial("forms-delegate");
    chat->addDelegate(recorder, queue);

    std::shared_ptr<KQError> error;
    // The empty name is refused with the password in order, so the code below can only be about
    // the name.
    EXPECT_FALSE(chat->registerNewAccount("", "pw", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorInvalidUsernameNULL);
    // The prompt is a marker: events of one delegate keep their order, so nothing came before it.
    chat->sendPromptKey("BUDDY_REQUEST_UNRECEIVED");
    ASSERT_TRUE(recorder->count.waitFor(1));
    // Event 0 must be the marker, which has code 0. An event from the synchronous form would stand
    // here with the invalid-username code.
    EXPECT_EQ(recorder->snapshot()[0].code, 0);

    chat->asyncRegisterNewAccount("", "pw");
    ASSERT_TRUE(recorder->count.waitFor(2));
    // The name is empty and the password "pw", so the recorded text starts with the bar.
    EXPECT_EQ(recorder->snapshot()[1].text, "|pw");
    EXPECT_EQ(recorder->snapshot()[1].code, KQErrorInvalidUsernameNULL);
    EXPECT_EQ(recorder->snapshot()[1].queue, queue);

    Queue ranOn;
    std::int64_t code = 0;
    bool called = false;
    // Unsynchronised locals will do here, because the completion runs inside runUntil below, on
    // this thread. The null queue is what selects the main queue.
    chat->asyncRegisterNewAccount("bob", "", [&](const std::string&, const std::string&, std::shared_ptr<KQError> e) {
        ranOn = platform::DispatchQueue::current();
        code = e ? e->errorCode() : 0;
        called = true;
    }, nullptr);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return called; }, std::chrono::seconds(10)));
    EXPECT_EQ(ranOn, platform::DispatchQueue::main());
    EXPECT_EQ(code, KQErrorInvalidPasswordNULL);
    // The completion form sends no event.
    chat->sendPromptKey("BUDDY_REQUEST_UNRECEIVED");
    ASSERT_TRUE(recorder->count.waitFor(3));
    // Index 2 holds the second marker. An event from the completion form would have taken this
    // place and carried the invalid-password code.
    EXPECT_EQ(recorder->snapshot()[2].code, 0);
    chat->removeDelegate(recorder.get());
}

}  // namespace
