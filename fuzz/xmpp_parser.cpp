// Fuzz target for the stream parser and the element classes. The input is fed to a stream
// parser in reads whose sizes come from the input itself; every element that comes out is
// put through the element API, and its XML text must parse back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "xmpp/XMPPElement.h"
#include "xmpp/XMPPIQ.h"
#include "xmpp/XMPPJID.h"
#include "xmpp/XMPPMessage.h"
#include "xmpp/XMPPParser.h"
#include "xmpp/XMPPPresence.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Same name, namespace, attributes, text and children, all the way down.
bool sameElement(const XMPPElement& a, const XMPPElement& b) {
    if (a.name() != b.name() || a.xmlns() != b.xmlns() || a.attributes() != b.attributes() ||
        a.stringValue() != b.stringValue() || a.childCount() != b.childCount()) {
        return false;
    }
    for (std::size_t i = 0; i < a.childCount(); ++i) {
        if (!sameElement(*a.childAtIndex(i), *b.childAtIndex(i))) return false;
    }
    return true;
}

// The element's XML text is well-formed and reads back as the same element and the same text.
void checkRoundTrip(const XMPPElement& element) {
    const std::string xml = element.compactXMLString();
    auto back = XMPPElement::elementWithXMLString(xml);
    check(back != nullptr);
    check(sameElement(element, *back));
    check(back->compactXMLString() == xml);
}

void exercise(const XMPPElementPtr& element, int depth = 0) {
    checkRoundTrip(*element);
    const std::string xml = element->compactXMLString();
    check(element->copy()->compactXMLString() == xml);

    (void)element->xmlns();
    (void)element->stringValue();
    (void)element->attributes();
    (void)XMPPJID::jidWithString(element->toStr());
    (void)XMPPJID::jidWithString(element->fromStr());
    if (auto m = XMPPMessage::messageFromElement(element)) (void)m->body();
    if (auto iq = XMPPIQ::iqFromElement(element)) (void)iq->childElement();
    if (auto p = XMPPPresence::presenceFromElement(element)) (void)p->priority();

    if (depth < 4) {
        for (auto& child : element->children()) exercise(child, depth + 1);
    }
    // Moving a child to another tree keeps both trees sound.
    if (auto first = element->childAtIndex(0)) {
        first->detach();
        auto holder = XMPPElement::elementWithName("holder", "urn:fuzz");
        check(holder->addChild(first));
        checkRoundTrip(*holder);
        checkRoundTrip(*element);
    }
}

struct Sink : XMPPParserDelegate {
    void xmppParserDidReadRoot(XMPPParser&, const XMPPElementPtr& root) override {
        checkRoundTrip(*root);
    }
    void xmppParserDidReadElement(XMPPParser&, const XMPPElementPtr& element) override { exercise(element); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    if (mode & 1) {
        if (auto e = XMPPElement::elementWithXMLString(input)) exercise(e);
        return 0;
    }
    Sink sink;
    XMPPParser parser(&sink);
    parser.setMaxStanzaSize(4096);
    parser.setMaxDepth(16);
    const std::size_t step = 1 + (mode >> 1);  // reads of 1 to 128 bytes
    for (std::size_t off = 0; off < input.size(); off += step) parser.parseData(input.substr(off, step));
    return 0;
}
