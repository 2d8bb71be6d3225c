// Group queries and chatrooms of the chat manager against the local messaging service: lists
// and records over its REST API, chatroom rooms entered and left by the group internals over
// the member's own XMPP session.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQCursorResult.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQGroupStyleSetting.h"
#include "TessaVo.h"
#include "Utility/Category/NSDictionary+SafeValue.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XDHttpManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoom.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "peers/messaging/MessagingService.h"
#include "platform/Clock.h"
#include "platform/dispatch/ClockWait.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "support/ChatEventRecorder.h"
#include "support/MessagingServiceConfig.h"
#include "support/PeerClient.h"
#include "support/ProcessNetwork.h"
#include "support/TempHome.h"

namespace {

using platform::Value;
using Error = std::shared_ptr<KQError>;

// Prefix of the account names and room addresses below: alice signs in as "acme#grest_alice" and
// chatroom r1 has the local part "acme#grest_r1".
constexpr const char* kAppkey = "acme#grest";
// Two full pages of 500 and a short one of 203, so the paging test meets both a page with a
// successor and a last page.
constexpr int kPublicGroups = 1203;

// Waits by running the main run loop, so work queued there still gets done while the condition is
// polled. False means the bound passed first.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(30)) {
    return platform::RunLoop::main().runUntil(condition, bound);
}

// A null error reads as 0, which lets success be compared like any other code, as with the pending
// join's result.
std::int64_t code(const Error& e) { return e ? e->errorCode() : 0; }

// Another member in the chatrooms: sees alice's presence in each come and go.
class RoomWatch {
public:
    // Signs in as owner on a connection of its own and enters each room under the nickname
    // "watch". Returns null if the sign-in or any entry fails, so callers assert the pointer
    // before using it.
    static std::unique_ptr<RoomWatch> on(peers::MessagingService& service, const std::vector<std::string>& rooms) {
        auto w = std::make_unique<RoomWatch>();
        w->peer_ = kqtest::PeerClient::signIn(service, std::string(kAppkey) + "_owner", "pw-owner", "watch");
        if (!w->peer_) return nullptr;
        // Must be set before the loop, because roomJid builds its addresses from it.
        w->domain_ = service.mucDomain();
        for (const auto& room : rooms) {
            w->peer_->send("<presence to='" + w->roomJid(room) + "/watch'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
            // The room sends an occupant's own presence back once it is in. Waiting for it ensures
            // that a later entry by alice is broadcast to this member too.
            if (!w->peer_->waitForStanza([&](const XMPPElement& e) { return e.attributeStringValueForName("from") == w->roomJid(room) + "/watch"; }))
                return nullptr;
        }
        return w;
    }
    // The peer is still null here when on() gives up after a failed sign-in.
    ~RoomWatch() {
        if (peer_) peer_->stream->disconnect();
    }
    // Leaves the room and enters it again as `nickname`, each step answered by the room.
    bool reenter(const std::string& room, const std::string& nickname) {
        const std::string self = roomJid(room) + "/watch";
        const std::string again = roomJid(room) + "/" + nickname;
        // Starting at the current count keeps presences received earlier from satisfying the waits
        // below. Both waits share this position.
        std::size_t from = peer_->stanzaCount();
        peer_->send("<presence to='" + self + "' type='unavailable'/>");
        // The type has to be checked as well as the sender, since the presence that announced the
        // entry came from the same address.
        if (!peer_->waitForStanza([&](const XMPPElement& e) {
                return e.attributeStringValueForName("from") == self && e.attributeStringValueForName("type") == "unavailable";
            }, &from))
            return false;
        peer_->send("<presence to='" + again + "'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
        return peer_->waitForStanza([&](const XMPPElement& e) {
            return e.attributeStringValueForName("from") == again && e.attributeStringValueForName("type") != "unavailable";
        }, &from) != nullptr;
    }
    // Waits until alice's last presence in the room says she is there (or not).
    bool sees(const std::string& room, bool present) {
        // Relies on alice's nickname in the room being her user name, so her presences come from
        // "<room>/alice".
        const std::string from = roomJid(room) + "/alice";
        // Goes through all stanzas received so far on each check and lets the last matching
        // presence decide: available then unavailable gives absent. No presence at all also counts
        // as absent, so sees(room, false) succeeds at once for a room she never entered.
        return peer_->waitUntil([&] {
            bool there = false;
            for (const auto& s : peer_->stanzas)
                if (s->name() == "presence" && s->attributeStringValueForName("from") == from)
                    there = s->attributeStringValueForName("type") != "unavailable";
            return there == present;
        });
    }

private:
    // For "r1" this gives "acme#grest_r1@" followed by the service's chatroom domain.
    std::string roomJid(const std::string& room) const { return std::string(kAppkey) + "_" + room + "@" + domain_; }
    std::shared_ptr<kqtest::PeerClient> peer_;
    std::string domain_;
};

// The chatroom events the chat manager reports, as "joined <chatroom> <who>" and "left ...".
using Chatroom = KQChatManagerChatroomDelegate;
// Every selector other than the join one is written as "left", so the recorder passed in must be
// subscribed to those two events only. The first recorded word is taken as the occupant, and an
// event without words would throw.
std::vector<std::string> chatroomLines(const std::vector<kqtest::ChatEventRecorder::Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back(std::string(e.selector == Chatroom::kChatroomOccupantDidJoin ? "joined " : "left ") +
                      (e.chatroom ? e.chatroom->chatroomId() : "-") + " " + e.words.at(0));
    return out;
}

// One service runs for the whole suite, while each test gets a fresh home directory and resets the
// SDK's shared objects. What a test changes on the service, such as alice's removal from g2,
// remains for the tests that follow.
class GroupRestPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kqtest::processNetwork();
        service = new peers::MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        for (const char* user : {"alice", "owner", "carol"})
            ASSERT_TRUE(service->createAccount(std::string(kAppkey) + "_" + user, std::string("pw-") + user));
        // Rooms are created in batches of at most 400. The last, partial batch is flushed by the
        // second half of the condition, so 1203 rooms take four calls: 400, 400, 400 and 3.
        Value batch = Value::array();
        for (int i = 0; i < kPublicGroups; ++i) {
            batch.push_back(Value{{"id", "p" + std::to_string(10000 + i)}, {"name", "public " + std::to_string(i)},
                                  {"owner", "owner"}, {"public", true}});
            if (batch.size() == 400 || i + 1 == kPublicGroups) {
                ASSERT_TRUE(service->createRooms(kAppkey, batch)) << service->lastError();
                batch = Value::array();
            }
        }
        // priv1 is neither public nor joined by alice, so a search must not find it. g1 and g2 are
        // her initial groups, and the three rooms of type chatroom are the whole chatroom list.
        ASSERT_TRUE(service->createRooms(
            kAppkey, Value::array({
                         Value{{"id", "priv1"}, {"name", "Private"}, {"owner", "owner"}, {"allowinvites", true}},
                         Value{{"id", "g1"}, {"name", "Kept"}, {"owner", "owner"}, {"members", {"alice"}}},
                         Value{{"id", "g2"}, {"name", "Dropped"}, {"owner", "owner"}, {"members", {"alice"}}},
                         Value{{"id", "r1"}, {"name", "Lobby"}, {"owner", "owner"}, {"roomtype", "chatroom"}},
                         Value{{"id", "r2"}, {"name", "Hall"}, {"owner", "owner"}, {"roomtype", "chatroom"}},
                         Value{{"id", "r3"}, {"name", "Porch"}, {"owner", "owner"}, {"roomtype", "chatroom"}},
                     })))
            << service->lastError();
    }
    static void TearDownTestSuite() {
        delete service;
        // Cleared because SetUp tests this pointer before it uses the service.
        service = nullptr;
    }

    void SetUp() override {
        // Stops each test early if the suite setup failed or the service is no longer running.
        ASSERT_TRUE(service && service->isRunning());
        ASSERT_TRUE(kqtest::setProcessNetwork(true));
        // The configuration has to point at the local service before the SDK is registered and
        // signs in.
        kqtest::useMessagingService(*config, *service);
        facade = TessaVo::sharedInstance();
        // Registration returns an error object, so a null result is success.
        ASSERT_FALSE(facade->registerSDKWithAppKey(kAppkey));
        chat = facade->chatManager();
        chat->loadSDKOptionsFromDatabase();
        // The configuration manager is shared by the whole process. Login info and server hosts
        // from an earlier test would otherwise carry over.
        manager->setLoginInfo(Value::object());
        manager->cleanAllServersHosts();
    }
    void TearDown() override {
        // Ends manual time first, so that the sign-out and the wait below do not depend on a clock
        // nobody advances.
        clock.reset();
        if (chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
        // The next test uses the same XMPP manager, so it must not start while this session is
        // still up.
        EXPECT_TRUE(eventually([] { return !XMPPManager::sharedInstance()->isConnected(); }));
        manager->cleanAllServersHosts();
        // Closed here because the temporary home is a member and is removed only after TearDown
        // has returned.
        DXDBManager::closeTessavoDatabase();
    }

    // Success needs both a returned value and no error; either one alone counts as a failed
    // sign-in.
    bool signIn() {
        Error error;
        return chat->loginWithUsername("alice", "pw-alice", &error).has_value() && !error;
    }
    // Sorted, so that comparisons do not depend on the order in which the server or the database
    // returns the groups.
    static std::vector<std::string> ids(const std::vector<std::shared_ptr<KQGroup>>& groups) {
        std::vector<std::string> out;
        for (const auto& g : groups) out.push_back(g->groupId());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Reads the rows of the account currently signed in. A missing account or a failed fetch gives
    // an empty list, the same as an empty table.
    static std::vector<std::string> storedGroups() {
        auto db = DXDBManager::sharedInstance();
        return ids(db->fetchAllGroupsForAccount(db->loginAccount().value_or("")).value_or(std::vector<std::shared_ptr<KQGroup>>{}));
    }
    static std::vector<std::string> storedChatrooms() {
        auto db = DXDBManager::sharedInstance();
        std::vector<std::string> out;
        for (const auto& c : db->fetchAllChatroomsForAccount(db->loginAccount().value_or("")).value_or(
                 std::vector<std::shared_ptr<KQChatroom>>{}))
            out.push_back(c->chatroomId());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Not sorted: the ids come in the map's own order. The tests compare the result only where at
    // most one chatroom is joined.
    std::vector<std::string> joined() const {
        std::vector<std::string> out;
        for (const auto& [id, c] : chat->joinedChatrooms()) out.push_back(id);
        return out;
    }
    // Session down (the service restarts; no reconnect before the clock moves), then up.
    void dropSession() {
        // The manual clock must be installed before this call, or a reconnection could start in
        // real time. A failed assertion in this helper ends the helper, not the test that called
        // it.
        ASSERT_TRUE(service->restart()) << service->lastError();
        ASSERT_TRUE(eventually([] { return !XMPPManager::sharedInstance()->isConnected(); }));
    }
    void reconnect() {
        auto xmpp = XMPPManager::sharedInstance();
        // Time may move only once the reconnect timer exists; a timer armed after the advance
        // would count from the new time and not fire. The empty sync lets work already queued on
        // the XMPP queue finish before the timer is looked for. The maximum delay then covers
        // whichever delay was chosen.
        ASSERT_TRUE(eventually([&] {
            xmpp->xmppQueue()->sync([] {});
            return xmpp->hasReconnectTimer();
        }));
        (*clock)->advanceSeconds(XMPPManager::kMaxReconnectDelay);
        ASSERT_TRUE(eventually([&] { return xmpp->isConnected(); }));
    }

    static peers::MessagingService* service;
    // Declared before the SDK objects, so the home exists when they are first fetched and is
    // destroyed after these references are released.
    kqtest::ScopedTempHome home;
    std::shared_ptr<KQSDKConfigModel> config = KQSDKConfigModel::shareSDKConfig();
    std::shared_ptr<KQConfigManager> manager = KQConfigManager::shareManager();
    std::shared_ptr<TessaVo> facade;
    std::shared_ptr<KQChatManager> chat;
    // Null unless a test installs it. reconnect() dereferences it, so it can be called only after
    // that.
    std::unique_ptr<platform::ScopedManualClock> clock;
};

peers::MessagingService* GroupRestPeer::service = nullptr;

TEST_F(GroupRestPeer, OperationsCheckTheirInputsInOrderBeforeSignIn) {
    // A bad chatroom id is reported before the missing sign-in, and "a/b" counts as a bad id just
    // as the empty string does. Fetching all public groups is the exception among the valid calls:
    // it reports an unreachable server instead of a missing login.
    const struct {
        const char* name;
        std::function<Error()> call;
        std::int64_t code;
    } cases[] = {
        {"join, no id", [&] { Error e; chat->joinChatroom("", &e); return e; }, KQErrorChatroomInvalidIDNULL},
        {"join", [&] { Error e; chat->joinChatroom("r1", &e); return e; }, KQErrorNotLogin},
        {"leave, no id", [&] { Error e; chat->leaveChatroom("a/b", &e); return e; }, KQErrorChatroomInvalidIDNULL},
        {"leave", [&] { Error e; chat->leaveChatroom("r1", &e); return e; }, KQErrorNotLogin},
        {"chatroom info, no id", [&] { Error e; chat->fetchChatroomInfo("", &e); return e; }, KQErrorChatroomInvalidIDNULL},
        {"chatroom list", [&] { Error e; chat->fetchChatroomsFromServerWithCursor(std::nullopt, 10, &e); return e; },
         KQErrorNotLogin},
        {"my groups", [&] { Error e; chat->fetchMyGroupsListWithError(&e); return e; }, KQErrorNotLogin},
        {"public groups", [&] { Error e; chat->fetchAllPublicGroupsWithError(&e); return e; }, KQErrorServerNotReachable},
        {"search", [&] { Error e; chat->searchPublicGroupWithGroupId("p10000", &e); return e; }, KQErrorNotLogin},
    };
    for (const auto& c : cases) EXPECT_EQ(code(c.call()), c.code) << c.name;
}

TEST_F(GroupRestPeer, PublicGroupsComeInPagesOf500AndAllAtOnce) {
    ASSERT_TRUE(signIn());
    Error error;
    auto all = chat->fetchAllPublicGroupsWithError(&error);
    ASSERT_FALSE(error) << error->description();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), static_cast<std::size_t>(kPublicGroups));
    // A sorted copy; the list itself keeps the server's order, which the check on the first
    // subject needs.
    const auto allIds = ids(*all);
    // The total alone would not reveal a page fetched twice in place of another. Distinct ids
    // prove that 500 + 500 + 203 groups were joined without repeats.
    EXPECT_EQ(std::set<std::string>(allIds.begin(), allIds.end()).size(), static_cast<std::size_t>(kPublicGroups));
    EXPECT_EQ((*all)[0]->groupSubject(), "public 0");

    // The cursor behaves as an offset: "500" with size 500 leads to "1000", and from there 203
    // groups remain and no next cursor is given. Size 0 with cursor "1000" still returns all 1203.
    const struct {
        std::optional<std::string> cursor;
        std::int64_t size;
        std::size_t count;
        std::optional<std::string> next;
    } pages[] = {
        {std::nullopt, 500, 500, "500"}, {"500", 500, 500, "1000"}, {"1000", 500, 203, std::nullopt},
        {"1000", 0, kPublicGroups, std::nullopt},  // no limit: the cursor is not sent either
        {std::nullopt, 20, 20, "20"},
    };
    for (const auto& p : pages) {
        Error e;
        auto page = chat->fetchPublicGroupsFromServerWithCursor(p.cursor, p.size, &e);
        // Fatal, because the page is dereferenced right after.
        ASSERT_TRUE(page) << p.cursor.value_or("-") << " " << code(e);
        EXPECT_EQ(page->list().size(), p.count) << p.cursor.value_or("-");
        EXPECT_EQ(page->cursor(), p.next) << p.cursor.value_or("-");
    }
}

TEST_F(GroupRestPeer, MyGroupsAreReconciledWithTheDatabase) {
    ASSERT_TRUE(signIn());
    Error error;
    auto first = chat->fetchMyGroupsListWithError(&error);
    ASSERT_FALSE(error);
    ASSERT_TRUE(first);
    EXPECT_EQ(ids(*first), (std::vector<std::string>{"g1", "g2"}));
    EXPECT_EQ(storedGroups(), (std::vector<std::string>{"g1", "g2"}));
    // Held to check later that the second fetch keeps this very object and does not build a new
    // one for g1.
    auto kept = chat->loginGroups().at("g1");
    auto style = KQGroupStyleSetting::init();
    style->setGroupStyle(KQGroupStylePublicOpen);
    // g1 was not created as public on the service, so this style exists only in the local object.
    // If the second fetch replaced or reset the object, isPublic() would turn false.
    kept->internal()->setGroupSetting(style);
    // Creates a conversation for g2, so that its removal along with the group can be observed.
    ASSERT_TRUE(chat->conversationForChatter("g2", true));

    // The server drops alice from g2 and adds her to g3.
    auto alice = kqtest::PeerClient::signIn(*service, std::string(kAppkey) + "_alice", "pw-alice", "other");
    ASSERT_TRUE(alice);
    // Sent over alice's second session as a room administration request that sets her own
    // affiliation to none, so the chat manager's own leave operation plays no part.
    alice->send("<iq type='set' to='" + std::string(kAppkey) + "_g2@" + service->mucDomain() +
                "' id='out'><query xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='none' jid='" +
                kAppkey + "_alice@" + service->domain() + "'/></query></iq>");
    // Picks the answer by its id, since other stanzas may arrive on this session. An error answer
    // would carry the same id, hence the type check that follows.
    auto answer = alice->waitForStanza([](const XMPPElement& e) { return e.elementID() == "out"; });
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->type(), "result");
    ASSERT_TRUE(service->createRooms(kAppkey, Value::array({Value{{"id", "g3"}, {"name", "New"}, {"owner", "carol"},
                                                                  {"members", {"alice"}}, {"public", true}}})));

    auto second = chat->fetchMyGroupsListWithError(&error);
    ASSERT_FALSE(error);
    ASSERT_TRUE(second);
    EXPECT_EQ(ids(*second), (std::vector<std::string>{"g1", "g3"}));
    EXPECT_EQ(storedGroups(), (std::vector<std::string>{"g1", "g3"}));
    // Kept: the same object with its style; new: no style until its information is fetched.
    EXPECT_EQ(chat->loginGroups().at("g1"), kept);
    EXPECT_TRUE(kept->isPublic());
    // g3 is public on the service, yet the local object does not say so: the group list alone does
    // not set the style.
    EXPECT_FALSE(chat->loginGroups().at("g3")->isPublic());
    EXPECT_EQ(chat->loginGroups().at("g3")->groupSubject(), "New");
    // The dropped group's conversation went with it.
    EXPECT_FALSE(chat->conversationForChatter("g2"));
    alice->stream->disconnect();
}

TEST_F(GroupRestPeer, SearchFindsPublicGroupsOnly) {
    ASSERT_TRUE(signIn());
    Error error;
    auto found = chat->searchPublicGroupWithGroupId("p10007", &error);
    ASSERT_TRUE(found);
    EXPECT_FALSE(error);
    EXPECT_EQ(found->groupSubject(), "public 7");
    EXPECT_TRUE(found->isPublic());

    // A private group and an unknown id give the same answer, so a search does not reveal that
    // priv1 exists.
    for (const char* id : {"priv1", "nosuchgroup"}) {
        // Otherwise the error of the previous round could satisfy the check.
        error.reset();
        EXPECT_FALSE(chat->searchPublicGroupWithGroupId(id, &error)) << id;
        EXPECT_EQ(code(error), KQErrorNotFound) << id;
    }
    // A group found by searching is not added to the groups alice belongs to.
    EXPECT_TRUE(chat->loginGroups().empty());
}

TEST_F(GroupRestPeer, ChatroomListJoinLeaveAndBusy) {
    ASSERT_TRUE(signIn());
    // The watcher enters first, so that alice's joins and leaves below are broadcast to it.
    auto watch = RoomWatch::on(*service, {"r1", "r2"});
    ASSERT_TRUE(watch);
    Error error;
    // Cursor "7" does not shift the result: all three chatrooms come back starting with r1, and
    // there is no next cursor.
    auto list = chat->fetchChatroomsFromServerWithCursor("7", 3, &error);
    ASSERT_TRUE(list) << code(error);
    ASSERT_EQ(list->list().size(), 3u);
    auto lobby = std::get<std::shared_ptr<KQChatroom>>(list->list()[0]);
    EXPECT_EQ(lobby->chatroomId(), "r1");
    EXPECT_EQ(lobby->chatroomSubject(), "Lobby");
    EXPECT_EQ(lobby->group()->owner(), "owner");
    EXPECT_FALSE(list->cursor());

    auto joinedRoom = chat->joinChatroom("r1", &error);
    ASSERT_FALSE(error) << error->description();
    // Joining returns the object the list call created, so the checks through lobby see the joined
    // state.
    EXPECT_EQ(joinedRoom, lobby);
    // The join is checked in each place that records it: the room's broadcast, the room object,
    // the chat manager's map and the database.
    EXPECT_TRUE(watch->sees("r1", true));
    EXPECT_TRUE(lobby->group()->internal()->room()->isJoined());
    EXPECT_EQ(joined(), std::vector<std::string>{"r1"});
    EXPECT_EQ(storedChatrooms(), std::vector<std::string>{"r1"});
    EXPECT_FALSE(lobby->isBusy());
    EXPECT_TRUE(lobby->group()->internal()->delegate());

    // Listing again leaves the joined chatroom's delegate in place: another member leaving
    // and entering it still reaches the chat delegates, in order.
    auto events = std::make_shared<kqtest::ChatEventRecorder>(
        kqtest::ChatEventRecorder::Selectors{Chatroom::kChatroomOccupantDidJoin, Chatroom::kChatroomOccupantDidLeave});
    // Events arrive on a serial queue of their own, which keeps their order and does not need the
    // main run loop.
    chat->addDelegate(events, platform::DispatchQueue::serial("chatroom.events"));
    ASSERT_TRUE(chat->fetchChatroomsFromServerWithCursor(std::nullopt, 0, &error));
    EXPECT_TRUE(lobby->group()->internal()->delegate());
    // The new nickname separates this entry from the earlier one as "watch".
    ASSERT_TRUE(watch->reenter("r1", "watch2"));
    // Waits for the later of the two events. With the order kept, the leave has been recorded by
    // then.
    EXPECT_TRUE(events->waitUntil([&](const auto& all) {
        const auto lines = chatroomLines(all);
        return std::find(lines.begin(), lines.end(), "joined r1 watch2") != lines.end();
    }, std::chrono::seconds(30)));
    const auto seen = chatroomLines(events->events());
    const std::vector<std::string> order{"left r1 watch", "joined r1 watch2"};
    // Looks for the two lines next to each other, in this order, anywhere in the record, so events
    // before or after them do no harm.
    EXPECT_NE(std::search(seen.begin(), seen.end(), order.begin(), order.end()), seen.end()) << ::testing::PrintToString(seen);
    chat->removeDelegate(events.get());

    // A join the frozen service leaves unanswered: a second join and a leave of the same
    // chatroom are refused while it lasts.
    ASSERT_TRUE(service->suspend());
    // Joining blocks its caller until the room answers, so it runs on another thread while this
    // one inspects the state.
    auto pending = std::async(std::launch::async, [&] {
        Error e;
        chat->joinChatroom("r2", &e);
        return code(e);
    });
    // Stored and checked only after the service resumes. A fatal failure here would leave the test
    // with the service still suspended, and the future's destructor would then wait for a join
    // that has no answer.
    const bool marked = eventually([&] {
        auto c = chat->_joinedChatroomById("r2");
        return c && c->isBusy();
    });
    // Both refused calls still return the busy chatroom together with the error, so a caller can
    // tell which one it is.
    for (const auto& [name, call] : std::vector<std::pair<const char*, std::function<std::shared_ptr<KQChatroom>(Error*)>>>{
             {"join", [&](Error* e) { return chat->joinChatroom("r2", e); }},
             {"leave", [&](Error* e) { return chat->leaveChatroom("r2", e); }}}) {
        Error e;
        auto busy = call(&e);
        EXPECT_EQ(code(e), KQErrorTooManyOperations) << name;
        EXPECT_TRUE(busy && busy->chatroomId() == "r2") << name;
    }
    ASSERT_TRUE(service->resume());
    EXPECT_TRUE(marked);
    // Waits for the joining thread to finish. 0 means the original join succeeded in spite of the
    // two refused calls.
    EXPECT_EQ(pending.get(), 0);
    EXPECT_TRUE(watch->sees("r2", true));

    // Leave, then leave again: not joined.
    auto left = chat->leaveChatroom("r1", &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(left, lobby);
    EXPECT_TRUE(watch->sees("r1", false));
    EXPECT_FALSE(lobby->group()->internal()->room()->isJoined());
    EXPECT_EQ(joined(), std::vector<std::string>{"r2"});
    EXPECT_EQ(storedChatrooms(), std::vector<std::string>{"r2"});
    // Unlike a refusal for being busy, leaving a chatroom that is not joined returns no object.
    EXPECT_FALSE(chat->leaveChatroom("r1", &error));
    EXPECT_EQ(code(error), KQErrorChatroomNotJoined);
}

TEST_F(GroupRestPeer, ALeaveWhileDisconnectedIsDoneAfterTheReconnection) {
    ASSERT_TRUE(signIn());
    Error error;
    auto porch = chat->joinChatroom("r3", &error);
    ASSERT_TRUE(porch);
    ASSERT_FALSE(error);
    ASSERT_EQ(storedChatrooms(), std::vector<std::string>{"r3"});
    // Installed after the sign-in and the join, which need running time, and before the drop, so
    // that the reconnect timer is armed on manual time. Starting from the present keeps time from
    // jumping.
    clock = std::make_unique<platform::ScopedManualClock>(platform::Clock::current()->secondsSince1970());

    dropSession();
    // The call reports failure, but the leave stays pending: the chatroom is marked as leaving and
    // remains among the joined ones until the session is back.
    EXPECT_FALSE(chat->leaveChatroom("r3", &error));
    EXPECT_EQ(code(error), KQErrorServerNotReachable);
    EXPECT_TRUE(chat->_isLeavingChatroom("r3"));
    EXPECT_TRUE(chat->_joinedChatroomById("r3"));

    reconnect();
    // Nothing calls leave again here; the pending one is carried out once connected. Both
    // conditions are waited for together, because it is complete only when the chatroom is gone
    // and the mark is cleared.
    EXPECT_TRUE(eventually([&] { return !chat->_joinedChatroomById("r3") && !chat->_isLeavingChatroom("r3"); }));
    EXPECT_TRUE(storedChatrooms().empty());
    EXPECT_FALSE(porch->group()->internal()->room()->isJoined());
}

TEST_F(GroupRestPeer, StoredChatroomsAreLeftAtSignOutAndAtSignIn) {
    // With the option on, sign-out leaves every joined chatroom and deletes their rows.
    chat->enableAutoLeaveChatroom();
    ASSERT_TRUE(signIn());
    auto watch = RoomWatch::on(*service, {"r1", "r2"});
    ASSERT_TRUE(watch);
    Error error;
    // Keeps the chatroom objects at hand, since the chat manager's map is empty after the
    // sign-out.
    std::vector<std::shared_ptr<KQChatroom>> entered;
    for (const char* id : {"r1", "r2"}) {
        entered.push_back(chat->joinChatroom(id, &error));
        ASSERT_FALSE(error) << id;
        EXPECT_TRUE(watch->sees(id, true)) << id;
    }
    ASSERT_EQ(storedChatrooms(), (std::vector<std::string>{"r1", "r2"}));
    chat->logoffWithUnbindDeviceToken(false, &error);
    for (const auto& c : entered) {
        // The watcher has its own session, so it can still observe the rooms after alice has
        // signed out.
        EXPECT_TRUE(watch->sees(c->chatroomId(), false)) << c->chatroomId();
        EXPECT_FALSE(c->group()->internal()->room()->isJoined()) << c->chatroomId();
    }
    EXPECT_TRUE(joined().empty());

    // With the option off the rows survive sign-out; the next sign-in with it on leaves them.
    chat->disableAutoLeaveChatroom();
    ASSERT_TRUE(signIn());
    // The option is off during this sign-in, so the empty table shows that the earlier sign-out
    // deleted the rows.
    EXPECT_TRUE(storedChatrooms().empty());
    ASSERT_TRUE(chat->joinChatroom("r1", &error));
    chat->logoffWithUnbindDeviceToken(false, &error);
    // The old session must be fully down before the next sign-in on the same XMPP manager.
    ASSERT_TRUE(eventually([] { return !XMPPManager::sharedInstance()->isConnected(); }));
    // Switched on between the sign-out and the sign-in, so only the sign-in can account for the
    // row of r1 being gone.
    chat->enableAutoLeaveChatroom();
    ASSERT_TRUE(signIn());
    EXPECT_TRUE(storedChatrooms().empty());
    EXPECT_TRUE(joined().empty());
}

}  // namespace
