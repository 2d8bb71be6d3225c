/*
 * Checks the shared chat manager and the prompt texts it sends. The ChatTest cases drive one
 * manager object: work goes onto its chat queue, events come back to delegates on the queue given
 * at registration, and account state moves between memory, the account database and the login
 * info. That state outlives a single test, so a case takes back the delegates and the login it has
 * put in place. The prompt table case works on its own KQPromptManager objects instead and follows
 * one file through three states: copied from the bundle, edited, and unreadable.
 */
#include <filesystem>
#include <future>
#include <thread>

#include "ChatFixture.h"
#include "ChatService/KQChatManager/KQPromptManager.h"
#include "ChatService/KQChatManager/internal/KQConversationInternal.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/database/DXDBManager.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/PropertyList.h"

using chattest::ChatTest;
using chattest::Recorder;
using platform::Value;

namespace {

constexpr const char* kPromptKey = "BUDDY_REQUEST_UNRECEIVED";

TEST(ChatManagerCore, FirstUseFromManyThreadsGivesOneObject) {
    chattest::network();
    std::vector<std::future<KQChatManager*>> calls;
    // std::launch::async starts a thread for each call. A deferred call would run inside get(),
    // one after another, and the first use would not be contested at all.
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async, [] { return KQChatManager::sharedInstance().get(); }));
    // get() uses up a future, so the first one is read here and the loop below starts at index 1.
    KQChatManager* first = calls.front().get();
    ASSERT_NE(first, nullptr);
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].get(), first);
    EXPECT_EQ(KQChatManager::sharedInstance()->chatQueue()->label(), "chat_queue");
    EXPECT_EQ(KQChatManager::sharedInstance()->sendMessageQueue()->label(), "sendMessageQueue");
}

TEST_F(ChatTest, ChatQueueTagTellsWhetherCodeRunsThere) {
    EXPECT_FALSE(chat->isOnChatQueue());
    bool inside = false, nested = false;
    chat->chatQueue()->sync([&] {
        inside = chat->isOnChatQueue();
        // Already on chat_queue: runs in place instead of waiting for itself.
        chat->runOnChatQueue([&] { nested = chat->isOnChatQueue(); });
    });
    EXPECT_TRUE(inside);
    EXPECT_TRUE(nested);
    bool fromOutside = false;
    chat->runOnChatQueue([&] { fromOutside = chat->isOnChatQueue(); });
    EXPECT_TRUE(fromOutside);
}

TEST_F(ChatTest, EventsReachEachDelegateOnItsQueueAndStopAfterRemoval) {
    auto onMain = std::make_shared<Recorder>();
    auto onOwn = std::make_shared<Recorder>();
    auto own = platform::DispatchQueue::serial("delegate-queue");
    chat->addDelegate(onMain, nullptr);
    chat->addDelegate(onOwn, own);

    chat->sendPromptKey(kPromptKey);
    // onMain was added with a null queue, which means the main queue. Its event runs only while
    // the main run loop is turned, so a blocking waitFor here would hold up the very delivery it
    // waits for. The delegate with its own queue can be waited for directly.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return onMain->count.value() == 1; }, std::chrono::seconds(10)));
    ASSERT_TRUE(onOwn->count.waitFor(1));
    EXPECT_EQ(onMain->snapshot()[0].queue, platform::DispatchQueue::main());
    EXPECT_EQ(onOwn->snapshot()[0].queue, own);
    const std::string text = onOwn->snapshot()[0].text;
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(onMain->snapshot()[0].text, text);

    // Removing nothing changes nothing; removing one delegate silences that one only.
    chat->removeDelegate(nullptr);
    chat->removeDelegate(onMain.get());
    chat->sendPromptKey(kPromptKey);
    ASSERT_TRUE(onOwn->count.waitFor(2));
    // An event still sent to the removed delegate would be pending on the main queue, so that loop
    // is turned once before the count is read. Without it the count could be 1 merely because
    // nothing had run yet.
    own->sync([] {});
    platform::RunLoop::main().runOnce();
    EXPECT_EQ(onMain->count.value(), 1);
    chat->removeDelegate(onOwn.get());
}

TEST_F(ChatTest, UnknownPromptKeySendsNothing) {
    auto recorder = std::make_shared<Recorder>();
    auto queue = platform::DispatchQueue::serial("prompt-queue");
    chat->addDelegate(recorder, queue);
    chat->sendPromptKey("NO_SUCH_PROMPT");
    chat->sendPromptKey(kPromptKey);  // events of one delegate keep their order
    // The known key acts as a marker: an event for the unknown key would have arrived before it,
    // making two records instead of one. This avoids waiting for a fixed time to show that nothing
    // came.
    ASSERT_TRUE(recorder->count.waitFor(1));
    queue->sync([] {});
    ASSERT_EQ(recorder->snapshot().size(), 1u);
    EXPECT_EQ(recorder->snapshot()[0].text, KQPromptManager::promptOfKey(kPromptKey).value_or("?"));
    chat->removeDelegate(recorder.get());
}

class PromptTable : public kqtest::TempHomeTest {};

TEST_F(PromptTable, CopiedFromTheBundleOnceThenTheWorkingCopyIsUsed) {
    const std::string path = KQPromptManager::workingCopyPath();
    ASSERT_FALSE(std::filesystem::exists(path));
    // Every stage builds a new manager, so that no text loaded by an earlier object can answer for
    // the file as it stands now.
    KQPromptManager fresh;
    ASSERT_TRUE(fresh.sdkBundle());
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(fresh.prompt(kPromptKey).has_value());
    EXPECT_FALSE(fresh.prompt("NO_SUCH_PROMPT").has_value());

    // A working copy that differs from the bundle's table wins.
    ASSERT_TRUE(platform::PropertyList::writeFile(path, Value{{kPromptKey, "local text"}, {"EXTRA", "x"}}));
    KQPromptManager again;
    EXPECT_EQ(again.prompt(kPromptKey), "local text");
    // EXTRA comes from the file just written, which shows that the look-up is not limited to keys
    // known beforehand.
    EXPECT_EQ(again.prompt("EXTRA"), "x");

    // An unreadable working copy gives no texts (and is not replaced).
    ASSERT_TRUE(platform::writeFileAtomically(path, platform::dataFromString("not a property list")));
    KQPromptManager broken;
    EXPECT_FALSE(broken.prompt(kPromptKey).has_value());
    EXPECT_EQ(platform::stringFromData(*platform::readFileData(path)), "not a property list");
}

TEST_F(ChatTest, ClearingMemoryEmptiesTheAccountStateAndSignOffAlsoClosesAndForgets) {
    ASSERT_FALSE(DXDBManager::openTessavoDatabaseWithAccount(std::string("carol")));
    auto db = DXDBManager::sharedInstance();
    auto conversation = std::make_shared<KQConversation>();
    conversation->setInternal(KQConversationInternal::initWithChatter("dave", KQConversationTypeChat));
    // Written straight to the database, so the chat manager learns of dave only through the load
    // below.
    ASSERT_TRUE(db->insertConversation(conversation, "carol"));
    const Value login{{"username", "carol"}, {"password", "pw"}, {"token", "tk"}};
    DXDBManager::updateLoginInfo(login);
    KQConfigManager::shareManager()->setLoginInfo(login);
    // The argument true files the loaded conversations in the manager's table; the one-argument
    // look-up that follows creates nothing and would give null otherwise.
    auto loaded = chat->loadAllConversationsFromDatabaseWithAppend2Chat(true);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    ASSERT_NE(chat->conversationForChatter("dave"), nullptr);
    chat->setApnsNickname(std::string("Carol"));
    ASSERT_EQ(chat->apnsNickname(), "Carol");

    chat->_clearMemoryInfo();
    EXPECT_TRUE(chat->conversations().empty());
    EXPECT_TRUE(chat->buddyList().empty());
    EXPECT_TRUE(chat->loginGroups().empty());
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
    EXPECT_FALSE(chat->apnsNickname().has_value());
    // Memory only: the database and the stored login info are untouched.
    EXPECT_EQ(db->loginAccount(), "carol");
    EXPECT_EQ(DXDBManager::loadSDKLoginInfo().value("username", ""), "carol");

    // The two-argument look-up reads dave back from the still open database, so that the sign-off
    // has a table entry to empty. It needs a signed-in user, which the memory clearing has left in
    // place.
    ASSERT_NE(chat->conversationForChatter("dave", KQConversationTypeChat), nullptr);
    chat->_clearForLogoff();
    EXPECT_TRUE(chat->conversations().empty());
    EXPECT_FALSE(db->loginAccount().has_value());
    EXPECT_EQ(DXDBManager::loadSDKLoginInfo(), Value::object());
    // The config manager is shared by the whole process; later tests must not start with carol
    // signed in.
    KQConfigManager::shareManager()->setLoginInfo(Value::object());
}

}  // namespace
