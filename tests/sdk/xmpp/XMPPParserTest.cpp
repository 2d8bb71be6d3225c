/*
 * Feeds XML stream text to a push parser and checks what it reports through its delegate: the
 * stream root, each complete child of the root as a stanza, the end, or an error. Most tests open
 * a stream with a shared header, append input, and compare stanzas in compact written form. The
 * rest cover arbitrary read boundaries, size and depth limits, stopping, namespace scope, and
 * stanzas that live longer than their parser.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "xmpp/XMPPParser.h"

namespace {

// Records what the parser hands out.
struct Recorder : XMPPParserDelegate {
    std::string root;
    // Keeping the written form lets one string comparison cover names, namespaces, attributes,
    // text and child order.
    std::vector<std::string> stanzas;
    bool ended = false;
    XMPPErrorPtr error;

    void xmppParserDidReadRoot(XMPPParser&, const XMPPElementPtr& r) override {
        root = r->compactXMLString();
    }
    void xmppParserDidReadElement(XMPPParser&, const XMPPElementPtr& e) override {
        stanzas.push_back(e->compactXMLString());
    }
    void xmppParserDidEnd(XMPPParser&) override { ended = true; }
    void xmppParserDidFail(XMPPParser&, const XMPPErrorPtr& e) override { error = e; }
};

// The stream element is left open, so whatever a test appends is read as its child. It binds the
// default namespace and the stream prefix, which the stanzas below inherit.
const std::string kHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='example.com' version='1.0'>";

// Three stanzas, with a space and a newline between them that must not show up as stanzas. They
// include references, a CDATA section and a two-byte character, so the byte-boundary test also
// cuts through those.
const std::string kStanzas =
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"
    "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>SCRAM-SHA-1</mechanism>"
    "</mechanisms></stream:features> "
    "<message from='a@example.com/r' to='b@example.com' type='chat' id='m&amp;1'>"
    "<body>h\xc3\xa9llo &lt;w&gt; <![CDATA[<raw>]]></body>"
    "<received xmlns='urn:xmpp:receipts' mid='9'>c1</received></message>\n"
    "<iq type='result' id='p1'/>";

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

Recorder parseWhole(const std::string& data) {
    Recorder r;
    XMPPParser parser(&r);
    parser.parseData(data);
    return r;
}

TEST(XMPPParser, DeliversRootAndStanzas) {
    Recorder r = parseWhole(kHeader + kStanzas + "</stream:stream>");
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(r.ended);
    // The root is handed out from its start tag alone, hence written as an empty element although
    // stanzas follow.
    EXPECT_EQ(r.root,
              R"(<stream:stream xmlns="jabber:client" xmlns:stream="http://etherx.jabber.org/streams" id="s1" from="example.com" version="1.0"/>)");
    ASSERT_EQ(r.stanzas.size(), 3u);
    // A stanza is written to stand alone, so the stream prefix declared on the root is repeated
    // here. The default namespace is not, because neither this element nor its children use it.
    EXPECT_EQ(r.stanzas[0],
              R"(<stream:features xmlns:stream="http://etherx.jabber.org/streams"><starttls xmlns="urn:ietf:params:xml:ns:xmpp-tls"><required/></starttls><mechanisms xmlns="urn:ietf:params:xml:ns:xmpp-sasl"><mechanism>SCRAM-SHA-1</mechanism></mechanisms></stream:features>)");
    // References and CDATA end up in one text, escaped again on writing: the raw section comes out
    // as &lt;raw&gt;.
    EXPECT_EQ(r.stanzas[1],
              "<message xmlns=\"jabber:client\" from=\"a@example.com/r\" to=\"b@example.com\" "
              "type=\"chat\" id=\"m&amp;1\"><body>h\xc3\xa9llo &lt;w&gt; &lt;raw&gt;</body>"
              "<received xmlns=\"urn:xmpp:receipts\" mid=\"9\">c1</received></message>");
    EXPECT_EQ(r.stanzas[2], R"(<iq xmlns="jabber:client" type="result" id="p1"/>)");
}

TEST(XMPPParser, SameResultAtEveryByteBoundary) {
    const std::string data = kHeader + kStanzas;
    const Recorder whole = parseWhole(data);
    ASSERT_EQ(whole.stanzas.size(), 3u);
    // Starting at 1 and ending before the full size keeps both halves non-empty. The cut thus
    // falls once at each place inside a tag, a reference or a multi-byte character, and the parser
    // must carry its state over to the next call.
    for (std::size_t cut = 1; cut < data.size(); ++cut) {
        Recorder r;
        XMPPParser parser(&r);
        parser.parseData(data.substr(0, cut));
        parser.parseData(data.substr(cut));
        ASSERT_FALSE(r.error) << "cut at " << cut;
        ASSERT_EQ(r.root, whole.root) << "cut at " << cut;
        ASSERT_EQ(r.stanzas, whole.stanzas) << "cut at " << cut;
    }
    // Single bytes test state carried over many calls in a row, which one cut cannot.
    Recorder bytes;
    XMPPParser parser(&bytes);
    for (char c : data) parser.parseData(std::string(1, c));
    EXPECT_EQ(bytes.stanzas, whole.stanzas);
}

struct BadCase {
    const char* label;
    std::string data;
    int code;
};

TEST(XMPPParser, BadInputEndsWithAnError) {
    // Expanded, &lol3; would be ten times ten copies of "lol", 300 characters. The input must be
    // refused as restricted, without any message being delivered.
    const std::string bomb =
        "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'>"
        "<!ENTITY lol2 '&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;'>"
        "<!ENTITY lol3 '&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;'>]>"
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>"
        "<message><body>&lol3;</body></message>";
    // Restricted marks constructs refused even where XML allows them, such as a DTD, comments or
    // processing instructions; an undeclared entity counts as restricted too. Malformed covers
    // broken syntax and namespace errors. A hundred unclosed elements must already exceed the
    // depth limit.
    const BadCase cases[] = {
        {"entity bomb", bomb, XMPPParserRestrictedXML},
        {"external entity",
         "<!DOCTYPE s [<!ENTITY x SYSTEM 'file:///etc/passwd'>]>" + kHeader + "<m>&x;</m>",
         XMPPParserRestrictedXML},
        {"undeclared entity", kHeader + "<message><body>&x;</body></message>", XMPPParserRestrictedXML},
        {"comment", kHeader + "<message><!-- hi --></message>", XMPPParserRestrictedXML},
        {"processing instruction", kHeader + "<?pi x?>", XMPPParserRestrictedXML},
        {"mismatched tag", kHeader + "<message><body></message>", XMPPParserMalformed},
        {"unbound prefix", kHeader + "<x:message/>", XMPPParserMalformed},
        {"duplicate attribute", kHeader + "<message a='1' a='2'/>", XMPPParserMalformed},
        {"not XML", "HTTP/1.1 400 Bad Request\r\n\r\n", XMPPParserMalformed},
        {"too deep", kHeader + repeat("<a>", 100), XMPPParserTooDeep},
    };
    for (const auto& c : cases) {
        Recorder r;
        XMPPParser parser(&r);
        parser.parseData(c.data);
        // Has to be an assertion that ends the test, since the next lines dereference the error.
        ASSERT_TRUE(r.error) << c.label;
        EXPECT_EQ(r.error->domain(), XMPPParserErrorDomain) << c.label;
        EXPECT_EQ(r.error->code(), c.code) << c.label << ": " << r.error->localizedDescription();
        EXPECT_TRUE(r.stanzas.empty()) << c.label;
        // Nothing more comes out once failed.
        parser.parseData("<iq/>");
        EXPECT_TRUE(r.stanzas.empty()) << c.label;
    }
}

TEST(XMPPParser, BoundsOneStanzaNotTheStream) {
    const std::size_t limit = 4096;
    // Many stanzas and keep-alives, each well under the limit, add up far beyond it.
    {
        Recorder r;
        XMPPParser parser(&r);
        parser.setMaxStanzaSize(limit);
        parser.parseData(kHeader);
        // One stanza is 3032 bytes and the blanks after it 3000, each below 4096 but 6032
        // together. The count therefore has to restart between stanza and blanks, or the first
        // round would already fail.
        const std::string stanza = "<message><body>" + std::string(3000, 'x') + "</body></message>";
        for (int i = 0; i < 50; ++i) {
            parser.parseData(stanza);
            parser.parseData(std::string(3000, ' '));
        }
        EXPECT_FALSE(r.error);
        EXPECT_EQ(r.stanzas.size(), 50u);
    }
    // One endless stanza (in its text, or in an unfinished start tag) fails once past the
    // limit, without the parser holding everything that was sent.
    const std::string openings[] = {"<message><body>", "<message a='"};
    // The second opening leaves a quoted attribute value open, so its start tag never completes
    // and the limit must also count input that has not yet formed an element.
    for (const auto& opening : openings) {
        Recorder r;
        XMPPParser parser(&r);
        parser.setMaxStanzaSize(limit);
        parser.parseData(kHeader + opening);
        std::size_t sent = 0;
        const std::string chunk(1000, 'y');
        // The cap of 100 times the limit ends the loop even if no error ever comes.
        while (!r.error && sent < 100 * limit) {
            parser.parseData(chunk);
            sent += chunk.size();
        }
        ASSERT_TRUE(r.error) << opening;
        EXPECT_EQ(r.error->code(), XMPPParserStanzaTooLarge) << opening;
        // With 1000-byte chunks the bound is 5096, so the error must come by the fifth chunk, at
        // 5000 bytes.
        EXPECT_LE(sent, limit + chunk.size()) << opening;
    }
}

TEST(XMPPParser, StopAndEnd) {
    // Calls stop from inside the callback, while parseData is still running.
    struct StopAfterFirst : Recorder {
        void xmppParserDidReadElement(XMPPParser& p, const XMPPElementPtr& e) override {
            Recorder::xmppParserDidReadElement(p, e);
            p.stop();
        }
    } r;
    XMPPParser parser(&r);
    // The stop must hold within the current read: the text after <proceed/> is in the same call
    // and must give neither a stanza nor an error.
    parser.parseData(kHeader + "<proceed/><garbage that='follows' in='the same read'");
    EXPECT_EQ(r.stanzas.size(), 1u);
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(parser.isStopped());

    // A second element after the closing root tag would be malformed XML, but input after the end
    // of the stream is ignored: one stanza, no error.
    Recorder ended = parseWhole(kHeader + "<iq/></stream:stream><iq/>");
    EXPECT_TRUE(ended.ended);
    EXPECT_EQ(ended.stanzas.size(), 1u);
    EXPECT_FALSE(ended.error);
}

// Each element reads in the namespace in scope where it stands, whether it takes its parent's,
// declares its own, or rebinds a prefix its parent used.
TEST(XMPPParser, ElementsTakeTheNamespaceInScope) {
    struct Case {
        const char* label;
        const char* stanza;  // read under kHeader
        const char* written;
    };
    // A declaration is written only where the scope changes. In the first case <c/> inherits urn:b
    // and <d/>, back under <a>, inherits urn:a, so neither repeats it. Prefixes stay as read, even
    // when one names the same namespace as the default. Bindings inherited from the stream root
    // appear at the first element that needs them, as in the last case.
    const Case cases[] = {
        {"default rebound in a child",
         "<a xmlns='urn:a'><b xmlns='urn:b'><c/></b><d/></a>",
         R"(<a xmlns="urn:a"><b xmlns="urn:b"><c/></b><d/></a>)"},
        {"prefix rebound in a child",
         "<p:a xmlns:p='urn:1'><p:b xmlns:p='urn:2'><p:c/></p:b><p:d/></p:a>",
         R"(<p:a xmlns:p="urn:1"><p:b xmlns:p="urn:2"><p:c/></p:b><p:d/></p:a>)"},
        {"child declares another prefix than its own",
         "<a xmlns='urn:a'><b xmlns:x='urn:x'><x:c/><d/></b></a>",
         R"(<a xmlns="urn:a"><b xmlns:x="urn:x"><x:c/><d/></b></a>)"},
        {"child binds another prefix to its own namespace",
         "<a xmlns='urn:a'><b xmlns:x='urn:a'><x:c/></b></a>",
         R"(<a xmlns="urn:a"><b xmlns:x="urn:a"><x:c/></b></a>)"},
        {"same prefix and name in sibling scopes",
         "<a><p:b xmlns:p='urn:p'/><p:c xmlns:p='urn:p'><p:d/></p:c></a>",
         R"(<a xmlns="jabber:client"><p:b xmlns:p="urn:p"/><p:c xmlns:p="urn:p"><p:d/></p:c></a>)"},
        {"namespace holding & inherited",
         "<a xmlns='urn:a?b=1&amp;c=2'><b/></a>",
         R"(<a xmlns="urn:a?b=1&amp;c=2"><b/></a>)"},
        {"default namespace undeclared",
         "<a xmlns='urn:a'><b xmlns=''><c/></b></a>",
         R"(<a xmlns="urn:a"><b xmlns=""><c/></b></a>)"},
        {"stream prefix below a stanza", "<a><stream:b><stream:c/></stream:b></a>",
         R"(<a xmlns="jabber:client"><stream:b xmlns:stream="http://etherx.jabber.org/streams"><stream:c/></stream:b></a>)"},
    };
    for (const auto& c : cases) {
        Recorder r = parseWhole(kHeader + c.stanza);
        ASSERT_FALSE(r.error) << c.label;
        ASSERT_EQ(r.stanzas.size(), 1u) << c.label;
        EXPECT_EQ(r.stanzas[0], c.written) << c.label;
    }
    // Reads the namespaces from the elements themselves, through the string entry point, rather
    // than from written text: <c/> has urn:b, <d/> has urn:a.
    auto e = XMPPElement::elementWithXMLString("<a xmlns='urn:a'><b xmlns='urn:b'><c/></b><d/></a>");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->childAtIndex(0)->childAtIndex(0)->xmlns(), "urn:b");
    EXPECT_EQ(e->childAtIndex(1)->xmlns(), "urn:a");
}

// Character data arrives in pieces (at each reference and each read); a long run of them is
// one text, whole and in order, next to the children around it.
TEST(XMPPParser, TextInManyPiecesReadsWhole) {
    std::string text, escaped;
    for (int i = 0; i < 4000; ++i) {
        const std::string n = std::to_string(i);
        // Each round adds a number and two characters that must be escaped, so 4000 rounds bring
        // 8000 references, and the running number would expose a lost or swapped piece.
        text += n + "&<";
        escaped += n + "&amp;&lt;";
    }
    Recorder whole;
    XMPPParser parser(&whole);
    const std::string data = kHeader + "<message><body>" + escaped + "<x/>" + escaped + "</body></message>";
    // Seven-byte reads do not line up with the five-byte &amp; or four-byte &lt;, so references
    // are split at varying places.
    for (std::size_t off = 0; off < data.size(); off += 7) parser.parseData(data.substr(off, 7));
    ASSERT_FALSE(whole.error);
    ASSERT_EQ(whole.stanzas.size(), 1u);
    auto message = XMPPElement::elementWithXMLString(whole.stanzas[0]);
    ASSERT_TRUE(message);
    auto body = message->elementForName("body");
    ASSERT_TRUE(body);
    // The string value joins the text on both sides of <x/>; the comparison after it shows that
    // the child still stands between them.
    EXPECT_EQ(body->stringValue(), text + text);
    EXPECT_EQ(whole.stanzas[0], "<message xmlns=\"jabber:client\"><body>" + escaped + "<x/>" + escaped + "</body></message>");
}

// More distinct names than a parser remembers, and than the process keeps for all parsers, all
// read back as written, in a second parser too.
TEST(XMPPParser, ManyDistinctNamesReadBack) {
    constexpr int kNames = 5000;
    std::string stanza = "<m>";
    for (int i = 0; i < kNames; ++i) {
        const std::string n = std::to_string(i);
        // Each child brings its own element name, namespace and attribute name, 15,000 distinct
        // strings in all. The stanza comes to nearly 196,000 bytes and must fit the parser's
        // default size limit, as none is set here.
        stanza += "<e" + n + " xmlns='urn:n" + n + "' a" + n + "='v" + n + "'/>";
    }
    stanza += "</m>";
    struct Keeper : XMPPParserDelegate {
        // Holds the elements rather than their text, so later checks read the names they actually
        // refer to.
        std::vector<XMPPElementPtr> stanzas;
        void xmppParserDidReadElement(XMPPParser&, const XMPPElementPtr& e) override { stanzas.push_back(e); }
    };
    for (int round = 0; round < 2; ++round) {
        Keeper keeper;
        {
            // The inner block destroys the parser before the names are read. The second round
            // meets the same names again with a new parser.
            XMPPParser parser(&keeper);
            parser.parseData(kHeader + stanza);
        }
        ASSERT_EQ(keeper.stanzas.size(), 1u);
        const XMPPElementPtr& m = keeper.stanzas[0];
        ASSERT_EQ(m->childCount(), static_cast<std::size_t>(kNames));
        for (int i = 0; i < kNames; ++i) {
            const std::string n = std::to_string(i);
            auto child = m->childAtIndex(static_cast<std::size_t>(i));
            ASSERT_EQ(child->name(), "e" + n);
            ASSERT_EQ(child->xmlns(), "urn:n" + n);
            ASSERT_EQ(child->attributeStringValueForName("a" + n), "v" + n);
        }
    }
}

}  // namespace

// Stanzas keep the parser's interned names: they must stay readable once the parser is gone,
// also after one stanza was moved into another's tree and the first one's owner let go.
TEST(XMPPParser, StanzasOutliveTheirParser) {
    struct Keeper : XMPPParserDelegate {
        std::vector<XMPPElementPtr> stanzas;
        void xmppParserDidReadElement(XMPPParser&, const XMPPElementPtr& e) override { stanzas.push_back(e); }
    };
    const std::string data = kHeader + kStanzas;
    Keeper first, second;
    std::vector<std::string> expected;
    {
        auto parser = std::make_unique<XMPPParser>(&first);
        parser->parseData(data);
        // The expected text is taken while the parser still exists, to compare with what the same
        // elements give after the block.
        for (const auto& e : first.stanzas) expected.push_back(e->compactXMLString());
        XMPPParser other(&second);
        other.parseData(kHeader + "<message xmlns:x='urn:x' x:kind='k'><x:tag/></message>");
    }
    ASSERT_EQ(first.stanzas.size(), 3u);
    ASSERT_EQ(second.stanzas.size(), 1u);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(first.stanzas[i]->compactXMLString(), expected[i]);

    // Clearing each list drops the keeper's references, leaving just these two pointers to the
    // stanzas still in use. After the move, the added message is reached only through its new
    // host.
    auto moved = second.stanzas[0];
    second.stanzas.clear();
    auto host = first.stanzas[1];
    first.stanzas.clear();
    ASSERT_TRUE(host->addChild(moved));
    moved.reset();
    const std::string joined = host->compactXMLString();
    // A starts-with check: the host's earlier text without its closing tag must open the joined
    // text, so adding the child changed nothing before it.
    EXPECT_EQ(joined.rfind(expected[1].substr(0, expected[1].size() - std::string("</message>").size()), 0), 0u)
        << joined;
    // The two closing tags in a row show the added message nested as the last child, with its
    // prefixed attribute and child intact.
    EXPECT_NE(joined.find("x:kind=\"k\"><x:tag/></message></message>"), std::string::npos)
        << joined;
}
