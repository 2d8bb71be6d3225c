// Groups between three members' chat engines through the local messaging service: alice is
// the chat engine of this process, bob and carol run in member processes of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager+Login.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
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
#include "support/PeerClient.h"
#include "support/ProcessNetwork.h"
#include "support/TempHome.h"
#include "xmpp/XMPPStream.h"

namespace {

using Group = KQChatManagerGroupDelegate;
constexpr const char* kAppkey = "acme#groups";
constexpr auto kLimit = std::chrono::seconds(60);

using Names = std::vector<std::string>;

std::int64_t codeOf(const std::shared_ptr<KQError>& error) { return error ? error->errorCode() : 0; }

// The group id of a member program's "group-create <id> ok" answer; "" for any other answer.
std::string createdId(const std::string& answer) {
    std::vector<std::string> parts;
    std::istringstream words(answer);
    for (std::string w; words >> w;) parts.push_back(w);
    return parts.size() == 3 && parts[2] == "ok" ? parts[1] : std::string();
}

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
    // Alice asks the member to be buddies and the member accepts; true once both engines hold
    // the other as a buddy (invitations between them are then accepted without asking).
    // A failure names the step and shows what the member said meanwhile.
    ::testing::AssertionResult befriend(peers::MemberProcess* member, const std::string& name) {
        const std::size_t from = member->lines().size();
        const auto failed = [&](const std::string& step) {
            auto result = ::testing::AssertionFailure() << step << "; the member said:";
            for (const auto& line : member->linesFrom(from)) result << "\n  " << line;
            return result;
        };
        std::shared_ptr<KQError> error;
        if (!chat->addBuddy(name, "hi", &error) || error) return failed("the request was not sent");
        if (!member->expect("buddy-request " + alice + " hi", from, kLimit)) return failed("no buddy-request");
        if (member->call("buddy-accept " + alice, "buddy-accept ") != "buddy-accept ok")
            return failed("the acceptance failed");
        if (!member->expect("buddy-accept-succeed " + alice, from, kLimit)) return failed("no buddy-accept-succeed");
        const bool listed = platform::RunLoop::main().runUntil(
            [&] {
                const auto buddies = chat->buddyList();
                return std::any_of(buddies.begin(), buddies.end(), [&](const auto& b) { return b && b->username() == name; });
            },
            kLimit);
        return listed ? ::testing::AssertionSuccess() : failed("the member is not in alice's buddy list");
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

// Group ids stay apart where the millisecond does not: alice, on a manual clock standing in the
// very millisecond bob's group was made, creates eight groups at once. Every create succeeds
// with an id of its own (the millisecond, then the random part), none of them bob's room.
TEST_F(GroupsPeer, GroupsCreatedInOneMillisecondGetIdsOfTheirOwn) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signIn(bob, bobName));
    const auto created =
        bob->call("group-create Theirs - 10 " + std::to_string(KQGroupStylePrivateOwnerInvite), "group-create");
    ASSERT_TRUE(created);
    const std::string theirs = createdId(*created);
    ASSERT_FALSE(theirs.empty()) << *created;
    ASSERT_EQ(theirs.size(), 19u) << theirs;
    const std::string millisecond = theirs.substr(0, 13);

    platform::ScopedManualClock clock(static_cast<double>(std::stoll(millisecond)) / 1000.0);
    constexpr int kCreates = 8;
    std::vector<std::future<std::pair<std::shared_ptr<KQGroup>, std::shared_ptr<KQError>>>> creates;
    for (int i = 0; i < kCreates; ++i)
        creates.push_back(std::async(std::launch::async, [this, i] {
            auto setting = KQGroupStyleSetting::init();
            setting->setGroupMaxUsersCount(10);
            setting->setGroupStyle(KQGroupStylePrivateOwnerInvite);
            std::shared_ptr<KQError> error;
            auto group = chat->createGroupWithSubject("mine" + std::to_string(i), "", {}, "", setting, &error);
            return std::pair(group, error);
        }));
    std::set<std::string> mine;
    for (auto& create : creates) {
        const auto [group, error] = create.get();
        ASSERT_TRUE(group && !error) << (error ? std::to_string(error->errorCode()) + " " + error->description() : "");
        const std::string id = group->groupId();
        EXPECT_EQ(id.substr(0, 13), millisecond) << id;
        EXPECT_NE(id, theirs);
        EXPECT_EQ(group->owner(), alice) << id;
        mine.insert(id);
    }
    EXPECT_EQ(mine.size(), std::size_t(kCreates)) << "an id given twice";
    Names listed;
    for (const auto& g : chat->groupList()) listed.push_back(g->groupId());
    for (const auto& id : mine) EXPECT_NE(std::find(listed.begin(), listed.end(), id), listed.end()) << id;
    EXPECT_EQ(std::find(listed.begin(), listed.end(), theirs), listed.end()) << "bob's room is not alice's";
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

    // A destroy admitted after the first one ended, as the loser of the race above can be: no
    // join of the destroyed room is tried, and the destroy is refused at once (not after the
    // whole wait for an answer that never comes).
    EXPECT_FALSE(internal->joinWithNick(""));
    EXPECT_EQ(codeOf(internal->destroyGroup()), 404);
    EXPECT_EQ(codeOf(internal->exitGroup()), 404);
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

// A member who does not own the group renames it or changes its description: 1004 at once (on
// a manual clock that never moves, so no time-out can be the answer), nothing changes locally
// or for the owner.
TEST_F(GroupsPeer, AMembersRenameIsAnsweredAtOnce) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signIn(bob, bobName));
    ASSERT_TRUE(befriend(bob, bobName));
    const auto created = bob->call("group-create Peaks " + alice + " 10 " +
                                       std::to_string(KQGroupStylePrivateOwnerInvite),
                                   "group-create");
    ASSERT_TRUE(created);
    const std::string id = createdId(*created);
    ASSERT_FALSE(id.empty()) << *created;
    ASSERT_TRUE(events->waitFor("group-list " + id)) << "alice accepts bob's invitation";
    std::shared_ptr<KQGroup> group;
    for (const auto& g : chat->groupList())
        if (g && g->groupId() == id) group = g;
    ASSERT_TRUE(group && group->owner() == bobName);

    platform::ScopedManualClock clock;
    for (const bool subject : {true, false}) {
        SCOPED_TRACE(subject ? "rename" : "description");
        auto change = std::async(std::launch::async, [&] {
            std::shared_ptr<KQError> error;
            if (subject) chat->changeGroupSubject("Alices now", id, &error);
            else chat->changeDescription("taken over", id, &error);
            return error;
        });
        const bool answered = change.wait_for(kLimit) == std::future_status::ready;
        if (!answered) clock->advanceSeconds(60);  // ends the wait, so the test can end
        ASSERT_TRUE(answered) << "the member waited for the time-out";
        EXPECT_EQ(codeOf(change.get()), 1004);
    }
    EXPECT_EQ(group->groupSubject(), "Peaks");
    EXPECT_EQ(bob->call("groups", "groups"), "groups " + id + ":Peaks:0:1");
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

// With automatic acceptance on, an invitation is accepted without asking only from a buddy or
// from someone of a group the member is in already; a stranger's reaches the app to decide.
TEST_F(GroupsPeer, OnlyInvitationsFromPeopleTheMemberKnowsAreAcceptedWithoutAsking) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signIn(bob, bobName));
    ASSERT_TRUE(signIn(carol, carolName));
    ASSERT_TRUE(befriend(bob, bobName));
    for (auto* member : {bob, carol})
        ASSERT_EQ(member->call("group-auto-accept on", "group-auto-accept"), "group-auto-accept on");
    const std::size_t bobFrom = bob->lines().size(), carolFrom = carol->lines().size();
    auto group = create("Ropes", {bobName, carolName});
    ASSERT_TRUE(group);
    const std::string id = group->groupId();

    // Bob, a buddy, is in at once; carol, a stranger, is asked (both forms) and stays out.
    ASSERT_TRUE(bob->expect("group-accepted-invitation " + id + " ok", bobFrom, kLimit));
    ASSERT_TRUE(carol->expect("group-invitation " + id + " " + alice + " welcome aboard", carolFrom, kLimit));
    ASSERT_TRUE(carol->expect("group-invitation-error " + id + " " + alice + " ok", carolFrom, kLimit));
    EXPECT_EQ(carol->call("groups", "groups"), "groups");
    const auto bobLines = bob->lines();
    for (std::size_t i = bobFrom; i < bobLines.size(); ++i)
        EXPECT_NE(bobLines[i].rfind("group-invitation", 0), 0u) << bobLines[i];

    // Carol takes it herself; bob, a member of that group, is known to her from then on.
    ASSERT_EQ(carol->call("group-accept-invitation " + id, "group-accept-invitation "), "group-accept-invitation ok");
    const std::size_t carolNext = carol->lines().size();
    const auto created = bob->call("group-create Knots " + carolName + " 10 " +
                                       std::to_string(KQGroupStylePrivateOwnerInvite),
                                   "group-create");
    ASSERT_TRUE(created);
    std::vector<std::string> parts;
    std::istringstream words(*created);
    for (std::string w; words >> w;) parts.push_back(w);
    ASSERT_EQ(parts.size(), 3u) << *created;
    ASSERT_EQ(parts[2], "ok") << *created;
    ASSERT_TRUE(carol->expect("group-accepted-invitation " + parts[1] + " ok", carolNext, kLimit));
    const auto carolLines = carol->lines();
    for (std::size_t i = carolNext; i < carolLines.size(); ++i)
        EXPECT_NE(carolLines[i].rfind("group-invitation", 0), 0u) << carolLines[i];
}

// A member's change of the room's subject (a bare client of bob's account in the room, as any
// client could send it though the room lets occupants change it) is refused by the service;
// neither the owner's engine nor the member's takes a new name.
TEST_F(GroupsPeer, AMembersSubjectChangeIsRefusedAndChangesNoName) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signIn(bob, bobName));
    ASSERT_TRUE(befriend(bob, bobName));
    ASSERT_EQ(bob->call("group-auto-accept on", "group-auto-accept"), "group-auto-accept on");
    const std::size_t bobFrom = bob->lines().size();
    auto group = create("Summit", {bobName});
    ASSERT_TRUE(group);
    const std::string id = group->groupId();
    ASSERT_TRUE(bob->expect("group-list " + id, bobFrom, kLimit));

    auto raw = kqtest::PeerClient::signIn(*service, std::string(kAppkey) + "_" + bobName, bobName + "-pw", "raw");
    ASSERT_TRUE(raw);
    const std::string room = std::string(kAppkey) + "_" + id + "@" + service->mucDomain();
    raw->send("<presence to='" + room + "/raw'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    ASSERT_TRUE(raw->waitForStanza([&](const XMPPElement& e) {
        return e.name() == "presence" && e.attributeStringValueForName("from") == room + "/raw";
    })) << "bob's bare client is in the room";
    raw->send("<message type='groupchat' id='topic' to='" + room + "'><subject>Taken over</subject></message>");
    auto refused = raw->waitForStanza([](const XMPPElement& e) {
        return e.name() == "message" && e.attributeStringValueForName("id") == "topic";
    });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->attributeStringValueForName("type"), "error");
    auto error = refused->elementForName("error");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->elementForName("forbidden")) << refused->compactXMLString();
    raw->stream->disconnect();

    EXPECT_EQ(group->groupSubject(), "Summit");
    EXPECT_EQ(bob->call("groups", "groups"), "groups " + id + ":Summit:0:1");
    std::shared_ptr<KQError> fetchError;
    ASSERT_TRUE(chat->fetchMyGroupsListWithError(&fetchError));
    EXPECT_EQ(group->groupSubject(), "Summit");
}

// Bob, alice's buddy, accepts an invitation by himself, carol applies (turned down once, then accepted), bob
// blocks and unblocks the group, carol leaves, alice destroys: each side's events and stores.
TEST_F(GroupsPeer, InvitationApplicationBlockingLeaveAndDestroyAcrossThreeMembers) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signIn(bob, bobName));
    ASSERT_TRUE(signIn(carol, carolName));
    ASSERT_TRUE(befriend(bob, bobName));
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
    const std::string id = createdId(*created);
    ASSERT_FALSE(id.empty()) << *created;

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


// The texts of a member's stored group conversation, in the order the user sees them, with
// their times and states.
struct GroupStore {
    Names texts;
    Names times;
    std::vector<int> states;
    static GroupStore of(peers::MemberProcess* member, const std::string& id) {
        GroupStore store;
        const auto line = member->call("group-history " + id, "group-history");
        if (!line) return store;
        std::size_t at = line->find(" | ");
        while (at != std::string::npos) {
            const std::size_t next = line->find(" | ", at + 3);
            std::istringstream entry(line->substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3));
            std::string messageId, time, text;
            int state = -1;
            entry >> messageId >> time >> state;
            std::getline(entry >> std::ws, text);
            store.texts.push_back(text);
            store.times.push_back(time);
            store.states.push_back(state);
            at = next;
        }
        // The order the user sees: by time, then as stored.
        std::vector<std::size_t> order(store.texts.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](auto a, auto b) { return std::stoll(store.times[a]) < std::stoll(store.times[b]); });
        GroupStore sorted;
        for (auto i : order) {
            sorted.texts.push_back(store.texts[i]);
            sorted.times.push_back(store.times[i]);
            sorted.states.push_back(store.states[i]);
        }
        return sorted;
    }
};

// How often each text was reported to the member's app (live or in an offline batch).
std::map<std::string, int> reportedTexts(const peers::MemberProcess::Lines& lines, const std::string& groupId) {
    std::map<std::string, int> counts;
    for (const auto& l : lines) {
        std::istringstream words(l);
        std::string event, id, from, text;
        words >> event >> id >> from;
        if ((event != "received" && event != "offline") || from != groupId) continue;
        std::getline(words >> std::ws, text);
        ++counts[text];
    }
    return counts;
}

// Alice writes to a group while bob signs out and in again and again, and bob writes too:
// each member stores and is told of every message once, in the order each sender wrote, and
// its own messages are stored once, delivered. Afterwards alice signs in again (the app's
// sequence: sign in, stored groups, the service's list) and her group messages still go out.
TEST_F(GroupsPeer, GroupMessagesReachEveryMemberOnceAcrossSignIns) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signIn(bob, bobName));
    ASSERT_TRUE(signIn(carol, carolName));
    ASSERT_TRUE(befriend(bob, bobName));
    ASSERT_TRUE(befriend(carol, carolName));
    for (auto* member : {bob, carol})
        ASSERT_EQ(member->call("group-auto-accept on", "group-auto-accept"), "group-auto-accept on");
    const std::size_t bobFrom = bob->lines().size(), carolFrom = carol->lines().size();
    auto group = create("Choir", {bobName, carolName});
    ASSERT_TRUE(group);
    const std::string id = group->groupId();
    ASSERT_TRUE(bob->expect("group-list " + id, bobFrom, kLimit));
    ASSERT_TRUE(carol->expect("group-list " + id, carolFrom, kLimit));

    constexpr int kAlice = 300, kBob = 9, kRounds = 3;
    auto sendAsAlice = [&](const std::string& text) {
        auto message = KQMessage::initWithReceiver(
            id, KQMessage::BodyList{KQTextMessageBody::initWithChatObject(KQChatText::initWithText(text))});
        message->setMessageType(KQMessageTypeGroupChat);
        std::shared_ptr<KQError> error;
        chat->sendMessage(message, nullptr, &error);
        return codeOf(error);
    };
    ASSERT_EQ(bob->call("offline-period 1", "period"), "period 1");
    // The app is told of what it stores (an offline batch a while after the sign-in).
    auto toldOfAllStored = [&](peers::MemberProcess* member) {
        const auto until = std::chrono::steady_clock::now() + kLimit;
        for (;;) {
            const auto store = GroupStore::of(member, id);
            const auto reported = reportedTexts(member->lines(), id);
            const bool all = std::all_of(store.texts.begin(), store.texts.end(), [&](const std::string& t) {
                return (member == bob && t.rfind("b-", 0) == 0) || reported.count(t);
            });
            if (all || std::chrono::steady_clock::now() > until) return all;
            member->waitUntil([n = member->lines().size()](const auto& lines) { return lines.size() > n; },
                              std::chrono::seconds(1));
        }
    };
    // Each round alice writes a third of her messages while bob signs out and in again and
    // writes three of his own.
    for (int round = 0; round < kRounds; ++round) {
        auto aliceSends = std::async(std::launch::async, [&, round] {
            std::vector<std::int64_t> codes;
            for (int i = round * kAlice / kRounds; i < (round + 1) * kAlice / kRounds; ++i)
                codes.push_back(sendAsAlice("a-" + std::to_string(i)));
            return codes;
        });
        ASSERT_EQ(bob->call("logoff", "logoff"), "logoff ok");
        ASSERT_EQ(bob->call("login " + bobName + " " + bobName + "-pw", "login"), "login ok");
        ASSERT_EQ(bob->call("groups-reload", "groups-reload"), "groups-reload 1 ok");
        for (int i = round * kBob / kRounds; i < (round + 1) * kBob / kRounds; ++i) {
            const auto sent = bob->call("group-send " + id + " b-" + std::to_string(i), "group-sent ");
            ASSERT_TRUE(sent && sent->ends_with(" 2 ok")) << sent.value_or("no answer");
        }
        for (auto code : aliceSends.get()) EXPECT_EQ(code, 0);
        ASSERT_TRUE(toldOfAllStored(bob)) << "round " << round;
    }

    Names expected;
    for (int i = 0; i < kAlice; ++i) expected.push_back("a-" + std::to_string(i));
    for (int i = 0; i < kBob; ++i) expected.push_back("b-" + std::to_string(i));
    auto inOrderOnce = [](const Names& texts, const char* prefix, int count) {
        Names mine;
        for (const auto& t : texts)
            if (t.rfind(prefix, 0) == 0) mine.push_back(t);
        Names want;
        for (int i = 0; i < count; ++i) want.push_back(prefix + std::to_string(i));
        return mine == want;
    };
    for (auto* member : {bob, carol}) {
        const char* who = member == bob ? "bob" : "carol";
        // Each look at the store is a command answered from the member's store.
        GroupStore store;
        const auto until = std::chrono::steady_clock::now() + kLimit;
        while ((store = GroupStore::of(member, id)).texts.size() < expected.size() &&
               std::chrono::steady_clock::now() < until)
            member->waitUntil([n = member->lines().size()](const auto& lines) { return lines.size() > n; },
                              std::chrono::seconds(1));
        std::string shown;
        for (std::size_t i = 0; i < store.texts.size(); ++i) shown += store.texts[i] + "@" + store.times[i] + " ";
        SCOPED_TRACE(std::string(who) + " stores: " + shown);
        EXPECT_EQ(store.texts.size(), expected.size()) << who << " stores each message once";
        EXPECT_TRUE(inOrderOnce(store.texts, "a-", kAlice)) << who << " has alice's messages once, in order";
        EXPECT_TRUE(inOrderOnce(store.texts, "b-", kBob)) << who << " has bob's messages once, in order";
        for (std::size_t i = 0; i < store.texts.size(); ++i)
            EXPECT_EQ(store.states[i], KQMessageDeliveryStateDelivered) << who << " " << store.texts[i];
        const auto reported = reportedTexts(member->lines(), id);
        for (const auto& text : expected) {
            const bool own = member == bob && text.rfind("b-", 0) == 0;
            const auto it = reported.find(text);
            EXPECT_EQ(it == reported.end() ? 0 : it->second, own ? 0 : 1) << who << " told of " << text;
        }
    }

    // Alice's store: her messages once each, delivered, and bob's.
    auto conversation = chat->conversationForChatter(id, true);
    ASSERT_TRUE(conversation);
    auto mine = conversation->loadAllMessages();
    ASSERT_TRUE(mine);
    Names aliceTexts;
    for (const auto& m : *mine) {
        aliceTexts.push_back(m->messageBodies().empty() ? "" : std::dynamic_pointer_cast<KQChatText>(
                                                                   m->messageBodies()[0]->chatObject())->text().value_or(""));
        EXPECT_EQ(m->deliveryState(), KQMessageDeliveryStateDelivered) << aliceTexts.back();
    }
    EXPECT_EQ(aliceTexts.size(), expected.size());
    EXPECT_TRUE(inOrderOnce(aliceTexts, "a-", kAlice));
    EXPECT_TRUE(inOrderOnce(aliceTexts, "b-", kBob));

    // The next sign-in: the group's messages go out without any room joined first.
    chat->logoffWithUnbindDeviceToken(false, nullptr);
    ASSERT_TRUE(signInAlice());
    chat->loadAllMyGroupsFromDatabaseWithAppend2Chat(true);
    std::shared_ptr<KQError> error;
    ASSERT_TRUE(chat->fetchMyGroupsListWithError(&error));
    EXPECT_EQ(sendAsAlice("after sign-in"), 0);
    EXPECT_TRUE(carol->waitUntil([&](const auto& lines) { return reportedTexts(lines, id).count("after sign-in"); },
                                 kLimit));
}

// The group's copies for alice as they reach her stream.
struct GroupCopies : XMPPStreamDelegate {
    void xmppStreamDidReceiveMessage(XMPPStream&, const XMPPMessagePtr& m) override {
        if (!m->isGroupChatMessage() || m->body().empty() || m->elementID().empty()) return;
        std::lock_guard lock(mutex);
        ids.insert(m->elementID());
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return ids.size();
    }
    std::mutex mutex;
    std::set<std::string> ids;
};

// A group's copy is confirmed to the service once it is stored, not as the stream takes it:
// with alice's chat queue held (a store that has not happened yet), her connection ends, as
// when the process dies; the service gives her account's next session every copy again, and
// once the queue goes on she stores each once.
TEST_F(GroupsPeer, GroupCopiesNotStoredWhenTheConnectionEndsComeAgain) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signIn(bob, bobName));
    ASSERT_TRUE(befriend(bob, bobName));
    ASSERT_EQ(bob->call("group-auto-accept on", "group-auto-accept"), "group-auto-accept on");
    const std::size_t bobFrom = bob->lines().size();
    auto group = create("Relay", {bobName});
    ASSERT_TRUE(group);
    const std::string id = group->groupId();
    ASSERT_TRUE(bob->expect("group-list " + id, bobFrom, kLimit));

    auto copies = std::make_shared<GroupCopies>();
    auto stream = XMPPManager::sharedInstance()->xmppStream();
    stream->addDelegate(copies, platform::DispatchQueue::serial("groups.copies"));
    std::promise<void> release;
    chat->chatQueue()->async([released = release.get_future().share()] { released.wait(); });
    struct ReleaseAtEnd {
        std::promise<void>& promise;
        ~ReleaseAtEnd() {
            try {
                promise.set_value();
            } catch (const std::future_error&) {
            }
        }
    } releaseAtEnd{release};

    constexpr std::size_t kCopies = 30;
    for (std::size_t i = 0; i < kCopies; ++i) ASSERT_TRUE(bob->command("group-send " + id + " g-" + std::to_string(i)));
    const bool taken = platform::RunLoop::main().runUntil([&] { return copies->count() >= kCopies; }, kLimit);
    stream->removeDelegate(copies.get());
    ASSERT_TRUE(taken) << copies->count() << " of " << kCopies << " copies reached alice's stream";
    stream->disconnect();  // no word to the service, nothing stored yet

    // The account's next session (a bare one; alice's engine waits for its queue) is given them.
    auto next = kqtest::PeerClient::signIn(*service, std::string(kAppkey) + "_" + alice, alice + "-pw", "next");
    ASSERT_TRUE(next);
    std::set<std::string> again;
    next->waitUntil([&] {
        again.clear();
        for (const auto& m : next->messages)
            if (m->isGroupChatMessage() && copies->ids.count(m->elementID())) again.insert(m->elementID());
        return again.size() >= kCopies;
    });
    EXPECT_EQ(again.size(), kCopies) << "copies the service gave the next session";
    release.set_value();

    auto conversation = chat->conversationForChatter(id, true);
    ASSERT_TRUE(conversation);
    Names texts;
    platform::RunLoop::main().runUntil(
        [&] {
            texts.clear();
            if (const auto all = conversation->loadAllMessages())
                for (const auto& m : *all)
                    if (!m->messageBodies().empty())
                        if (auto t = std::dynamic_pointer_cast<KQChatText>(m->messageBodies()[0]->chatObject()))
                            if (t->text().value_or("").rfind("g-", 0) == 0) texts.push_back(*t->text());
            return texts.size() >= kCopies;
        },
        kLimit);
    Names want;
    for (std::size_t i = 0; i < kCopies; ++i) want.push_back("g-" + std::to_string(i));
    EXPECT_EQ(texts, want) << "each copy stored once, in order";
}

// A member that blocked the group gets none of its messages until it lets it through again.
TEST_F(GroupsPeer, BlockingAGroupStopsItsMessages) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signIn(bob, bobName));
    ASSERT_TRUE(signIn(carol, carolName));
    ASSERT_TRUE(befriend(bob, bobName));
    ASSERT_TRUE(befriend(carol, carolName));
    for (auto* member : {bob, carol})
        ASSERT_EQ(member->call("group-auto-accept on", "group-auto-accept"), "group-auto-accept on");
    const std::size_t bobFrom = bob->lines().size(), carolFrom = carol->lines().size();
    auto group = create("Quiet", {bobName, carolName});
    ASSERT_TRUE(group);
    const std::string id = group->groupId();
    ASSERT_TRUE(bob->expect("group-list " + id, bobFrom, kLimit));
    ASSERT_TRUE(carol->expect("group-list " + id, carolFrom, kLimit));

    auto send = [&](const std::string& text) {
        auto message = KQMessage::initWithReceiver(
            id, KQMessage::BodyList{KQTextMessageBody::initWithChatObject(KQChatText::initWithText(text))});
        message->setMessageType(KQMessageTypeGroupChat);
        std::shared_ptr<KQError> error;
        chat->sendMessage(message, nullptr, &error);
        EXPECT_FALSE(error) << text;
    };
    ASSERT_EQ(bob->call("group-block " + id, "group-block"), "group-block ok");
    send("while blocked");
    ASSERT_EQ(bob->call("group-unblock " + id, "group-unblock"), "group-unblock ok");
    send("let through");
    // Messages of one sender keep their order: once carol and bob have the second, bob would
    // have had the first.
    for (auto* member : {carol, bob})
        ASSERT_TRUE(member->waitUntil(
            [&](const auto& lines) { return reportedTexts(lines, id).count("let through") == 1; }, kLimit));
    EXPECT_EQ(reportedTexts(carol->lines(), id).count("while blocked"), 1u);
    EXPECT_EQ(reportedTexts(bob->lines(), id).count("while blocked"), 0u);
    EXPECT_EQ(GroupStore::of(bob, id).texts, Names{"let through"});
}


// Group notices in someone else's name, or from no room of the group service, and a member's
// attempt to raise its own rights: nothing changes for alice and she is told of nothing. A
// chat from the forger, sent last, marks the point by which alice has read them all.
TEST_F(GroupsPeer, ForgedNoticesAndRaisedRightsChangeNothing) {
    ASSERT_TRUE(signInAlice());
    const std::string n = std::to_string(accounts);
    const std::string mallory = "mallory" + n, dave = "dave" + n;
    for (const auto& name : {mallory, dave})
        ASSERT_TRUE(service->createAccount(std::string(kAppkey) + "_" + name, name + "-pw"));
    const std::string closed = "forged" + n, mine = "mine" + n;
    ASSERT_TRUE(service->createRooms(
        kAppkey, platform::Value::array({platform::Value{{"id", closed}, {"name", "Closed"}, {"owner", bobName},
                                                         {"members", {mallory}}, {"membersonly", true}},
                                         platform::Value{{"id", mine}, {"name", "Mine"}, {"owner", bobName},
                                                         {"members", {alice, mallory}}, {"membersonly", true}}})))
        << service->lastError();
    std::shared_ptr<KQError> error;
    ASSERT_TRUE(chat->fetchMyGroupsListWithError(&error));
    ASSERT_EQ(ids(chat->groupList()), mine);

    auto recorder = kqtest::ChatEventRecorder::answeringAll();
    chat->addDelegate(recorder, platform::DispatchQueue::serial("groups.forged"));
    auto peer = kqtest::PeerClient::signIn(*service, std::string(kAppkey) + "_" + mallory, mallory + "-pw", "raw");
    ASSERT_TRUE(peer);
    const std::string domain = service->domain(), muc = service->mucDomain();
    auto userJid = [&](const std::string& name) { return std::string(kAppkey) + "_" + name + "@" + domain; };
    auto roomJid = [&](const std::string& id) { return std::string(kAppkey) + "_" + id + "@" + muc; };
    auto groupMessage = [&](const std::string& payload) {
        return "<message to='" + userJid(alice) + "'><x xmlns='http://jabber.org/protocol/muc#user'>" + payload +
               "</x></message>";
    };
    struct Case {
        const char* what;
        std::string stanza;
    };
    const std::vector<Case> cases = {
        {"acceptance of an application alice never made",
         groupMessage("<accept to='" + roomJid(closed) + "' from='" + userJid(mallory) + "' fromNick='Closed'><reason/></accept>")},
        {"acceptance from a member that does not run the group",
         groupMessage("<accept to='" + roomJid(mine) + "' from='" + userJid(mallory) + "' fromNick='Mine'><reason/></accept>")},
        {"acceptance in the owner's name",
         groupMessage("<accept to='" + roomJid(closed) + "' from='" + userJid(bobName) + "' fromNick='Closed'><reason/></accept>")},
        {"acceptance for a room outside the group service",
         groupMessage("<accept to='" + userJid(mallory) + "' from='" + userJid(mallory) + "' fromNick='X'><reason/></accept>")},
        {"rejection in the owner's name",
         groupMessage("<decline type='apply' to='" + roomJid(closed) + "' from='" + userJid(bobName) +
                      "' fromNick='Closed'><reason>no</reason></decline>")},
        {"invitation straight from a user",
         groupMessage("<invite from='" + userJid(bobName) + "'><reason>come</reason></invite>")},
        {"conference invitation straight from a user",
         "<message to='" + userJid(alice) + "'><x xmlns='jabber:x:conference' jid='" + roomJid(closed) + "'/></message>"},
        {"invitation decline straight from a user", groupMessage("<decline from='" + userJid(bobName) + "'/>")},
        {"removal notice from a member",
         groupMessage("<decline type='beKick' to='" + userJid(alice) + "' from='" + roomJid(mine) + "' fromNick='Mine'/>")},
        {"group message from a user",
         "<message type='groupchat' to='" + userJid(alice) + "'><body>{\"from\":\"" + mallory + "\",\"to\":\"" + mine +
             "\",\"bodies\":[{\"type\":\"txt\",\"msg\":\"forged\"}]}</body></message>"},
    };
    for (const auto& c : cases) peer->send(c.stanza);
    peer->send("<message type='chat' id='sentinel-" + n + "' to='" + userJid(alice) + "'><body>{\"from\":\"" + mallory +
               "\",\"to\":\"" + alice + "\",\"bodies\":[{\"type\":\"txt\",\"msg\":\"sentinel\"}]}</body></message>");
    ASSERT_TRUE(recorder->waitUntil(
        [&](const auto& all) {
            return std::any_of(all.begin(), all.end(),
                               [](const auto& e) { return e.selector == KQChatManagerChatDelegate::kDidReceiveMessage; });
        },
        kLimit));
    // The acceptance's check with the service runs on the chat queue before the sentinel.
    const std::set<std::string, std::less<>> groupEvents = {
        Group::kDidUpdateGroupList, Group::kGroupDidLeave, Group::kDidReceiveGroupInvitationFrom,
        Group::kDidAcceptInvitationFromGroup, Group::kDidReceiveGroupInvitationFromWithError,
        Group::kDidReceiveGroupRejectFrom, Group::kDidReceiveGroupRejectFromWithError,
        Group::kDidReceiveRejectApplyToJoinGroupFrom, Group::kDidReceiveRejectApplyToJoinGroupFromWithError,
        Group::kDidReceiveAcceptApplyToJoinGroup, Group::kDidReceiveAcceptApplyToJoinGroupWithError};
    for (const auto& e : recorder->events()) {
        EXPECT_FALSE(groupEvents.count(e.selector)) << e.line();
        if (e.selector == KQChatManagerChatDelegate::kDidReceiveMessage)
            EXPECT_EQ(e.message ? e.message->from().value_or("") : "", mallory) << "only the sentinel";
    }
    EXPECT_EQ(ids(chat->groupList()), mine);
    EXPECT_FALSE(storedGroup(closed));
    chat->removeDelegate(recorder.get());

    // Mallory, a member of bob's closed group, takes "admin" (blocking the group) and tries
    // what an admin could: invite dave, make dave a member, read the ban list.
    auto iq = [&](const std::string& type, const std::string& id, const std::string& to, const std::string& query) {
        const std::size_t from = peer->stanzaCount();
        std::size_t at = from;
        peer->send("<iq type='" + type + "' id='" + id + "' to='" + to + "'>" + query + "</iq>");
        auto answer = peer->waitForStanza(
            [&](const XMPPElement& e) { return e.name() == "iq" && e.attributeStringValueForName("id") == id; }, &at);
        return answer ? answer->attributeStringValueForName("type").value_or("") : "none";
    };
    auto admin = [](const std::string& items) {
        return "<query xmlns='http://jabber.org/protocol/muc#admin'>" + items + "</query>";
    };
    EXPECT_EQ(iq("set", "block", roomJid(closed),
                 admin("<item affiliation='admin' jid='" + userJid(mallory) + "'/>")),
              "result")
        << "blocking the group stays possible";
    EXPECT_EQ(iq("set", "raise", roomJid(closed), admin("<item affiliation='member' jid='" + userJid(dave) + "'/>")),
              "error");
    EXPECT_EQ(iq("get", "bans", roomJid(closed), admin("<item affiliation='outcast'/>")), "error");
    const std::size_t before = peer->stanzaCount();
    std::size_t at = before;
    peer->send("<message to='" + roomJid(closed) + "'><x xmlns='http://jabber.org/protocol/muc#user'><invite to='" +
               userJid(dave) + "'/></x></message>");
    auto refused = peer->waitForStanza(
        [](const XMPPElement& e) { return e.name() == "message" && e.attributeStringValueForName("type") == "error"; },
        &at);
    EXPECT_TRUE(refused) << "only the owner invites into this group";
    auto bobsView = KQGroup::groupWithId(closed);
    ASSERT_FALSE(bobsView->internal()->fetchGroupInfoWithOccupants(true));
    const auto occupants = bobsView->occupants();
    EXPECT_EQ(std::count(occupants.begin(), occupants.end(), dave), 0) << "dave did not get in";
}

// Joining a public open group makes alice a member on the service: the next fetch of her
// groups keeps it and she can leave it. In a group whose members may invite, bob (a member)
// adds carol.
TEST_F(GroupsPeer, PublicJoinLeaveAndMembersAdding) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signIn(bob, bobName));
    const std::string n = std::to_string(accounts);
    const std::string open = "open" + n, inviting = "inviting" + n;
    ASSERT_TRUE(service->createRooms(
        kAppkey, platform::Value::array({platform::Value{{"id", open}, {"name", "Open"}, {"owner", carolName},
                                                         {"public", true}, {"membersonly", false}},
                                         platform::Value{{"id", inviting}, {"name", "Inviting"}, {"owner", alice},
                                                         {"members", {bobName}}, {"membersonly", true},
                                                         {"allowinvites", true}}})))
        << service->lastError();
    std::shared_ptr<KQError> error;
    auto joined = chat->joinPublicGroup(open, &error);
    ASSERT_TRUE(joined) << (error ? error->description() : "");
    ASSERT_FALSE(error) << error->description();
    auto mine = chat->fetchMyGroupsListWithError(&error);
    ASSERT_TRUE(mine);
    EXPECT_EQ(chat->loginGroups().count(open), 1u) << "the service holds the membership";
    EXPECT_TRUE(chat->leaveGroup(open, &error));
    EXPECT_FALSE(error) << error->description();
    mine = chat->fetchMyGroupsListWithError(&error);
    ASSERT_TRUE(mine);
    EXPECT_EQ(chat->loginGroups().count(open), 0u);

    // Bob, a member, adds carol.
    ASSERT_EQ(bob->call("group-add " + inviting + " " + carolName, "group-add"), "group-add ok");
    auto group = KQGroup::groupWithId(inviting);
    ASSERT_FALSE(group->internal()->fetchGroupInfoWithOccupants(true));
    const auto occupants = group->occupants();
    EXPECT_EQ(std::count(occupants.begin(), occupants.end(), carolName), 1) << "carol is a member";
}


// Only the owner may read a group's ban list: an applicant's question is refused by the service,
// and the application still reaches the owner.
TEST_F(GroupsPeer, AnApplicantWhoMayNotReadTheBansStillApplies) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signIn(bob, bobName));
    const std::string id = "approval" + std::to_string(accounts);
    ASSERT_TRUE(service->createRooms(
        kAppkey, platform::Value::array({platform::Value{{"id", id}, {"name", "Readers"}, {"owner", bobName},
                                                         {"public", true}, {"membersonly", true}}})))
        << service->lastError();
    std::shared_ptr<KQError> error;
    EXPECT_FALSE(chat->fetchGroupBansList(id, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorInsufficientPrivilege);
    const std::size_t from = bob->lines().size();
    error = nullptr;
    auto group = chat->applyJoinPublicGroup(id, "Readers", "may I", &error);
    ASSERT_TRUE(group);
    EXPECT_FALSE(error) << error->errorCode() << " " << error->description();
    EXPECT_TRUE(bob->expect("group-applied " + id + " Readers " + alice + " may I", from, kLimit));
    EXPECT_EQ(chat->loginGroups().count(id), 0u) << "registered only once the owner accepts";
}

// Twenty members on an independent client (slixmpp) write to a group with alice, bob and carol
// while alice writes too and bob signs out and in: every member, ours and theirs, gets every
// text exactly once. The independent members' burst reaches bob's session as he signs out,
// before he has had anything to confirm: it comes again at his next sign-in.
TEST_F(GroupsPeer, IndependentMembersAndOursEachGetEveryTextOnce) {
    constexpr int kRaw = 20, kRawTexts = 3, kAlice = 30;
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signIn(bob, bobName));
    ASSERT_TRUE(signIn(carol, carolName));
    const std::string n = std::to_string(accounts);
    const std::string id = "mixed" + n;
    Names raw;
    auto members = platform::Value::array({bobName, carolName});
    for (int i = 0; i < kRaw; ++i) {
        raw.push_back("raw" + std::to_string(i) + "x" + n);
        ASSERT_TRUE(service->createAccount(std::string(kAppkey) + "_" + raw.back(), raw.back() + "-pw"));
        members.push_back(raw.back());
    }
    ASSERT_TRUE(service->createRooms(kAppkey, platform::Value::array({platform::Value{
                                                  {"id", id}, {"name", "Mixed"}, {"owner", alice}, {"members", members},
                                                  {"membersonly", true}, {"maxusers", 50}}})))
        << service->lastError();
    for (auto* member : {bob, carol}) ASSERT_EQ(member->call("groups-reload", "groups-reload"), "groups-reload 1 ok");
    std::shared_ptr<KQError> error;
    ASSERT_TRUE(chat->fetchMyGroupsListWithError(&error));

    const std::string script = (std::filesystem::path(__FILE__).parent_path() / "raw_members.py").string();
    std::string command = "/usr/bin/python3 " + script + " " + service->host() + " " +
                          std::to_string(service->c2sPort()) + " " + service->caFile().string() + " " +
                          service->domain() + " '" + std::string(kAppkey) + "_" + id + "@" + service->mucDomain() +
                          "' '" + kAppkey + "' " + id + " " + std::to_string(kRawTexts) + " " +
                          std::to_string(kRaw * kRawTexts + kAlice) + " 90";
    for (const auto& name : raw) command += " " + name + ":" + name + "-pw";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    Names lines;
    std::mutex linesMutex;
    std::condition_variable linesChanged;
    std::thread reader([&] {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            std::lock_guard lock(linesMutex);
            lines.push_back(line);
            linesChanged.notify_all();
        }
        std::lock_guard lock(linesMutex);
        lines.push_back("eof");
        linesChanged.notify_all();
    });
    auto waitForLine = [&](const std::string& wanted, std::chrono::seconds limit) {
        std::unique_lock lock(linesMutex);
        return linesChanged.wait_for(lock, limit, [&] {
            return std::find(lines.begin(), lines.end(), wanted) != lines.end() ||
                   std::find(lines.begin(), lines.end(), "eof") != lines.end();
        }) && std::find(lines.begin(), lines.end(), wanted) != lines.end();
    };
    const bool ready = waitForLine("ready", std::chrono::seconds(60));
    EXPECT_TRUE(ready) << "the independent members signed in";

    auto aliceSends = std::async(std::launch::async, [&] {
        int failed = 0;
        for (int i = 0; i < kAlice; ++i) {
            auto message = KQMessage::initWithReceiver(id, KQMessage::BodyList{KQTextMessageBody::initWithChatObject(
                                                               KQChatText::initWithText("a-" + std::to_string(i)))});
            message->setMessageType(KQMessageTypeGroupChat);
            std::shared_ptr<KQError> e;
            chat->sendMessage(message, nullptr, &e);
            failed += e ? 1 : 0;
        }
        return failed;
    });
    ASSERT_EQ(bob->call("logoff", "logoff"), "logoff ok");
    ASSERT_EQ(bob->call("login " + bobName + " " + bobName + "-pw", "login"), "login ok");
    ASSERT_EQ(bob->call("groups-reload", "groups-reload"), "groups-reload 1 ok");
    EXPECT_EQ(aliceSends.get(), 0);
    const bool done = waitForLine("done", std::chrono::seconds(120));
    reader.join();
    pclose(pipe);
    ASSERT_TRUE(done);
    Names expected;
    for (int i = 0; i < kAlice; ++i) expected.push_back("a-" + std::to_string(i));
    for (const auto& name : raw)
        for (int i = 0; i < kRawTexts; ++i) expected.push_back("r-" + name + "-" + std::to_string(i));
    const std::string all = std::to_string(expected.size());
    std::string said;
    for (const auto& l : lines) said += l + "; ";
    SCOPED_TRACE("the independent members said: " + said);
    for (const auto& name : raw)
        EXPECT_NE(std::find(lines.begin(), lines.end(), "member " + name + " distinct " + all + " copies " + all),
                  lines.end())
            << name;
    std::sort(expected.begin(), expected.end());
    for (auto* member : {bob, carol}) {
        const char* who = member == bob ? "bob" : "carol";
        GroupStore store;
        const auto until = std::chrono::steady_clock::now() + kLimit;
        while ((store = GroupStore::of(member, id)).texts.size() < expected.size() &&
               std::chrono::steady_clock::now() < until)
            member->waitUntil([k = member->lines().size()](const auto& l) { return l.size() > k; },
                              std::chrono::seconds(1));
        auto texts = store.texts;
        std::sort(texts.begin(), texts.end());
        Names missing, extra;
        std::set_difference(expected.begin(), expected.end(), texts.begin(), texts.end(), std::back_inserter(missing));
        std::set_difference(texts.begin(), texts.end(), expected.begin(), expected.end(), std::back_inserter(extra));
        std::string shown;
        for (const auto& t : missing) shown += " -" + t;
        for (const auto& t : extra) shown += " +" + t;
        EXPECT_TRUE(missing.empty() && extra.empty()) << who << " stores every text once:" << shown;
        Names alices;
        for (const auto& t : store.texts)
            if (t.rfind("a-", 0) == 0) alices.push_back(t);
        Names inOrder;
        for (int i = 0; i < kAlice; ++i) inOrder.push_back("a-" + std::to_string(i));
        EXPECT_EQ(alices, inOrder) << who << " has alice's texts in her order";
    }
}

}  // namespace
