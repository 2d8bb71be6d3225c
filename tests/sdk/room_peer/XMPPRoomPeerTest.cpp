// Rooms of the real messaging service (prosody's MUC component with the service's room
// modules) seen by two or three clients: create and configure, joins that fail and succeed,
// rename and description through the form, affiliation lists, block, kick, leave, destroy.
#include <gtest/gtest.h>

#include <map>

#include "Utility/IMCommon/XMPPManager/XMPPChatroomConfigInfo.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoom.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoomMemoryStorage.h"
#include "peers/messaging/MessagingService.h"
#include "support/PeerClient.h"
#include "support/RoomEventRecorder.h"

namespace {

using kqtest::PeerClient;
using kqtest::RoomEventRecorder;

// Three clients sign in once and serve all tests; each test makes its own room objects on their
// streams through member(). Rooms live on the one shared service, so every test uses a room id of
// its own. Calls on a room are answered later, so a test makes a call and then waits for the named
// event in that member's recorder.
class RoomPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        service = new peers::MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        for (const char* user : {"alice", "bob", "carol"}) {
            // The account has to exist before its sign-in. The client is checked before it is
            // stored, so the map gets no null entry here. member() looks its users up in that map,
            // so a test that needs a fourth user has to add the name to this list.
            ASSERT_TRUE(service->createAccount(user, "pw"));
            auto client = PeerClient::signIn(*service, user, "pw", "phone");
            ASSERT_TRUE(client) << user;
            clients[user] = client;
        }
    }
    static void TearDownTestSuite() {
        // The map's hold on the clients is given up while the service still runs; only then is the
        // service stopped and deleted.
        clients.clear();
        if (service) service->stop();
        delete service;
        service = nullptr;
    }
    void TearDown() override {
        // The streams outlive the test, so its rooms are taken off them here; otherwise they would
        // still be active on the same streams during the next test. This also runs after a failed
        // assertion.
        for (auto& room : rooms) room->deactivate();
        if (HasFailure() && service) std::cerr << service->logText().substr(0, 20000);
    }

    // Pairs a room with its recorder. The arrow reaches the room and the dot reaches the events,
    // as in alice->fetchBanListOnly() and alice.events->waitFor("blocked"). The operator is const
    // but gives a mutable room, which lets formValues take a const Member.
    struct Member {
        std::shared_ptr<XMPPRoom> room;
        std::shared_ptr<RoomEventRecorder> events;
        XMPPRoom* operator->() const { return room.get(); }
    };
    // The user's room object for the room id, on the user's stream.
    Member member(const std::string& user, const std::string& roomId) {
        auto jid = XMPPJID::jidWithUser(roomId, service->mucDomain(), "");
        auto room = XMPPRoom::initWithRoomStorage(std::make_shared<XMPPRoomMemoryStorage>(), *jid, nullptr);
        // The recorder is attached before the room is activated, so no event from the stream can
        // come ahead of it.
        auto events = RoomEventRecorder::on(room);
        EXPECT_TRUE(room->activate(clients[user]->stream));
        rooms.push_back(room);
        return {room, events};
    }
    // The same address in two forms: this one for calls on the room, bare() for event names such
    // as "fetched:owner:" followed by the address.
    static XMPPJID user(const std::string& name) { return *XMPPJID::jidWithUser(name, service->domain(), ""); }
    static std::string bare(const std::string& name) { return name + "@" + service->domain(); }

    // An owner's room made and configured with these values.
    Member createdRoom(const std::string& owner, const std::string& roomId, const XMPPChatroomConfigInfo& config) {
        // Each step waits for the answer to the one before: create, join, fetch the form, send it
        // back filled in. Expectations are used rather than assertions because a fatal assertion
        // cannot stand in a function that returns a value.
        Member m = member(owner, roomId);
        m->createRoomWithNickname(owner);
        EXPECT_TRUE(m.events->waitFor("join"));
        m->fetchConfigurationForm();
        EXPECT_TRUE(m.events->waitFor("form"));
        auto form = m.events->form;
        EXPECT_TRUE(form);
        // Without a form the room is handed back unconfigured; the expectation above has already
        // marked the test as failed, and the null form goes no further.
        if (!form) return m;
        config.fillConfigurationForm(form);
        m->configureRoomUsingOptions(form);
        EXPECT_TRUE(m.events->waitFor("configured"));
        // Drops the events of the set-up, so that the waits of the test answer to its own steps.
        m.events->clear();
        return m;
    }
    // The values of the room's configuration form as its owner reads it now.
    std::map<std::string, std::string> formValues(const Member& owner) {
        // Without this the form event of the set-up could end the wait, and its old values would
        // be read. It also drops everything else recorded, so events still to be checked have to
        // be checked before this call.
        owner.events->clear();
        owner->fetchConfigurationForm();
        std::map<std::string, std::string> values;
        // A missing answer gives an empty map. Looking up a field in it then yields an empty text,
        // which fails the comparisons in the tests. A field without a value element reads as empty
        // too.
        if (!owner.events->waitFor("form") || !owner.events->form) return values;
        for (const auto& field : owner.events->form->elementsForName("field")) {
            auto value = field->elementForName("value");
            values[field->attributeStringValueForName("var").value_or("")] = value ? value->stringValue() : "";
        }
        return values;
    }
    // The condition is the name of the first child in the stanza error namespace: an error holding
    // an item-not-found element there gives "item-not-found". A null error gives "(none)", so a
    // comparison fails with readable text instead of following a null pointer.
    static std::string errorCondition(const XMPPElementPtr& error) {
        if (!error) return "(none)";
        for (const auto& child : error->children())
            if (child->xmlns() == XMPPStanzaErrorsNamespace) return child->localName();
        return "(none)";
    }

    static inline peers::MessagingService* service = nullptr;
    static inline std::map<std::string, std::shared_ptr<PeerClient>> clients;
    // An instance member, unlike the two above: the framework builds a new fixture object per
    // test, so TearDown meets only that test's rooms.
    std::vector<std::shared_ptr<XMPPRoom>> rooms;
};

// Sets only name, description and size; "Hikers" gets the description "about Hikers". The
// members-only flag is not set here but comes without a setter, as CreateConfigureAndJoin shows by
// reading "1" for it. A test that wants an open room has to switch it off.
XMPPChatroomConfigInfo membersOnly(const std::string& name) {
    XMPPChatroomConfigInfo config;
    config.setMuc_roomconfig_roomname(name);
    config.setMuc_roomconfig_roomdesc("about " + name);
    config.setMuc_roomconfig_maxusers(300);
    return config;
}

TEST_F(RoomPeer, CreateConfigureAndJoin) {
    auto config = membersOnly("Hikers");
    // Fields only the service's rooms know, away from their defaults.
    config.setIs_public_list(false);
    config.setIs_members_by_default(false);
    config.setIs_allow_private_message(true);
    config.setAllow_private_messages_from_visitors("moderators");
    config.setIs_allow_query_users(false);
    auto alice = createdRoom("alice", "g-create", config);
    auto values = formValues(alice);
    EXPECT_EQ(values["public_list"], "0");
    EXPECT_EQ(values["members_by_default"], "0");
    EXPECT_EQ(values["allow_private_messages"], "1");
    EXPECT_EQ(values["allow_private_messages_from_visitors"], "moderators");
    EXPECT_EQ(values["allow_query_users"], "0");
    EXPECT_EQ(values["muc#roomconfig_roomname"], "Hikers");
    EXPECT_EQ(values["muc#roomconfig_roomdesc"], "about Hikers");
    // This field and the next three were not set by the test; they show what a room gets when the
    // caller leaves them alone.
    EXPECT_EQ(values["muc#roomconfig_membersonly"], "1");
    EXPECT_EQ(values["muc#roomconfig_persistentroom"], "1");
    EXPECT_EQ(values["muc#roomconfig_publicroom"], "0");
    EXPECT_EQ(values["muc#roomconfig_whois"], "moderators");
    EXPECT_EQ(values["muc#roomconfig_maxusers"], "300");

    // A join (not a create) of a room that does not exist fails with its marker kept.
    auto lost = member("bob", "g-missing");
    lost->joinRoomUsingNickname("bob", nullptr);
    ASSERT_TRUE(lost.events->waitFor("joinFailed"));
    EXPECT_EQ(errorCondition(lost.events->joinError), "item-not-found");
    // State 0 is also what a room returns to after leaving, so a failed join leaves nothing half
    // open.
    EXPECT_EQ(lost->state(), 0);

    // Members only: bob fails until the owner makes him a member.
    auto bob = member("bob", "g-create");
    bob->joinRoomUsingNickname("bob", nullptr);
    ASSERT_TRUE(bob.events->waitFor("joinFailed"));
    EXPECT_EQ(errorCondition(bob.events->joinError), "registration-required");
    alice->changeAffiliation("member", {user("bob")});
    // Alice and Bob use separate streams, so nothing orders their requests. Without this wait
    // Bob's second join could reach the service before his membership.
    ASSERT_TRUE(alice.events->waitFor("affiliations"));
    // Leaves only the second attempt in the record, which is what the check for "create" below
    // looks at.
    bob.events->clear();
    bob->joinRoomUsingNickname("bob", nullptr);
    ASSERT_TRUE(bob.events->waitFor("join"));
    EXPECT_TRUE(bob->isJoined());
    EXPECT_TRUE(alice.events->waitFor("occupantJoin:bob"));
    EXPECT_FALSE(bob.events->has("create")) << "a plain join creates nothing";
}

TEST_F(RoomPeer, RenameAndDescriptionGoThroughTheForm) {
    auto alice = createdRoom("alice", "g-rename", membersOnly("Old"));
    alice->changeRoomName("Climbers");
    ASSERT_TRUE(alice.events->waitFor("name:Climbers"));
    EXPECT_EQ(alice->roomSubject(), "Climbers");
    alice->changeDescription("Rocks and ropes");
    ASSERT_TRUE(alice.events->waitFor("description:Rocks and ropes"));
    // Read from the service again, not from the room object. The new name is still there after the
    // description was changed, so the second form did not carry the old name back.
    auto values = formValues(alice);
    EXPECT_EQ(values["muc#roomconfig_roomname"], "Climbers");
    EXPECT_EQ(values["muc#roomconfig_roomdesc"], "Rocks and ropes");
    EXPECT_EQ(values["muc#roomconfig_maxusers"], "300") << "the other fields go back as they were";
}

// One long scenario in which each step builds on the affiliations and the presence left by the
// ones before, so steps cannot be reordered or taken out on their own.
TEST_F(RoomPeer, ListsBlockKickLeaveAndDestroy) {
    auto alice = createdRoom("alice", "g-lists", membersOnly("Lists"));
    alice->changeAffiliation("member", {user("bob"), user("carol")});
    ASSERT_TRUE(alice.events->waitFor("affiliations"));
    auto bob = member("bob", "g-lists");
    auto carol = member("carol", "g-lists");
    bob->joinRoomUsingNickname("bob", nullptr);
    carol->joinRoomUsingNickname("carol", nullptr);
    ASSERT_TRUE(bob.events->waitFor("join"));
    ASSERT_TRUE(carol.events->waitFor("join"));

    // The owner list, read by the owner and by a member.
    alice->fetchOwnerListOnly();
    ASSERT_TRUE(alice.events->waitFor("fetched:owner:" + bare("alice")));
    ASSERT_EQ(alice->owners().size(), 1u);
    EXPECT_EQ(alice->owners()[0]->affiliation, "owner");
    // Bob is a plain member, so this shows that reading the owner list does not take an owner.
    bob->fetchOwnerListOnly();
    ASSERT_TRUE(bob.events->waitFor("fetched:owner:" + bare("alice")));

    // Block and unblock carol; the ban list follows.
    alice->blockOccupants({user("carol")});
    ASSERT_TRUE(alice.events->waitFor("blocked"));
    alice->fetchBanListOnly();
    ASSERT_TRUE(alice.events->waitFor("fetched:outcast:" + bare("carol")));
    EXPECT_EQ(alice->bans().size(), 1u);
    // The ban also puts Carol out of the room. Her room object learns it over her own stream, at
    // its own time, hence the polling.
    EXPECT_TRUE(carol.events->waitUntil([&] { return !carol->isJoined(); }));
    alice.events->clear();
    alice->unblockOccupants({user("carol")});
    ASSERT_TRUE(alice.events->waitFor("unblocked"));
    alice->fetchBanListOnly();
    // Nothing follows the last colon when the fetched list is empty.
    ASSERT_TRUE(alice.events->waitFor("fetched:outcast:"));
    EXPECT_TRUE(alice->bans().empty());

    // A non-owner's block is refused.
    bob->blockOccupants({user("alice")});
    ASSERT_TRUE(bob.events->waitFor("notBlocked"));
    // Fatal, because the next line follows the pointer.
    ASSERT_TRUE(bob.events->iqOf("notBlocked"));
    EXPECT_TRUE(bob.events->iqOf("notBlocked")->isErrorIQ());

    // Kick: carol, a member again and back in, is removed.
    alice.events->clear();
    // The ban took the place of Carol's membership, and lifting it leaves her with none, so the
    // members-only room would refuse her without a new grant.
    alice->changeAffiliation("member", {user("carol")});
    ASSERT_TRUE(alice.events->waitFor("affiliations"));
    // Her first join is still recorded; it would end the wait below at once, and the kick could go
    // out before she is back in.
    carol.events->clear();
    carol->joinRoomUsingNickname("carol", nullptr);
    ASSERT_TRUE(carol.events->waitFor("join"));
    alice->kickOccupants({user("carol")});
    ASSERT_TRUE(alice.events->waitFor("kicked"));
    EXPECT_TRUE(carol.events->waitFor("leave:1"));

    // Bob blocks the group's messages (admin for himself) and takes it back.
    bob.events->clear();
    bob->changeAffiliation("admin", {user("bob")});
    ASSERT_TRUE(bob.events->waitFor("affiliations"));
    // Both changes report the same event name, so the first one has to be dropped or it would
    // answer for the second.
    bob.events->clear();
    bob->changeAffiliation("member", {user("bob")});
    ASSERT_TRUE(bob.events->waitFor("affiliations"));

    // Bob leaves the room on his own.
    alice.events->clear();
    bob.events->clear();
    bob->setIsLeavingRoom(true);
    bob->leaveRoom();
    EXPECT_TRUE(alice.events->waitFor("occupantLeave:bob"));
    // Leaving ends the presence but not the membership, which is why Bob can join again below
    // without a new grant.
    EXPECT_TRUE(bob.events->waitUntil([&] { return bob->state() == 0; }));

    // Destroy: the owner's own leave says 3, the member's 4.
    bob.events->clear();
    bob->joinRoomUsingNickname("bob", nullptr);
    ASSERT_TRUE(bob.events->waitFor("join"));
    // Both have to be in the room at this point, as each expects its own leave code from the same
    // destruction.
    alice->destroyRoom();
    ASSERT_TRUE(alice.events->waitFor("destroyed"));
    EXPECT_TRUE(alice.events->waitFor("leave:3"));
    EXPECT_TRUE(bob.events->waitFor("leave:4"));
}

}  // namespace

// Unlike leaveRoom(), this gives up the membership itself; a members-only room then puts the
// occupant out. The exit is reported with code 2, against 1 for a kick and 3 or 4 for a destroyed
// room.
TEST_F(RoomPeer, MemberLeavesTheGroupBySettingItsAffiliation) {
    auto alice = createdRoom("alice", "g-leave", membersOnly("Leave"));
    alice->changeAffiliation("member", {user("bob")});
    ASSERT_TRUE(alice.events->waitFor("affiliations"));
    auto bob = member("bob", "g-leave");
    bob->joinRoomUsingNickname("bob", nullptr);
    ASSERT_TRUE(bob.events->waitFor("join"));
    bob->setIsLeavingRoom(true);
    bob->changeAffiliation("none", {user("bob")});
    ASSERT_TRUE(bob.events->waitFor("affiliations"));
    EXPECT_TRUE(bob.events->waitFor("leave:2"));
    // The room cleared the flag by itself once the exit was handled; the test set it before the
    // request and does not reset it.
    EXPECT_FALSE(bob->isLeavingRoom());
    EXPECT_TRUE(alice.events->waitFor("occupantLeave:bob"));
}

TEST_F(RoomPeer, OpenRoomsKickByNickname) {
    auto config = membersOnly("Open");
    config.setIs_muc_roomconfig_membersonly(false);
    config.setIs_muc_roomconfig_publicroom(true);
    auto alice = createdRoom("alice", "g-open", config);
    // The open room would let Carol in anyway. She is made a member so that the kick has an
    // affiliation to take away first.
    alice->changeAffiliation("member", {user("carol")});
    ASSERT_TRUE(alice.events->waitFor("affiliations"));
    auto carol = member("carol", "g-open");
    carol->joinRoomUsingNickname("carol", nullptr);
    ASSERT_TRUE(carol.events->waitFor("join"));

    // Style 3: the kick goes by affiliation, then by nickname.
    auto open = KQGroupStyleSetting::init();
    open->setGroupStyle(KQGroupStylePublicOpen);
    alice->setRoomSetting(open);
    // Each entry maps a nickname to an address, since the two steps name their target differently:
    // the affiliation change goes by address, the kick by nickname. Losing the membership alone
    // does not put anyone out of an open room.
    alice->kickOccupantsWithUsername({{"carol", user("carol")}});
    ASSERT_TRUE(alice.events->waitFor("edited"));
    EXPECT_TRUE(alice.events->iqOf("edited") && alice.events->iqOf("edited")->isResultIQ());
    ASSERT_TRUE(alice.events->waitFor("kicked"));
    EXPECT_TRUE(carol.events->waitUntil([&] { return !carol->isJoined(); }));
}
