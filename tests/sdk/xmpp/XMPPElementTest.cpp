/*
 * Checks how XMPP elements are built, written as compact XML, parsed, copied, detached and joined
 * into larger trees. Expected text is compared exactly, so attribute order, quoting and the place
 * of each namespace declaration are part of what is tested. Two tests run tables of cases and
 * parse the written text back to see that it stays the same. Others hold several handles into one
 * tree and check that each stays valid, and shows later changes, after the tree around it was
 * joined, taken apart or released.
 */
#include <gtest/gtest.h>

#include <functional>

#include "xmpp/XMPPElement.h"
#include "xmpp/XMPPIQ.h"
#include "xmpp/XMPPMessage.h"
#include "xmpp/XMPPParser.h"
#include "xmpp/XMPPPresence.h"

namespace {

constexpr const char* XMPPStreamsNamespaceForTest = "http://etherx.jabber.org/streams";

// Building waits until the loop runs, so a null result or a mismatch is reported under the case's
// label.
struct BuildCase {
    const char* label;
    std::function<XMPPElementPtr()> build;
    const char* xml;
};

TEST(XMPPElement, BuildsCompactXML) {
    const BuildCase cases[] = {
        {"chat message",
         [] {
             auto m = XMPPMessage::messageWithType("chat", XMPPJID::jidWithString("Bob@Example.com/Phone"), "m1");
             // The quotes in this body are written as they are; only inside an attribute value
             // would they end the value and need escaping.
             m->addBody("{\"a\":1}");
             return m;
         },
         R"(<message type="chat" to="bob@example.com/Phone" id="m1"><body>{"a":1}</body></message>)"},
        {"namespaced children in order",
         [] {
             auto m = XMPPMessage::messageWithType("groupchat");
             m->addBody("x");
             m->addChild(XMPPElement::elementWithName("encrypt"));
             // The namespace is written ahead of the attributes, so xmlns comes before type. The
             // encrypt element beside it was given no namespace and gets no xmlns.
             auto room = XMPPElement::elementWithName("roomtype", "tessavo:x:roomtype");
             room->addAttributeWithName("type", "chatroom");
             m->addChild(room);
             return m;
         },
         R"(<message type="groupchat"><body>x</body><encrypt/><roomtype xmlns="tessavo:x:roomtype" type="chatroom"/></message>)"},
        {"escaping of text and attributes",
         [] {
             // In text, the carriage return must become &#13; because a parser turns a raw one
             // into a line feed, and the round trip would lose it. The line feed and the quotes
             // survive unescaped.
             auto e = XMPPElement::elementWithNameStringValue("body", "a<b>&\"c\"\r\n");
             // Attribute values are stricter than text: a parser normalises a raw line feed or tab
             // to a space, so they are written as &#10; and &#9;, and the quotes as &quot;.
             e->addAttributeWithName("q", "\"x\" & <y>\n\t");
             return e;
         },
         "<body q=\"&quot;x&quot; &amp; &lt;y&gt;&#10;&#9;\">a&lt;b&gt;&amp;\"c\"&#13;\n</body>"},
        {"characters XML cannot carry are dropped, bad UTF-8 replaced",
         [] { return XMPPElement::elementWithNameStringValue("b", std::string("a\x01" "b\xff" "c\xc3\xa9", 8)); },
         "<b>ab\xef\xbf\xbd" "c\xc3\xa9</b>"},
        {"replacing an attribute keeps its place",
         [] {
             auto e = XMPPElement::elementWithName("x");
             e->addAttributeWithName("a", "1");
             e->addAttributeWithName("b", "2");
             // Setting a for the second time changes its value in place, so the order stays a, b
             // and the result is a="3" b="2".
             e->addAttributeWithName("a", "3");
             return e;
         },
         R"(<x a="3" b="2"/>)"},
        {"prefixed name declares its prefix",
         [] { return XMPPElement::elementWithName("stream:error", "http://etherx.jabber.org/streams"); },
         R"(<stream:error xmlns:stream="http://etherx.jabber.org/streams"/>)"},
        {"iq with payload",
         [] {
             return XMPPIQ::iqWithType("get", XMPPJID::jidWithString("example.com"), "p1",
                                       XMPPElement::elementWithName("ping", "urn:xmpp:ping"));
         },
         R"(<iq type="get" to="example.com" id="p1"><ping xmlns="urn:xmpp:ping"/></iq>)"},
    };
    for (const auto& c : cases) {
        auto e = c.build();
        ASSERT_TRUE(e) << c.label;
        EXPECT_EQ(e->compactXMLString(), c.xml) << c.label;
        // What we write parses back to the same element.
        auto back = XMPPElement::elementWithXMLString(e->compactXMLString());
        ASSERT_TRUE(back) << c.label;
        EXPECT_EQ(back->compactXMLString(), c.xml) << c.label;
    }
}

// Every element read from a stream, and each of its descendants on its own, is written as text
// that parses back to the same text: namespaces are escaped, and what an ancestor or the stream
// root declared is declared again where the element is written alone.
TEST(XMPPElement, WrittenTextParsesBackWithItsNamespaces) {
    // The stanza is the input, and written is the text expected when the element stands alone,
    // with double quotes and with the declarations it had borrowed from the stream root.
    struct Case {
        const char* label;
        const char* stanza;  // read under the usual stream root
        const char* written;
    };
    // In the second case stream:error gets only xmlns:stream, because its name takes its namespace
    // from the prefix. Its child x has no prefix and is the first to need jabber:client, so the
    // default namespace is declared there. The xml prefix of xml:lang is built into XML and is
    // never declared.
    const Case cases[] = {
        {"namespace holding &", "<m xmlns='urn:a?b=1&amp;c=2'/>", R"(<m xmlns="urn:a?b=1&amp;c=2"/>)"},
        {"prefix declared on the stream root", "<stream:error><x/></stream:error>",
         R"(<stream:error xmlns:stream="http://etherx.jabber.org/streams"><x xmlns="jabber:client"/></stream:error>)"},
        {"attribute prefix declared on the stream root", "<message stream:x='1' xml:lang='en'/>",
         R"(<message xmlns="jabber:client" xmlns:stream="http://etherx.jabber.org/streams" stream:x="1" xml:lang="en"/>)"},
        {"attribute prefix declared on the stanza", "<p:a xmlns:p='urn:p'><b p:x='1'/></p:a>",
         R"(<p:a xmlns:p="urn:p"><b xmlns="jabber:client" p:x="1"/></p:a>)"},
    };
    // Keeps what the parser delivers. The input below never closes the stream root, so the one
    // element expected here is the stanza itself.
    struct Collect : XMPPParserDelegate {
        std::vector<XMPPElementPtr> stanzas;
        void xmppParserDidReadElement(XMPPParser&, const XMPPElementPtr& e) override { stanzas.push_back(e); }
    };
    // A std::function because the lambda calls itself for the children. A failed ASSERT leaves
    // only the current call, so the siblings of a broken element are still checked.
    std::function<void(const XMPPElementPtr&, const char*)> parsesBack = [&](const XMPPElementPtr& e,
                                                                            const char* label) {
        const std::string xml = e->compactXMLString();
        auto back = XMPPElement::elementWithXMLString(xml);
        ASSERT_TRUE(back) << label << ": " << xml;
        EXPECT_EQ(back->compactXMLString(), xml) << label;
        // The text alone could agree while the namespace was resolved differently, so the parsed
        // values are compared as well.
        EXPECT_EQ(back->xmlns(), e->xmlns()) << label;
        EXPECT_EQ(back->attributes(), e->attributes()) << label;
        // The child is still attached here, so its text has to repeat declarations that its
        // ancestors hold.
        for (auto& child : e->children()) parsesBack(child, label);
    };
    for (const auto& c : cases) {
        Collect collect;
        XMPPParser parser(&collect);
        parser.parseData(std::string("<stream:stream xmlns='jabber:client' "
                                     "xmlns:stream='http://etherx.jabber.org/streams'>") + c.stanza);
        ASSERT_EQ(collect.stanzas.size(), 1u) << c.label;
        EXPECT_EQ(collect.stanzas[0]->compactXMLString(), c.written) << c.label;
        parsesBack(collect.stanzas[0], c.label);
        // Taken out of its stanza, a child keeps what it uses.
        if (auto child = collect.stanzas[0]->childAtIndex(0)) {
            // Once detached there is no ancestor left to look a prefix up in. In the last case b
            // must now hold the declaration of p itself, or p:x could not be parsed back.
            child->detach();
            parsesBack(child, c.label);
        }
    }
    // The namespace is held unescaped: &amp; is read as a single & and becomes an entity again
    // only on writing.
    EXPECT_EQ(XMPPElement::elementWithXMLString("<m xmlns='&amp;'/>")->xmlns(), "&");

    // An attribute added as "prefix:name" under an element declaring the prefix.
    auto outer = XMPPElement::elementWithName("stream:features", XMPPStreamsNamespaceForTest);
    auto inner = XMPPElement::elementWithName("x");
    // No stream prefix is in reach yet when this attribute is added. Joining outer supplies it,
    // and inner then declares xmlns:stream when it is written alone.
    inner->addAttributeWithName("stream:y", "1");
    ASSERT_TRUE(outer->addChild(inner));
    EXPECT_EQ(inner->compactXMLString(), R"(<x xmlns:stream="http://etherx.jabber.org/streams" stream:y="1"/>)");
    parsesBack(outer, "built");
}

TEST(XMPPElement, ReadsParsedStanza) {
    auto e = XMPPElement::elementWithXMLString(
        "<message xmlns='jabber:client' from='a@x/r' to='b@x' id='7' type='chat' isAnonymous='TRUE'>"
        "<body>hi &amp; bye</body><received xmlns='urn:xmpp:receipts' mid='s1'>c1</received>"
        "<delay xmlns='urn:xmpp:delay' stamp='2024-01-01T00:00:00Z'/></message>");
    ASSERT_TRUE(e);
    auto m = XMPPMessage::messageFromElement(e);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->isChatMessageWithBody());
    EXPECT_EQ(m->body(), "hi & bye");
    EXPECT_EQ(m->elementID(), "7");
    // The address a@x/r splits at the slash, leaving r as the resource.
    EXPECT_EQ(m->from()->resource(), "r");
    EXPECT_EQ(m->to()->bare(), "b@x");
    // The value is TRUE in the stanza, so capitals must be accepted as true.
    EXPECT_TRUE(m->attributeBoolValueForName("isAnonymous"));
    EXPECT_EQ(m->xmlns(), "jabber:client");
    // Children inherit the stanza's default namespace; lookups by namespace see that.
    EXPECT_TRUE(m->elementForName("body", "jabber:client"));
    // The name matches but the namespace does not: body inherited jabber:client, and a lookup that
    // gives a namespace needs both to agree.
    EXPECT_FALSE(m->elementForName("body", "urn:xmpp:receipts"));
    auto received = m->elementForName("received", "urn:xmpp:receipts");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->stringValue(), "c1");
    EXPECT_EQ(received->attributeStringValueForName("mid"), "s1");
    // The id 7 belongs to the message. A lookup on the child does not climb to its parent, and an
    // absent attribute gives an empty optional, not an empty string.
    EXPECT_FALSE(received->attributeStringValueForName("id").has_value());
    EXPECT_EQ(m->childCount(), 3u);
    EXPECT_EQ(m->childAtIndex(2)->name(), "delay");
    // The element's name decides which typed form it can take, so a message is refused as an iq
    // and as a presence.
    EXPECT_FALSE(XMPPIQ::iqFromElement(e));
    EXPECT_FALSE(XMPPPresence::presenceFromElement(e));
    // A presence built without a type still reports one.
    EXPECT_EQ(XMPPPresence::presence()->type(), "available");
}

TEST(XMPPElement, HandlesOutliveTheirTreeAndDetachKeepsNamespaces) {
    XMPPElementPtr body;
    XMPPElementPtr receipt;
    {
        auto m = XMPPElement::elementWithXMLString(
            "<message xmlns='jabber:client'><body>x</body><r xmlns='urn:xmpp:receipts'><i/></r></message>");
        ASSERT_TRUE(m);
        body = m->elementForName("body");
        receipt = m->elementForName("r");
        // Detaching takes r out of the message at once, so the child count falls from two to one,
        // and r becomes the root of its own tree.
        receipt->detach();
        EXPECT_EQ(m->childCount(), 1u);
        EXPECT_FALSE(receipt->parent());
    }
    // The stanza handle is gone; its children stay valid.
    EXPECT_EQ(body->stringValue(), "x");
    // The handle to body keeps the whole tree alive, so the parent can be reached although m has
    // gone out of scope.
    EXPECT_EQ(body->parent()->name(), "message");
    body->detach();
    // Inside the message, body had jabber:client by inheritance; on its own it has to declare it.
    // The i inside r needs no xmlns, since r declares the same namespace right above it.
    EXPECT_EQ(body->compactXMLString(), R"(<body xmlns="jabber:client">x</body>)");
    EXPECT_EQ(receipt->compactXMLString(), R"(<r xmlns="urn:xmpp:receipts"><i/></r>)");
    EXPECT_EQ(receipt->copy()->compactXMLString(), receipt->compactXMLString());
}

TEST(XMPPElement, AddChildJoinsTreesAndRefusesCycles) {
    auto child = XMPPElement::elementWithName("query", "jabber:iq:roster");
    auto item = XMPPElement::elementWithName("item");
    ASSERT_TRUE(child->addChild(item));
    XMPPElementPtr iq = XMPPIQ::iqWithType("set");
    // The query already holds item, so this joins a whole subtree, and item must go on referring
    // to the same element inside it.
    ASSERT_TRUE(iq->addChild(child));
    // Changes through an older handle show in the joined tree.
    item->addAttributeWithName("jid", "a@x");
    EXPECT_EQ(iq->compactXMLString(), R"(<iq type="set"><query xmlns="jabber:iq:roster"><item jid="a@x"/></query></iq>)");

    // An element has one parent at a time. The item can be added to other further down only
    // because removeChildAtIndex has freed it first.
    EXPECT_FALSE(iq->addChild(item)) << "already has a parent";
    EXPECT_FALSE(item->addChild(iq)) << "an ancestor under its descendant";
    EXPECT_FALSE(iq->addChild(iq)) << "itself";
    EXPECT_FALSE(iq->addChild(nullptr));

    // Removed children stay usable and can be added elsewhere.
    auto other = XMPPElement::elementWithName("other");
    child->removeChildAtIndex(0);
    EXPECT_TRUE(other->addChild(item));
    // With both handles to the old tree released, item has to live on through other alone.
    iq.reset();
    child.reset();
    EXPECT_EQ(other->compactXMLString(), R"(<other><item jid="a@x"/></other>)");

    // setStringValue replaces children; old child handles stay valid.
    auto holder = XMPPElement::elementWithName("h");
    auto inner = XMPPElement::elementWithName("inner");
    holder->addChild(inner);
    holder->setStringValue("t");
    EXPECT_EQ(holder->compactXMLString(), "<h>t</h>");
    EXPECT_EQ(inner->compactXMLString(), "<inner/>");

    // A copy is independent.
    auto copy = other->copy();
    // The change is made to a child of the copy. The original item must keep a@x, which shows that
    // copying duplicates the descendants too and does not share them.
    copy->childAtIndex(0)->addAttributeWithName("jid", "b@x");
    EXPECT_EQ(other->childAtIndex(0)->attributeStringValueForName("jid"), "a@x");
}

// What is written through a handle taken before its tree was joined into another lives as long
// as the joined tree, not as long as that handle (a large value takes storage of its own).
TEST(XMPPElement, ChangesThroughAnOlderHandleLiveWithTheJoinedTree) {
    // This value of 300 KiB is used three times below: as an attribute, as text and as a
    // namespace.
    const std::string large(300 * 1024, 'v');
    auto root = XMPPElement::elementWithName("root");
    {
        auto middle = XMPPElement::elementWithName("middle");
        auto leaf = XMPPElement::elementWithName("leaf");
        ASSERT_TRUE(middle->addChild(leaf));
        ASSERT_TRUE(root->addChild(middle));
        // The writes come after both joins, so leaf and middle are older handles by now, and both
        // are released at the end of this block. Values tied to the handles and not to the joined
        // tree would be gone when root is read.
        leaf->addAttributeWithName("a", large);
        leaf->setStringValue(large);
        middle->addNamespace("p", large);
    }
    // Reached afresh from root, since no earlier handle to it is left.
    auto leaf = root->childAtIndex(0)->childAtIndex(0);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->attributeStringValueForName("a"), large);
    EXPECT_EQ(leaf->stringValue(), large);
    // The markup is counted with empty values, and the three large ones add 3 * 307200 = 921600
    // bytes. They hold only the letter v, so escaping adds nothing.
    EXPECT_EQ(root->compactXMLString().size(),
              std::string(R"(<root><middle xmlns:p=""><leaf a=""></leaf></middle></root>)").size() + 3 * large.size());
}

// A copy of an inner element reads as the same text as the element, also when the namespaces it
// uses are declared above it, and matches its namespaces, names and values.
TEST(XMPPElement, CopyOfAnInnerElementReadsAsTheSameText) {
    // The stream is parsed here as one closed element, which puts the declarations of stream, p
    // and the default namespace above the elements to be copied.
    auto stream = XMPPElement::elementWithXMLString(
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
        "xmlns:p='urn:p'><stream:error><conflict p:x='1' xml:lang='en'/><text "
        "xmlns='urn:t'>short</text>tail</stream:error></stream:stream>");
    ASSERT_TRUE(stream);
    auto error = stream->childAtIndex(0);
    ASSERT_TRUE(error);
    // These three differ in what they borrow: error uses the stream prefix for its name, conflict
    // uses p for an attribute and inherits the default namespace, and text declares urn:t itself.
    for (const auto& element : {error, error->childAtIndex(0), error->childAtIndex(1)}) {
        auto copy = element->copy();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->compactXMLString(), element->compactXMLString());
        EXPECT_EQ(copy->xmlns(), element->xmlns());
        EXPECT_EQ(copy->name(), element->name());
        EXPECT_EQ(copy->attributes(), element->attributes());
        EXPECT_EQ(copy->stringValue(), element->stringValue());
        // The copy is a root even though the element it came from has a parent.
        EXPECT_FALSE(copy->parent());
    }
    // The name error takes its namespace from a prefix and does not need jabber:client, but the
    // copy must still carry that default down, because conflict inside it depends on it.
    EXPECT_EQ(error->copy()->childAtIndex(0)->xmlns(), "jabber:client");
}

TEST(XMPPElement, ParseElementRejectsWhatIsNotOneElement) {
    // The document type and the comment are refused although they are well formed, since XMPP
    // allows neither in a stream. The last entry fails because its prefix p is declared nowhere.
    const char* bad[] = {
        "", "text", "<a>", "<a></b>", "<a/><b/>", "<a>&foo;</a>",
        "<!DOCTYPE a [<!ENTITY x 'y'>]><a>&x;</a>", "<a><!-- c --></a>", "<p:a/>",
    };
    for (const char* xml : bad) EXPECT_FALSE(XMPPElement::elementWithXMLString(xml)) << xml;
    // Mixes named, decimal and hexadecimal references: &#38; is another &, and &#x41; is the
    // letter A, so the attribute reads 1&2&<A.
    auto e = XMPPElement::elementWithXMLString("<a x='1&amp;2&#38;&lt;&#x41;'>&#x263A;</a>");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->attributeStringValueForName("x"), "1&2&<A");
    // The character U+263A takes three bytes in UTF-8, e2 98 ba.
    EXPECT_EQ(e->stringValue(), "\xe2\x98\xba");
}

}  // namespace
