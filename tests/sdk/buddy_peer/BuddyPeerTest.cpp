// Buddies between two members' chat engines through the local messaging service: alice is the
// chat engine of this process, bob the one of a member process; a plain client of our bare
// stream stands for anyone else.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager+Login.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoster.h"
#include "Utility/IMCommon/XMPPManager/XMPPRosterMemoryStorage.h"
#include "Utility/database/DXDBManager.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "support/ChatEventRecorder.h"
#include "support/PeerClient.h"
#include "support/ProcessNetwork.h"
#include "support/TempHome.h"
#include "xmpp/XMPPPresence.h"

namespace {

// Accounts on the service carry this key as a prefix while the chat engine takes and reports the
// bare name: "alice1" signs in to the account "acme#buddy_alice1".
constexpr const char* kAppkey = "acme#buddy";
// Upper bound in real time for one wait. The waits return as soon as their condition holds, so a
// passing run does not spend it.
constexpr auto kLimit = std::chrono::seconds(60);

// Joins the usernames with commas and shows a null entry as "?". An empty list gives an empty
// string, so a list event that leaves nobody ends in "of " with the trailing space.
std::string names(const kqchat::Buddies& buddies) {
    std::string out;
    for (const auto& b : buddies) out += (out.empty() ? "" : ",") + (b ? b->username() : "?");
    return out;
}

// Alice's buddy events as lines, in the order they reach her delegate's queue (the member
// program's wording). She answers buddy requests herself.
struct BuddyEvents {
    using Buddy = KQChatManagerBuddyDelegate;
    using Event = kqtest::ChatEventRecorder::Event;

    // Turns recorded events into comparable text. A list update reads "buddy-list add bob1 of
    // bob1": the change, the buddies changed, then the whole list after it. Other events are their
    // word followed by the recorded words. The last branch of the chain takes whatever the earlier
    // ones did not name, so a selector added to the recorder below needs a branch of its own or it
    // would read as "buddy-removed".
    static std::vector<std::string> lines(const std::vector<Event>& events) {
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (e.selector == Buddy::kDidUpdateBuddyList) {
                out.push_back("buddy-list " + e.words.at(0) + " " + names(e.changedBuddies) + " of " + names(e.buddies));
                continue;
            }
            std::string line = e.selector == Buddy::kDidReceiveBuddyRequest  ? "buddy-request"
                               : e.selector == Buddy::kDidAcceptedByBuddy    ? "buddy-accepted"
                               : e.selector == Buddy::kDidRejectedByBuddy    ? "buddy-rejected"
                               : e.selector == Buddy::kDidAcceptBuddySucceed ? "buddy-accept-succeed"
                                                                             : "buddy-removed";
            for (const auto& w : e.words) line += " " + w;
            out.push_back(std::move(line));
        }
        return out;
    }
    std::vector<std::string> lines() const { return lines(recorder->events()); }
    // Compares whole lines, not prefixes, and looks through everything recorded since the last
    // clear(). An event that arrived before the call satisfies it at once, so a test expecting the
    // same line a second time has to clear first.
    bool waitFor(const std::string& line) {
        return recorder->waitUntil(
            [&](const std::vector<Event>& all) {
                const auto seen = lines(all);
                return std::find(seen.begin(), seen.end(), line) != seen.end();
            },
            kLimit);
    }
    void clear() { recorder->clear(); }

    const std::shared_ptr<kqtest::ChatEventRecorder> recorder = std::make_shared<kqtest::ChatEventRecorder>(
        kqtest::ChatEventRecorder::Selectors{Buddy::kDidReceiveBuddyRequest, Buddy::kDidAcceptedByBuddy,
                                             Buddy::kDidRejectedByBuddy, Buddy::kDidAcceptBuddySucceed,
                                             Buddy::kDidRemovedByBuddy, Buddy::kDidUpdateBuddyList},
        kqtest::ChatEventRecorder::Selectors{Buddy::kDidReceiveBuddyRequest});
};

// "user:followState:pending" of each buddy, sorted.
std::vector<std::string> states(const kqchat::Buddies& buddies) {
    // "bob1:0:1" is a request still waiting for approval, "bob1:3:0" a mutual buddy. Sorting makes
    // the comparison independent of the order in which the engine or the database returns the
    // entries. Unlike names(), this needs every entry to be non-null.
    std::vector<std::string> out;
    for (const auto& b : buddies)
        out.push_back(b->username() + ":" + std::to_string(b->followState()) + ":" + (b->isPendingApproval() ? "1" : "0"));
    std::sort(out.begin(), out.end());
    return out;
}

// Lines of `all` from `from` on that start with one of the prefixes.
std::vector<std::string> linesFrom(const std::vector<std::string>& all, std::size_t from,
                                   const std::vector<std::string>& prefixes) {
    // Keeps the original order, which the order checks rely on. The rfind with position 0 tests
    // for a prefix, and the break adds a line once even if several prefixes match it. A start at
    // or past the end gives an empty result.
    std::vector<std::string> out;
    for (std::size_t i = from; i < all.size(); ++i)
        for (const auto& p : prefixes)
            if (all[i].rfind(p, 0) == 0) {
                out.push_back(all[i]);
                break;
            }
    return out;
}

// Fixture with two lifetimes. The service and bob's process are started once and shared by the
// tests of the suite, while alice's engine is the process-wide singleton, set up with a new home
// before each test and signed off after it. Tests stay independent because each one uses accounts
// of its own.
class Buddies : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kqtest::processNetwork();
        service = new peers::MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        memberHome = new kqtest::ScopedTempHome();
        bob = new peers::MemberProcess();
        // The member's arguments are taken from the service, so the service has to be running
        // before bob starts. His files go into a home separate from alice's.
        ASSERT_TRUE(bob->start(peers::MemberProcess::argumentsFor(*service, kAppkey, memberHome->path() + "/member")));
    }
    static void TearDownTestSuite() {
        // Reverse of the start order: bob's process goes first, since it uses both the home and
        // the service.
        delete bob;
        bob = nullptr;
        delete memberHome;
        memberHome = nullptr;
        delete service;
        service = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(service && service->isRunning() && bob);
        ASSERT_TRUE(kqtest::setProcessNetwork(true));
        // The service outlives a single test and keeps its rosters, so names are numbered: the
        // first test gets alice1, bob1 and carol1, the second alice2 and so on. No buddy relation
        // of an earlier test can show up in a later one.
        const std::string n = std::to_string(++accounts);
        aliceName = "alice" + n;
        bobName = "bob" + n;
        for (const auto& name : {aliceName, bobName, "carol" + n})
            ASSERT_TRUE(service->createAccount(std::string(kAppkey) + "_" + name, name + "-pw"));
        auto facade = TessaVo::sharedInstance();
        // The call returns an error object, so a false result means the registration succeeded.
        ASSERT_FALSE(facade->registerPrivateServerWithParams(peers::MemberProcess::privateServerParams(*service, kAppkey)));
        XMPPManager::sharedInstance()->setTrustedCAFile(service->caFile().string());
        chat = facade->chatManager();
        // A serial queue delivers the events one at a time, which is what lets the recorded order
        // be compared.
        chat->addDelegate(events->recorder, platform::DispatchQueue::serial("buddy.events"));
    }

    void TearDown() override {
        // The delegate leaves before the sign-off, so the sign-off adds no events to the recorder.
        // The database is closed while the test's home still exists, because the fixture's members
        // are destroyed after TearDown.
        chat->removeDelegate(events->recorder.get());
        if (chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
        DXDBManager::closeTessavoDatabase();
        // Bob's process is reused by the next test, which signs him in under another name, so his
        // session must end here.
        if (bobSignedIn) bob->call("logoff", "logoff");
    }

    bool signInAlice() {
        std::shared_ptr<KQError> error;
        return chat->loginWithUsername(aliceName, aliceName + "-pw", &error).has_value() && !error;
    }
    bool signInBob() {
        // The flag records whether the sign-in succeeded, and TearDown sends the sign-off on that
        // basis.
        bobSignedIn = bob->call("login " + bobName + " " + bobName + "-pw", "login") == "login ok";
        return bobSignedIn;
    }
    // Waits until alice's list (every state) reads `expected`.
    bool aliceListIs(const std::vector<std::string>& expected) {
        // Polls until the list matches exactly, state and pending flag included. An empty
        // expectation is met at once if nothing has arrived yet, so wait for the event that
        // empties the list before asking for {}.
        const auto limit = std::chrono::steady_clock::now() + kLimit;
        while (std::chrono::steady_clock::now() < limit) {
            if (states(chat->allBuddies()) == expected) return true;
            // The list changes on chat_queue: a pass through it lets queued events land.
            chat->chatQueue()->sync([] {});
        }
        return false;
    }
    std::vector<std::string> storedBuddies() {
        // Reads the database rather than the engine's list, to show that a change was also stored.
        // No stored result and an empty one both come back as an empty vector.
        auto db = DXDBManager::sharedInstance();
        return states(db->fetchBuddiesForLoginAccount(db->loginAccount().value_or("")).value_or(kqchat::Buddies{}));
    }
    // The reply is one line such as "buddies alice1:3:0", or the bare word "buddies" when he has
    // none.
    std::string bobBuddies() { return bob->call("buddies", "buddies").value_or(""); }
    // Asks bob for his list until `holds` accepts it (each answer comes after the events bob
    // had already taken in).
    bool bobBuddiesBecome(const std::function<bool(const std::string&)>& holds) {
        const auto limit = std::chrono::steady_clock::now() + kLimit;
        while (std::chrono::steady_clock::now() < limit)
            if (holds(bobBuddies())) return true;
        return false;
    }

    static peers::MessagingService* service;
    static kqtest::ScopedTempHome* memberHome;
    static peers::MemberProcess* bob;
    static int accounts;
    kqtest::ScopedTempHome home;
    std::shared_ptr<KQChatManager> chat;
    std::shared_ptr<BuddyEvents> events = std::make_shared<BuddyEvents>();
    std::string aliceName, bobName;
    bool bobSignedIn = false;
};

peers::MessagingService* Buddies::service = nullptr;
kqtest::ScopedTempHome* Buddies::memberHome = nullptr;
peers::MemberProcess* Buddies::bob = nullptr;
int Buddies::accounts = 0;

TEST_F(Buddies, OperationsNeedASignedInMember) {
    std::shared_ptr<KQError> error;
    EXPECT_FALSE(chat->addBuddy("someone", "hi", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorNotLogin);
    // Cleared so that the next check proves the second call set its own error.
    error.reset();
    EXPECT_FALSE(chat->fetchBuddyListWithError(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorNotLogin);
}

TEST_F(Buddies, RequestAcceptAndRemoveWithEachSidesEventsInOrder) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signInBob());
    // Bob's output keeps growing across the tests, so searches start at the count taken here and
    // skip what earlier tests left.
    const std::size_t bobFrom = bob->lines().size();

    // A fresh account's roster is empty: nothing stored, no list event, no error.
    std::shared_ptr<KQError> error;
    auto fetched = chat->fetchBuddyListWithError(&error);
    ASSERT_FALSE(error) << error->description();
    // An empty roster is still a value; having no value is what the signed-out fetch returns.
    ASSERT_TRUE(fetched);
    EXPECT_TRUE(fetched->empty());

    // Alice asks; bob listed internally in state 0, pending; not a buddy for the app yet.
    ASSERT_TRUE(chat->addBuddy(bobName, "Hello from the climbing club", &error));
    EXPECT_FALSE(error);
    ASSERT_TRUE(aliceListIs({bobName + ":0:1"}));
    // buddyList() leaves out the pending entry that allBuddies() shows.
    EXPECT_TRUE(chat->buddyList().empty());
    EXPECT_EQ(storedBuddies(), std::vector<std::string>{bobName + ":0:1"});

    ASSERT_TRUE(bob->expect("buddy-request " + aliceName + " Hello from the climbing club", bobFrom, kLimit));
    ASSERT_EQ(bob->call("buddy-accept " + aliceName, "buddy-accept "), "buddy-accept ok");

    // Alice: the marked answer is taken as acceptance, then the roster shows "both".
    ASSERT_TRUE(events->waitFor("buddy-accept-succeed " + bobName));
    // Waiting for the later event first means the earlier one is already recorded. The first two
    // lines are fixed; others, such as list updates, may follow.
    const std::vector<std::string> aliceSaw = linesFrom(events->lines(), 0, {"buddy-"});
    ASSERT_GE(aliceSaw.size(), 2u);
    EXPECT_EQ(aliceSaw[0], "buddy-accepted " + bobName);
    EXPECT_EQ(aliceSaw[1], "buddy-accept-succeed " + bobName);
    EXPECT_EQ(std::count_if(aliceSaw.begin(), aliceSaw.end(), [](const auto& l) { return l.rfind("buddy-request", 0) == 0; }), 0)
        << "the marked answer is no request";
    ASSERT_TRUE(aliceListIs({bobName + ":3:0"}));
    EXPECT_EQ(names(chat->buddyList()), bobName);
    EXPECT_EQ(storedBuddies(), std::vector<std::string>{bobName + ":3:0"});

    // Bob: alice joins his list as "from", then the relation becomes mutual, once. (His reply
    // to the accept command races the service's answer to it, so it is not part of the order,
    // and the reply is read by its own prefix, which no event line starts with.)
    ASSERT_TRUE(bobBuddiesBecome([&](const std::string& list) { return list == "buddies " + aliceName + ":3:0"; }));
    // The event can follow the cache change the list shows.
    ASSERT_TRUE(bob->expect("buddy-accept-succeed " + aliceName, bobFrom, kLimit));
    const auto bobSaw = linesFrom(bob->lines(), bobFrom, {"buddy-list", "buddy-accept-succeed", "buddy-request"});
    const std::vector<std::string> bobExpected = {"buddy-request " + aliceName + " Hello from the climbing club",
                                                  "buddy-list add " + aliceName, "buddy-accept-succeed " + aliceName};
    // Equality of the whole sequence also rules out a second "buddy-accept-succeed". Bob's list
    // lines end after the name, without the "of ..." part that BuddyEvents writes.
    EXPECT_EQ(bobSaw, bobExpected);

    // Alice removes bob on the server: her list event names him; bob hears the removal.
    events->clear();
    // Counted before the removal is sent, so bob's event cannot fall before the starting point.
    const std::size_t beforeRemove = bob->lines().size();
    ASSERT_TRUE(chat->removeBuddy(bobName, true, &error));
    ASSERT_TRUE(events->waitFor("buddy-list remove " + bobName + " of ")) << ::testing::PrintToString(events->lines());
    EXPECT_TRUE(chat->allBuddies().empty());
    EXPECT_TRUE(storedBuddies().empty());
    ASSERT_TRUE(bob->expect("buddy-removed " + aliceName, beforeRemove, kLimit));
    // What must be gone is the mutual state 3; an entry for alice in another state is accepted.
    ASSERT_TRUE(bobBuddiesBecome([](const std::string& list) { return list.find(":3:") == std::string::npos; }));
}

TEST_F(Buddies, ARejectedRequestLeavesNoBuddyOnEitherSide) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signInBob());
    const std::size_t bobFrom = bob->lines().size();
    std::shared_ptr<KQError> error;
    ASSERT_TRUE(chat->addBuddy(bobName, "", &error));
    // An empty text reaches the other side as no text.
    ASSERT_TRUE(bob->expect("buddy-request " + aliceName + " -", bobFrom, kLimit));
    ASSERT_EQ(bob->call("buddy-reject " + aliceName + " not now", "buddy-reject "), "buddy-reject ok");

    // The refusal reaches alice as a removal, and waiting for it keeps the empty-list check below
    // from passing before bob was dealt with.
    ASSERT_TRUE(events->waitFor("buddy-removed " + bobName));
    ASSERT_TRUE(aliceListIs({})) << ::testing::PrintToString(states(chat->allBuddies()));
    EXPECT_TRUE(chat->buddyList().empty());
    EXPECT_TRUE(storedBuddies().empty());
    EXPECT_EQ(bobBuddies(), "buddies");
    // Reports any acceptance bob printed since this test began as a failure, with the line itself.
    for (const auto& line : linesFrom(bob->lines(), bobFrom, {"buddy-accept-succeed"})) ADD_FAILURE() << line;
}

TEST_F(Buddies, OnlyTheServerChangesTheRoster) {
    ASSERT_TRUE(signInAlice());
    // The full JID, resource included, directs the push at this very session.
    const auto me = XMPPManager::sharedInstance()->xmppStream()->myJID();
    ASSERT_TRUE(me);
    // Another resource of the same account is no server: its push is refused and changes nothing.
    auto other = kqtest::PeerClient::signIn(*service, std::string(kAppkey) + "_" + aliceName, aliceName + "-pw", "other");
    ASSERT_TRUE(other);
    const std::string mallory = std::string(kAppkey) + "_mallory@" + service->domain();
    other->send("<iq type='set' id='forged-push' to='" + me->full() +
                "'><query xmlns='jabber:iq:roster'><item jid='" + mallory + "' subscription='both'/></query></iq>");
    auto answer = other->waitForStanza([](const XMPPElement& e) {
        return e.name() == "iq" && e.attributeStringValueForName("id") == std::optional<std::string>("forged-push");
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->attributeStringValueForName("type"), std::optional<std::string>("error"));
    // The roster store takes a push before answering it.
    auto storage = XMPPManager::sharedInstance()->xmppRosterStorage();
    ASSERT_TRUE(storage);
    EXPECT_FALSE(storage->userForJID(*XMPPJID::jidWithString(mallory)));
    // Lets work already queued for the engine finish, so the empty list below is not merely an
    // early look.
    chat->chatQueue()->sync([] {});
    EXPECT_TRUE(chat->allBuddies().empty()) << ::testing::PrintToString(states(chat->allBuddies()));
}

TEST_F(Buddies, RequestTextSurvivesWhileTheReceiverIsAway) {
    ASSERT_TRUE(signInAlice());
    std::shared_ptr<KQError> error;
    ASSERT_TRUE(chat->addBuddy(bobName, "Saw you at the market, coffee?", &error));
    ASSERT_TRUE(aliceListIs({bobName + ":0:1"}));
    // Taken before bob signs in, because the kept request can arrive while the sign-in is still
    // under way.
    const std::size_t bobFrom = bob->lines().size();
    ASSERT_TRUE(signInBob());
    ASSERT_TRUE(bob->expect("buddy-request " + aliceName + " Saw you at the market, coffee?", bobFrom, kLimit));
}

TEST_F(Buddies, SignInAgainWithTheRosterVersionKeepsTheStoredList) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signInBob());
    std::shared_ptr<KQError> error;
    ASSERT_TRUE(chat->addBuddy(bobName, "hi", &error));
    ASSERT_TRUE(bob->expect("buddy-request " + aliceName, 0, kLimit));
    ASSERT_EQ(bob->call("buddy-accept " + aliceName, "buddy-accept "), "buddy-accept ok");
    ASSERT_TRUE(aliceListIs({bobName + ":3:0"}));
    // The roster pushes saved their version.
    const std::string version = KQConfigManager::shareManager()->rosterVersion();
    EXPECT_FALSE(version.empty());

    // Fails when the sign-off gave no result and also set an error; either one alone passes.
    ASSERT_FALSE(chat->logoffWithUnbindDeviceToken(false, &error) == std::nullopt && error);
    EXPECT_TRUE(chat->allBuddies().empty());
    chat->enableAutoFetchBuddyList();
    // Drops the "buddy-list add" line of the first session, which would otherwise satisfy the wait
    // below.
    events->clear();
    ASSERT_TRUE(signInAlice());
    // The stored list comes back, and the versioned roster answer confirms it.
    ASSERT_TRUE(events->waitFor("buddy-list add " + bobName + " of " + bobName));
    EXPECT_EQ(states(chat->allBuddies()), std::vector<std::string>{bobName + ":3:0"});
    EXPECT_EQ(storedBuddies(), std::vector<std::string>{bobName + ":3:0"});
    auto storage = XMPPManager::sharedInstance()->xmppRosterStorage();
    ASSERT_TRUE(storage);
    // No users in the roster store means the server did not resend the list, so the buddy seen
    // above came from the database.
    EXPECT_EQ(storage->numberOfUsers(), 0u) << "an unchanged roster comes back empty";
    EXPECT_EQ(KQConfigManager::shareManager()->rosterVersion(), version);
    // The engine is shared by the tests of this process, so the setting is put back.
    chat->disableAutoFetchBuddyList();
}

TEST_F(Buddies, AMarkedRequestNobodyAskedForIsAnOrdinaryRequest) {
    ASSERT_TRUE(signInAlice());
    // SetUp has already raised the counter, so it gives the number of this test's own accounts.
    const std::string carol = "carol" + std::to_string(accounts);
    auto peer = kqtest::PeerClient::signIn(*service, std::string(kAppkey) + "_" + carol, carol + "-pw", "peer");
    ASSERT_TRUE(peer);
    auto aliceJid = XMPPJID::jidWithUser(std::string(kAppkey) + "_" + aliceName, service->domain(), "");
    ASSERT_TRUE(aliceJid);
    // The last argument sets the mark. Since alice never asked carol, the mark stays visible in
    // the request's text as "[resp:true]" instead of counting as an acceptance.
    peer->stream->sendElement(XMPPRoster::subscribeRequest(*aliceJid, "", true));
    ASSERT_TRUE(events->waitFor("buddy-request " + carol + " [resp:true]"));
    for (const auto& line : events->lines()) EXPECT_EQ(line.find("buddy-accepted"), std::string::npos) << line;
    // Had alice answered it, her roster on the server would list carol as "from".
    std::shared_ptr<KQError> error;
    auto fetched = chat->fetchBuddyListWithError(&error);
    ASSERT_TRUE(fetched);
    EXPECT_TRUE(fetched->empty());
    EXPECT_TRUE(chat->allBuddies().empty());
}

}  // namespace
