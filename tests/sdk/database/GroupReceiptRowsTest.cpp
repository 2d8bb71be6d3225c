// Group and chatroom rows, receipts, the profile row, buddies and robots.
#include <gtest/gtest.h>

#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQReceipt.h"
#include "ChatService/KQChatManager/types/KQRobot.h"
#include "Utility/Category/NSString+KQEncryption.h"
#include "sdk/database/DatabaseFixture.h"

using namespace dbtest;

namespace {

// Fills the group with different values for each column, so that a swapped column shows up in the
// checks. The missing description has to become NULL in the row. Only m1 gets an entry in the
// occupant map, which keeps the expected JSON to one element.
std::shared_ptr<KQGroup> group(const std::string& id, KQGroupStyle style = KQGroupStylePublicOpen) {
    auto g = KQGroup::groupWithId(id);
    auto r = g->internal();
    r->setGroupSubject("subject " + id);
    r->setGroupDescription(std::nullopt);
    auto setting = KQGroupStyleSetting::init();
    setting->setGroupStyle(style);
    setting->setGroupMaxUsersCount(300);
    r->setGroupSetting(setting);
    r->setOwner("olive");
    r->setAdmins({"a1", "a2"});
    r->setMembers({"m1", "m2", "m3", "m4", "m5"});
    r->setBans({"b1"});
    auto map = std::make_shared<KQGroupOccupantMap>();
    auto occupant = KQGroupOccupant::occupantWithUsername("m1");
    occupant->setNickname("ghost");
    map->addOccupantToMap(occupant);
    r->setOccupantMap(map);
    return g;
}

TEST_F(DatabaseTest, GroupRowEncodingAndReadBack) {
    auto g = group("g1", KQGroupStylePublicAnonymous);
    ASSERT_TRUE(db().insertGroup(g));
    // The connection is held in a variable because the statement reads through it over several
    // lines. It is declared first and so destroyed last, after the statement that depends on it.
    auto r = raw();
    SQLite::Statement q(*r, "SELECT groupSubject, groupDescription, groupStyle, maxUsersCount, owner, admins, members, "
                            "outcasts, occupantsMap FROM 'Group'");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), "subject g1");
    EXPECT_TRUE(q.getColumn(1).isNull());
    // The anonymous style is stored as its number, 4.
    EXPECT_EQ(q.getColumn(2).getInt(), 4);
    EXPECT_EQ(q.getColumn(3).getInt(), 300);
    EXPECT_EQ(KQAES256Base64Decrypt(q.getColumn(4).getString()), "olive");
    // A list is joined with "," and then encrypted as one string, so a1 and a2 become "a1,a2"
    // before encryption.
    EXPECT_EQ(KQAES256Base64Decrypt(q.getColumn(5).getString()), "a1,a2");
    EXPECT_EQ(KQAES256Base64Decrypt(q.getColumn(6).getString()), "m1,m2,m3,m4,m5");
    EXPECT_EQ(KQAES256Base64Decrypt(q.getColumn(7).getString()), "b1");
    EXPECT_EQ(KQAES256Base64Decrypt(q.getColumn(8).getString()), R"([{"username":"m1","nickname":"ghost"}])");
    EXPECT_EQ(q.getColumn(6).getString().find("m1"), std::string::npos);  // never in clear

    // Reading fills the live object the client already holds.
    g->internal()->setMembers({});
    auto back = db().fetchGroupForID("g1");
    EXPECT_EQ(back, g);
    // The live list was emptied just before the fetch, so these five names can only come from the
    // row.
    EXPECT_EQ(back->internal()->members().size(), 5u);
    EXPECT_EQ(back->internal()->groupOccupantsCount(), 9);  // 2 + 5 + 1 + the owner
    EXPECT_EQ(back->internal()->occupantMap()->occupantWithUsername("m1")->nickname(), "ghost");
    EXPECT_EQ(back->internal()->groupSetting()->groupMaxUsersCount(), 300);
}

TEST_F(DatabaseTest, GroupRowsKeepWhatEmptyColumnsDoNotSay) {
    auto g = group("g2", KQGroupStylePublicOpen);  // style 3: the occupant map is not stored
    g->internal()->setMembers({});
    ASSERT_TRUE(db().insertGroup(g));
    // In SQL, joining with NULL gives NULL, so getting the bare "|" also shows that neither column
    // is NULL.
    EXPECT_EQ(raw()->execAndGet("SELECT members || '|' || occupantsMap FROM 'Group'").getString(), "|");
    // The live object now differs from its row. The fetch must leave these values alone, because
    // an empty column does not say that the list is empty.
    g->internal()->setMembers({"kept"});
    auto map = g->internal()->occupantMap();
    db().fetchGroupForID("g2");
    EXPECT_EQ(g->internal()->members(), std::vector<std::string>{"kept"});
    // Compares pointers: the fetch must keep the same map object, not build an equal one.
    EXPECT_EQ(g->internal()->occupantMap(), map);
}

TEST_F(DatabaseTest, GroupOperations) {
    ASSERT_TRUE(db().insertGroup(group("g1")));
    auto changed = group("g1");
    changed->internal()->setGroupSubject("new");
    // A plain insert never overwrites: the stored subject stays until replaceGroup writes the new
    // one.
    EXPECT_FALSE(db().insertGroup(changed));
    EXPECT_EQ(raw()->execAndGet("SELECT groupSubject FROM 'Group'").getString(), "subject g1");
    EXPECT_TRUE(db().replaceGroup(changed));
    EXPECT_EQ(raw()->execAndGet("SELECT groupSubject FROM 'Group'").getString(), "new");
    // g1 is already stored and the batch still reports success, unlike the single insert. With g2
    // and g3 added, the table holds 3 rows.
    EXPECT_TRUE(db().insertGroups({group("g1"), group("g2"), group("g3")}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM 'Group'"), 3);

    auto g2 = KQGroup::groupWithId("g2");
    g2->internal()->setBans({"x", "y"});
    g2->internal()->setOwner(std::nullopt);
    // Writes the owner and the name lists of a row that already exists. The calls below update
    // only part of the row too: the bans alone, then the descriptive fields.
    EXPECT_TRUE(db().updateGroupOccupants(g2));
    EXPECT_EQ(raw()->execAndGet("SELECT owner FROM 'Group' WHERE groupId='g2'").getString(), "");
    g2->internal()->setBans({"z"});
    EXPECT_TRUE(db().updateGroupBans(g2));
    EXPECT_EQ(KQAES256Base64Decrypt(raw()->execAndGet("SELECT outcasts FROM 'Group' WHERE groupId='g2'").getString()), "z");
    g2->internal()->setGroupSubject("info");
    EXPECT_TRUE(db().updateGroupsInfo({g2}));
    EXPECT_EQ(raw()->execAndGet("SELECT groupSubject FROM 'Group' WHERE groupId='g2'").getString(), "info");

    ASSERT_TRUE(db().insertMessage(makeMessage("m", "g1", 1), "g1", "alice"));
    // Written by raw SQL so that the group has a conversation row to lose.
    raw()->exec("INSERT INTO Conversation VALUES ('g1',1,1,'')");
    // With true the conversation row goes together with the group row, but the message stays, as
    // the count of 1 below shows.
    EXPECT_TRUE(db().deleteGroup("g1", true));
    EXPECT_EQ(count("SELECT COUNT(*) FROM Conversation") + count("SELECT COUNT(*) FROM 'Group' WHERE groupId='g1'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1"), 1);
    EXPECT_FALSE(db().deleteGroup("", true));
    // An id without a row does not make the batch fail. Of the 3 groups, g1 went above and g2 goes
    // here, which leaves g3 for the fetch below.
    EXPECT_TRUE(db().deleteGroupIds({"g2", "nope"}, false));

    EXPECT_EQ(db().fetchAllGroupsForAccount("zed"), std::nullopt);
    auto all = db().fetchAllGroupsForAccount("alice");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0]->groupId(), "g3");
    EXPECT_TRUE(db().deleteAllGroupsForLoginAccount("alice"));
    // An account without groups gives an empty list, while an account that is not open gives
    // nullopt, as for "zed" above.
    EXPECT_EQ(db().fetchAllGroupsForAccount("alice")->size(), 0u);
}

// Departure: a name holding "," could not be split back, so it is left out of its list
// (logged) and the rest of the row is written.
TEST_F(DatabaseTest, ANameHoldingACommaIsLeftOutOfItsList_Departure) {
    // Reads one encrypted column of the first row and decrypts it. A failed decryption turns into
    // a text that matches no expected list, so the check fails with a readable value.
    auto column = [&](const std::string& sql) {
        return KQAES256Base64Decrypt(raw()->execAndGet(sql).getString()).value_or("(not UTF-8)");
    };
    auto g = group("g4");
    g->internal()->setMembers({"m1", "a,b", "m2"});
    g->internal()->setAdmins({"x,y"});
    {
        // Lives only for this block, so the text it holds comes from the insert and not from the
        // updates further down.
        LogCapture log;
        ASSERT_TRUE(db().insertGroup(g));
        EXPECT_NE(log.text().find("\"a,b\""), std::string::npos) << log.text();
    }
    EXPECT_EQ(column("SELECT members FROM 'Group'"), "m1,m2");
    EXPECT_EQ(raw()->execAndGet("SELECT admins FROM 'Group'").getString(), "");  // no name left: an empty list

    // The same filter has to work in each write path: the insert above, the ban update, the
    // occupant update and the chatroom insert at the end.
    g->internal()->setBans({"b1", "c,d"});
    EXPECT_TRUE(db().updateGroupBans(g));
    EXPECT_EQ(column("SELECT outcasts FROM 'Group'"), "b1");
    g->internal()->setMembers({"e,f", "m3"});
    EXPECT_TRUE(db().updateGroupOccupants(g));
    EXPECT_EQ(column("SELECT members FROM 'Group'"), "m3");
    EXPECT_EQ(db().fetchGroupForID("g4")->internal()->members(), std::vector<std::string>{"m3"});

    auto room = KQChatroom::chatroomWithId("r4");
    room->group()->internal()->setMembers({"p,q", "p"});
    ASSERT_TRUE(db().insertChatroom(room));
    EXPECT_EQ(column("SELECT members FROM Chatroom"), "p");
}

TEST_F(DatabaseTest, ChatroomRows) {
    auto room = KQChatroom::chatroomWithId("r1");
    ASSERT_NE(room, nullptr);
    // A chatroom keeps its subject and members in the group object it wraps, so they are set there
    // and end up in the Chatroom table.
    room->group()->internal()->setGroupSubject("room");
    room->group()->internal()->setMembers({"p", "q"});
    ASSERT_TRUE(db().insertChatroom(room));
    EXPECT_FALSE(db().insertChatroom(room));
    EXPECT_EQ(raw()->execAndGet("SELECT chatroomSubject FROM Chatroom").getString(), "room");
    // Compares pointers: the fetch hands back the room object already held, not a copy.
    EXPECT_EQ(db().fetchChatroomForID("r1"), room);
    EXPECT_TRUE(room->group()->internal()->isChatroom());
    raw()->exec("INSERT INTO Chatroom (chatroomId) VALUES ('bad id')");  // refused by the id check
    auto all = db().fetchAllChatroomsForAccount("alice");
    ASSERT_TRUE(all);
    // Two rows are stored, but the one with the refused id is skipped instead of failing the whole
    // fetch.
    EXPECT_EQ(all->size(), 1u);
    // Works on the table and not on the fetched list, so the refused row goes too.
    EXPECT_TRUE(db().deleteAllChatroomsForLoginAccount("alice"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM Chatroom"), 0);
}

// Only the id and the type vary, because the tests look receipts up by these two. The timestamp
// ends in 999, so cutting it down to whole seconds would show when it is read back.
std::shared_ptr<KQReceipt> receipt(const std::string& id, std::int64_t type) {
    auto r = KQReceipt::init();
    r->setChatId(id);
    r->setFrom("alice");
    r->setTo("bob");
    r->setIsGroup(true);
    r->setTimestamp(1700000000999);
    r->setType(type);
    r->setConversationChatter("bob");
    return r;
}

TEST_F(DatabaseTest, Receipts) {
    ASSERT_TRUE(db().insertReceipt(receipt("a", 1)));
    EXPECT_TRUE(db().replaceReceipt(receipt("a", 1)));  // no key: a second equal row
    EXPECT_TRUE(db().insertReceipts({receipt("b", 1), receipt("c", 2)}));
    // Two equal rows for "a", one for "b" and one for "c" make 4.
    EXPECT_EQ(count("SELECT COUNT(*) FROM Receipt"), 4);

    auto a = db().fetchReceiptForID("a", 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->from(), "alice");
    EXPECT_TRUE(a->isGroup());
    EXPECT_EQ(a->timestamp(), 1700000000999);
    // The builder did set this field, but it is not stored with the row, so it comes back unset.
    EXPECT_EQ(a->conversationChatter(), std::nullopt);
    // The type is part of the lookup: the same id under another type is not found.
    EXPECT_EQ(db().fetchReceiptForID("a", 2), nullptr);
    // Both "a" rows and the "b" row come back, so the result can be longer than the list of ids.
    EXPECT_EQ(db().fetchReceiptsForIDs({"a", "b", ""}, 1)->size(), 3u);
    EXPECT_EQ(db().fetchReceiptsForIDs({""}, 1)->size(), 0u);
    EXPECT_EQ(db().fetchReceiptsForIDs({}, 1), std::nullopt);
    EXPECT_EQ(db().fetchReceiptsForType(1, "alice")->size(), 3u);
    EXPECT_EQ(db().fetchReceiptsForType(1, "zed"), std::nullopt);

    // One call removes both equal rows, since nothing tells them apart. That leaves "b", which the
    // delete by type removes, and "c" of type 2, the one row left at the end.
    EXPECT_TRUE(db().deleteReceipt(receipt("a", 1)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM Receipt WHERE receiptId='a'"), 0);
    EXPECT_FALSE(db().deleteAllReceiptsForType(1, "zed"));
    EXPECT_TRUE(db().deleteAllReceiptsForType(1, "alice"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM Receipt"), 1);
}

// Departure: an empty list clears the stored ids.
TEST_F(DatabaseTest, IgnoredGroupIdsKeepTheBlackList_DepartureEmptyListClears) {
    // No profile row has been written yet, and that reads as nullopt.
    EXPECT_EQ(db().fetchIgnoredGroupIdsForAccount("alice"), std::nullopt);
    db().updateIgnoredGroupIds({"1", "2"}, "alice");
    EXPECT_EQ(raw()->execAndGet("SELECT ignoredGroupIds FROM Profile").getString(), "1,2");
    EXPECT_EQ(db().fetchIgnoredGroupIdsForAccount("alice"), (std::vector<std::string>{"1", "2"}));
    // The black list shares the row with the ignored ids. It is set by raw SQL, after the first
    // update has created the row, to show that later updates leave it alone.
    raw()->exec("UPDATE Profile SET blackList='eve'");
    db().updateIgnoredGroupIds({"3"}, "alice");
    EXPECT_EQ(raw()->execAndGet("SELECT blackList FROM Profile").getString(), "eve");
    db().updateIgnoredGroupIds({"4,5"}, "alice");  // no id left: nothing written
    db().updateIgnoredGroupIds({"9"}, "zed");      // not the open account
    EXPECT_EQ(db().fetchIgnoredGroupIdsForAccount("alice"), std::vector<std::string>{"3"});
    db().updateIgnoredGroupIds({"6", "7,8"}, "alice");  // the id holding "," is left out
    EXPECT_EQ(db().fetchIgnoredGroupIdsForAccount("alice"), std::vector<std::string>{"6"});
    // The same ids again commit nothing (another connection sees no new data).
    const auto watcher = raw();
    const auto version = [&] { return watcher->execAndGet("PRAGMA data_version").getInt64(); };
    const auto before = version();
    db().updateIgnoredGroupIds({"6"}, "alice");
    EXPECT_EQ(version(), before);
    // The counterpart to the check above: a real change must move the version, which shows that
    // the watcher does notice commits.
    db().updateIgnoredGroupIds({"6", "1"}, "alice");
    EXPECT_NE(version(), before);
    EXPECT_EQ(db().fetchIgnoredGroupIdsForAccount("alice"), (std::vector<std::string>{"6", "1"}));
    EXPECT_EQ(raw()->execAndGet("SELECT blackList FROM Profile").getString(), "eve");
    db().updateIgnoredGroupIds({}, "alice");  // an empty list clears them
    // A cleared list reads the same as one never stored, though the row itself remains, as the
    // count below shows.
    EXPECT_EQ(db().fetchIgnoredGroupIdsForAccount("alice"), std::nullopt);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Profile"), 1);
}

TEST_F(DatabaseTest, BuddiesAndRobots) {
    auto bob = KQBuddy::buddyWithUsername("bob");
    bob->setFollowState(KQBuddyFollowStateBoth);
    ASSERT_TRUE(db().insertBuddy(bob));
    EXPECT_FALSE(db().insertBuddy(KQBuddy::buddyWithUsername("bob")));
    EXPECT_FALSE(db().insertBuddy(KQBuddy::buddyWithUsername("")));
    // A new object that sets only the approval flag. replaceBuddy writes the whole row, so the
    // follow state stored before falls back to none.
    auto pending = KQBuddy::buddyWithUsername("bob");
    pending->setIsPendingApproval(true);
    EXPECT_TRUE(db().replaceBuddy(pending));
    // bob is already stored. The batch skips him without failing, so the pending flag written by
    // the replace is still there below.
    EXPECT_TRUE(db().insertBuddies({KQBuddy::buddyWithUsername("eve"), KQBuddy::buddyWithUsername("bob")}));
    raw()->exec("INSERT INTO Buddy VALUES ('',1,0)");
    auto buddies = db().fetchBuddiesForLoginAccount("alice");
    ASSERT_TRUE(buddies);
    // Three rows exist by now, but the one inserted by raw SQL is not returned.
    ASSERT_EQ(buddies->size(), 2u);
    EXPECT_EQ((*buddies)[0]->username(), "bob");
    EXPECT_EQ((*buddies)[0]->followState(), KQBuddyFollowStateNone);
    EXPECT_TRUE((*buddies)[0]->isPendingApproval());
    EXPECT_TRUE(db().deleteBuddies({KQBuddy::buddyWithUsername("eve")}));
    EXPECT_TRUE(db().deleteBuddy(bob));
    EXPECT_TRUE(db().deleteAllBuddiesForAccount("alice"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM Buddy"), 0);

    // The dictionary's "name" is what comes back as the nickname.
    auto robot = KQRobot::robotWithDictionary({{"username", "helper"}, {"name", "Helper"}, {"activated", true}});
    ASSERT_TRUE(db().insertRobot(robot));
    EXPECT_FALSE(db().insertRobot(robot));
    EXPECT_TRUE(db().insertRobots({KQRobot::robotWithDictionary({{"username", "r2"}})}));
    // Forces a NULL that the read must turn into an empty nickname, not a failure. r2 also had no
    // "activated" entry, which reads back as false.
    raw()->exec("UPDATE Robot SET nickname=NULL WHERE username='r2'");
    auto robots = db().fetchRobotsForLoginAccount("alice");
    ASSERT_TRUE(robots);
    ASSERT_EQ(robots->size(), 2u);
    EXPECT_EQ((*robots)[0]->nickname(), "Helper");
    EXPECT_TRUE((*robots)[0]->activated());
    EXPECT_EQ((*robots)[1]->nickname(), "");
    EXPECT_FALSE((*robots)[1]->activated());
    EXPECT_TRUE(db().deleteRobots({robot}));
    EXPECT_TRUE(db().deleteAllRobotsForAccount("alice"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM Robot"), 0);

    // The shared manager still answers after closing, and writes report false instead of throwing.
    // The fixture's destructor closes once more, so closing twice has to work.
    DXDBManager::closeTessavoDatabase();
    EXPECT_FALSE(db().insertBuddy(bob));
    EXPECT_FALSE(db().insertRobot(robot));
    EXPECT_FALSE(db().insertReceipt(receipt("a", 1)));
}

}  // namespace
