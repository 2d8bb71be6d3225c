// Groups between three members' chat engines through the local messaging service: alice is
// the chat engine of this process, bob and carol run in member processes of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager+Login.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQGroupOccupant.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoom.h"
#include "Utility/database/DXDBManager.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/Clock.h"
#include "platform/dispatch/ClockWait.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "support/ChatEventRecorder.h"
#include "support/ProcessNetwork.h"
#include "support/TempHome.h"
#include "xmpp/XMPPStream.h"

namespace {

constexpr const char* kAppkey = "acme#groups";
constexpr auto kLimit = std::chrono::seconds(60);

using Names = std::vector<std::string>;

std::int64_t codeOf(const std::shared_ptr<KQError>& error) { return error ? error->errorCode() : 0; }

std::string ids(const kqchat::Groups& groups) {
    Names list;
    for (const auto& g : groups)
        if (g) list.push_back(g->groupId());
    std::sort(list.begin(), list.end());
    std::string out;
    for (const auto& id : list) out += (out.empty() ? "" : ",") + id;
    return out.empty() ? "-" : out;
}

// Alice's group events as lines, in the order they reach her delegate's queue (the member
// program's wording).
struct GroupEvents {
    using Group = KQChatManagerGroupDelegate;
    using Event = kqtest::ChatEventRecorder::Event;

    static Names lines(const std::vector<Event>& events) {
        Names out;
        for (const auto& e : events) {
            if (e.selector == Group::kDidUpdateGroupList) {
                out.push_back("group-list " + ids(e.groups));
            } else if (e.selector == Group::kGroupDidLeave) {
                out.push_back("group-left " + (e.group ? e.group->groupId() : "-") + " " + e.words.at(0) + " " +
                              std::to_string(e.code));
            } else if (e.selector == Group::kDidReceiveApplyToJoinGroup) {
                out.push_back("group-applied " + e.words.at(0) + " " + e.words.at(1) + " " + e.words.at(2) + " " +
                              e.words.at(3));
            } else {
                out.push_back("group-declined " + e.words.at(0) + " " + e.words.at(1));
            }
        }
        return out;
    }
    Names lines() const { return lines(recorder->events()); }
    bool waitFor(const std::string& line) {
        return recorder->waitUntil(
            [&](const std::vector<Event>& all) {
                const auto seen = lines(all);
                return std::find(seen.begin(), seen.end(), line) != seen.end();
            },
            kLimit);
    }
    void clear() { recorder->clear(); }

    const std::shared_ptr<kqtest::ChatEventRecorder> recorder =
        std::make_shared<kqtest::ChatEventRecorder>(kqtest::ChatEventRecorder::Selectors{
            Group::kDidUpdateGroupList, Group::kGroupDidLeave, Group::kDidReceiveApplyToJoinGroup,
            Group::kDidReceiveGroupRejectFrom});
};

class GroupsPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kqtest::processNetwork();
        service = new peers::MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        memberHome = new kqtest::ScopedTempHome();
        bob = new peers::MemberProcess();
        ASSERT_TRUE(bob->start(peers::MemberProcess::argumentsFor(*service, kAppkey, memberHome->path() + "/bob")));
        carol = new peers::MemberProcess();
        ASSERT_TRUE(carol->start(peers::MemberProcess::argumentsFor(*service, kAppkey, memberHome->path() + "/carol")));
    }
    static void TearDownTestSuite() {
        delete bob;
        delete carol;
        bob = carol = nullptr;
        delete memberHome;
        memberHome = nullptr;
        delete service;
        service = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(service && service->isRunning() && bob && carol);
        ASSERT_TRUE(kqtest::setProcessNetwork(true));
        const std::string n = std::to_string(++accounts);
        alice = "alice" + n;
        bobName = "bob" + n;
        carolName = "carol" + n;
        for (const auto& name : {alice, bobName, carolName})
            ASSERT_TRUE(service->createAccount(std::string(kAppkey) + "_" + name, name + "-pw"));
        auto facade = TessaVo::sharedInstance();
        ASSERT_FALSE(facade->registerPrivateServerWithParams(peers::MemberProcess::privateServerParams(*service, kAppkey)));
        XMPPManager::sharedInstance()->setTrustedCAFile(service->caFile().string());
        chat = facade->chatManager();
        chat->addDelegate(events->recorder, platform::DispatchQueue::serial("groups.events"));
    }

    void TearDown() override {
        chat->removeDelegate(events->recorder.get());
        if (chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
        DXDBManager::closeTessavoDatabase();
        for (auto* member : {bob, carol})
            if (member->call("groups", "groups")) member->call("logoff", "logoff");
    }

    bool signInAlice() {
        std::shared_ptr<KQError> error;
        return chat->loginWithUsername(alice, alice + "-pw", &error).has_value() && !error;
    }
    static bool signIn(peers::MemberProcess* member, const std::string& name) {
        return member->call("login " + name + " " + name + "-pw", "login") == "login ok";
    }
    std::shared_ptr<KQGroup> create(const std::string& subject, const Names& invitees, std::int64_t max = 10,
                                    KQGroupStyle style = KQGroupStylePrivateOwnerInvite) {
        auto setting = KQGroupStyleSetting::init();
        setting->setGroupMaxUsersCount(max);
        setting->setGroupStyle(style);
        std::shared_ptr<KQError> error;
        auto group = chat->createGroupWithSubject(subject, subject + " room", invitees, "welcome aboard", setting, &error);
        EXPECT_FALSE(error) << error->description();
        return error ? nullptr : group;
    }
    static std::shared_ptr<KQGroup> storedGroup(const std::string& id) {
        return DXDBManager::sharedInstance()->fetchGroupForID(id);
    }

    static peers::MessagingService* service;
    static kqtest::ScopedTempHome* memberHome;
    static peers::MemberProcess* bob;
    static peers::MemberProcess* carol;
    static int accounts;
    kqtest::ScopedTempHome home;
    std::shared_ptr<KQChatManager> chat;
    std::shared_ptr<GroupEvents> events = std::make_shared<GroupEvents>();
    std::string alice, bobName, carolName;
};

peers::MessagingService* GroupsPeer::service = nullptr;
kqtest::ScopedTempHome* GroupsPeer::memberHome = nullptr;
peers::MemberProcess* GroupsPeer::bob = nullptr;
peers::MemberProcess* GroupsPeer::carol = nullptr;
int GroupsPeer::accounts = 0;

// Each operation's first refusals, in the order it checks them.
TEST_F(GroupsPeer, OperationsRefuseInTheirCheckOrder) {
    using Op = std::function<std::shared_ptr<KQError>(const std::string& id)>;
    struct Case {
        const char* name;
        Op op;
        std::int64_t signedOut, invalidId, unregistered;
    };
    auto withError = [](auto call) {
        return [call](const std::string& id) {
            std::shared_ptr<KQError> error;
            call(id, &error);
            return error;
        };
    };
    auto c = chat;
    const std::vector<Case> cases = {
        {"leave", withError([c](auto& id, auto* e) { c->leaveGroup(id, e); }), 1002, 1018, 404},
        {"destroy", withError([c](auto& id, auto* e) { c->destroyGroup(id, e); }), 1002, 1018, 404},
        {"remove", withError([c](auto& id, auto* e) { c->removeOccupants({"x"}, id, e); }), 1002, 1018, 1008},
        {"block", withError([c](auto& id, auto* e) { c->blockOccupants({"x"}, id, e); }), 1002, 1018, 1008},
        {"unblock", withError([c](auto& id, auto* e) { c->unblockOccupants({"x"}, id, e); }), 1002, 1018, 1008},
        {"rename", withError([c](auto& id, auto* e) { c->changeGroupSubject("n", id, e); }), 1002, 1018, 1008},
        {"describe", withError([c](auto& id, auto* e) { c->changeDescription("d", id, e); }), 1002, 1018, 1008},
        {"block group", withError([c](auto& id, auto* e) { c->blockGroup(id, e); }), 1002, 1018, 0},
        {"accept application", withError([c](auto& id, auto* e) { c->acceptApplyJoinGroup(id, "g", "", e); }), 1002,
         1018, 1026},
        {"accept invitation", withError([c](auto& id, auto* e) { c->_acceptInvitationFromGroup(id, e); }), 1002, 1018,
         0},
    };
    for (const auto& k : cases) EXPECT_EQ(codeOf(k.op("1700000000001")), k.signedOut) << k.name;

    ASSERT_TRUE(signInAlice());
    for (const auto& k : cases) {
        EXPECT_EQ(codeOf(k.op("")), k.invalidId) << k.name;
        EXPECT_EQ(codeOf(k.op("not a group")), k.invalidId) << k.name;
        if (k.unregistered) EXPECT_EQ(codeOf(k.op("1700000000001")), k.unregistered) << k.name << " of a group not held";
    }
    // The older names do nothing.
    std::shared_ptr<KQError> error;
    EXPECT_FALSE(chat->acceptInvitationFromGroup("1700000000001", &error));
    EXPECT_EQ(codeOf(error), 1041);
    EXPECT_FALSE(chat->changePassword("pw", "1700000000001", &error));
    EXPECT_EQ(codeOf(error), 1041);
    // Nothing to add when only the user is named.
    EXPECT_FALSE(chat->addOccupants({alice}, "1700000000001", "hi", &error));
    EXPECT_FALSE(error);
}

TEST_F(GroupsPeer, CreateChecksTheSizeBeforeSendingAnything) {
    ASSERT_TRUE(signInAlice());
    std::shared_ptr<KQError> error;
    EXPECT_FALSE(chat->createGroupWithSubject("none", "", {bobName}, "", nullptr, &error));
    EXPECT_EQ(codeOf(error), 500) << "no setting counts as a maximum of 0";
    auto two = KQGroupStyleSetting::init();
    two->setGroupMaxUsersCount(2);
    EXPECT_FALSE(chat->createGroupWithSubject("full", "", {bobName, carolName}, "", two, &error));
    EXPECT_EQ(codeOf(error), 500);
    // The user among the invitees does not count.
    auto group = chat->createGroupWithSubject("fits", "", {alice, bobName}, "", two, &error);
    ASSERT_TRUE(group) << error->description();
    EXPECT_FALSE(error);
    EXPECT_EQ(ids(chat->groupList()), group->groupId());
    EXPECT_TRUE(events->waitFor("group-list " + group->groupId()));
}

// The owner runs the group alone through its room: name and description through the room's
// form, members banned and let back, the owner's own exit refused, two destroys at once.
TEST_F(GroupsPeer, OwnerRenamesBansAndDestroys) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signIn(bob, bobName));
    ASSERT_EQ(bob->call("group-auto-accept off", "group-auto-accept"), "group-auto-accept off");
    const std::size_t bobFrom = bob->lines().size();
    auto group = create("Climbers", {bobName});
    ASSERT_TRUE(group);
    const std::string id = group->groupId();
    auto internal = group->internal();
    EXPECT_EQ(group->owner(), alice);
    EXPECT_EQ(group->groupOccupantsCount(), 2);
    EXPECT_EQ(internal->members(), Names{bobName});
    auto stored = storedGroup(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->groupSubject(), "Climbers");

    // Bob hears the invitation in both forms, with no error.
    ASSERT_TRUE(bob->expect("group-invitation " + id + " " + alice + " welcome aboard", bobFrom, kLimit));
    ASSERT_TRUE(bob->expect("group-invitation-error " + id + " " + alice + " ok", bobFrom, kLimit));

    std::shared_ptr<KQError> error;
    EXPECT_EQ(chat->changeGroupSubject("Boulderers", id, &error), group);
    EXPECT_FALSE(error) << error->description();
    EXPECT_EQ(group->groupSubject(), "Boulderers");
    EXPECT_EQ(chat->changeDescription("Saturday mornings", id, &error), group);
    EXPECT_FALSE(error);
    EXPECT_EQ(group->groupDescription(), "Saturday mornings");

    // Banning moves a member to the ban list; letting him back does not make him a member.
    EXPECT_TRUE(chat->blockOccupants({bobName, alice}, id, &error));
    EXPECT_FALSE(error) << error->description();
    EXPECT_EQ(internal->bans(), Names{bobName});
    EXPECT_TRUE(internal->members().empty());
    EXPECT_TRUE(internal->fetchGroupBans() == nullptr);
    EXPECT_EQ(internal->bans(), Names{bobName}) << "the server's ban list agrees";
    EXPECT_TRUE(chat->unblockOccupants({bobName}, id, &error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(internal->bans().empty());
    EXPECT_TRUE(internal->members().empty());

    EXPECT_TRUE(chat->leaveGroup(id, &error));
    EXPECT_EQ(codeOf(error), 1008) << "the owner cannot leave";
    EXPECT_EQ(ids(chat->groupList()), id);
    EXPECT_EQ(internal->delegate(), chat->groupDelegate()) << "the failed leave links the group again";

    events->clear();
    auto second = std::async(std::launch::async, [&] {
        std::shared_ptr<KQError> e;
        chat->destroyGroup(id, &e);
        return e;
    });
    std::shared_ptr<KQError> first;
    chat->destroyGroup(id, &first);
    const auto other = second.get();
    // One destroy went through; the other either met it running (1009) or came after it (404).
    const auto codes = std::vector<std::int64_t>{codeOf(first), codeOf(other)};
    EXPECT_TRUE(std::count(codes.begin(), codes.end(), 0) == 1) << codes[0] << " " << codes[1];
    const auto refused = codes[0] ? codes[0] : codes[1];
    EXPECT_TRUE(refused == 1009 || refused == 404) << refused;
    EXPECT_TRUE(events->waitFor("group-list -"));
    EXPECT_TRUE(chat->groupList().empty());
    EXPECT_FALSE(storedGroup(id));
}

// Refusals of the room behind the group operations: a join that needs a membership, an add
// where one invitation fails, and a remove of someone who holds no membership (no error).
TEST_F(GroupsPeer, RoomRefusalsOfJoinAddAndRemove) {
    ASSERT_TRUE(signInAlice());
    const std::string closed = "17000000009" + std::to_string(10 + accounts);
    ASSERT_TRUE(service->createRooms(kAppkey, platform::Value::array({platform::Value{
                                                  {"id", closed}, {"name", "Closed"}, {"owner", bobName}, {"membersonly", true}}})))
        << service->lastError();
    std::shared_ptr<KQError> error;
    EXPECT_FALSE(chat->joinPublicGroup(closed, &error));
    EXPECT_EQ(codeOf(error), 1020) << "members only";
    EXPECT_TRUE(chat->groupList().empty());

    auto group = create("Rowers", {});
    ASSERT_TRUE(group);
    const std::string id = group->groupId();
    auto internal = group->internal();
    EXPECT_EQ(chat->addOccupants({bobName, "no one", carolName}, id, "come row", &error), group);
    EXPECT_EQ(codeOf(error), 1024);
    EXPECT_EQ(internal->members(), (Names{bobName, carolName}));
    EXPECT_EQ(group->groupOccupantsCount(), 3);

    // The room refuses the stranger after taking carol's membership away: no error.
    EXPECT_EQ(chat->removeOccupants({carolName, "stranger"}, id, &error), group);
    EXPECT_FALSE(error) << error->description();
    EXPECT_EQ(internal->members(), Names{bobName});
    EXPECT_EQ(group->groupOccupantsCount(), 2);
    ASSERT_FALSE(internal->fetchGroupInfoWithOccupants(true));
    EXPECT_EQ(internal->members(), Names{bobName}) << "the room agrees";
}

// Changing someone else's affiliation (an invitee made member) leaves the user's own
// blocked mark alone.
TEST_F(GroupsPeer, OnlyTheUsersOwnAffiliationMovesTheBlockedMark) {
    ASSERT_TRUE(signInAlice());
    auto group = create("Marked", {});
    ASSERT_TRUE(group);
    auto internal = group->internal();
    internal->setIsShieldGroup(true);
    EXPECT_FALSE(internal->changeAffiliation(KQGroupMemberRoleMember, carolName));
    EXPECT_TRUE(internal->isShieldGroup());
    EXPECT_TRUE(group->isBlocked());
}

// Waits on the manual clock: an answer that never comes gives 1004 after 40 s, a cancel
// 1009 at once, and a second exit of the group while one runs 1009 at once.
TEST_F(GroupsPeer, RoomWaitsTimeOutOrAreCancelled) {
    platform::ScopedManualClock clock;
    // No room behind an empty id: nothing is sent, nothing answers.
    auto roomless = KQGroupInternal::initWithGroupId("", nullptr);
    EXPECT_FALSE(roomless->joinWithNick("")) << "no join is needed without a room";

    const auto waiters = platform::clockWaiterCount();
    auto timedOut = std::async(std::launch::async, [&] { return roomless->fetchGroupOwner(); });
    while (platform::clockWaiterCount() == waiters) std::this_thread::yield();
    auto busy = roomless->exitGroup();
    EXPECT_EQ(codeOf(busy), 1009) << "the owner fetch of the exit meets the running one";
    while (timedOut.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        clock->advanceSeconds(41);
        std::this_thread::yield();
    }
    EXPECT_EQ(codeOf(timedOut.get()), 1004);

    const auto before = platform::clockWaiterCount();
    auto exit = std::async(std::launch::async, [&] { return roomless->exitGroup(); });
    while (platform::clockWaiterCount() == before) std::this_thread::yield();
    EXPECT_EQ(codeOf(roomless->exitGroup()), 1009) << "a second exit while one runs";
    roomless->cancelPendingOperations();
    EXPECT_EQ(codeOf(exit.get()), 1009);
    EXPECT_FALSE(roomless->isDestroyingOrLeavingGroup());
}

// A group's room is on the session's stream only while it is in use: not for the groups of a
// fetched list, from the first operation that needs it on, and no longer once the group is
// left (an open room, and a members-only one that puts the user out on the affiliation change)
// or destroyed, while the group object is still held.
TEST_F(GroupsPeer, OnlyTheRoomsInUseAreOnTheStream) {
    ASSERT_TRUE(signInAlice());
    const std::string n = std::to_string(accounts);
    const std::string blocked = "inuse" + n, open = "open" + n, closed = "closed" + n, idle = "idle" + n;
    auto rooms = platform::Value::array();
    for (const auto& id : {blocked, open, closed, idle})
        rooms.push_back(platform::Value{
            {"id", id}, {"name", id}, {"owner", bobName}, {"members", {alice}}, {"membersonly", id == closed}});
    ASSERT_TRUE(service->createRooms(kAppkey, rooms)) << service->lastError();
    auto onStream = [](const std::shared_ptr<KQGroup>& group) {
        auto stream = XMPPManager::sharedInstance()->xmppStream();
        auto room = group ? group->internal()->room() : nullptr;
        if (!stream || !room) return false;
        const auto modules = stream->registeredModules();
        return std::any_of(modules.begin(), modules.end(), [&](const auto& m) { return m == room; });
    };
    auto offStream = [&](const std::shared_ptr<KQGroup>& group) {
        return platform::RunLoop::main().runUntil([&] { return !onStream(group); }, kLimit);
    };

    std::shared_ptr<KQError> error;
    auto mine = chat->fetchMyGroupsListWithError(&error);
    ASSERT_TRUE(mine);
    ASSERT_FALSE(error) << error->description();
    ASSERT_EQ(mine->size(), 4u);
    ASSERT_EQ(chat->loginGroups().count(idle), 1u);
    for (const auto& g : *mine) EXPECT_FALSE(onStream(g)) << g->groupId();

    // Blocking changes the user's own affiliation through a room that was never on the stream.
    auto inUse = chat->blockGroup(blocked, &error);
    ASSERT_TRUE(inUse);
    EXPECT_FALSE(error) << error->description();
    EXPECT_TRUE(inUse->isBlocked());
    EXPECT_TRUE(inUse->internal()->room()->isJoined());
    EXPECT_TRUE(onStream(inUse));

    for (const auto& id : {open, closed}) {
        auto left = chat->leaveGroup(id, &error);
        ASSERT_TRUE(left) << id;
        EXPECT_FALSE(error) << id << " " << error->description();
        EXPECT_TRUE(offStream(left)) << id;
    }

    auto mineToo = create("Short-lived", {});
    ASSERT_TRUE(mineToo);
    EXPECT_TRUE(onStream(mineToo)) << "created and joined";
    EXPECT_TRUE(chat->destroyGroup(mineToo->groupId(), &error));
    EXPECT_FALSE(error) << error->description();
    EXPECT_TRUE(offStream(mineToo));

    EXPECT_TRUE(onStream(inUse));
    EXPECT_FALSE(onStream(chat->loginGroups().at(idle)));
}

// Bob accepts an invitation by himself, carol applies (turned down once, then accepted), bob
// blocks and unblocks the group, carol leaves, alice destroys: each side's events and stores.
TEST_F(GroupsPeer, InvitationApplicationBlockingLeaveAndDestroyAcrossThreeMembers) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signIn(bob, bobName));
    ASSERT_TRUE(signIn(carol, carolName));
    ASSERT_EQ(bob->call("group-auto-accept on", "group-auto-accept"), "group-auto-accept on");
    const std::size_t bobFrom = bob->lines().size(), carolFrom = carol->lines().size();
    auto group = create("Hikers", {bobName});
    ASSERT_TRUE(group);
    const std::string id = group->groupId();

    // Automatic acceptance: the app hears only the acceptance and the new list.
    ASSERT_TRUE(bob->expect("group-accepted-invitation " + id + " ok", bobFrom, kLimit));
    ASSERT_TRUE(bob->expect("group-list " + id, bobFrom, kLimit));
    const auto bobSince = bob->lines();
    for (std::size_t i = bobFrom; i < bobSince.size(); ++i)
        EXPECT_NE(bobSince[i].rfind("group-invitation", 0), 0u) << bobSince[i];
    EXPECT_EQ(bob->call("groups", "groups"), "groups " + id + ":Hikers:0:1");

    // Carol applies; alice turns her down, then lets her in.
    ASSERT_EQ(carol->call("group-apply " + id + " Hikers let me in", "group-apply "), "group-apply ok");
    ASSERT_TRUE(events->waitFor("group-applied " + id + " Hikers " + carolName + " let me in"));
    chat->rejectApplyJoinGroup(id, "Hikers", carolName, "not yet");
    ASSERT_TRUE(carol->expect("group-apply-rejected " + alice + " Hikers not yet", carolFrom, kLimit));
    std::shared_ptr<KQError> error;
    chat->acceptApplyJoinGroup(id, "Hikers", carolName, &error);
    ASSERT_FALSE(error) << error->description();
    EXPECT_EQ(group->groupOccupantsCount(), 3);
    ASSERT_TRUE(carol->expect("group-apply-accepted " + id + " Hikers ok", carolFrom, kLimit));
    ASSERT_TRUE(carol->expect("group-list " + id, carolFrom, kLimit));
    EXPECT_EQ(carol->call("groups", "groups"), "groups " + id + ":Hikers:0:1");
    // Her own application again: refused before anything is sent.
    chat->acceptApplyJoinGroup(id, "Hikers", alice, &error);
    EXPECT_EQ(codeOf(error), 1022);

    // Bob blocks the group for himself and lets it through again.
    ASSERT_EQ(bob->call("group-block " + id, "group-block"), "group-block ok");
    EXPECT_EQ(bob->call("groups", "groups"), "groups " + id + ":Hikers:1:1");
    ASSERT_EQ(bob->call("group-unblock " + id, "group-unblock"), "group-unblock ok");
    EXPECT_EQ(bob->call("groups", "groups"), "groups " + id + ":Hikers:0:1");
    EXPECT_EQ(codeOf((chat->blockGroup(id, &error), error)), 1008) << "the owner cannot block her group";

    // Carol leaves: her list and store lose the group.
    const std::size_t carolLeave = carol->lines().size();
    ASSERT_EQ(carol->call("group-leave " + id, "group-leave"), "group-leave ok");
    ASSERT_TRUE(carol->expect("group-list -", carolLeave, kLimit));
    EXPECT_EQ(carol->call("groups", "groups"), "groups");

    // Alice destroys it: bob is told with reason 3, after his list changed.
    const std::size_t bobDestroy = bob->lines().size();
    EXPECT_TRUE(chat->destroyGroup(id, &error));
    EXPECT_FALSE(error) << error->description();
    ASSERT_TRUE(bob->expect("group-left " + id + " 3 ok", bobDestroy, kLimit));
    const auto bobLines = bob->lines();
    const auto listAt = std::find(bobLines.begin() + bobDestroy, bobLines.end(), "group-list -");
    const auto leftAt = std::find(bobLines.begin() + bobDestroy, bobLines.end(), "group-left " + id + " 3 ok");
    EXPECT_LT(listAt, leftAt);
    EXPECT_EQ(bob->call("groups", "groups"), "groups");
    EXPECT_FALSE(storedGroup(id));
}

// The group chat the room hands to alice's own session, as it went out.
struct RoomEcho : XMPPStreamDelegate {
    void xmppStreamDidReceiveMessage(XMPPStream&, const XMPPMessagePtr& m) override {
        if (!m->isGroupChatMessage() || m->body().empty()) return;
        std::lock_guard lock(mutex);
        bodies.push_back(m->body());
    }
    std::optional<platform::Value> payloadWith(const std::string& text) {
        std::lock_guard lock(mutex);
        for (const auto& b : bodies)
            if (b.find(text) != std::string::npos) return platform::Value::parse(b, nullptr, false);
        return std::nullopt;
    }
    std::mutex mutex;
    std::vector<std::string> bodies;
};

// A message to a group names its sender by the nickname she joined it with.
TEST_F(GroupsPeer, GroupMessagesCarryTheSendersNicknameInTheGroup) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signIn(bob, bobName));
    const auto created = bob->call("group-create Masks - 10 " + std::to_string(KQGroupStylePublicAnonymous), "group-create");
    ASSERT_TRUE(created);
    std::vector<std::string> parts;
    std::istringstream words(*created);
    for (std::string w; words >> w;) parts.push_back(w);
    ASSERT_EQ(parts.size(), 3u) << *created;
    ASSERT_EQ(parts[2], "ok") << *created;
    const std::string id = parts[1];

    std::shared_ptr<KQError> error;
    auto group = chat->joinAnonymousPublicGroup(id, "Ally", &error);
    ASSERT_TRUE(group) << (error ? error->description() : "");
    auto me = group->occupantWithUsername(alice);
    ASSERT_TRUE(me);
    EXPECT_EQ(me->nickname(), "Ally");

    auto echo = std::make_shared<RoomEcho>();
    auto queue = platform::DispatchQueue::serial("groups.echo");
    XMPPManager::sharedInstance()->xmppStream()->addDelegate(echo, queue);
    auto message = KQMessage::initWithReceiver(
        id, KQMessage::BodyList{KQTextMessageBody::initWithChatObject(KQChatText::initWithText("masked hello"))});
    message->setMessageType(KQMessageTypeGroupChat);
    chat->sendMessage(message, nullptr, &error);
    ASSERT_FALSE(error) << error->description();
    std::optional<platform::Value> payload;
    EXPECT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return (payload = echo->payloadWith("masked hello")).has_value(); }, kLimit));
    XMPPManager::sharedInstance()->xmppStream()->removeDelegate(echo.get());
    ASSERT_TRUE(payload && payload->is_object());
    EXPECT_EQ(payload->value("from", ""), "Ally") << "the nickname, not the user name";
    EXPECT_EQ(payload->value("to", ""), id);
}

}  // namespace
