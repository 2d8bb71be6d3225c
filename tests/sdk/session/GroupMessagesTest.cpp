// Sorting the service's group messages (MUC module) and reading notify messages (session
// manager), as tables of stanzas.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Utility/IMCommon/XMPPManager/XMPPCapabilities.h"
#include "Utility/IMCommon/XMPPManager/XMPPMUC.h"
#include "Utility/IMCommon/XMPPManager/XMPPMessage+Group.h"

namespace {

using Kind = XMPPMUC::MessageKind;

// Parses a row's XML into a message. The tests assert the result before they dereference it.
XMPPMessagePtr message(const std::string& xml) {
    return XMPPMessage::messageFromElement(XMPPElement::elementWithXMLString(xml));
}

// Group payloads count only inside this x element; the last row of the first table shows a bare
// decline sorted as None.
std::string user(const std::string& inner) {
    return "<x xmlns='http://jabber.org/protocol/muc#user'>" + inner + "</x>";
}

TEST(GroupMessageSorting, EachKindAndWhichWins) {
    // The mixed rows fix the precedence. A decline wins over an invite or an accept, and its type
    // then picks the kind: missing or empty means a declined invitation, and an unknown type gives
    // None even with an invite beside it. An apply wins over an accept, whichever comes first in
    // the XML.
    const struct {
        const char* what;
        std::string payload;
        Kind kind;
    } cases[] = {
        {"nothing", "<body>hi</body>", Kind::None},
        {"empty muc#user x", user(""), Kind::None},
        {"invite", user("<invite from='a@d'/>"), Kind::Invitation},
        {"conference x only", "<x xmlns='jabber:x:conference' jid='r@c'/>", Kind::Invitation},
        {"decline without type", user("<decline from='b@d'/>"), Kind::InvitationDecline},
        {"decline with empty type", user("<decline type=''/>"), Kind::InvitationDecline},
        {"decline and invite", user("<invite/><decline/>"), Kind::InvitationDecline},
        {"apply decline", user("<decline type='apply'/>"), Kind::RejectApplyJoinGroup},
        {"apply decline beside an accept", user("<accept/><decline type='apply'/>"), Kind::RejectApplyJoinGroup},
        {"removal notice", user("<decline type='beKick'/>"), Kind::BeKickFromGroup},
        {"decline of an unknown type", user("<decline type='other'/><invite/>"), Kind::None},
        {"apply", user("<apply to='r@c'/>"), Kind::ApplyJoinGroup},
        {"accept", user("<accept to='r@c'/>"), Kind::AcceptApplyJoinGroup},
        {"apply before accept", user("<accept/><apply/>"), Kind::ApplyJoinGroup},
        {"decline outside the muc#user x", "<decline type='beKick'/>", Kind::None},
    };
    for (const auto& c : cases) {
        // The message's own type must not influence the kind, so each payload is tried without
        // one, as an error and as a notify. Each fragment starts with a space because it is pasted
        // right after the from attribute.
        for (const char* type : {"", " type='error'", " type='notify'"}) {
            auto m = message(std::string("<message from='r@c/n'") + type + ">" + c.payload + "</message>");
            ASSERT_TRUE(m) << c.what;
            EXPECT_EQ(XMPPMUC::classifyMessage(*m), c.kind) << c.what << type;
        }
    }
}

TEST(GroupMessageSorting, ValuesOfEachKind) {
    // Stands for a value that must be absent, which is not the same as empty: the accept row has
    // an empty reason element and expects "", while a row without the element expects nil.
    const std::optional<std::string> nil;
    // Makes an invitation a chatroom one only as a direct child of the message and with the type
    // chatroom. Inside the muc#user x, or with the type group, it has no effect.
    const std::string marker = "<roomtype xmlns='tessavo:x:roomtype' type='chatroom'/>";
    // Where a value comes from depends on the kind. An invitation takes its room from the
    // message's from without the resource, even with only a conference x, where "a@d/phone" gives
    // "a@d" and the jid goes unused. Apply and accept take the room from their to attribute, and
    // typed declines take it from their from attribute. The group name is toNick for an apply, and
    // fromNick for an accept or a typed decline.
    const struct {
        const char* what;
        std::string from, payload;
        // The kind is also an input, as it tells the reader which element and attributes to use.
        Kind kind;
        // Addresses are expected without their resource. For typed declines the sender is the
        // message's from, so "o@d/p" gives "o@d" even when the decline names nobody.
        std::optional<std::string> room, sender, groupname, reason;
        bool chatroom;
    } cases[] = {
        {"mediated invitation", "r@c", user("<invite from='a@d/phone'><reason>come</reason></invite>"), Kind::Invitation,
         "r@c", "a@d", nil, "come", false},
        {"conference x only", "a@d/phone", "<x xmlns='jabber:x:conference' jid='r@c'/>", Kind::Invitation, "a@d", nil, nil,
         nil, false},
        {"chatroom invitation", "r@c", user("<invite from='a@d'/>") + marker, Kind::Invitation, "r@c", "a@d", nil, nil, true},
        {"marker inside the x", "r@c", user("<invite from='a@d'/>" + marker), Kind::Invitation, "r@c", "a@d", nil, nil,
         false},
        {"marker of another type", "r@c", user("<invite/>") + "<roomtype xmlns='tessavo:x:roomtype' type='group'/>",
         Kind::Invitation, "r@c", nil, nil, nil, false},
        {"invitation decline", "r@c/x", user("<decline from='b@d/p'><reason>no</reason></decline>"),
         Kind::InvitationDecline, "r@c", "b@d", nil, "no", false},
        {"apply with reason", "b@d/p", user("<apply to='r@c' from='b@d' toNick='G'><reason>me</reason></apply>"),
         Kind::ApplyJoinGroup, "r@c", "b@d", "G", "me", false},
        {"apply without reason", "b@d/p", user("<apply to='r@c' toNick='G'/>"), Kind::ApplyJoinGroup, "r@c", "b@d", "G",
         nil, false},
        {"accept", "o@d/p", user("<accept to='r@c' from='o@d' fromNick='G'><reason/></accept>"),
         Kind::AcceptApplyJoinGroup, "r@c", "o@d", "G", "", false},
        {"rejected application", "o@d/p", user("<decline type='apply' from='r@c' fromNick='G'><reason>x</reason></decline>"),
         Kind::RejectApplyJoinGroup, "r@c", "o@d", "G", "x", false},
        {"removal notice", "o@d/p", user("<decline type='beKick' to='b@d' from='r@c' fromNick='G'/>"),
         Kind::BeKickFromGroup, "r@c", "o@d", "G", nil, false},
        {"removal notice without names", "o@d/p", user("<decline type='beKick'/>"), Kind::BeKickFromGroup, nil, "o@d", nil,
         nil, false},
    };
    for (const auto& c : cases) {
        auto m = message("<message from='" + c.from + "'>" + c.payload + "</message>");
        ASSERT_TRUE(m) << c.what;
        // A wrong kind stops the test, since the values below are read according to that kind and
        // their failures would only mislead.
        ASSERT_EQ(XMPPClassifyGroupMessage(*m), c.kind) << c.what;
        const auto v = XMPPReadGroupMessage(*m, c.kind);
        EXPECT_EQ(v.room, c.room) << c.what;
        EXPECT_EQ(v.from, c.sender) << c.what;
        EXPECT_EQ(v.groupname, c.groupname) << c.what;
        EXPECT_EQ(v.reason, c.reason) << c.what;
        EXPECT_EQ(v.chatroom, c.chatroom) << c.what;
    }
}

TEST(NotifyMessages, LeaveReasonForThisClient) {
    // The name is compared with the resource of the from address and with the actor's nick, so it
    // decides both whom a notice is about and who caused it.
    const std::string me = "bob";
    // The attrs text is pasted straight after the from attribute, so a row that sets any starts
    // with a space.
    auto notify = [](const std::string& attrs, const std::string& from, const std::string& x) {
        return message("<message type='notify' from='" + from + "'" + attrs + ">" + x + "</message>");
    };
    const std::string room = "app_1@conference.d";
    // A notice concerns this client if it carries status 110 or if the resource is its own name:
    // "/other" with 110 counts, while "/carol" without it gives 0. The presence type has to be
    // unavailable. A removal accepts it in any capitals, but a destroy only in lower case, so
    // "UNAVAILABLE" with a destroy gives 0 and "Unavailable" with status 321 gives 1.
    const struct {
        const char* what;
        std::string attrs, from, x;
        // 0 means no leave to report, 1 removed by someone else, 2 left by itself and 3 room
        // destroyed. The actor's nick separates 2 from 1 when the status is 307. A destroy
        // outranks both, but it needs the affiliation none: with member the result is 0.
        int reason;
    } cases[] = {
        {"removed, by status 110", " presence_type='unavailable'", room + "/other",
         user("<item affiliation='none' role='none'><actor nick='alice'/></item><status code='321'/><status code='110'/>"), 1},
        {"kicked, by its resource", " presence_type='unavailable'", room + "/bob",
         user("<item affiliation='none' role='none'/><status code='307'/>"), 1},
        {"another member removed", " presence_type='unavailable'", room + "/carol",
         user("<item affiliation='none' role='none'/><status code='307'/>"), 0},
        {"left by itself", " presence_type='unavailable'", room + "/bob",
         user("<item affiliation='none' role='none'><actor nick='bob'/></item><status code='307'/>"), 2},
        {"destroyed", " presence_type='unavailable'", room + "/bob",
         user("<item affiliation='none' role='none'/><destroy/>"), 3},
        {"destroyed while leaving by itself", " presence_type='unavailable'", room + "/bob",
         user("<item affiliation='none' role='none'><actor nick='bob'/></item><status code='307'/><destroy/>"), 3},
        {"removal status with destroy", " presence_type='unavailable'", room + "/bob",
         user("<item affiliation='none' role='none'/><status code='307'/><destroy/>"), 3},
        {"capitals are unavailable, but no destroy", " presence_type='UNAVAILABLE'", room + "/bob",
         user("<item affiliation='none' role='none'/><destroy/>"), 0},
        {"capitals with a removal", " presence_type='Unavailable'", room + "/bob",
         user("<item affiliation='none' role='none'/><status code='321'/>"), 1},
        {"no presence_type is available", "", room + "/bob",
         user("<item affiliation='none' role='none'/><status code='307'/>"), 0},
        {"error", " presence_type='error'", room + "/bob", user("<status code='307'/><status code='110'/>"), 0},
        {"destroy item not none", " presence_type='unavailable'", room + "/bob",
         user("<item affiliation='member' role='none'/><destroy/>"), 0},
        {"plain unavailable", " presence_type='unavailable'", room + "/bob", user("<item affiliation='member'/>"), 0},
        {"invitation is left to the MUC module", " presence_type='unavailable'", room + "/bob",
         user("<invite/><status code='307'/>"), 0},
        {"ban status alone", " presence_type='unavailable'", room + "/bob",
         user("<item affiliation='outcast' role='none'/><status code='301'/>"), 0},
    };
    for (const auto& c : cases) {
        auto m = notify(c.attrs, c.from, c.x);
        ASSERT_TRUE(m) << c.what;
        // An invite in the same x gives 0 even beside a removal status, so one message is not
        // handled both as an invitation and as a leave.
        EXPECT_EQ(XMPPNotifyLeaveReason(*m, me), c.reason) << c.what;
    }
}

TEST(MUCModule, AdvertisesTheMUCFeature) {
    auto muc = XMPPMUC::initWithDispatchQueue(nullptr);
    auto query = XMPPElement::elementWithName("query", "http://jabber.org/protocol/disco#info");
    // The module adds its feature to the query element passed in, so the result is read from that
    // same element.
    muc->collectMyCapabilities(query);
    auto features = query->elementsForName("feature");
    // The count must hold before the first entry is indexed, and it also catches a feature added
    // twice.
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0]->attributeStringValueForName("var"), "http://jabber.org/protocol/muc");
}

// The client answers a discovery query with its features, the MUC module's among them, and
// answers nothing else.
TEST(MUCModule, DiscoveryAnswerNamesTheMUCFeature) {
    auto muc = XMPPMUC::initWithDispatchQueue(nullptr);
    XMPPCapabilities capabilities(XMPPCapabilitiesStorage::sharedInstance());
    // The collector has to be registered before the question is asked, since its feature gets into
    // the answer through this call. The lambda holds its own copy of the module pointer.
    capabilities.addFeatureCollector([muc](const XMPPElementPtr& query) { muc->collectMyCapabilities(query); });
    auto ask = [](const std::string& xml) { return XMPPIQ::iqFromElement(XMPPElement::elementWithXMLString(xml)); };
    auto answer = capabilities.discoInfoAnswer(*ask(
        "<iq type='get' id='d1' from='peer@tessavo.test/x'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type(), "result");
    // The asker matches the answer by the id it sent, and the answer goes back to the full
    // address, resource included.
    EXPECT_EQ(answer->elementID(), "d1");
    EXPECT_EQ(answer->attributeStringValueForName("to"), "peer@tessavo.test/x");
    auto query = answer->elementForName("query", "http://jabber.org/protocol/disco#info");
    ASSERT_TRUE(query);
    std::vector<std::string> vars;
    // A feature without a var becomes an empty string, which cannot match the name searched for.
    for (const auto& f : query->elementsForName("feature")) vars.push_back(f->attributeStringValueForName("var").value_or(""));
    // A search and not a comparison of the whole list, because the answer may name other features
    // as well.
    EXPECT_NE(std::find(vars.begin(), vars.end(), "http://jabber.org/protocol/muc"), vars.end());
    // Each stanza breaks one condition: a set instead of a get, the items namespace instead of
    // info, and a result. Answering a result would be wrong in XMPP, where a result ends the
    // exchange.
    for (const char* other : {"<iq type='set' id='d2'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>",
                              "<iq type='get' id='d3'><query xmlns='http://jabber.org/protocol/disco#items'/></iq>",
                              "<iq type='result' id='d4'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>"})
        EXPECT_FALSE(capabilities.discoInfoAnswer(*ask(other))) << other;
}

}  // namespace
