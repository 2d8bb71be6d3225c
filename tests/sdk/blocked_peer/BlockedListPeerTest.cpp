// The blocked list (the privacy list "special") of the chat engine against the local messaging
// service: alice is this process's chat engine, bob and carol plain clients of our stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQBuddyRelationship.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPPrivacy.h"
#include "Utility/database/DXDBManager.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/Clock.h"
#include "platform/dispatch/ClockWait.h"
#include "support/ChatEventRecorder.h"
#include "support/PeerClient.h"
#include "support/ProcessNetwork.h"
#include "support/Signal.h"
#include "support/TempHome.h"
#include "support/XMPPDelegateRecorder.h"

namespace {

constexpr const char* kAppkey = "acme#blk";
using Strings = std::vector<std::string>;

std::string node(const std::string& name) { return std::string(kAppkey) + "_" + name; }

// The blocked-list events of the chat delegates, in order.
using Events = kqtest::ChatEventRecorder;
constexpr const char* kUpdate = KQChatManagerBuddyDelegate::kDidUpdateBlockedList;
constexpr const char* kUnblock = KQChatManagerBuddyDelegate::kDidUnblockBuddy;

class BlockedList : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kqtest::processNetwork();
        service = new peers::MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        for (const char* name : {"alice", "bob", "carol"})
            ASSERT_TRUE(service->createAccount(node(name), std::string(name) + "-pw"));
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(service && service->isRunning());
        ASSERT_TRUE(kqtest::setProcessNetwork(true));
        auto facade = TessaVo::sharedInstance();
        ASSERT_FALSE(facade->registerPrivateServerWithParams(peers::MemberProcess::privateServerParams(*service, kAppkey)));
        XMPPManager::sharedInstance()->setTrustedCAFile(service->caFile().string());
        chat = facade->chatManager();
        chat->addDelegate(events, eventsQueue);
        XMPPManager::sharedInstance()->addDelegate(received, received->queue);
    }

    void TearDown() override {
        chat->removeDelegate(events.get());
        XMPPManager::sharedInstance()->removeDelegate(received.get());
        if (chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
        DXDBManager::closeTessavoDatabase();
    }

    bool signInAlice() {
        std::shared_ptr<KQError> error;
        return chat->loginWithUsername("alice", "alice-pw", &error).has_value() && !error;
    }
    static std::shared_ptr<kqtest::PeerClient> peer(const std::string& name) {
        return kqtest::PeerClient::signIn(*service, node(name), name + "-pw", "peer");
    }
    static std::string jid(const std::string& name) { return node(name) + "@" + service->domain(); }
    static std::int64_t code(const std::shared_ptr<KQError>& e) { return e ? e->errorCode() : 0; }
    // Unblocks bob on a thread of its own, returning once the unblock waits for its answer on
    // the manual clock the caller holds.
    std::future<std::int64_t> unblockBobWaiting() {
        const auto waiters = platform::clockWaiterCount();
        auto unblock = std::async(std::launch::async, [this] { return code(chat->unblockBuddy("bob")); });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!(platform::clockWaiterCount() > waiters && chat->semaphoreTracker()->count() == 1) &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        return unblock;
    }

    // The list "special" as the service last sent it to alice's session.
    static std::string serverCopy() {
        auto privacy = XMPPManager::sharedInstance()->xmppPrivacy();
        auto items = privacy ? privacy->listWithName(XMPPManager::kBlockedListName) : std::nullopt;
        if (!items) return "none";
        std::string out;
        for (const auto& item : *items) out += XMPPManager::elementWithBlockItem(item)->compactXMLString();
        return out;
    }

    // A chat from the peer to alice; true when the service bounced it as blocked.
    static bool sendAndSeeBounce(kqtest::PeerClient& from, const std::string& id) {
        auto message = XMPPMessage::messageWithType("chat", XMPPJID::jidWithString(jid("alice")));
        message->addAttributeWithName("id", id);
        message->addChild(XMPPElement::elementWithNameStringValue("body", "hello " + id));
        from.stream->sendElement(message);
        // The service delivers (or bounces) it under its own id, named in its answer.
        auto answer = from.waitForMessage([&](const XMPPMessage& m) {
            auto received = m.elementForName("received", "urn:xmpp:receipts");
            return received && received->stringValue() == id;
        });
        if (!answer) return false;
        const std::string serverId =
            answer->elementForName("received", "urn:xmpp:receipts")->attributeStringValueForName("mid").value_or("");
        return from.waitForMessage([&](const XMPPMessage& m) {
                   return m.elementID() == serverId && m.type() == "error";
               }) != nullptr;
    }
    // Blocking holds once the service has made the list the default.
    static bool listInForce() {
        auto privacy = XMPPManager::sharedInstance()->xmppPrivacy();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (privacy->defaultListName() != XMPPManager::kBlockedListName)
            if (std::chrono::steady_clock::now() > limit) return false;
            else std::this_thread::yield();
        return true;
    }
    bool aliceReceived(const std::string& text) const {
        for (const auto& m : received->messages())
            if (m->rawMessage().find(text) != std::string::npos) return true;
        return false;
    }

    static peers::MessagingService* service;
    kqtest::ScopedTempHome home;
    std::shared_ptr<KQChatManager> chat;
    std::shared_ptr<platform::DispatchQueue> eventsQueue = platform::DispatchQueue::serial("blocked.events");
    std::shared_ptr<Events> events = std::make_shared<Events>(Events::Selectors{
        kUpdate, KQChatManagerBuddyDelegate::kDidBlockBuddy, kUnblock});
    std::shared_ptr<kqtest::XMPPDelegateRecorder> received = std::make_shared<kqtest::XMPPDelegateRecorder>();
};

peers::MessagingService* BlockedList::service = nullptr;

TEST_F(BlockedList, BlockingWritesTheListAndStopsTheSender) {
    ASSERT_TRUE(signInAlice());
    auto bob = peer("bob");
    auto carol = peer("carol");
    ASSERT_TRUE(bob && carol);

    // No list on the server: the fetch finds none, without an error.
    std::shared_ptr<KQError> error;
    EXPECT_FALSE(chat->fetchBlockedList(&error).has_value());
    EXPECT_FALSE(error) << error->description();

    ASSERT_EQ(code(chat->blockBuddy("bob", KQBuddyRelationshipFrom)), 0);
    EXPECT_EQ(chat->blockedList(), Strings{"bob"});
    EXPECT_EQ(serverCopy(), R"(<item type="jid" value=")" + jid("bob") + R"(" action="deny" order="2"><message/></item>)");
    ASSERT_TRUE(listInForce());
    EXPECT_TRUE(sendAndSeeBounce(*bob, "m1"));

    ASSERT_EQ(code(chat->blockBuddy("carol", 7)), 0);  // an unknown relationship blocks everything
    EXPECT_EQ(chat->blockedList(), (Strings{"bob", "carol"}));
    EXPECT_EQ(serverCopy(), R"(<item type="jid" value=")" + jid("bob") + R"(" action="deny" order="2"><message/></item>)" +
                                R"(<item type="jid" value=")" + jid("carol") + R"(" action="deny" order="3"/>)");
    EXPECT_EQ(XMPPManager::sharedInstance()->xmppPrivacy()->defaultListName(), "special");

    // Refusals before anything is written.
    struct Case {
        const char* name;
        std::string username;
        std::int64_t code;
    };
    const Case cases[] = {
        {"no name", "", KQErrorInvalidUsernameNULL},
        {"oneself", "alice", KQErrorInsufficientPrivilege},
        {"already blocked", "bob", KQErrorExisted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code(chat->blockBuddy(c.username, KQBuddyRelationshipBoth)), c.code);
    }
    EXPECT_EQ(code(chat->unblockBuddy("")), KQErrorInvalidUsernameNULL);

    // Unblocked, bob's next message arrives; the blocked one never did.
    ASSERT_EQ(code(chat->unblockBuddy("bob")), 0);
    EXPECT_EQ(chat->blockedList(), Strings{"carol"});
    EXPECT_TRUE(sendAndSeeBounce(*carol, "m2"));
    auto message = XMPPMessage::messageWithType("chat", XMPPJID::jidWithString(jid("alice")));
    message->addChild(XMPPElement::elementWithNameStringValue("body", "hello m3"));
    bob->stream->sendElement(message);
    for (int n = received->count("message") + 1; !aliceReceived("hello m3") && received->waitFor("message", n); ++n) {
    }
    EXPECT_TRUE(aliceReceived("hello m3"));
    EXPECT_FALSE(aliceReceived("hello m1"));
    EXPECT_FALSE(aliceReceived("hello m2"));

    // The last entry: the default is declined and the list goes away on the server.
    ASSERT_EQ(code(chat->unblockBuddy("carol")), 0);
    EXPECT_FALSE(chat->blockedList().has_value());
    EXPECT_FALSE(XMPPManager::sharedInstance()->xmppPrivacy()->defaultListName().has_value());
    EXPECT_EQ(serverCopy(), "none");
    EXPECT_FALSE(chat->fetchBlockedList(&error).has_value());
    EXPECT_FALSE(error);

    // Each change was announced, the unchanged last fetch was not.
    ASSERT_TRUE(events->waitUntil([](const auto& all) { return all.size() >= 4; }));
    std::vector<std::optional<Strings>> lists;
    for (const auto& e : events->events()) lists.push_back(e.names);
    const std::vector<std::optional<Strings>> want = {Strings{"bob"}, Strings{"bob", "carol"}, Strings{"carol"},
                                                      std::nullopt};
    EXPECT_EQ(lists, want);
}

// A fetch whose answer is handled before the fetch has begun to wait for it: the answer
// still ends the fetch, and still stays quiet when it brings nothing new.
TEST_F(BlockedList, AFetchAnsweredBeforeItWaitsStaysQuiet) {
    ASSERT_TRUE(signInAlice());
    auto xmpp = XMPPManager::sharedInstance();
    // The events announced so far, once those on their way have arrived.
    auto settledEvents = [&] {
        xmpp->xmppQueue()->sync([] {});
        chat->runOnChatQueue([] {});
        eventsQueue->sync([] {});
        return events->events().size();
    };
    // The fetch's request, returning only once the chat engine has handled its answer.
    auto fetchAnsweredAtOnce = [&](const char* answer) {
        const int before = received->count(answer);
        return [&, answer, before](std::uint64_t& answeredFrom) {
            auto refused = xmpp->fetchBlockedJids(&answeredFrom);
            if (!refused && received->waitFor(answer, before + 1)) {
                xmpp->xmppQueue()->sync([] {});
                chat->runOnChatQueue([] {});
            }
            return refused;
        };
    };
    struct Case {
        const char* name;
        const char* answer;
        std::optional<Strings> list;
    };
    const Case cases[] = {
        {"no list on the server", "blockedListFailure", std::nullopt},
        {"an unchanged list", "blockedList", Strings{"bob"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.list) ASSERT_EQ(code(chat->blockBuddy("bob", KQBuddyRelationshipBoth)), 0);
        std::shared_ptr<KQError> error;
        ASSERT_EQ(chat->fetchBlockedList(&error), c.list);  // reads the list into the engine
        const auto announced = settledEvents();
        ASSERT_TRUE(chat->_beginBlockListOperation(KQChatManager::kBlockListOperationFetch));
        EXPECT_FALSE(chat->_sendAndWaitForBlockedList(fetchAnsweredAtOnce(c.answer)));
        chat->_endBlockListOperation();
        EXPECT_EQ(chat->blockedList(), c.list);
        EXPECT_EQ(settledEvents(), announced);
    }
    EXPECT_EQ(code(chat->unblockBuddy("bob")), 0);  // the service's list as the other tests expect it
}

TEST_F(BlockedList, OneOperationAtATime) {
    // Not signed in.
    std::shared_ptr<KQError> error;
    EXPECT_FALSE(chat->fetchBlockedList(&error));
    EXPECT_EQ(code(error), KQErrorNotLogin);
    EXPECT_EQ(code(chat->blockBuddy("bob", KQBuddyRelationshipBoth)), KQErrorNotLogin);
    EXPECT_EQ(code(chat->unblockBuddy("bob")), KQErrorNotLogin);

    ASSERT_TRUE(signInAlice());
    // Another operation holds the marker: every operation is refused at once.
    ASSERT_TRUE(chat->_beginBlockListOperation(KQChatManager::kBlockListOperationBlock));
    EXPECT_FALSE(chat->fetchBlockedList(&error));
    EXPECT_EQ(code(error), KQErrorTooManyOperations);
    EXPECT_EQ(code(chat->blockBuddy("bob", KQBuddyRelationshipBoth)), KQErrorTooManyOperations);
    EXPECT_EQ(code(chat->unblockBuddy("bob")), KQErrorTooManyOperations);
    chat->_endBlockListOperation();

    // The wait key is taken: the fetch ends with 1009 and frees the marker.
    auto tracker = chat->semaphoreTracker();
    std::thread holder([&] { tracker->wait(KQChatManager::kBlockedListWaitKey, 40, std::nullopt); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (tracker->count() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    EXPECT_FALSE(chat->fetchBlockedList(&error));
    EXPECT_EQ(code(error), KQErrorTooManyOperations);
    EXPECT_EQ(chat->blockListOperation(), KQChatManager::kBlockListOperationNone);
    tracker->signal(KQChatManager::kBlockedListWaitKey, std::nullopt);
    holder.join();

    // The asynchronous forms report to the completion and to the delegates.
    kqtest::Counter done;
    std::string completed;
    chat->asyncBlockBuddy("bob", KQBuddyRelationshipBoth,
                          [&](const std::string& name, std::shared_ptr<KQError> e) {
                              completed = name + " " + std::to_string(code(e));
                              done.increment();
                          },
                          platform::DispatchQueue::serial("blocked.completion"));
    ASSERT_TRUE(done.waitFor(1, std::chrono::seconds(60)));
    EXPECT_EQ(completed, "bob 0");
    chat->asyncUnblockBuddy("bob");
    ASSERT_TRUE(events->waitForEvent(kUnblock, "bob"));
    EXPECT_EQ(events->named(kUnblock).back().code, 0);

    // An asynchronous fetch reports the list even when nothing changed.
    const std::size_t before = events->events().size();
    chat->asyncFetchBlockedList();
    ASSERT_TRUE(events->waitUntil([&](const auto& all) { return all.size() > before; }));
    const auto last = events->events().back();
    EXPECT_EQ(last.selector, kUpdate);
    EXPECT_EQ(last.names, chat->blockedList());
}

// A change counts by the list the service sends back. A name that carries the application key
// gets a JID that reads back as the bare name: its block is on the server but not in the list
// read back (1032), and unblocking the bare name removes nothing (1033).
TEST_F(BlockedList, ChangesAreJudgedByTheListReadBack) {
    ASSERT_TRUE(signInAlice());
    const std::string keyed = std::string(kAppkey) + "_dave";
    EXPECT_EQ(code(chat->blockBuddy(keyed, KQBuddyRelationshipBoth)), KQErrorBlockBuddyFailure);
    EXPECT_EQ(chat->blockedList(), Strings{"dave"});
    EXPECT_EQ(code(chat->unblockBuddy("dave")), KQErrorUnblockBuddyFailure);
    EXPECT_EQ(chat->blockedList(), Strings{"dave"});
    EXPECT_EQ(code(chat->unblockBuddy(keyed)), 0);
    EXPECT_FALSE(chat->blockedList().has_value());
    EXPECT_EQ(serverCopy(), "none");
}

// A write the service refuses sends no change notice, so no list ends the wait: removing a
// list that does not exist (unblocking with nothing blocked) ends in 1004 after 40 s.
TEST_F(BlockedList, AChangeWithoutAnAnswerTimesOut) {
    ASSERT_TRUE(signInAlice());
    std::shared_ptr<KQError> error;
    EXPECT_FALSE(chat->fetchBlockedList(&error).has_value());  // the service has no list
    ASSERT_FALSE(error) << error->description();

    platform::ScopedManualClock clock;
    auto unblock = unblockBobWaiting();
    ASSERT_EQ(chat->semaphoreTracker()->count(), 1u);
    clock->advanceSeconds(KQSemaphoreTracker::kOperationTimeout - 1);
    EXPECT_EQ(unblock.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    clock->advanceSeconds(1);
    EXPECT_EQ(unblock.get(), KQErrorServerTimeout);
    EXPECT_EQ(chat->blockListOperation(), KQChatManager::kBlockListOperationNone);
}

// Signed in with the session down (the service went away, the device has no network to come
// back on): changes are refused before anything is written.
TEST_F(BlockedList, ChangesNeedTheConnection) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(kqtest::setProcessNetwork(false));
    ASSERT_TRUE(service->restart()) << service->lastError();
    auto xmpp = XMPPManager::sharedInstance();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (xmpp->isConnected() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_FALSE(xmpp->isConnected());
    ASSERT_TRUE(chat->isLoggedIn());
    EXPECT_EQ(code(chat->blockBuddy("bob", KQBuddyRelationshipBoth)), KQErrorServerNotReachable);
    EXPECT_EQ(code(chat->unblockBuddy("bob")), KQErrorServerNotReachable);
    EXPECT_EQ(chat->blockListOperation(), KQChatManager::kBlockListOperationNone);
}

TEST_F(BlockedList, ABlockRightAfterSignInKeepsEarlierEntries) {
    ASSERT_TRUE(signInAlice());
    ASSERT_EQ(code(chat->blockBuddy("bob", KQBuddyRelationshipBoth)), 0);
    ASSERT_TRUE(chat->logoffWithUnbindDeviceToken(false, nullptr));
    EXPECT_FALSE(chat->blockedList().has_value());

    // The new session's copy of the list may not have arrived yet: it is fetched first.
    ASSERT_TRUE(signInAlice());
    ASSERT_EQ(code(chat->blockBuddy("carol", KQBuddyRelationshipFrom)), 0);
    EXPECT_EQ(chat->blockedList(), (Strings{"bob", "carol"}));
    auto bob = peer("bob");
    ASSERT_TRUE(bob);
    ASSERT_TRUE(listInForce());
    EXPECT_TRUE(sendAndSeeBounce(*bob, "after-sign-in"));
    for (const char* name : {"bob", "carol"}) EXPECT_EQ(code(chat->unblockBuddy(name)), 0);
}

}  // namespace

// A list answering a request sent before a change (the sign-in's own retrieval, answered late)
// is not the change's answer. The service refuses this unblock (there is no list) and sends no
// change notice, so nothing but the late answer could end it; a retrieval sent after the write
// does, with the list as it stands.
TEST_F(BlockedList, ALateAnswerToAnEarlierRequestDoesNotEndAChange) {
    ASSERT_TRUE(signInAlice());
    auto xmpp = XMPPManager::sharedInstance();
    auto privacy = xmpp->xmppPrivacy();
    ASSERT_TRUE(privacy);
    std::uint64_t earlier = 0;
    const std::size_t before = events->events().size();
    ASSERT_FALSE(xmpp->fetchBlockedJids(&earlier));
    ASSERT_TRUE(events->waitUntil([&](const auto& all) { return all.size() > before; }));  // no list
    ASSERT_FALSE(chat->blockedList().has_value());

    platform::ScopedManualClock clock;  // the wait cannot time out meanwhile
    auto unblock = unblockBobWaiting();
    ASSERT_EQ(chat->semaphoreTracker()->count(), 1u);

    // The earlier retrieval's answer once more, late, as a list that still holds bob: taken for
    // the unblock's answer, it would fail the unblock (1033).
    const auto stale = XMPPManager::addBlockJid(jid("bob"), {}, "both");
    xmpp->xmppQueue()->sync(
        [&] { xmpp->xmppPrivacyDidReceiveListWithName(*privacy, XMPPManager::kBlockedListName, stale, earlier); });
    chat->runOnChatQueue([] {});
    EXPECT_EQ(chat->semaphoreTracker()->count(), 1u);
    EXPECT_EQ(unblock.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    std::uint64_t later = 0;
    ASSERT_FALSE(xmpp->fetchBlockedJids(&later));
    EXPECT_GT(later, earlier);
    ASSERT_EQ(unblock.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(unblock.get(), 0);  // bob is not blocked
    EXPECT_FALSE(chat->blockedList().has_value());
    EXPECT_EQ(chat->blockListOperation(), KQChatManager::kBlockListOperationNone);
}
