// The service's group messages reaching the session manager as its group and chatroom events:
// the manager signed in as bob, alice (owner) and carol on plain streams, through the local
// service's room server.
#include <gtest/gtest.h>

#include <algorithm>

#include "ChatService/KQDeviceManager/KQDeviceManager.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoom.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "peers/messaging/MessagingService.h"
#include "support/SharedMessagingService.h"
#include "platform/net/Reachability.h"
#include "support/PeerClient.h"
#include "support/ProcessNetwork.h"
#include "support/TempHome.h"
#include "support/XMPPDelegateRecorder.h"
#include "support/XMPPManagerWait.h"

namespace {

using kqtest::PeerClient;
using Events = std::vector<kqtest::XMPPDelegateRecorder::GroupEvent>;

// These constants are spliced into stanza text with +. One side of each + must already be a
// std::string, which is why some uses below wrap the constant: two plain character pointers cannot
// be added.
constexpr const char* kMuc = "http://jabber.org/protocol/muc";
constexpr const char* kMucUser = "http://jabber.org/protocol/muc#user";
constexpr const char* kMucAdmin = "http://jabber.org/protocol/muc#admin";
constexpr const char* kMucOwner = "http://jabber.org/protocol/muc#owner";

// Each test signs bob in through the manager and gets its own alice, carol and recorder. The
// service, the manager and the config outlive a test, so SetUp writes the settings it relies on
// and TearDown takes back what would otherwise reach the next test.
class GroupEventsPeer : public ::testing::Test {
protected:
    // The fake network is fetched before the device manager singleton is touched, then marked
    // reachable. The three accounts are created once for the suite, with the password "pw" that
    // SetUp signs in with.
    static void SetUpTestSuite() {
        auto& network = kqtest::processNetwork();
        KQDeviceManager::sharedInstance();
        network.setFlags(platform::net::ReachabilityTarget::Internet, platform::net::kReachabilityReachable);
        service = &kqtest::sharedMessagingService();
        ASSERT_TRUE(service->isRunning()) << service->lastError();
        for (const char* user : {"alice", "bob", "carol"}) ASSERT_TRUE(service->createAccount(user, "pw"));
    }
    // The service is the shared one and only borrowed here, so the pointer is cleared and nothing
    // is deleted.
    static void TearDownTestSuite() { service = nullptr; }

    // The order matters: settings and CA file come before the sign-in that uses them, and the
    // recorder is added before it too, so the login event cannot be missed.
    void SetUp() override {
        config->setImAddress(service->host());
        config->setImPort(service->c2sPort());
        config->setEnableIPAccess(false);
        config->setUsingSSL(true);
        config->setChatDomain(service->domain());
        config->setGroupDomain(service->mucDomain());
        config->setEnableXMPPCompression(false);
        // An empty object replaces whatever login info an earlier test left in the shared config
        // manager; the username is filled in again once bob is signed in.
        KQConfigManager::shareManager()->setLoginInfo(platform::Value::object());
        manager->setTrustedCAFile(service->caFile().string());
        manager->addDelegate(recorder, recorder->queue);
        std::shared_ptr<KQError> error;
        ASSERT_TRUE(manager->loginWithJid(bob(), "pw", &error));
        ASSERT_TRUE(recorder->waitFor("login"));
        ASSERT_FALSE(recorder->lastLogin().error);
        KQConfigManager::shareManager()->setLoginInfoValue("username", "bob");
        alice = PeerClient::signIn(*service, "alice", "pw", "phone");
        carol = PeerClient::signIn(*service, "carol", "pw", "phone");
        ASSERT_TRUE(alice && carol);
    }
    void TearDown() override {
        alice->stream->disconnect();
        carol->stream->disconnect();
        // The removal test installs a lookup that captures the fixture. The manager outlives the
        // fixture, so the lookup has to go before the fixture does.
        manager->setGroupOwnerLookup(nullptr);
        // The count is taken before logoff(), so the wait below is for the event of this sign-off
        // and not for an earlier one.
        const int logoffs = recorder->count("logoff");
        manager->logoff();
        EXPECT_TRUE(recorder->waitFor("logoff", logoffs + 1));
        EXPECT_TRUE(kqtest::eventually(*manager, [&] { return manager->loginState() == 0; }));
        manager->removeDelegate(recorder.get());
    }

    std::string bob() const { return "bob@" + service->domain(); }
    std::string aliceJid() const { return "alice@" + service->domain(); }
    std::string carolJid() const { return "carol@" + service->domain(); }

    // Sends an IQ from a plain client and waits for its answer.
    static XMPPElementPtr iq(PeerClient& c, const std::string& type, const std::string& to, const std::string& payload) {
        // The counter is shared by all calls and all clients, giving q1, q2 and so on, so an
        // answer to an earlier request can never match a later one.
        static int n = 0;
        const std::string id = "q" + std::to_string(++n);
        c.send("<iq type='" + type + "' to='" + to + "' id='" + id + "'>" + payload + "</iq>");
        // Only the element name and the id are compared, so an error answer is returned just like
        // a result. Callers that need success must check type() themselves.
        return c.waitForStanza([&](const XMPPElement& e) { return e.name() == "iq" && e.elementID() == id; });
    }
    // alice creates a room named `name` of the given type ("group" or "chatroom"), bob a member.
    std::string room(const std::string& name, const std::string& type = "group") {
        // The address comes from this counter (app_g1, app_g2, ...) and not from `name`, which
        // only becomes the configured room name. Tests may therefore repeat a name without landing
        // in the same room.
        static int n = 0;
        const std::string jid = "app_g" + std::to_string(++n) + "@" + service->mucDomain();
        alice->send("<presence to='" + jid + "/alice'><x xmlns='" + kMuc + "'/><create xmlns='" + kMuc + "'/></presence>");
        // The room echoes alice's own presence from her occupant address once she is in. Waiting
        // for it ensures that the room exists before its configuration form is requested.
        EXPECT_TRUE(alice->waitForStanza([&](const XMPPElement& e) { return e.name() == "presence" && e.fromStr() == jid + "/alice"; }));
        auto form = iq(*alice, "get", jid, "<query xmlns='" + std::string(kMucOwner) + "'/>");
        // The form the service offers is edited and sent back, so fields this helper does not know
        // keep their offered values. The edits are made on a copy, not on the received answer.
        auto x = form->elementForName("query", kMucOwner)->elementForName("x", "jabber:x:data")->copy();
        x->addAttributeWithName("type", "submit");
        for (const auto& field : x->elementsForName("field")) {
            const auto var = field->attributeStringValueForName("var").value_or("");
            // Three fields get a value of their own and every other one maps to "" and is skipped
            // below. For room("Lobby", "chatroom") the name becomes Lobby, the room type chatroom,
            // and members-only is 1.
            const std::string value = var == "muc#roomconfig_roomname" ? name
                                      : var == "roomtype"              ? type
                                      : var == "muc#roomconfig_membersonly" ? "1"
                                                                           : "";
            if (value.empty()) continue;
            // The offered value is removed first; otherwise the field would go back with two
            // values.
            field->removeElementForName("value");
            field->addChild(XMPPElement::elementWithNameStringValue("value", value));
        }
        EXPECT_EQ(iq(*alice, "set", jid, "<query xmlns='" + std::string(kMucOwner) + "'>" + x->compactXMLString() + "</query>")->type(), "result");
        // bob becomes a member by affiliation alone and sends no presence to the room. The removal
        // and leave tests need this membership, since they set it back to "none".
        EXPECT_EQ(setAffiliation(*alice, jid, bob(), "member")->type(), "result");
        return jid;
    }
    // Changes a user's standing in a room on behalf of `c`, where "none" takes the membership
    // away. The service's answer is returned unchecked, so the caller has to compare its type with
    // "result".
    static XMPPElementPtr setAffiliation(PeerClient& c, const std::string& room, const std::string& jid,
                                         const std::string& affiliation) {
        return iq(c, "set", room,
                  "<query xmlns='" + std::string(kMucAdmin) + "'><item affiliation='" + affiliation + "' jid='" + jid + "'/></query>");
    }
    // Everything the service sent the manager before this point has reached the listeners: a
    // chat from carol, sent after it, has.
    void settle() {
        static int n = 0;
        // Taken before the chat goes out, so chats recorded by earlier settle() calls do not
        // satisfy the wait.
        const int before = recorder->count("message");
        carol->send("<message type='chat' to='" + bob() + "' id='settle" + std::to_string(++n) + "'><body>x</body></message>");
        // A failed ASSERT leaves only this helper. The test is marked as failed but its body goes
        // on after settle().
        ASSERT_TRUE(recorder->waitFor("message", before + 1));
    }
    // Returns copies in the order they were recorded. It is a snapshot: an event arriving later is
    // not in it, so wait or settle() before calling.
    Events events(const std::string& name) const {
        Events out;
        for (const auto& e : recorder->groupEvents())
            if (e.name == name) out.push_back(e);
        return out;
    }

    static peers::MessagingService* service;
    // Members are built in the order declared, so the temporary home is in place before the shared
    // config and manager are fetched for the test, and it is removed after those pointers are
    // released.
    kqtest::ScopedTempHome home;
    std::shared_ptr<KQSDKConfigModel> config = KQSDKConfigModel::shareSDKConfig();
    std::shared_ptr<XMPPManager> manager = XMPPManager::sharedInstance();
    // GoogleTest builds a new fixture for each test, so a new recorder comes with it and its
    // counts start at zero. That is why tests can wait for an event without giving a count.
    std::shared_ptr<kqtest::XMPPDelegateRecorder> recorder = std::make_shared<kqtest::XMPPDelegateRecorder>();
    std::shared_ptr<PeerClient> alice, carol;
};
peers::MessagingService* GroupEventsPeer::service = nullptr;

TEST_F(GroupEventsPeer, InvitationsToAGroupAndToAChatroom) {
    const std::string group = room("Hikers"), chatroom = room("Lobby", "chatroom");
    // Both rooms get the same stanza and differ only in the room type set in their configuration,
    // so that type alone must decide which of the two events is raised.
    for (const auto& r : {group, chatroom})
        alice->send("<message to='" + r + "'><x xmlns='" + kMucUser + "'><invite to='" + bob() +
                    "'><reason>come along</reason></invite></x></message>");
    ASSERT_TRUE(recorder->waitFor("groupInvitation"));
    ASSERT_TRUE(recorder->waitFor("chatroomInvitation"));
    const auto g = events("groupInvitation"), c = events("chatroomInvitation");
    // Exactly one event of each name shows that neither invitation was reported twice or under
    // both names.
    ASSERT_EQ(g.size(), 1u);
    ASSERT_EQ(c.size(), 1u);
    // The arguments are the room, the inviter's bare JID and the reason, in that order.
    EXPECT_EQ(g[0].args, (std::vector<std::string>{group, aliceJid(), "come along"}));
    EXPECT_EQ(c[0].args, (std::vector<std::string>{chatroom, aliceJid(), "come along"}));
    EXPECT_FALSE(g[0].hasError);
}

// The owner's removal comes twice (the room's notify and the owner's notice); a notice from
// anyone else is ignored.
TEST_F(GroupEventsPeer, RemovalFromTheRoomOrItsOwnerOnly) {
    const std::string group = room("Climbers");
    // The group is captured by value because the manager keeps the lookup after this test's locals
    // are gone. An address other than this group gets no owner.
    manager->setGroupOwnerLookup([&, group](const std::string& roomJid) -> std::optional<std::string> {
        if (roomJid == group) return aliceJid();
        return std::nullopt;
    });
    // The text has the form of an owner's notice and names the real group. What gives it away is
    // the sender, since it travels on carol's stream.
    const std::string forged = "<message to='" + bob() + "'><x xmlns='" + kMucUser + "'><decline to='" + bob() +
                               "' from='" + group + "' fromNick='Climbers' type='beKick'/></x></message>";
    carol->send(forged);
    // carol's chat follows her notice on the same stream, so an empty list afterwards means that
    // the notice was dropped and not that it was still on its way.
    settle();
    EXPECT_TRUE(events("beKick").empty()) << "a notice from a stranger";

    ASSERT_EQ(setAffiliation(*alice, group, bob(), "none")->type(), "result");
    ASSERT_TRUE(recorder->waitFor("beKick", 2));
    // Two kicks have arrived by now; settling again gives a surplus third one time to show up
    // before the size is checked.
    settle();
    auto kicks = events("beKick");
    ASSERT_EQ(kicks.size(), 2u);
    // The two notices may arrive in either order. Sorting by the second argument fixes it:
    // "alice@..." comes before "app_g..." because 'l' is less than 'p'.
    std::sort(kicks.begin(), kicks.end(), [](const auto& a, const auto& b) { return a.args[1] < b.args[1]; });
    EXPECT_EQ(kicks[0].args, (std::vector<std::string>{group, aliceJid(), "Climbers"})) << "the owner's notice";
    // The room's own notify names bob's occupant address and carries no group name, which the
    // event shows as the text "(nil)".
    EXPECT_EQ(kicks[1].args, (std::vector<std::string>{group, group + "/bob", "(nil)"})) << "the room's notify";
}

TEST_F(GroupEventsPeer, DestroyIsReportedAndOwnLeaveIsNot) {
    const std::string kept = room("Readers"), gone = room("Runners");
    // bob leaves one group by itself: the mirrored presence names bob as actor.
    auto leave = XMPPElement::elementWithXMLString("<iq type='set' to='" + kept + "' id='leave1'><query xmlns='" +
                                                   kMucAdmin + "'><item affiliation='none' jid='" + bob() +
                                                   "'/></query></iq>");
    // Sent straight on the manager's stream, so the service sees bob himself giving up his
    // membership.
    manager->xmppStream()->sendElement(leave);
    auto destroyed = iq(*alice, "set", gone, "<query xmlns='" + std::string(kMucOwner) + "'><destroy/></query>");
    ASSERT_EQ(destroyed->type(), "result");
    ASSERT_TRUE(recorder->waitFor("destroyed"));
    // The leave and the destruction come from two connections. Settling lets a late beKick from
    // either of them arrive before the check that there is none.
    settle();
    const auto d = events("destroyed");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].args, (std::vector<std::string>{gone, gone + "/bob", "(nil)"}));
    EXPECT_TRUE(events("beKick").empty());
    // The leave did happen.
    auto members = iq(*alice, "get", kept, "<query xmlns='" + std::string(kMucAdmin) + "'><item affiliation='member'/></query>");
    // bob was the only user given the member affiliation and alice is the owner, so an empty
    // member list proves that he left. Without this, a leave that never happened would also pass.
    EXPECT_TRUE(members->elementForName("query", kMucAdmin)->elementsForName("item").empty());
}

// An application reaches the owner (bob here) and its answers reach the applicant.
TEST_F(GroupEventsPeer, ApplicationAndItsAnswers) {
    // No room is created under this address. The application and its answers travel directly
    // between users and merely name the group.
    const std::string group = "app_open@" + service->mucDomain();
    // The first application has a reason and the second has none. The missing one must arrive as
    // an empty string, not suppress the event.
    carol->send("<message to='" + bob() + "/mobile' id='a1'><x xmlns='" + kMucUser + "'><apply to='" + group + "' from='" +
                carolJid() + "' toNick='Open'><reason>let me in</reason></apply></x></message>");
    carol->send("<message to='" + bob() + "/mobile' id='a2'><x xmlns='" + kMucUser + "'><apply to='" + group + "' from='" +
                carolJid() + "' toNick='Open'/></x></message>");
    ASSERT_TRUE(recorder->waitFor("applyJoinGroup", 2));
    const auto applies = events("applyJoinGroup");
    EXPECT_EQ(applies[0].args, (std::vector<std::string>{group, carolJid(), "Open", "let me in"}));
    EXPECT_EQ(applies[1].args, (std::vector<std::string>{group, carolJid(), "Open", ""}));

    manager->acceptApplyJoinGroup(group, "Open", carolJid(), "welcome");
    manager->rejectApplyJoinGroup(group, "Open", carolJid(), "");
    for (const char* kind : {"accept", "decline"}) {
        // Matching on the child's name lets the two answers be found in either order.
        auto answer = carol->waitForStanza([&](const XMPPElement& e) {
            auto x = e.elementForName("x", kMucUser);
            return e.name() == "message" && x && x->elementForName(kind);
        });
        ASSERT_TRUE(answer) << kind;
        EXPECT_EQ(answer->fromStr(), bob() + "/mobile");
        EXPECT_FALSE(answer->elementID().empty());
        auto element = answer->elementForName("x", kMucUser)->elementForName(kind);
        EXPECT_EQ(element->attributeStringValueForName("to"), group);
        EXPECT_EQ(element->attributeStringValueForName("from"), bob());
        EXPECT_EQ(element->attributeStringValueForName("fromNick"), "Open");
        // Only the decline carries a type. "apply" separates turning down an application from the
        // other uses of the same element, such as the "beKick" notice or a declined invitation.
        EXPECT_EQ(element->attributeStringValueForName("type"),
                  std::string(kind) == "decline" ? std::optional<std::string>("apply") : std::nullopt);
        ASSERT_TRUE(element->elementForName("reason")) << "always present";
        EXPECT_EQ(element->elementForName("reason")->stringValue(), std::string(kind) == "accept" ? "welcome" : "");
    }
    // The same answers, read by this client, are the accept and reject events when they come
    // from the user they name (the owner, alice); carol's in alice's name are not believed.
    auto answer = [&](PeerClient& sender, const std::string& kind, const std::string& type) {
        // `type` is pasted right after the element name and so needs its leading space: "decline"
        // and " type='apply'" open as <decline type='apply' ...>. The closing tag uses `kind`
        // alone. The from attribute names alice whoever sends.
        sender.send("<message to='" + bob() + "/mobile'><x xmlns='" + kMucUser + "'><" + kind + type + " to='" + group +
                    "' from='" + aliceJid() + "' fromNick='Open'><reason>" + (kind == "accept" ? "" : "full") +
                    "</reason></" + kind + "></x></message>");
    };
    answer(*carol, "accept", "");
    answer(*carol, "decline", " type='apply'");
    settle();
    EXPECT_TRUE(events("acceptApplyJoinGroup").empty()) << "an acceptance in someone else's name";
    EXPECT_TRUE(events("rejectApplyJoinGroup").empty()) << "a rejection in someone else's name";
    answer(*alice, "accept", "");
    answer(*alice, "decline", " type='apply'");
    ASSERT_TRUE(recorder->waitFor("acceptApplyJoinGroup"));
    ASSERT_TRUE(recorder->waitFor("rejectApplyJoinGroup"));
    // The two events order their arguments differently: acceptance gives group, owner and group
    // name, while rejection gives owner, group name and reason, without the group's address.
    EXPECT_EQ(events("acceptApplyJoinGroup")[0].args, (std::vector<std::string>{group, aliceJid(), "Open"}));
    EXPECT_EQ(events("rejectApplyJoinGroup")[0].args, (std::vector<std::string>{aliceJid(), "Open", "full"}));
}

TEST_F(GroupEventsPeer, InvitationDeclineThroughTheRoom) {
    const std::string group = room("Cyclists");
    // bob invited carol; carol declines through the room.
    carol->send("<message to='" + group + "'><x xmlns='" + kMucUser + "'><decline to='" + bob() +
                "'><reason>busy</reason></decline></x></message>");
    // The decline has no type attribute and is addressed to the room, which passes it on to bob.
    // That makes it a groupReject and not a rejected application.
    ASSERT_TRUE(recorder->waitFor("groupReject"));
    EXPECT_EQ(events("groupReject")[0].args, (std::vector<std::string>{group, carolJid(), "busy"}));
}

TEST_F(GroupEventsPeer, RoomModulesAreKnownToTheMUCModule) {
    auto muc = manager->xmppMuc();
    ASSERT_TRUE(muc);
    // The room is activated locally under an address where this test creates nothing on the
    // service. The presences below are only built and handed to the MUC module, never sent.
    auto r = std::make_shared<XMPPRoom>(*XMPPJID::jidWithString("app_x@" + service->mucDomain()), manager->xmppQueue());
    manager->activateRoom(r);
    auto presence = XMPPElement::elementWithXMLString("<presence from='app_x@" + service->mucDomain() + "/alice'/>");
    EXPECT_TRUE(kqtest::eventually(*manager, [&] { return muc->isMUCRoomPresence(*presence); }));
    EXPECT_EQ(manager->chatroomDict().count("app_x@" + service->mucDomain()), 1u);
    auto other = XMPPElement::elementWithXMLString("<presence from='app_y@" + service->mucDomain() + "/alice'/>");
    // Same domain, but a room that was never activated: the module must compare the room's whole
    // address, not just the group domain.
    EXPECT_FALSE(muc->isMUCRoomPresence(*other));
    r->deactivate();
    // The manager is shared by the process, so the entry is taken out again; otherwise app_x would
    // stay in its dictionary for later tests.
    manager->setChatroom("app_x@" + service->mucDomain(), nullptr);
}

}  // namespace
