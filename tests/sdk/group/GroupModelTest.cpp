// The group model: one live group per id, the group's read-only face, chatrooms, anonymous
// chatter ids, the stored occupant map, the room configuration values and the REST summaries.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/types/KQAnonymousHelper.h"
#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "ChatService/KQChatManager/types/KQCursorResult.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQGroupOccupantMap.h"
#include "Utility/Category/NSString+GroupId.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPChatroomConfigInfo.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoomRoughInfo.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "platform/Value.h"

namespace {

using platform::Value;

// Drives the group model through its lookups and readers, with no server involved. The fixture
// fills process-wide singletons with the domains and app key, and supplies the signed-in user
// through a callback that reads `me`. Most cases fetch a group or chatroom by id, write state
// through `internal()` and read it back through the public face, so the two sides are checked
// against each other. The parsing cases feed literal JSON or XML and compare whole results, order
// included. A final test outside the fixture generates group ids from several threads at once.
class GroupModel : public ::testing::Test {
protected:
    void SetUp() override {
        KQSDKConfigModel::shareSDKConfig()->setChatDomain("tessavo.test");
        KQSDKConfigModel::shareSDKConfig()->setGroupDomain("conference.tessavo.test");
        KQConfigManager::shareManager()->setAppkey("acme#chat");
        // The lambda captures the fixture and reads `me` when it is called, so a test can switch
        // users halfway by assigning `me`, without installing a new source.
        KQModelSetSignedInAccountSource([this] { return me; });
    }
    // The source is process-wide and holds a pointer to this fixture. Left in place, it would read
    // `me` of a destroyed object in a later test.
    void TearDown() override { KQModelSetSignedInAccountSource(nullptr); }
    std::string me = "alice";
};

TEST_F(GroupModel, OneLiveGroupPerIdWhileHeld) {
    auto first = KQGroup::groupWithId("1001");
    ASSERT_TRUE(first);
    // A weak pointer watches the group without keeping it alive. The lookup on the next line
    // returns a second owner, but only as a temporary that is gone when that statement ends.
    std::weak_ptr<KQGroup> weak = first;
    EXPECT_EQ(KQGroup::groupWithId("1001"), first);
    // This marks the object. If a later lookup handed back the old group instead of a new one, the
    // subject would still read "kept".
    first->internal()->setGroupSubject("kept");
    // `first` is the last owner at this point, so the reset destroys the group. The model itself
    // must hold no strong reference, or `weak` would not expire.
    first.reset();
    EXPECT_TRUE(weak.expired());
    auto fresh = KQGroup::groupWithId("1001");
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->groupSubject());

    // A chatroom holds its group: the group fetched by id is the chatroom's, marked as one.
    auto room = KQChatroom::chatroomWithId("1002");
    ASSERT_TRUE(room);
    // `room` keeps its group alive here, so the lookup by id has to find that same object rather
    // than make a second one that lacks the chatroom mark.
    EXPECT_EQ(KQGroup::groupWithId("1002"), room->group());
    EXPECT_TRUE(room->group()->internal()->isChatroom());
    EXPECT_EQ(KQChatroom::chatroomWithId("1002"), room);
}

// Two threads ask for an id that nobody has requested yet. If looking up and inserting were two
// separate steps, both threads could miss and each create its own group.
TEST_F(GroupModel, RacingRequestsForANewIdShareOneGroup) {
    for (int round = 0; round < 20; ++round) {
        // A fresh id in each round keeps the race on the creating path. With a repeated id, a
        // group still alive from elsewhere would turn it into a plain lookup.
        const std::string id = "race-" + std::to_string(round);
        std::shared_ptr<KQGroup> a, b;
        std::thread t1([&] { a = KQGroup::groupWithId(id); });
        std::thread t2([&] { b = KQGroup::groupWithId(id); });
        t1.join();
        t2.join();
        // Both results are still held here, so equal pointers mean one object was shared, not that
        // one group died and another took its address.
        ASSERT_EQ(a, b) << id;
    }
}

TEST_F(GroupModel, IdsAreCheckedWhereTheyEnter) {
    struct Case {
        const char* id;
        bool valid;
    };
    // Accepted ids consist of ASCII letters, digits and hyphens, and a lone hyphen is enough. The
    // refused ones include the empty id, white space even at the very end ("12\n"), path pieces
    // such as "../x", a percent escape and a UTF-8 letter.
    const Case cases[] = {
        {"", false},        {" ", false},          {"12 34", false},   {"12@34", false},  {"12#34", false},
        {"12_34", false},   {"12\t34", false},     {"../x", false},    {"a/b", false},    {".", false},
        {"12\n", false},    {"g\xc3\xa4", false},  {"a%2Fb", false},   {"1234", true},    {"abc-DEF-09", true},
        {"-", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KQGroup::groupWithId(c.id) != nullptr, c.valid) << '"' << c.id << '"';
        // Chatrooms are looked up through their own function, so the same table runs against it as
        // well. A refused id gives a null pointer there too.
        EXPECT_EQ(KQChatroom::chatroomWithId(c.id) != nullptr, c.valid) << '"' << c.id << '"';
    }
}

TEST_F(GroupModel, FaceReadsTheInternal) {
    auto group = KQGroup::groupWithId("2001");
    auto internal = group->internal();

    // isPublic by style; no setting counts as style 0.
    struct StyleCase {
        std::optional<KQGroupStyle> style;
        bool isPublic;
    };
    // The last three styles count as public. The first row has no style at all, which leaves the
    // setting pointer null below and must read as not public instead of failing.
    const StyleCase styles[] = {{std::nullopt, false},
                                {KQGroupStylePrivateOwnerInvite, false},
                                {KQGroupStylePrivateMemberInvite, false},
                                {KQGroupStylePublicApproval, true},
                                {KQGroupStylePublicOpen, true},
                                {KQGroupStylePublicAnonymous, true}};
    for (const auto& c : styles) {
        std::shared_ptr<KQGroupStyleSetting> setting;
        if (c.style) {
            setting = KQGroupStyleSetting::init();
            setting->setGroupStyle(*c.style);
        }
        internal->setGroupSetting(setting);
        // The message prints the style number, or -1 for the row without a setting, so a failing
        // row can be told from the others.
        EXPECT_EQ(group->isPublic(), c.isPublic) << (c.style ? int(*c.style) : -1);
    }

    // Lists: occupants need an owner; members come before admins; bans only for the owner.
    internal->setMembers({"m1", "m2"});
    internal->setAdmins({"a1"});
    internal->setBans({"b1"});
    // Members and admins are already set, yet the occupant list stays empty until line by line the
    // owner is known: one missing owner hides everybody.
    EXPECT_TRUE(group->occupants().empty());
    // The two lists use different orders. `members()` gives m1, m2 and then the admin a1, while
    // `occupants()` below gives the owner bob, then a1, then m1 and m2.
    EXPECT_EQ(group->members(), (std::vector<std::string>{"m1", "m2", "a1"}));
    // The result is an optional: no value means the list is withheld, which differs from a list
    // that is empty. Here the group has no owner yet, so alice gets nothing.
    EXPECT_FALSE(group->bans());
    internal->setOwner("bob");
    EXPECT_EQ(group->occupants(), (std::vector<std::string>{"bob", "a1", "m1", "m2"}));
    EXPECT_FALSE(group->bans()) << "only the owner sees the ban list";
    // Changing `me` is enough to become the owner, because the group asks for the signed-in user
    // at the time of the call and does not remember an earlier answer.
    me = "bob";
    EXPECT_EQ(group->bans(), (std::vector<std::string>{"b1"}));

    // Blocked: shielded, or the user is among the admins.
    me = "alice";
    EXPECT_FALSE(group->isBlocked());
    // Only the admin list changes here, so the switch from false to true comes from alice being in
    // it.
    internal->setAdmins({"a1", "alice"});
    EXPECT_TRUE(group->isBlocked());
    // The admins are emptied first, so that the next true can only come from the shield flag.
    internal->setAdmins({});
    internal->setIsShieldGroup(true);
    EXPECT_TRUE(group->isBlocked());

    // Push: off only when the ignored ids hold this group.
    EXPECT_TRUE(group->isPushNotificationEnabled());
    // The source returns "9" and "2001". Push goes off for 2001 and stays on for 2002, so the ids
    // are compared and a non-empty list alone is not enough.
    KQGroupInternal::setIgnoredGroupIdsSource([] { return std::vector<std::string>{"9", "2001"}; });
    EXPECT_FALSE(group->isPushNotificationEnabled());
    EXPECT_TRUE(KQGroup::groupWithId("2002")->isPushNotificationEnabled());
    // This source is static as well and would carry over to later tests if it were not taken out.
    KQGroupInternal::setIgnoredGroupIdsSource(nullptr);

    EXPECT_TRUE(group->isEqual(KQGroup::groupWithId("2001")));
    EXPECT_FALSE(group->isEqual(KQGroup::groupWithId("2002")));
    EXPECT_FALSE(group->isEqual(nullptr));
}

// The maximum is read through the group's setting each time: 200 for a new chatroom, 1000 once a
// setting says so, and 0 after the setting is removed. The removal does not bring the initial 200
// back.
TEST_F(GroupModel, ChatroomMaximumFollowsTheSetting) {
    auto room = KQChatroom::chatroomWithId("3001");
    EXPECT_EQ(room->chatroomMaxOccupantsCount(), 200);
    auto setting = KQGroupStyleSetting::init();
    // A new setting starts with the style for owner invitations, the most closed one, before
    // anything is assigned.
    EXPECT_EQ(setting->groupStyle(), KQGroupStylePrivateOwnerInvite);
    setting->setGroupMaxUsersCount(1000);
    room->group()->internal()->setGroupSetting(setting);
    EXPECT_EQ(room->chatroomMaxOccupantsCount(), 1000);
    room->group()->internal()->setGroupSetting(nullptr);
    EXPECT_EQ(room->chatroomMaxOccupantsCount(), 0);
}

TEST_F(GroupModel, AnonymousChatterIds) {
    // Group id and nickname are joined with two underscores, the separator that the parser below
    // looks for.
    EXPECT_EQ(KQAnonymousHelper::generateChatterWithGroupID("g1", "Tom"), "g1__Tom");
    struct Case {
        std::optional<std::string> chatter;
        std::optional<std::string> group, nick;
    };
    // The text is cut at the first double underscore. Later double underscores drop out of the
    // nickname, so "g1__a__b" gives "ab", but a third underscore in a row stays: "g1___x" gives
    // "_x". A single underscore does not separate, and without a separator the whole text is the
    // group and the nickname is empty, not absent.
    const Case cases[] = {
        {"g1__Tom", "g1", "Tom"},  {"g1", "g1", ""},       {"g1__a__b", "g1", "ab"}, {"g1__", "g1", ""},
        {"__x", "", "x"},          {"g1_x", "g1_x", ""},   {"", "", ""},             {std::nullopt, std::nullopt, std::nullopt},
        {"g1___x", "g1", "_x"},
    };
    for (const Case& c : cases) {
        // Both outputs start with a marker text. An output the parser failed to write would show
        // up as "unset", also in the row where absent input must give absent results.
        std::optional<std::string> group = "unset", nick = "unset";
        KQAnonymousHelper::parseAnonymousChatter(c.chatter, &group, &nick);
        EXPECT_EQ(group, c.group) << c.chatter.value_or("(none)");
        EXPECT_EQ(nick, c.nick) << c.chatter.value_or("(none)");
    }
    std::optional<std::string> onlyGroup;
    // A caller that wants only one half may pass null for the other output.
    KQAnonymousHelper::parseAnonymousChatter("g2__Ann", &onlyGroup, nullptr);
    EXPECT_EQ(onlyGroup, "g2");
}

TEST_F(GroupModel, OccupantMapStoredForm) {
    auto map = std::make_shared<KQGroupOccupantMap>();
    // The quotes and the non-ASCII letter belong to an entry that is replaced further down, so
    // they must leave no trace in the stored text.
    map->addOccupantToMap(KQGroupOccupant::occupantWithUsername("alice", "Al \"the\" Ä"));
    map->addOccupantToMap(KQGroupOccupant::occupantWithUsername("bob"));
    // An occupant without a user name has no key to be stored under and is ignored, as is the null
    // pointer on the next line.
    map->addOccupantToMap(KQGroupOccupant::occupantWithUsername("", "nobody"));
    map->addOccupantToMap(nullptr);
    map->addOccupantToMap(KQGroupOccupant::occupantWithUsername("alice", "Al"));  // replaces
    // Bob was added without a nickname and is written with an empty one. After the round trip
    // below he therefore has the nickname "", not an absent one.
    EXPECT_EQ(map->toJSONString(), R"([{"username":"alice","nickname":"Al"},{"username":"bob","nickname":""}])");

    auto back = KQGroupOccupantMap::occupantMapWithJSONString(map->toJSONString());
    ASSERT_EQ(back->occupantMap().size(), 2u);
    EXPECT_EQ(back->occupantWithUsername("alice")->nickname(), "Al");
    EXPECT_EQ(back->occupantWithUsername("bob")->nickname(), "");
    EXPECT_FALSE(back->occupantWithUsername("carol"));
    back->removeAllObjects();
    EXPECT_TRUE(back->occupantMap().empty());

    struct Case {
        const char* json;
        std::vector<std::pair<std::string, std::optional<std::string>>> expected;
    };
    // Text that is not a JSON array yields an empty map, never a null one. Inside an array, items
    // that are no objects or lack a text `username` are skipped and the rest is kept. A missing
    // nickname stays absent here, unlike the stored empty one above.
    const Case cases[] = {
        {"[]", {}},
        {"not json", {}},
        {"", {}},
        {R"({"username":"a","nickname":"b"})", {}},
        {R"([{"nickname":"x"},{"username":"a","nickname":"A"}])", {{"a", "A"}}},
        {R"([{"username":"a"}])", {{"a", std::nullopt}}},
        {R"([1,"s",null,[],{"username":7},{"username":"z","nickname":"Zed"}])", {{"z", "Zed"}}},
        {R"([{"username":"\u00e4","nickname":"\u4e2d"}])", {{"\xc3\xa4", "\xe4\xb8\xad"}}},
    };
    for (const Case& c : cases) {
        auto read = KQGroupOccupantMap::occupantMapWithJSONString(c.json);
        std::vector<std::pair<std::string, std::optional<std::string>>> got;
        // None of the rows expects more than one occupant, so the comparison does not depend on
        // the order in which the map is walked.
        for (const auto& [name, occupant] : read->occupantMap()) got.emplace_back(name, occupant->nickname());
        EXPECT_EQ(got, c.expected) << c.json;
    }
}

TEST_F(GroupModel, RoomConfigurationFieldsInOrder) {
    XMPPChatroomConfigInfo info;
    // The list is compared as a whole, so names, values and order all count. Flags are written as
    // "1" and "0", the user limit as decimal text.
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"muc#roomconfig_roomname", ""},
        {"muc#roomconfig_roomdesc", ""},
        {"muc#roomconfig_persistentroom", "1"},
        {"muc#roomconfig_publicroom", "0"},
        {"public_list", "1"},
        {"muc#roomconfig_passwordprotectedroom", "0"},
        {"muc#roomconfig_roomsecret", ""},
        {"muc#roomconfig_maxusers", "500"},
        {"muc#roomconfig_whois", "moderators"},
        {"muc#roomconfig_membersonly", "1"},
        {"muc#roomconfig_moderatedroom", "1"},
        {"members_by_default", "1"},
        {"muc#roomconfig_changesubject", "1"},
        {"allow_private_messages", "0"},
        {"allow_private_messages_from_visitors", "nobody"},
        {"allow_query_users", "1"},
        {"muc#roomconfig_allowinvites", "1"},
        {"muc#roomconfig_allowvisitorstatus", "0"},
        {"muc#roomconfig_allowvisitornickchange", "0"},
    };
    EXPECT_EQ(info.formFields(), defaults);

    // Each setter reaches its own field.
    info.setMuc_roomconfig_roomname("Hikers");
    info.setMuc_roomconfig_roomdesc("Weekend trips");
    info.setIs_muc_roomconfig_persistentroom(false);
    info.setIs_muc_roomconfig_publicroom(true);
    info.setIs_public_list(false);
    info.setIs_muc_roomconfig_passwordprotectedroom(true);
    info.setMuc_roomconfig_roomsecret("s3");
    info.setMuc_roomconfig_maxusers(1000);
    info.setMuc_roomconfig_whois("anyone");
    info.setIs_muc_roomconfig_membersonly(false);
    info.setIs_muc_roomconfig_moderatedroom(false);
    info.setIs_members_by_default(false);
    info.setIs_muc_roomconfig_changesubject(false);
    info.setIs_allow_private_message(true);
    info.setAllow_private_messages_from_visitors("anyone");
    info.setIs_allow_query_users(false);
    info.setIs_muc_roomconfig_allowinvites(false);
    info.setIs_muc_roomconfig_allowvisitorstatus(true);
    info.setIs_muc_roomconfig_allowvisitornickchange(true);
    // These values stand in the order of the form fields, and each one differs from its default
    // above. A setter that does nothing, or writes elsewhere, leaves a visible mismatch.
    const std::vector<std::string> changed = {"Hikers", "Weekend trips", "0", "1", "0", "1", "s3", "1000", "anyone", "0",
                                              "0",      "0",             "0", "1", "anyone", "0", "0", "1", "1"};
    const auto fields = info.formFields();
    // The loop indexes `changed` by the size of `fields`, so a different length has to end the
    // test first.
    ASSERT_EQ(fields.size(), changed.size());
    for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i].second, changed[i]) << fields[i].first;

    // Filling a form: existing fields get their value replaced, missing ones are added.
    auto form = XMPPElement::elementWithXMLString(
        R"(<x xmlns="jabber:x:data" type="form"><field var="FORM_TYPE" type="hidden"><value>t</value></field>)"
        R"(<field var="muc#roomconfig_roomname"><value>old</value><value>older</value></field></x>)");
    ASSERT_TRUE(form);
    info.fillConfigurationForm(form);
    // Gathers the values of every field with that name, so a field added twice or an old value
    // left behind would make the list longer than expected.
    auto fieldValues = [&](const std::string& var) {
        std::vector<std::string> values;
        for (const auto& f : form->elementsForName("field"))
            if (f->attributeStringValueForName("var") == var)
                for (const auto& v : f->elementsForName("value")) values.push_back(v->stringValue());
        return values;
    };
    EXPECT_EQ(fieldValues("FORM_TYPE"), std::vector<std::string>{"t"});
    // The form came with "old" and "older". Both must be gone, as replacing only the first value
    // would leave two.
    EXPECT_EQ(fieldValues("muc#roomconfig_roomname"), std::vector<std::string>{"Hikers"});
    EXPECT_EQ(fieldValues("allow_query_users"), std::vector<std::string>{"0"});
    // The 19 configuration fields plus FORM_TYPE make 20. The room name was already in the form,
    // so adding it again would give 21.
    EXPECT_EQ(form->elementsForName("field").size(), 20u);
}

TEST_F(GroupModel, SummaryOfARestRecord) {
    // No record, an empty object and an empty array give no summary at all, so callers have to
    // check the pointer.
    EXPECT_FALSE(XMPPRoomRoughInfo::roomRoughInfoFromDictionary(std::nullopt));
    EXPECT_FALSE(XMPPRoomRoughInfo::roomRoughInfoFromDictionary(Value::object()));
    EXPECT_FALSE(XMPPRoomRoughInfo::roomRoughInfoFromDictionary(Value::array()));

    struct Case {
        const char* record;
        KQGroupStyle style;
        std::int64_t maxUsers;
    };
    // For a public room `membersonly` decides between approval and open, for a private one
    // `allowinvites` decides between member and owner invitations. Missing flags read as false.
    // The numbers 1 and 0 work as flags but texts do not: "true" leaves the room private. The user
    // limit is more lenient and takes "250" as 250.
    const Case cases[] = {
        {R"({"public":true,"membersonly":false,"allowinvites":false,"maxusers":300})", KQGroupStylePublicOpen, 300},
        {R"({"public":false,"allowinvites":true,"maxusers":"250"})", KQGroupStylePrivateMemberInvite, 250},
        {R"({"public":false,"allowinvites":false})", KQGroupStylePrivateOwnerInvite, 0},
        {R"({"public":true,"membersonly":true})", KQGroupStylePublicApproval, 0},
        {R"({"public":1,"membersonly":0})", KQGroupStylePublicOpen, 0},
        {R"({"public":"true","allowinvites":"1"})", KQGroupStylePrivateOwnerInvite, 0},
        {R"({"groupname":"x"})", KQGroupStylePrivateOwnerInvite, 0},
    };
    for (const Case& c : cases) {
        auto info = XMPPRoomRoughInfo::roomRoughInfoFromDictionary(platform::parseJSON(c.record));
        ASSERT_TRUE(info) << c.record;
        EXPECT_EQ(info->groupStyle(), c.style) << c.record;
        EXPECT_EQ(info->maxUsers, c.maxUsers) << c.record;
        EXPECT_EQ(info->onlineOccupantsCount, 1) << c.record;
    }

    auto full = XMPPRoomRoughInfo::roomRoughInfoFromDictionary(platform::parseJSON(
        R"({"groupname":"Hikers","description":"trips","owner":"bob","affiliations_count":7,"online":3})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->roomSubject, "Hikers");
    EXPECT_EQ(full->roomDescription, "trips");
    // The owner arrives as a bare name and is stored with the app key and an underscore in front.
    EXPECT_EQ(full->roomOwner, "acme#chat_bob");
    EXPECT_EQ(full->occupantsCount, 7);
    // The record says 3 online, yet the count stays at 1: the `online` key is not read.
    EXPECT_EQ(full->onlineOccupantsCount, 1);

    // The anonymous style only comes from the private-message flag.
    XMPPRoomRoughInfo anonymous;
    // The summary is filled by hand because this style needs the private-message flag together
    // with the public one.
    anonymous.isPublic = true;
    anonymous.isAllowPrivateMessage = true;
    EXPECT_EQ(anonymous.groupStyle(), KQGroupStylePublicAnonymous);
}

TEST_F(GroupModel, ListEntriesOfTheRestServer) {
    // `id` wins over `groupid` and `name` over `groupname`; the second name of each pair is the
    // fallback. An id may be a number, as 31 shows. Entries without an id or with one that is not
    // valid are dropped and do not end the list, so five entries give three.
    auto list = XMPPGroupRoughInfo::groupRoughInfoListFromDictionaries(platform::parseJSON(R"([
        {"id":"11","groupid":"12","name":"first","groupname":"ignored","owner":"bob"},
        {"groupid":"21","groupname":"second"},
        {"name":"no id"},
        {"id":"bad/id","name":"refused"},
        {"id":31}
    ])"));
    ASSERT_EQ(list.size(), 3u);
    // The address is built from the app key, an underscore and the id, followed by the group
    // domain set in the fixture.
    EXPECT_EQ(list[0]->groupJid, "acme#chat_11@conference.tessavo.test");
    EXPECT_EQ(list[0]->groupSubject, "first");
    EXPECT_EQ(list[0]->owner, "bob");
    EXPECT_EQ(list[1]->groupJid, "acme#chat_21@conference.tessavo.test");
    EXPECT_EQ(list[1]->groupSubject, "second");
    EXPECT_FALSE(list[1]->owner);
    EXPECT_EQ(list[2]->groupJid, "acme#chat_31@conference.tessavo.test");
    EXPECT_TRUE(XMPPGroupRoughInfo::groupRoughInfoListFromDictionaries(std::nullopt).empty());
    EXPECT_TRUE(XMPPGroupRoughInfo::groupRoughInfoListFromDictionaries(Value::array()).empty());
}

TEST_F(GroupModel, CursorPage) {
    // One page can mix groups and plain texts. `std::get` throws when an entry holds the other
    // type, so the reads below check the type along with the value.
    auto page = KQCursorResult::cursorResultWithList({KQGroup::groupWithId("41"), std::string("carol")}, std::nullopt);
    ASSERT_EQ(page->list().size(), 2u);
    EXPECT_EQ(std::get<std::shared_ptr<KQGroup>>(page->list()[0])->groupId(), "41");
    EXPECT_EQ(std::get<std::string>(page->list()[1]), "carol");
    EXPECT_FALSE(page->cursor());
    page->setCursor("next");
    EXPECT_EQ(page->cursor(), "next");
}

// New group ids: the millisecond, then a random part that keeps ids of one millisecond apart,
// from one thread or many; every id is a valid group id of digits only.
TEST(NewGroupId, IdsOfOneMillisecondAreAllDifferent) {
    // Thirteen digits, the length of the prefix checked below. Passing the same time to each call
    // puts the whole burden of being different on the part behind it.
    constexpr std::int64_t kMillisecond = 1'700'000'000'123;
    std::set<std::string> seen;
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // The id is made before the lock is taken, so the threads really meet inside the
                // generator. Under the lock the calls would run one after another.
                const auto id = newGroupId(kMillisecond);
                std::lock_guard guard(lock);
                seen.insert(id);
            }
        });
    for (auto& t : threads) t.join();
    // The set swallows duplicates, so any repeated id makes it smaller than 4000.
    EXPECT_EQ(seen.size(), 8u * 500u) << "an id handed out twice";
    for (const auto& id : seen) {
        // 13 digits of time leave 6 for the rest, a million values. 4000 independent draws from a
        // million would almost surely contain a repeat, so the generator has to keep its ids apart
        // itself and cannot rely on chance.
        ASSERT_EQ(id.size(), 19u) << id;
        EXPECT_EQ(id.substr(0, 13), std::to_string(kMillisecond)) << id;
        EXPECT_TRUE(isValidGroupId(id)) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    }
    // The next millisecond starts afresh.
    EXPECT_EQ(newGroupId(kMillisecond + 1).substr(0, 13), std::to_string(kMillisecond + 1));
}

}  // namespace
