// Conversation records and the message pool with the chat manager: unread-count changes reach
// the chat delegates, and one record used from chat_queue, the main queue and the global
// queue at once keeps its count and the pool's one-object-per-id rule.
#include <atomic>

#include "ChatFixture.h"
#include "ChatService/KQChatManager/internal/KQConversationInternal.h"
#include "ChatService/KQChatManager/internal/KQMessagePool.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "Utility/database/DXDBManager.h"
#include "platform/dispatch/RunLoop.h"

using chattest::ChatTest;

namespace {

// The unread-count events, answered as a delegate that handles just that one would.
std::shared_ptr<kqtest::ChatEventRecorder> unreadRecorder() {
    const kqtest::ChatEventRecorder::Selectors unread{KQChatManagerDelegate::kDidUnreadMessagesCountChanged};
    return std::make_shared<kqtest::ChatEventRecorder>(unread, unread);
}

// The open database of "alice", signed in as the message model sees it.
class SignedInChatTest : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        KQModelSetSignedInAccountSource([] { return std::string("alice"); });
        ASSERT_EQ(DXDBManager::openTessavoDatabaseWithAccount("alice"), nullptr);
        KQMessagePool::clearPool();
    }
    void TearDown() override {
        KQMessagePool::clearPool();
        DXDBManager::closeTessavoDatabase();
        KQModelSetSignedInAccountSource(nullptr);
    }
};

std::shared_ptr<KQMessage> unread(const std::string& id, std::int64_t timestamp) {
    auto m = KQMessage::initMessageWithID(id, "bob", "alice", {});
    m->setConversationChatter("bob");
    m->setTimestamp(timestamp);
    return m;
}

TEST_F(ChatTest, UnreadChangesOfARecordReachTheChatDelegatesOnTheirQueues) {
    auto recorder = unreadRecorder();
    auto own = platform::DispatchQueue::serial("unread-delegate");
    chat->addDelegate(recorder, own);
    auto record = KQConversationInternal::initWithChatter("Bob", KQConversationTypeChat);
    EXPECT_EQ(record->delegate().lock().get(), static_cast<ConversationDelegate*>(chat.get()));

    record->removeAllMessages();  // not signed in: the count is cleared and reported
    ASSERT_TRUE(recorder->waitFor(KQChatManagerDelegate::kDidUnreadMessagesCountChanged, 1, std::chrono::seconds(20)));
    record->setEnableUnreadMessagesCountEvent(false);
    record->removeAllMessages();
    record->setEnableUnreadMessagesCountEvent(true);
    record->removeAllMessages();
    ASSERT_TRUE(recorder->waitFor(KQChatManagerDelegate::kDidUnreadMessagesCountChanged, 2, std::chrono::seconds(20)));
    chat->removeDelegate(recorder.get());
    std::vector<std::shared_ptr<platform::DispatchQueue>> queues;
    for (const auto& e : recorder->events()) queues.push_back(e.queue);
    EXPECT_EQ(queues, (std::vector<std::shared_ptr<platform::DispatchQueue>>{own, own}));
}

TEST_F(SignedInChatTest, OneRecordFromThreeQueuesKeepsItsCountAndLiveObjects) {
    constexpr int kMessages = 300;
    auto record = KQConversationInternal::initWithChatter("bob", KQConversationTypeChat);
    record->setDelegate({});
    std::atomic<int> inserted{0}, marked{0}, paged{0};
    std::atomic<bool> identityBroken{false};

    chat->chatQueue()->async([&] {
        for (int i = 0; i < kMessages; ++i)
            if (record->insertMessage(unread("m" + std::to_string(i), 1000 + i), true)) ++inserted;
    });
    // Marks m0, m1, ... read in turn on the main queue, retrying one not inserted yet.
    auto markNext = std::make_shared<std::function<void(int)>>();
    *markNext = [&, weakNext = std::weak_ptr<std::function<void(int)>>(markNext)](int i) {
        if (i >= kMessages) return;
        if (record->markMessageWithId("m" + std::to_string(i), true)) {
            ++marked;
            ++i;
        }
        platform::DispatchQueue::main()->async([weakNext, i] {
            if (auto next = weakNext.lock()) (*next)(i);
        });
    };
    platform::DispatchQueue::main()->async([markNext] { (*markNext)(0); });
    platform::DispatchQueue::global()->async([&] {
        for (int n = 0; n < 200; ++n) {
            auto page = record->loadMessagesBefore(1000000, 20);
            if (page)
                for (const auto& m : *page)
                    if (KQMessagePool::messageWithMessageId(*m->messageId()) != m) identityBroken = true;
            ++paged;
        }
    });
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return inserted.load() == kMessages && marked.load() == kMessages && paged.load() == 200; },
        std::chrono::seconds(60)));
    // Every insert raised the count once and every mark lowered it once.
    EXPECT_EQ(record->unreadMessagesCount(), 0);
    EXPECT_EQ(DXDBManager::sharedInstance()->unreadMessagesCountForChatter("bob"), 0u);
    EXPECT_EQ(*record->latestMessage()->messageId(), "m299");
    EXPECT_FALSE(identityBroken.load());
}

}  // namespace
