#include "xmpp/XMPPParser.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include "platform/foundation/UTF16.h"

namespace {

constexpr std::size_t kSliceSize = 64 * 1024;

void initLibxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// Attribute values reach SAX2 with "&" kept as a character reference when entities are not
// substituted; decodes character references and the predefined entities into `out`.
void decodeAttribute(std::string_view in, std::string& out) {
    out.clear();
    std::size_t i = 0;
    while (i < in.size()) {
        if (in[i] != '&') {
            out += in[i++];
            continue;
        }
        auto semi = in.find(';', i);
        if (semi == std::string_view::npos) {
            out += in.substr(i);
            break;
        }
        std::string_view ref = in.substr(i + 1, semi - i - 1);
        if (ref == "amp") out += '&';
        else if (ref == "lt") out += '<';
        else if (ref == "gt") out += '>';
        else if (ref == "quot") out += '"';
        else if (ref == "apos") out += '\'';
        else if (ref.size() > 1 && ref[0] == '#') {
            std::uint32_t cp = 0;
            bool hex = ref[1] == 'x' || ref[1] == 'X';
            for (std::size_t k = hex ? 2 : 1; k < ref.size(); ++k) {
                char c = ref[k];
                int digit = (c >= '0' && c <= '9') ? c - '0'
                            : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10
                            : (hex && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                            : -1;
                if (digit < 0 || cp > 0x10FFFF) {
                    cp = 0xFFFD;
                    break;
                }
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
            }
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
            platform::appendUTF8(out, cp);
        } else {
            out += in.substr(i, semi - i + 1);
        }
        i = semi + 1;
    }
}

// A text node holding `length` bytes (a copy). A short text is kept inside the node, in the
// two pointer fields a text node leaves unused, as libxml2's own SAX2 builder does; the tree
// functions know such nodes (they never free that content).
xmlNodePtr newText(const char* text, std::size_t length) {
    constexpr std::size_t kInline = sizeof(xmlNode::properties) + sizeof(xmlNode::nsDef);
    static_assert(offsetof(xmlNode, nsDef) == offsetof(xmlNode, properties) + sizeof(xmlNode::properties));
    if (length >= kInline) return xmlNewTextLen(reinterpret_cast<const xmlChar*>(text), static_cast<int>(length));
    xmlNodePtr node = xmlNewTextLen(nullptr, 0);
    if (node == nullptr) return nullptr;
    auto* inside = reinterpret_cast<xmlChar*>(&node->properties);
    std::memcpy(inside, text, length);
    inside[length] = 0;
    node->content = inside;
    return node;
}

}  // namespace

struct XMPPParser::Impl {
    enum class Mode { Stream, Element };

    XMPPParser* owner = nullptr;
    XMPPParserDelegate* delegate = nullptr;
    Mode mode = Mode::Stream;
    xmlParserCtxtPtr ctxt = nullptr;
    std::size_t maxStanzaSize = kDefaultMaxStanzaSize;
    std::size_t maxDepth = kDefaultMaxDepth;

    std::size_t depth = 0;          // open elements, the stream root included
    xmlNodePtr stanza = nullptr;    // top-level element being built
    xmlNodePtr current = nullptr;   // innermost open element of the stanza
    std::string pendingText;        // character data not yet added to `current`
    std::string attributeText;      // a decoded attribute value
    std::string uriText;            // a decoded namespace name
    std::uint64_t fed = 0;          // bytes given to libxml2
    std::uint64_t boundary = 0;     // parser offset after the last complete stanza
    bool stopped = false;
    bool failed = false;
    std::string lastError;

    // Element mode result.
    XMPPElementPtr single;
    int singleCount = 0;

    ~Impl() {
        if (stanza != nullptr) xmlFreeNode(stanza);
        if (ctxt != nullptr) xmlFreeParserCtxt(ctxt);
    }

    std::size_t stanzaDepth() const { return mode == Mode::Stream ? 1 : 0; }

    std::uint64_t consumed() const {
        long n = xmlByteConsumed(ctxt);
        return n > 0 ? static_cast<std::uint64_t>(n) : 0;
    }

    void halt() {
        stopped = true;
        if (ctxt != nullptr) xmlStopParser(ctxt);
    }

    void fail(int code, std::string description) {
        if (stopped) return;
        failed = true;
        halt();
        auto error = XMPPError::errorWithDomain(XMPPParserErrorDomain, code, std::move(description));
        if (delegate) delegate->xmppParserDidFail(*owner, error);
    }

    void flushText() {
        if (pendingText.empty() || current == nullptr) {
            pendingText.clear();
            return;
        }
        xmlNodePtr text = newText(pendingText.data(), pendingText.size());
        if (text) xmlAddChild(current, text);
        pendingText.clear();
    }

    // Namespace names reach SAX2 undecoded like attribute values ("&" as "&#38;"): `uri`, or
    // its decoded text kept in `decoded`.
    static const xmlChar* decodedURI(const xmlChar* uri, std::string& decoded) {
        if (xmlStrchr(uri, '&') == nullptr) return uri;
        decodeAttribute(reinterpret_cast<const char*>(uri), decoded);
        return BAD_CAST decoded.c_str();
    }

    // The declaration of `prefix` as `uri` in scope at `node`, made on `node` when missing.
    xmlNsPtr namespaceFor(xmlNodePtr node, const xmlChar* prefix, const xmlChar* uri) {
        uri = decodedURI(uri, uriText);
        xmlNsPtr ns = xmlSearchNs(nullptr, node, prefix);
        if (ns == nullptr || !xmlStrEqual(ns->href, uri)) ns = xmlNewNs(node, uri, prefix);
        return ns;
    }

    xmlNodePtr buildNode(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                         int nbNamespaces, const xmlChar** namespaces, int nbAttributes,
                         const xmlChar** attributes, xmlNodePtr parent) {
        xmlNodePtr node = xmlNewNode(nullptr, localname);
        if (node == nullptr) return nullptr;
        for (int i = 0; i < nbNamespaces; ++i) {
            const xmlChar* href = namespaces[2 * i + 1] ? namespaces[2 * i + 1] : BAD_CAST "";
            xmlNewNs(node, decodedURI(href, uriText), namespaces[2 * i]);
        }
        if (parent != nullptr) xmlAddChild(parent, node);
        if (uri != nullptr) node->ns = namespaceFor(node, prefix, uri);
        // Each attribute's value becomes its text child straight from the parser's buffer
        // (decoded first only when it holds a reference). A prefixed attribute keeps its
        // namespace, declared here when the declaration is on the stream root (which is not
        // part of the stanza's tree).
        for (int i = 0; i < nbAttributes; ++i) {
            const xmlChar** a = attributes + 5 * i;
            xmlNsPtr ns = a[1] != nullptr && a[2] != nullptr ? namespaceFor(node, a[1], a[2]) : nullptr;
            xmlAttrPtr attr = xmlNewNsProp(node, ns, a[0], nullptr);
            if (attr == nullptr) continue;
            const std::string_view value(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]));
            xmlNodePtr text;
            if (value.find('&') == std::string_view::npos) {
                text = newText(value.data(), value.size());
            } else {
                decodeAttribute(value, attributeText);
                text = newText(attributeText.c_str(), std::strlen(attributeText.c_str()));
            }
            if (text == nullptr) continue;
            text->parent = reinterpret_cast<xmlNodePtr>(attr);
            attr->children = attr->last = text;
        }
        return node;
    }

    void startElement(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                      int nbNamespaces, const xmlChar** namespaces, int nbAttributes,
                      const xmlChar** attributes) {
        if (stopped) return;
        if (mode == Mode::Stream && depth == 0) {
            xmlNodePtr root = buildNode(localname, prefix, uri, nbNamespaces, namespaces,
                                        nbAttributes, attributes, nullptr);
            depth = 1;
            boundary = consumed();
            auto element = XMPPElement::adoptNode(root);
            if (delegate && element) delegate->xmppParserDidReadRoot(*owner, element);
            return;
        }
        if (depth - stanzaDepth() >= maxDepth) {
            fail(XMPPParserTooDeep, "Element nesting exceeds the limit");
            return;
        }
        if (mode == Mode::Element && depth == 0 && singleCount > 0) {
            fail(XMPPParserMalformed, "More than one element");
            return;
        }
        flushText();
        xmlNodePtr node = buildNode(localname, prefix, uri, nbNamespaces, namespaces, nbAttributes,
                                    attributes, current);
        if (node == nullptr) {
            fail(XMPPParserMalformed, "Out of memory");
            return;
        }
        if (stanza == nullptr) stanza = node;
        current = node;
        ++depth;
    }

    void endElement() {
        if (stopped) return;
        if (depth == 0) return;
        --depth;
        if (mode == Mode::Stream && depth == 0) {
            halt();
            if (delegate) delegate->xmppParserDidEnd(*owner);
            return;
        }
        flushText();
        if (current == stanza) {
            xmlNodePtr done = stanza;
            stanza = current = nullptr;
            boundary = consumed();
            auto element = XMPPElement::adoptNode(done);
            if (mode == Mode::Element) {
                single = element;
                ++singleCount;
                return;
            }
            if (delegate) delegate->xmppParserDidReadElement(*owner, element);
            return;
        }
        current = current->parent;
    }

    void characters(const xmlChar* ch, int len) {
        if (stopped) return;
        if (current == nullptr) {
            // Whitespace between stanzas (keep-alives) marks a boundary too.
            boundary = consumed();
            return;
        }
        pendingText.append(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
    }

    void checkSize() {
        if (stopped) return;
        if (fed > boundary && fed - boundary > maxStanzaSize) {
            fail(XMPPParserStanzaTooLarge, "Stanza exceeds the size limit");
        }
    }

    void feed(const std::uint8_t* data, std::size_t length, bool terminate) {
        while (!stopped && (length > 0 || terminate)) {
            std::size_t slice = length < kSliceSize ? length : kSliceSize;
            bool last = terminate && slice == length;
            fed += slice;
            int rc = xmlParseChunk(ctxt, reinterpret_cast<const char*>(data),
                                   static_cast<int>(slice), last ? 1 : 0);
            data += slice;
            length -= slice;
            if (stopped) return;
            if (rc != 0 || !ctxt->wellFormed) {
                fail(XMPPParserMalformed, lastError.empty() ? "Malformed XML" : lastError);
                return;
            }
            checkSize();
            if (last) return;
        }
    }

    // SAX trampolines.
    static Impl* self(void* ctx) {
        auto* c = static_cast<xmlParserCtxtPtr>(ctx);
        return static_cast<Impl*>(c->_private);
    }
    static void onStart(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                        const xmlChar* uri, int nbNamespaces, const xmlChar** namespaces,
                        int nbAttributes, int /*nbDefaulted*/, const xmlChar** attributes) {
        self(ctx)->startElement(localname, prefix, uri, nbNamespaces, namespaces, nbAttributes,
                                attributes);
    }
    static void onEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
        self(ctx)->endElement();
    }
    static void onCharacters(void* ctx, const xmlChar* ch, int len) {
        self(ctx)->characters(ch, len);
    }
    static void onRestricted(Impl* impl, const char* what) {
        impl->fail(XMPPParserRestrictedXML, std::string(what) + " not allowed in an XMPP stream");
    }
    static void onInternalSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
        onRestricted(self(ctx), "DOCTYPE");
    }
    static void onEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*,
                             xmlChar*) {
        onRestricted(self(ctx), "Entity declaration");
    }
    static xmlEntityPtr onGetEntity(void* ctx, const xmlChar*) {
        onRestricted(self(ctx), "Entity reference");
        return nullptr;
    }
    static void onReference(void* ctx, const xmlChar*) {
        onRestricted(self(ctx), "Entity reference");
    }
    static void onComment(void* ctx, const xmlChar*) { onRestricted(self(ctx), "Comment"); }
    static void onPI(void* ctx, const xmlChar*, const xmlChar*) {
        onRestricted(self(ctx), "Processing instruction");
    }
    // libxml2 hands this the context's user data, which is the context itself.
    static void onStructuredError(void* ctx, xmlErrorPtr error) {
        Impl* impl = self(ctx);
        if (error == nullptr || error->level < XML_ERR_ERROR) return;
        std::string message = error->message ? error->message : "Malformed XML";
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
            message.pop_back();
        }
        impl->lastError = message;
        // Namespace errors are not fatal to libxml2 but are to an XMPP stream.
        if (error->domain == XML_FROM_NAMESPACE) impl->fail(XMPPParserMalformed, message);
    }

    void create() {
        initLibxml();
        xmlSAXHandler sax;
        std::memset(&sax, 0, sizeof(sax));
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = &Impl::onStart;
        sax.endElementNs = &Impl::onEnd;
        sax.characters = &Impl::onCharacters;
        sax.cdataBlock = &Impl::onCharacters;
        sax.ignorableWhitespace = &Impl::onCharacters;
        sax.internalSubset = &Impl::onInternalSubset;
        sax.externalSubset = &Impl::onInternalSubset;
        sax.entityDecl = &Impl::onEntityDecl;
        sax.getEntity = &Impl::onGetEntity;
        sax.getParameterEntity = &Impl::onGetEntity;
        sax.reference = &Impl::onReference;
        sax.comment = &Impl::onComment;
        sax.processingInstruction = &Impl::onPI;
        sax.serror = &Impl::onStructuredError;
        ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
        if (ctxt == nullptr) return;
        ctxt->_private = this;
        xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_IGNORE_ENC |
                                    XML_PARSE_NOWARNING);
        xmlSwitchEncoding(ctxt, XML_CHAR_ENCODING_UTF8);
        ctxt->replaceEntities = 0;
        ctxt->loadsubset = 0;
        ctxt->validate = 0;
    }
};

XMPPParser::XMPPParser(XMPPParserDelegate* delegate) : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->delegate = delegate;
    impl_->create();
    if (impl_->ctxt == nullptr) impl_->stopped = true;
}

XMPPParser::~XMPPParser() = default;

void XMPPParser::setMaxStanzaSize(std::size_t bytes) { impl_->maxStanzaSize = bytes; }
std::size_t XMPPParser::maxStanzaSize() const { return impl_->maxStanzaSize; }
void XMPPParser::setMaxDepth(std::size_t depth) { impl_->maxDepth = depth == 0 ? 1 : depth; }
std::size_t XMPPParser::maxDepth() const { return impl_->maxDepth; }

void XMPPParser::parseData(const std::uint8_t* data, std::size_t length) {
    if (impl_->stopped || length == 0) return;
    impl_->feed(data, length, false);
}

void XMPPParser::stop() { impl_->halt(); }
bool XMPPParser::isStopped() const { return impl_->stopped; }

XMPPElementPtr XMPPParser::parseElement(std::string_view xml) {
    XMPPParser parser(nullptr);
    Impl& impl = *parser.impl_;
    if (impl.stopped) return nullptr;
    impl.mode = Impl::Mode::Element;
    impl.feed(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), true);
    if (impl.failed || impl.singleCount != 1) return nullptr;
    return impl.single;
}
