/*
 * Checks how receipt stanzas are told apart, read into records and written back, and what a chat
 * record and an outgoing chat message look like as text. Most tests walk a table: a literal stanza
 * is parsed, passed to the functions under test and compared with the row's expected values.
 * Written stanzas are compared as compact XML, so an extra, missing or reordered attribute fails.
 * No connection or manager is involved, and the tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <string>

#include "Utility/IMCommon/XMPPManager/XMPPChatdata.h"
#include "Utility/IMCommon/XMPPManager/XMPPMessage+XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceiptReq.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceiptResp.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceiptStanzas.h"

namespace {

// An unreadable stanza is reported with its XML and comes back as null. The table loops therefore
// assert the pointer before they dereference it, which ends the test at that row instead of
// crashing.
XMPPMessagePtr parse(const std::string& xml) {
    auto message = XMPPMessage::messageFromElement(XMPPElement::elementWithXMLString(xml));
    EXPECT_NE(message, nullptr) << xml;
    return message;
}

using Kind = XMPPIncomingMessageKind;

// The kind and the need for a confirmation are separate answers: a has-read ack may or may not
// need one, and so may a stanza of kind Other.
struct ClassifyCase {
    const char* label;
    const char* xml;
    Kind kind;
    bool confirmed;
};

TEST(SessionReceipts, ClassifiesIncomingStanzas) {
    // A received child counts as a send-success answer when a body stands beside it; alone it is
    // the other side's request. It also rules out a confirmation, so that confirmations aren't
    // confirmed in turn: the ack with acked alone expects true, and the same ack with a received
    // child expects false. Type names are matched by case, and a chat without a body, such as a
    // chat state, needs no confirmation.
    const ClassifyCase cases[] = {
        {"chat with body", R"(<message type="chat" from="a@h/r" id="1"><body>x</body></message>)",
         Kind::Other, true},
        {"send-success answer",
         R"(<message from="h"><received xmlns="urn:xmpp:receipts" mid="m1">c1</received><body/></message>)",
         Kind::SendSuccess, false},
        {"received alone is a confirmation request, not an answer",
         R"(<message type="chat" from="a@h"><received xmlns="urn:xmpp:receipts" id="c1"/></message>)",
         Kind::Other, false},
        {"acked and received is a has-read ack",
         R"(<message from="a@h" id="c1"><body>c1</body><acked xmlns="urn:xmpp:receipts" id="c1"/><received xmlns="urn:xmpp:receipts">c1</received></message>)",
         Kind::HasRead, false},
        {"has-read ack", R"(<message from="a@h" id="c1"><body>c1</body><acked xmlns="urn:xmpp:receipts" id="c1"/></message>)",
         Kind::HasRead, true},
        {"has-delivered ack",
         R"(<message from="a@h" id="c1"><body>c1</body><delivery xmlns="urn:xmpp:receipts" id="c1"/></message>)",
         Kind::HasDelivered, true},
        {"acked in another namespace", R"(<message type="chat" from="a@h"><acked xmlns="x" id="c1"/></message>)",
         Kind::Other, false},
        {"notify", R"(<message type="notify" from="g@h" id="n"><x/></message>)", Kind::Notify, true},
        {"groupchat", R"(<message type="groupchat" from="g@h/nick" id="g"><body>x</body></message>)",
         Kind::Other, true},
        {"normal", R"(<message type="normal" from="a@h" id="n"/>)", Kind::Other, true},
        {"chat state", R"(<message type="chat" from="a@h"><composing xmlns="http://jabber.org/protocol/chatstates"/></message>)",
         Kind::Other, false},
        {"error", R"(<message type="error" from="a@h" id="e"><error code="406"/></message>)", Kind::Error, false},
        {"GroupChat is not groupchat", R"(<message type="GroupChat" from="g@h"/>)", Kind::Other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto message = parse(c.xml);
        ASSERT_TRUE(message);
        // Both functions look at the same stanza, so a row fails separately for a wrong kind and
        // for a wrong confirmation.
        EXPECT_EQ(XMPPClassifyIncomingMessage(*message), c.kind);
        EXPECT_EQ(XMPPNeedsStanzaConfirmation(*message), c.confirmed);
    }
}

// Reads answer stanzas into records. The id may come from three places: the text of a received
// child, the id attribute of an acked or delivery child, or, when there is no receipt child, the
// stanza itself.
TEST(SessionReceipts, ReadsAnswerRecords) {
    struct Case {
        const char* label;
        const char* xml;
        const char* chatId;
        const char* mid;
        bool anonymous;
        // Filled from the resource of the sender's JID, and just for has-read and has-delivered
        // answers in an anonymous chat. An anonymous send-success from g@h/nick leaves it empty.
        const char* nick;
    } cases[] = {
        {"send-success: id from the text, mid from the attribute",
         R"(<message from="svc.h/x" to="me@h/r" id="s"><received xmlns="urn:xmpp:receipts" mid="M9" id="no">c7</received><body>b</body></message>)",
         "c7", "M9", false, ""},
        {"anonymous send-success sets no nick",
         R"(<message from="g@h/nick" to="me@h" isAnonymous="true"><received xmlns="urn:xmpp:receipts" mid="M">c</received><body/></message>)",
         "c", "M", true, ""},
        {"has-read in anonymous chat (any case)",
         R"(<message from="a@h/Nick" to="me@h/r" id="s" isAnonymous="TRUE"><acked xmlns="urn:xmpp:receipts" id="c1"/></message>)",
         "c1", "", true, "Nick"},
        {"has-read not anonymous", R"(<message from="a@h/Nick" to="me@h" id="s"><acked xmlns="urn:xmpp:receipts" id="c1"/></message>)",
         "c1", "", false, ""},
        {"delivery overrides received",
         R"(<message from="a@h/N" to="me@h" isAnonymous="true"><received xmlns="urn:xmpp:receipts" mid="M">r</received><delivery xmlns="urn:xmpp:receipts" id="d"/></message>)",
         "d", "M", true, "N"},
        {"no receipt child keeps the stanza id", R"(<message from="a@h" to="me@h" id="s"/>)", "s", "", false, ""},
    };
    // The row with two receipt children shows that the fields are filled independently: delivery
    // replaces the id "r" with "d", while the mid "M" read from received stays.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto message = parse(c.xml);
        ASSERT_TRUE(message);
        auto resp = XMPPReceiptResp::createFromXMPPMessage(*message);
        EXPECT_EQ(resp->chatId(), c.chatId);
        EXPECT_EQ(resp->mid(), c.mid);
        EXPECT_EQ(resp->isAnonymous(), c.anonymous);
        EXPECT_EQ(resp->anonymousNick(), c.nick);
        // The resource is cut from the sender even where it was used as the nick: a@h/Nick is
        // stored without the slash.
        EXPECT_EQ(resp->fromJid().find('/'), std::string::npos);
        // The rows write the receiver both as me@h/r and as me@h, and both must end up as the bare
        // JID.
        EXPECT_EQ(resp->toJid(), "me@h");
        EXPECT_FALSE(resp->isGroup());
        // Reading doesn't take a time from the stanza or the clock, so the field stays at 0.
        EXPECT_EQ(resp->timestamp(), 0);
    }
}

// Compares each written stanza with its exact XML, then reads one back into a request record.
TEST(SessionReceipts, WritesStanzas) {
    auto received = parse(R"(<message type="chat" from="Peer@h/Phone" id="c1"><body>x</body></message>)");
    ASSERT_TRUE(received);
    // The confirmation goes to the sender's full JID with its case and resource untouched, since
    // it is meant for the device that sent the stanza. The id appears twice, on the message and on
    // the received child.
    EXPECT_EQ(XMPPStanzaConfirmation(*received)->compactXMLString(),
              R"(<message to="Peer@h/Phone" id="c1"><received xmlns="urn:xmpp:receipts" id="c1"/></message>)");
    // Attributes that the received stanza lacks are left out of the confirmation, not written as
    // empty ones.
    auto bare = parse(R"(<message/>)");
    EXPECT_EQ(XMPPStanzaConfirmation(*bare)->compactXMLString(),
              R"(<message><received xmlns="urn:xmpp:receipts"/></message>)");

    XMPPReceiptResp resp;
    resp.setToJid("peer@h");
    resp.setChatId("c1");
    resp.setIsAnonymous(true);
    // An ack repeats the chat id in three places: the message's id, the body text and the id of
    // the child. The second argument becomes the name of that child.
    EXPECT_EQ(XMPPAckStanza(resp, "acked")->compactXMLString(),
              R"(<message to="peer@h" id="c1" isAnonymous="true"><body>c1</body><acked xmlns="urn:xmpp:receipts" id="c1"/></message>)");
    // The same record is reused with the flag cleared. The attribute then disappears altogether
    // and isn't written as "false".
    resp.setIsAnonymous(false);
    EXPECT_EQ(XMPPAckStanza(resp, "delivery")->compactXMLString(),
              R"(<message to="peer@h" id="c1"><body>c1</body><delivery xmlns="urn:xmpp:receipts" id="c1"/></message>)");
    // With neither a receiver nor a chat id, the ack shrinks to its bare child: no body is
    // written, and the anonymous flag is left out too although it is set.
    XMPPReceiptResp unknown;
    unknown.setIsAnonymous(true);
    EXPECT_EQ(XMPPAckStanza(unknown, "acked")->compactXMLString(),
              R"(<message><acked xmlns="urn:xmpp:receipts"/></message>)");

    XMPPReceiptReq req;
    req.setFromJid("me@h");
    req.setChatId("c2");
    // Unlike the confirmation and ack functions, this path writes a JID that was not set as an
    // empty attribute, here to="".
    EXPECT_EQ(req.toXMPPMessage()->compactXMLString(),
              R"(<message from="me@h" to="" id="c2"><received xmlns="urn:xmpp:receipts" id="c2"/></message>)");
    // The record's own stanza has no body and uses the acked child, so it is not interchangeable
    // with what XMPPAckStanza writes for the same record.
    EXPECT_EQ(resp.toXMPPMessage()->compactXMLString(),
              R"(<message from="" to="peer@h" id="c1"><acked xmlns="urn:xmpp:receipts" id="c1"/></message>)");
    // The base type has no stanza of its own and answers null, so code that holds a plain receipt
    // has to check for it.
    EXPECT_EQ(XMPPReceipt().toXMPPMessage(), nullptr);

    // Reading a request normalises the sender: Peer@h/Phone becomes peer@h, in lower case and
    // without the resource. An ordinary chat is accepted as input, and its stanza id becomes the
    // chat id.
    auto reqFrom = XMPPReceiptReq::createFromXMPPMessage(*received);
    EXPECT_EQ(reqFrom->fromJid(), "peer@h");
    EXPECT_EQ(reqFrom->chatId(), "c1");
    // The raw pointer is valid here because the temporary that owns the stanza lives until the end
    // of the full expression. It must not be stored for later use.
    EXPECT_TRUE(XMPPReceiptReq::isXMPPReceiptReq(XMPPStanzaConfirmation(*received).get()));
    EXPECT_FALSE(XMPPReceiptReq::isXMPPReceiptReq(received.get()));
}

// Checks eight independent flags on small stanzas. Each row gives the full set of answers, so a
// flag that is raised by mistake is caught as well as one that is missing.
TEST(SessionMessageTests, FlagsOfMessageStanzas) {
    struct Case {
        const char* xml;
        // The rows list their values in exactly this order. They are plain bools, so a swapped
        // pair still compiles and just tests the wrong flag.
        bool group, normal, notify, none, state, encrypt, anonymous, offline;
    } cases[] = {
        {R"(<message type="groupchat"/>)", true, false, false, false, false, false, false, false},
        {R"(<message type="GroupChat"/>)", false, false, false, false, false, false, false, false},
        {R"(<message type="normal" isAnonymous="TRUE"/>)", false, true, false, false, false, false, true, false},
        {R"(<message type="notify" isAnonymous="yes"/>)", false, false, true, false, false, false, false, false},
        {R"(<message><x:encrypt xmlns:x="any"/></message>)", false, false, false, true, false, true, false, false},
        {R"(<message type="chat"><composing xmlns="http://jabber.org/protocol/chatstates"/></message>)",
         false, false, false, false, true, false, false, false},
        {R"(<message type="chat"><body>b</body><composing xmlns="http://jabber.org/protocol/chatstates"/></message>)",
         false, false, false, false, false, false, false, false},
        {R"(<message type="chat"><composing xmlns="other"/></message>)", false, false, false, false, false, false, false, false},
        {R"(<message type="chat"><delay xmlns="urn:xmpp:delay" stamp="2020-01-01T00:00:00Z"/></message>)",
         false, false, false, false, false, false, false, true},
        {R"(<message type="chat"><delay xmlns="jabber:x:delay"/></message>)", false, false, false, false, false, false, false, false},
    };
    // An unknown type such as "GroupChat" raises no flag at all, not even the one for a missing
    // type, which needs the attribute to be absent. The anonymous flag takes "TRUE" but not "yes".
    // An encrypt child counts in whatever namespace it stands, whereas chat states and delays need
    // theirs, and a body beside composing makes the stanza an ordinary chat again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        auto m = parse(c.xml);
        ASSERT_TRUE(m);
        EXPECT_EQ(isGroupchatMessage(*m), c.group);
        EXPECT_EQ(isNormalStateMessage(*m), c.normal);
        EXPECT_EQ(isNotifyStateMessage(*m), c.notify);
        EXPECT_EQ(isNoneTypeStateMessage(*m), c.none);
        EXPECT_EQ(isChatStateMessage(*m), c.state);
        EXPECT_EQ(isEncryptMessage(*m), c.encrypt);
        EXPECT_EQ(isAnonymousChat(*m), c.anonymous);
        EXPECT_EQ(isOfflineMessage(*m), c.offline);
    }
}

TEST(SessionMessageTests, ChatdataDescription) {
    XMPPChatdata fresh;
    // Strings that were never set print as "(null)", and flags print as 0 or 1.
    EXPECT_EQ(fresh.description(),
              "{xmpp chatdata--fromjid:(null), tojid:(null), raw message:(null), chatid:(null), isGroup:0, "
              "groupSenderJid:(null), isEncrypted:0, isOfflineMessage:0}");
    XMPPChatdata record;
    record.setFromJid("a@h");
    record.setToJid("g@h");
    record.setRawMessage("{}");
    record.setChatId("c");
    record.setIsGroup(true);
    // Set, but to an empty string: the text must then show nothing after the colon instead of
    // "(null)". The record keeps "not set" and "set to empty" apart.
    record.setGroupSenderJid("");
    record.setIsEncrypted(true);
    record.setOfflineMessage(true);
    EXPECT_EQ(record.description(),
              "{xmpp chatdata--fromjid:a@h, tojid:g@h, raw message:{}, chatid:c, isGroup:1, groupSenderJid:, "
              "isEncrypted:1, isOfflineMessage:1}");
}

}  // namespace

namespace {

// Builds outgoing messages from plain arguments. Each flag adds one thing: the groupchat type, the
// encrypt child, the roomtype child or the isAnonymous attribute, and a flag that is off leaves no
// trace.
TEST(SessionReceipts, ChatMessageStanzaCarriesExactlyWhatTheRecordSays) {
    struct Case {
        const char* label;
        const char* to;
        bool group, encrypt, chatroom, anonymous;
        // An empty id means that the stanza is written without an id attribute.
        const char* id;
        const char* xml;
    };
    const Case cases[] = {
        {"one-to-one text", "a#b_bob@h", false, false, false, false, "m1",
         R"(<message type="chat" to="a#b_bob@h" id="m1"><body>{"bodies":[]}</body></message>)"},
        {"enciphered chatroom message", "a#b_1400@conference.h", true, true, true, false, "m2",
         R"(<message type="groupchat" to="a#b_1400@conference.h" id="m2"><body>{"bodies":[]}</body><encrypt/>)"
         R"(<roomtype xmlns="tessavo:x:roomtype" type="chatroom"/></message>)"},
        {"anonymous chat to a room occupant", "a#b_1400@conference.h/nick", false, false, false, true, "m3",
         R"(<message type="chat" to="a#b_1400@conference.h/nick" id="m3" isAnonymous="true">)"
         R"(<body>{"bodies":[]}</body></message>)"},
        {"no id", "a#b_bob@h", false, false, false, false, "",
         R"(<message type="chat" to="a#b_bob@h"><body>{"bodies":[]}</body></message>)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The id stands between the group flag and the other three here, unlike in the struct. The
        // last three arguments are bools side by side, so the compiler won't notice if they are
        // swapped.
        auto stanza =
            XMPPChatMessageStanza(R"({"bodies":[]})", c.to, c.group, c.id, c.encrypt, c.chatroom, c.anonymous);
        ASSERT_TRUE(stanza);
        // The expected XML is parsed and written out again, so both sides pass through the same
        // writer and differences in how the literal is spelled don't count. The order of
        // attributes and children still does.
        EXPECT_EQ(stanza->compactXMLString(), XMPPElement::elementWithXMLString(c.xml)->compactXMLString());
    }
}

}  // namespace
