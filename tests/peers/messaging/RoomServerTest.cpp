// The service's room server: prosody's MUC component with the service's room modules, driven
// by clients on our XMPP stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <memory>
#include <string>

#include "support/PeerClient.h"
#include "peers/messaging/MessagingService.h"

namespace {

using kqtest::PeerClient;
using peers::MessagingService;

constexpr const char* kMuc = "http://jabber.org/protocol/muc";
constexpr const char* kMucUser = "http://jabber.org/protocol/muc#user";
constexpr const char* kMucAdmin = "http://jabber.org/protocol/muc#admin";
constexpr const char* kMucOwner = "http://jabber.org/protocol/muc#owner";

std::shared_ptr<PeerClient> signIn(MessagingService& service, const std::string& user) {
    auto client = PeerClient::signIn(service, user, "pw-" + user, "phone");
    if (client) client->send("<presence/>");
    return client;
}

std::vector<std::string> statusCodes(const XMPPElement& stanza) {
    std::vector<std::string> codes;
    if (auto x = stanza.elementForName("x", kMucUser))
        for (const auto& s : x->elementsForName("status")) codes.push_back(s->attributeStringValueForName("code").value_or(""));
    return codes;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// A client with its read position: each wait looks at stanzas after the last one taken.
struct Member {
    explicit Member(std::string name, std::shared_ptr<PeerClient> c = nullptr)
        : user(std::move(name)), client(std::move(c)) {}
    std::string user;
    std::shared_ptr<PeerClient> client;
    std::size_t seen = 0;

    std::string bare(const MessagingService& s) const { return user + "@" + s.domain(); }

    void send(const std::string& xml) const { client->send(xml); }
    XMPPElementPtr next(const std::function<bool(const XMPPElement&)>& match) {
        return client->waitForStanza(match, &seen);
    }
    // The first stanza since sign-in that matches (waits for it).
    XMPPElementPtr any(const std::function<bool(const XMPPElement&)>& match) const {
        return client->waitForStanza(match);
    }
    // Whether anything received so far matches.
    bool received(const std::function<bool(const XMPPElement&)>& match) const {
        std::lock_guard lock(client->mutex);
        return std::any_of(client->stanzas.begin(), client->stanzas.end(), [&](const auto& e) { return match(*e); });
    }
    // Sends an IQ and returns its answer.
    XMPPElementPtr iq(const std::string& type, const std::string& to, const std::string& payload) {
        static std::atomic<int> counter{0};
        const std::string id = "iq" + std::to_string(++counter);
        send("<iq type='" + type + "' to='" + to + "' id='" + id + "'>" + payload + "</iq>");
        return next([&](const XMPPElement& e) { return e.name() == "iq" && e.elementID() == id; });
    }
    // A join (marker "join", "create" or none) and the room's answer: this member's own
    // presence (status 110) or an error presence.
    XMPPElementPtr join(const std::string& room, const std::string& marker = "") {
        std::string x = "<x xmlns='" + std::string(kMuc) + "'/>";
        if (!marker.empty()) x += "<" + marker + " xmlns='" + kMuc + "'/>";
        send("<presence to='" + room + "/" + user + "'>" + x + "</presence>");
        return next([&](const XMPPElement& e) {
            return e.name() == "presence" && e.fromStr().rfind(room, 0) == 0 &&
                   (e.type() == "error" || has(statusCodes(e), "110"));
        });
    }
    // Sends an admin IQ with the given items to the room; its answer.
    XMPPElementPtr admin(const std::string& room, const std::string& items, const std::string& type = "set") {
        return iq(type, room, "<query xmlns='" + std::string(kMucAdmin) + "'>" + items + "</query>");
    }
    XMPPElementPtr setAffiliation(const std::string& room, const std::string& jid, const std::string& affiliation) {
        return admin(room, "<item affiliation='" + affiliation + "' jid='" + jid + "'/>");
    }
    // The room's configuration form ("x" in jabber:x:data), or nullptr.
    XMPPElementPtr form(const std::string& room) {
        auto answer = iq("get", room, "<query xmlns='" + std::string(kMucOwner) + "'/>");
        if (!answer || answer->type() != "result") return nullptr;
        auto query = answer->elementForName("query", kMucOwner);
        return query ? query->elementForName("x", "jabber:x:data") : nullptr;
    }
    // Fetches the form, sets the given fields' values and submits it; the submit's answer.
    XMPPElementPtr configure(const std::string& room, const std::map<std::string, std::string>& values) {
        auto x = form(room);
        if (!x) return nullptr;
        x = x->copy();
        x->addAttributeWithName("type", "submit");
        for (const auto& field : x->elementsForName("field")) {
            auto found = values.find(field->attributeStringValueForName("var").value_or(""));
            if (found == values.end()) continue;
            while (field->elementForName("value")) field->removeElementForName("value");
            field->addChild(XMPPElement::elementWithNameStringValue("value", found->second));
        }
        return iq("set", room, "<query xmlns='" + std::string(kMucOwner) + "'>" + x->compactXMLString() + "</query>");
    }
};

// The value of a form field, nullopt when the field or its value is missing.
std::optional<std::string> fieldValue(const XMPPElement& form, const std::string& var) {
    for (const auto& field : form.elementsForName("field"))
        if (field->attributeStringValueForName("var") == var) {
            auto value = field->elementForName("value");
            if (!value) return std::nullopt;
            return value->stringValue();
        }
    return std::nullopt;
}

std::string errorCode(const XMPPElementPtr& stanza) {
    auto error = stanza ? stanza->elementForName("error") : nullptr;
    return error ? error->attributeStringValueForName("code").value_or("") : "";
}

class RoomServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        service = new MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        for (const char* user : {"alice", "bob", "carol"})
            ASSERT_TRUE(service->createAccount(user, std::string("pw-") + user));
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override {
        for (auto* m : {&alice, &bob, &carol}) {
            m->client = signIn(*service, m->user);
            ASSERT_TRUE(m->client) << m->user;
        }
    }
    void TearDown() override {
        for (auto* m : {&alice, &bob, &carol})
            if (m->client) m->client->stream->disconnect();
    }
    // A room name of its own per test.
    static std::string newRoom() {
        static int n = 0;
        return "app_group" + std::to_string(++n) + "@" + service->mucDomain();
    }

    // A members-only group owned by alice, with the given members, alice in the room.
    std::string group(const std::vector<Member*>& members, const std::string& name = "Friends") {
        const std::string room = newRoom();
        auto created = alice.join(room, "create");
        EXPECT_TRUE(created && has(statusCodes(*created), "201"));
        auto configured = alice.configure(room, {{"muc#roomconfig_roomname", name},
                                                 {"muc#roomconfig_membersonly", "1"},
                                                 {"muc#roomconfig_persistentroom", "1"}});
        EXPECT_TRUE(configured && configured->type() == "result");
        for (auto* m : members) {
            auto made = alice.setAffiliation(room, m->bare(*service), "member");
            EXPECT_TRUE(made && made->type() == "result") << m->user;
        }
        return room;
    }
    static bool isNotify(const XMPPElement& e) { return e.name() == "message" && e.type() == "notify"; }

    static MessagingService* service;
    Member alice{"alice"}, bob{"bob"}, carol{"carol"};
};
MessagingService* RoomServer::service = nullptr;

TEST_F(RoomServer, CreateMakesTheCreatorOwnerAndOthersJoinTheExistingRoom) {
    const std::string room = newRoom();
    auto created = alice.join(room, "create");
    ASSERT_TRUE(created);
    EXPECT_NE(created->type(), "error");
    EXPECT_TRUE(has(statusCodes(*created), "201"));
    auto item = created->elementForName("x", kMucUser)->elementForName("item");
    EXPECT_EQ(item->attributeStringValueForName("affiliation"), "owner");

    auto joined = bob.join(room, "join");
    ASSERT_TRUE(joined);
    EXPECT_NE(joined->type(), "error");
    EXPECT_FALSE(has(statusCodes(*joined), "201")) << "the room existed";
    // A create of an existing room joins it, without the creation status.
    auto again = carol.join(room, "create");
    ASSERT_TRUE(again);
    EXPECT_NE(again->type(), "error");
    EXPECT_FALSE(has(statusCodes(*again), "201"));
}

// A join never creates a room; its failure carries the join marker back, with the legacy code
// the client maps.
TEST_F(RoomServer, JoinOfAMissingRoomFailsAndKeepsTheJoinMarker) {
    const std::string room = newRoom();
    auto failed = bob.join(room, "join");
    ASSERT_TRUE(failed);
    ASSERT_EQ(failed->type(), "error");
    EXPECT_TRUE(failed->elementForName("join", kMuc)) << failed->compactXMLString();
    EXPECT_FALSE(failed->elementForName("create", kMuc));
    auto error = failed->elementForName("error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->attributeStringValueForName("code"), "404");
    EXPECT_TRUE(error->elementForName("item-not-found"));
    // The room still does not exist: a create makes it.
    auto created = bob.join(room, "create");
    ASSERT_TRUE(created);
    EXPECT_TRUE(has(statusCodes(*created), "201"));
}

// The fields the client fills: each is in the form with a value, and what the owner submits is
// what the room keeps.
TEST_F(RoomServer, ConfigurationFormHoldsEveryFieldAndKeepsTheSubmittedValues) {
    const std::string room = newRoom();
    ASSERT_TRUE(alice.join(room, "create"));
    // field, its value in a new room, a value to submit
    const struct {
        const char* var;
        const char* initial;
        const char* submitted;
    } fields[] = {
        {"muc#roomconfig_roomname", "", "Hikers"},
        {"muc#roomconfig_roomdesc", "", "Up the hills"},
        {"muc#roomconfig_persistentroom", "1", "1"},
        {"muc#roomconfig_publicroom", "0", "1"},
        {"public_list", "1", "0"},
        {"muc#roomconfig_passwordprotectedroom", "0", "1"},
        {"muc#roomconfig_roomsecret", "", "s3cret"},
        {"muc#roomconfig_maxusers", "500", "200"},
        {"muc#roomconfig_whois", "moderators", "anyone"},
        {"muc#roomconfig_membersonly", "0", "1"},
        {"muc#roomconfig_moderatedroom", "0", "1"},
        {"members_by_default", "1", "0"},
        {"muc#roomconfig_changesubject", "0", "1"},
        {"allow_private_messages", "0", "1"},
        {"allow_private_messages_from_visitors", "nobody", "anyone"},
        {"allow_query_users", "1", "0"},
        {"muc#roomconfig_allowinvites", "0", "1"},
        {"muc#roomconfig_allowvisitorstatus", "0", "1"},
        {"muc#roomconfig_allowvisitornickchange", "0", "1"},
        {"roomtype", "group", "chatroom"},
    };
    auto initial = alice.form(room);
    ASSERT_TRUE(initial);
    std::map<std::string, std::string> submit;
    for (const auto& f : fields) {
        EXPECT_EQ(fieldValue(*initial, f.var), f.initial) << f.var;
        submit[f.var] = f.submitted;
    }
    auto answer = alice.configure(room, submit);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type(), "result") << answer->compactXMLString();
    auto kept = alice.form(room);
    ASSERT_TRUE(kept);
    for (const auto& f : fields) EXPECT_EQ(fieldValue(*kept, f.var), f.submitted) << f.var;

    // Values outside a field's choices are not taken.
    ASSERT_TRUE(alice.configure(room, {{"muc#roomconfig_maxusers", "many"}, {"roomtype", "lobby"}}));
    kept = alice.form(room);
    EXPECT_EQ(fieldValue(*kept, "muc#roomconfig_maxusers"), "200");
    EXPECT_EQ(fieldValue(*kept, "roomtype"), "chatroom");
    // Only the owner sees the form.
    EXPECT_FALSE(bob.form(room));
}

// A member leaves (own affiliation "none") or blocks the group (own affiliation "admin") and
// takes the block back; nothing else about affiliations is open to it.
TEST_F(RoomServer, MemberChangesItsOwnAffiliationOnly) {
    const std::string room = group({&bob, &carol});
    const std::string bobJid = bob.bare(*service), carolJid = carol.bare(*service);
    // (who acts, on whom, affiliation, expected answer type, expected error code)
    const struct {
        Member* actor;
        std::string target, affiliation, type, code;
    } steps[] = {
        {&bob, bobJid, "owner", "error", "405"},
        {&bob, carolJid, "none", "error", "405"},
        {&bob, bobJid, "admin", "result", ""},
        {&bob, carolJid, "outcast", "error", "405"},  // blocking gives no rights over others
        {&bob, bobJid, "member", "result", ""},
        {&bob, bobJid, "none", "result", ""},
        {&bob, bobJid, "member", "error", "405"},  // once out, only the owner lets it back
        {&carol, carolJid, "admin", "result", ""},
        {&carol, carolJid, "none", "result", ""},  // leaving straight from a block
    };
    for (const auto& step : steps) {
        auto answer = step.actor->setAffiliation(room, step.target, step.affiliation);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->type(), step.type) << step.actor->user << " sets " << step.target << " " << step.affiliation;
        EXPECT_EQ(errorCode(answer), step.code) << step.target << " " << step.affiliation;
    }
    // The owner's list has neither of them any more.
    auto members = alice.admin(room, "<item affiliation='member'/>", "get");
    ASSERT_TRUE(members && members->type() == "result");
    EXPECT_TRUE(members->elementForName("query", kMucAdmin)->elementsForName("item").empty());
    // Each leave is mirrored to the one who left, as its own doing.
    auto notify = bob.any([](const XMPPElement& e) { return isNotify(e); });
    ASSERT_TRUE(notify);
    EXPECT_EQ(notify->fromStr(), room + "/bob");
    EXPECT_EQ(notify->attributeStringValueForName("presence_type"), "unavailable");
    auto item = notify->elementForName("x", kMucUser)->elementForName("item");
    EXPECT_EQ(item->attributeStringValueForName("affiliation"), "none");
    EXPECT_EQ(item->elementForName("actor")->attributeStringValueForName("nick"), "bob");
    EXPECT_TRUE(has(statusCodes(*notify), "321"));
}

TEST_F(RoomServer, AnyoneButOutcastsReadsTheOwnerList) {
    const std::string room = group({&bob});
    ASSERT_EQ(alice.setAffiliation(room, carol.bare(*service), "outcast")->type(), "result");
    auto owners = [&](Member& m) { return m.admin(room, "<item affiliation='owner'/>", "get"); };
    for (Member* m : {&alice, &bob}) {
        auto answer = owners(*m);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->type(), "result") << m->user;
        auto items = answer->elementForName("query", kMucAdmin)->elementsForName("item");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]->attributeStringValueForName("jid"), alice.bare(*service));
        EXPECT_EQ(items[0]->attributeStringValueForName("affiliation"), "owner");
    }
    auto refused = owners(carol);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type(), "error");
    // Other lists stay the owner's.
    auto bans = bob.admin(room, "<item affiliation='outcast'/>", "get");
    ASSERT_TRUE(bans);
    EXPECT_EQ(bans->type(), "error");
}

// The owner's removal of a member (one IQ with the affiliation and the role item) reaches the
// member twice: the mirrored presence and the removal notice from the owner.
TEST_F(RoomServer, RemovedMemberGetsTheNotifyAndTheRemovalNoticeFromTheOwner) {
    const std::string room = group({&bob, &carol}, "Climbers");
    ASSERT_NE(bob.join(room, "join")->type(), "error");
    const std::string bobJid = bob.bare(*service);
    auto answer = alice.admin(room, "<item affiliation='none' jid='" + bobJid + "'/><item role='none' jid='" + bobJid + "'/>");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type(), "result") << answer->compactXMLString();

    auto notify = bob.any([](const XMPPElement& e) { return isNotify(e); });
    ASSERT_TRUE(notify);
    EXPECT_EQ(notify->fromStr(), room + "/bob");
    EXPECT_EQ(notify->attributeStringValueForName("presence_type"), "unavailable");
    auto item = notify->elementForName("x", kMucUser)->elementForName("item");
    EXPECT_EQ(item->attributeStringValueForName("role"), "none");
    EXPECT_EQ(item->elementForName("actor")->attributeStringValueForName("nick"), "alice");
    EXPECT_TRUE(has(statusCodes(*notify), "321"));
    EXPECT_TRUE(has(statusCodes(*notify), "110"));

    auto notice = bob.any([](const XMPPElement& e) {
        auto x = e.elementForName("x", kMucUser);
        return e.name() == "message" && x && x->elementForName("decline");
    });
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->fromStr(), alice.client->stream->myJID()->full());
    EXPECT_EQ(notice->type(), "");
    auto decline = notice->elementForName("x", kMucUser)->elementForName("decline");
    EXPECT_EQ(decline->attributeStringValueForName("type"), "beKick");
    EXPECT_EQ(decline->attributeStringValueForName("from"), room);
    EXPECT_EQ(decline->attributeStringValueForName("to"), bobJid);
    EXPECT_EQ(decline->attributeStringValueForName("fromNick"), "Climbers");
    // And it is out of the room.
    auto left = bob.any([&](const XMPPElement& e) {
        return e.name() == "presence" && e.fromStr() == room + "/bob" && e.type() == "unavailable";
    });
    EXPECT_TRUE(left);
    // A member that was not removed hears nothing of it.
    ASSERT_TRUE(carol.iq("get", service->domain(), "<ping xmlns='urn:xmpp:ping'/>"));
    EXPECT_FALSE(carol.received([&](const XMPPElement& e) { return isNotify(e); }));
}

// The owner's destroy reaches every member, in the room or not; the owner itself gets no notice.
TEST_F(RoomServer, DestroyIsMirroredToEveryMember) {
    const std::string room = group({&bob, &carol});
    auto answer = alice.iq("set", room, "<query xmlns='" + std::string(kMucOwner) + "'><destroy><reason>done</reason></destroy></query>");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type(), "result");
    for (Member* m : {&bob, &carol}) {
        auto notify = m->any([](const XMPPElement& e) { return isNotify(e); });
        ASSERT_TRUE(notify) << m->user;
        EXPECT_EQ(notify->fromStr(), room + "/" + m->user);
        EXPECT_EQ(notify->attributeStringValueForName("presence_type"), "unavailable");
        auto x = notify->elementForName("x", kMucUser);
        auto item = x->elementForName("item");
        EXPECT_EQ(item->attributeStringValueForName("affiliation"), "none");
        EXPECT_EQ(item->attributeStringValueForName("role"), "none");
        ASSERT_TRUE(x->elementForName("destroy"));
        EXPECT_EQ(x->elementForName("destroy")->elementForName("reason")->stringValue(), "done");
    }
    // The owner's own session has the destroy presence only.
    ASSERT_TRUE(alice.any([&](const XMPPElement& e) { return e.name() == "presence" && e.type() == "unavailable"; }));
    ASSERT_TRUE(alice.iq("get", service->domain(), "<ping xmlns='urn:xmpp:ping'/>"));
    EXPECT_FALSE(alice.received([](const XMPPElement& e) { return isNotify(e); }));
    // The room is gone: a join finds nothing.
    EXPECT_EQ(errorCode(bob.join(room, "join")), "404");
}

TEST_F(RoomServer, ChatroomInvitationsCarryTheRoomType) {
    for (const char* type : {"group", "chatroom"}) {
        const std::string room = newRoom();
        ASSERT_TRUE(alice.join(room, "create"));
        ASSERT_EQ(alice.configure(room, {{"roomtype", type}})->type(), "result");
        alice.send("<message to='" + room + "'><x xmlns='" + std::string(kMucUser) + "'><invite to='" +
                   bob.bare(*service) + "'><reason>come</reason></invite></x></message>");
        auto invitation = bob.next([&](const XMPPElement& e) {
            auto x = e.elementForName("x", kMucUser);
            return e.name() == "message" && e.fromStr() == room && x && x->elementForName("invite");
        });
        ASSERT_TRUE(invitation) << type;
        auto invite = invitation->elementForName("x", kMucUser)->elementForName("invite");
        EXPECT_EQ(invite->attributeStringValueForName("from"), alice.bare(*service)) << "not masked by the room";
        EXPECT_FALSE(invitation->elementForName("body")) << "no text added";
        auto marker = invitation->elementForName("roomtype", "tessavo:x:roomtype");
        if (std::string(type) == "chatroom") {
            ASSERT_TRUE(marker) << invitation->compactXMLString();
            EXPECT_EQ(marker->attributeStringValueForName("type"), "chatroom");
        } else {
            EXPECT_FALSE(marker) << invitation->compactXMLString();
        }
    }
}

// Only the owner changes a room's subject, though the room lets occupants do so (as the
// clients create their groups): a member's change, or a blocking member's, is refused and
// reaches no one; the owner's reaches the members in the room.
TEST_F(RoomServer, OnlyTheOwnerChangesTheSubject) {
    const std::string room = group({&bob, &carol});
    ASSERT_EQ(alice.configure(room, {{"muc#roomconfig_changesubject", "1"}})->type(), "result");
    for (auto* m : {&bob, &carol}) ASSERT_NE(m->join(room, "join")->type(), "error") << m->user;
    auto subjectChange = [&](Member& m, const std::string& subject) {
        static int n = 0;
        const std::string id = "subject" + std::to_string(++n);
        m.send("<message type='groupchat' to='" + room + "' id='" + id + "'><subject>" + subject + "</subject></message>");
        return id;
    };
    auto isSubject = [&](const std::string& subject) {
        return [&, subject](const XMPPElement& e) {
            auto s = e.elementForName("subject");
            return e.name() == "message" && e.type() == "groupchat" && s && s->stringValue() == subject;
        };
    };
    const struct {
        const char* what;
        Member* who;
        const char* affiliation;  // set by the member itself first, when not empty
    } refused[] = {{"a member", &bob, ""}, {"a member that blocked the group", &carol, "admin"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        if (*r.affiliation)
            ASSERT_EQ(r.who->setAffiliation(room, r.who->bare(*service), r.affiliation)->type(), "result");
        const std::string id = subjectChange(*r.who, std::string("By ") + r.who->user);
        auto answer = r.who->next([&](const XMPPElement& e) { return e.name() == "message" && e.elementID() == id; });
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->type(), "error");
        auto error = answer->elementForName("error");
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->elementForName("forbidden")) << answer->compactXMLString();
    }
    subjectChange(alice, "By alice");
    for (auto* m : {&bob, &carol}) {
        ASSERT_TRUE(m->next(isSubject("By alice"))) << m->user;
        EXPECT_FALSE(m->received(isSubject("By bob"))) << m->user;
        EXPECT_FALSE(m->received(isSubject("By carol"))) << m->user;
    }
}

// The member limit: no more members, and no more occupants, than the room allows; the refusal
// carries the code the client reads as a full group.
TEST_F(RoomServer, MemberLimitRefusesWithCode500) {
    const std::string room = group({&bob});
    ASSERT_EQ(alice.configure(room, {{"muc#roomconfig_maxusers", "2"}})->type(), "result");
    auto refused = alice.setAffiliation(room, carol.bare(*service), "member");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type(), "error");
    EXPECT_EQ(errorCode(refused), "500");
    ASSERT_NE(bob.join(room, "join")->type(), "error");  // alice and bob: full
    ASSERT_EQ(alice.configure(room, {{"muc#roomconfig_membersonly", "0"}})->type(), "result");
    EXPECT_EQ(errorCode(carol.join(room, "join")), "500");
}

TEST_F(RoomServer, PrivateMessagesFollowTheRoomSetting) {
    for (const char* allowed : {"0", "1"}) {
        const std::string room = group({&bob});
        ASSERT_EQ(alice.configure(room, {{"allow_private_messages", allowed}})->type(), "result");
        ASSERT_NE(bob.join(room, "join")->type(), "error");
        bob.send("<message type='chat' id='pm' to='" + room + "/alice'><body>psst</body></message>");
        if (std::string(allowed) == "0") {
            auto error = bob.any([&](const XMPPElement& e) {
                return e.name() == "message" && e.type() == "error" && e.fromStr() == room + "/alice";
            });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->type(), "error");
            EXPECT_EQ(errorCode(error), "405");
        } else {
            auto pm = alice.any([&](const XMPPElement& e) {
                return e.name() == "message" && e.fromStr() == room + "/bob" && e.elementForName("body");
            });
            ASSERT_TRUE(pm);
        }
    }
}

// Rooms outlive their occupants and the server.
TEST(RoomServerRestart, RoomsArePersistent) {
    MessagingService service;
    ASSERT_TRUE(service.start()) << service.lastError();
    ASSERT_TRUE(service.createAccount("alice", "pw-alice"));
    ASSERT_TRUE(service.createAccount("bob", "pw-bob"));
    const std::string room = "app_kept@" + service.mucDomain();
    {
        Member alice{"alice", signIn(service, "alice")};
        ASSERT_TRUE(alice.client);
        auto created = alice.join(room, "create");
        ASSERT_TRUE(created && has(statusCodes(*created), "201"));
        alice.send("<presence type='unavailable' to='" + room + "/alice'/>");
        ASSERT_TRUE(alice.any([&](const XMPPElement& e) { return e.name() == "presence" && e.type() == "unavailable"; }));
        alice.client->stream->disconnect();
    }
    ASSERT_TRUE(service.restart()) << service.lastError();
    Member bob{"bob", signIn(service, "bob")};
    ASSERT_TRUE(bob.client);
    auto joined = bob.join(room, "join");
    ASSERT_TRUE(joined);
    EXPECT_NE(joined->type(), "error") << joined->compactXMLString();
    EXPECT_FALSE(has(statusCodes(*joined), "201")) << service.logText();
}

}  // namespace
