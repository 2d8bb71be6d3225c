#include "xmpp/XMPPParser.h"

#include <array>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include "platform/foundation/UTF16.h"
#include "xmpp/XMPPNode.h"

namespace {

constexpr std::size_t kSliceSize = 64 * 1024;

// libxml2 frees its global locks in its own destructor at exit, after the atexit handlers: a
// parser context made or freed on another thread then (a stream released on a pool thread as
// the process ends) would use freed locks. Exit waits for those in progress; later ones are
// refused, and a context not freed is left to the end of the process.
class LibxmlUses {
public:
    static LibxmlUses& instance() {
        static auto* uses = new LibxmlUses;  // never destroyed: used by the exit handler
        return *uses;
    }
    // False once exit has begun; otherwise the caller uses libxml2 until release().
    bool acquire() {
        std::lock_guard lock(mutex_);
        if (exiting_) return false;
        ++inUse_;
        return true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        if (--inUse_ == 0) done_.notify_all();
    }
    // Bounded, so that a stuck user cannot hold the exit.
    void exit() {
        std::unique_lock lock(mutex_);
        exiting_ = true;
        done_.wait_for(lock, std::chrono::seconds(5), [this] { return inUse_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int inUse_ = 0;
    bool exiting_ = false;
};

// One use of libxml2's shared state (a context made or freed); `held` is false after exit began.
struct LibxmlUse {
    LibxmlUse() : held(LibxmlUses::instance().acquire()) {}
    ~LibxmlUse() {
        if (held) LibxmlUses::instance().release();
    }
    LibxmlUse(const LibxmlUse&) = delete;
    LibxmlUse& operator=(const LibxmlUse&) = delete;
    const bool held;
};

// Registered as this library loads, before any stream or queue of the process is made: exit
// handlers run in reverse order, so the parsers those free as the process ends (a stream still
// signed in, a block left in a queue) are freed while libxml2 may still be used. It still runs
// before libxml2's own clean-up, which comes with the libraries' destructors, after every
// exit handler.
const bool libxmlExitRegistered = [] {
    std::atexit([] { LibxmlUses::instance().exit(); });
    return true;
}();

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

// Element and attribute names, prefixes and namespace names read by any parser, kept for the
// process's life so that trees point at them instead of each holding a copy. Never destroyed:
// trees are read and freed on any thread, up to the end of the process. Bounded: a name too
// long or read once the table is full is not kept (the tree copies it).
class SharedNames {
public:
    static SharedNames& instance() {
        static auto* names = new SharedNames;
        return *names;
    }

    // The kept copy of `s`; a view without data when it is not kept.
    std::string_view find(std::string_view s) {
        if (s.empty() || s.size() > kMaxName) return {};
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto it = names_.find(s); it != names_.end()) return *it;
        if (names_.size() >= kMaxNames) return {};
        if (chunkLeft_ < s.size()) {
            chunks_.push_back(std::make_unique<char[]>(kChunk));
            chunkCur_ = chunks_.back().get();
            chunkLeft_ = kChunk;
        }
        std::memcpy(chunkCur_, s.data(), s.size());
        const std::string_view kept(chunkCur_, s.size());
        chunkCur_ += s.size();
        chunkLeft_ -= s.size();
        names_.insert(kept);
        return kept;
    }

private:
    static constexpr std::size_t kMaxName = 128;
    static constexpr std::size_t kMaxNames = 4096;
    static constexpr std::size_t kChunk = 16 * 1024;

    std::mutex mutex_;
    std::unordered_set<std::string_view> names_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* chunkCur_ = nullptr;
    std::size_t chunkLeft_ = 0;
};

}  // namespace

struct XMPPParser::Impl {
    using Node = XMPPElement::Node;
    using Tree = XMPPElement::Tree;
    enum class Mode { Stream, Element };

    XMPPParser* owner = nullptr;
    XMPPParserDelegate* delegate = nullptr;
    Mode mode = Mode::Stream;
    xmlParserCtxtPtr ctxt = nullptr;
    std::size_t maxStanzaSize = kDefaultMaxStanzaSize;
    std::size_t maxDepth = kDefaultMaxDepth;

    std::size_t depth = 0;          // open elements, the stream root included
    std::shared_ptr<Tree> tree;     // storage of the stanza being built
    Node* stanza = nullptr;         // top-level element being built
    Node* current = nullptr;        // innermost open element of the stanza
    std::size_t lastStanzaBytes = 0;  // storage the previous stanza took
    Node* text = nullptr;           // the text node `current` ends with, while it grows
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
        if (ctxt == nullptr) return;
        LibxmlUse use;
        if (use.held) xmlFreeParserCtxt(ctxt);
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

    // Names, prefixes and namespace names reach SAX2 as strings of the parser's dictionary,
    // each held once at one address for the parser's life: what is known of each (its length,
    // whether it holds a reference, its shared copy) is kept by that address, so each is
    // scanned once.
    struct Interned {
        const xmlChar* key = nullptr;
        std::size_t size = 0;
        bool hasReference = false;
        std::string_view shared;  // its SharedNames copy; null when it has none
    };
    std::array<Interned, 256> interned{};

    // What is known of `s` (a copy: a later look-up may reuse the slot).
    Interned intern(const xmlChar* s) {
        const auto slot = static_cast<std::size_t>(
            (reinterpret_cast<std::uintptr_t>(s) * 0x9E3779B97F4A7C15ull) >> 56);
        Interned& e = interned[slot];
        if (e.key != s) [[unlikely]] learn(e, s);
        return e;
    }

    [[gnu::noinline]] void learn(Interned& e, const xmlChar* s) {
        assert(xmlDictOwns(ctxt->dict, s) == 1);
        const std::string_view text(reinterpret_cast<const char*>(s));
        e.key = s;
        e.size = text.size();
        e.hasReference = text.find('&') != std::string_view::npos;
        e.shared = e.hasReference ? std::string_view() : SharedNames::instance().find(text);
    }

    // A dictionary string; empty for null.
    std::string_view name(const xmlChar* s) {
        if (s == nullptr) return {};
        return {reinterpret_cast<const char*>(s), intern(s).size};
    }

    // A dictionary string as a tree keeps it: the shared copy, else copied into the tree.
    static std::string_view keep(Tree& t, const Interned& e) {
        return e.shared.data() != nullptr ? e.shared : t.copy({reinterpret_cast<const char*>(e.key), e.size});
    }
    std::string_view keep(Tree& t, const xmlChar* s) { return s != nullptr ? keep(t, intern(s)) : std::string_view(); }

    // Namespace names reach SAX2 undecoded like attribute values ("&" as "&#38;"): the text of
    // `e`, or its decoded text kept in `uriText`.
    std::string_view href(const Interned& e) {
        const std::string_view raw(reinterpret_cast<const char*>(e.key), e.size);
        if (!e.hasReference) return raw;
        decodeAttribute(raw, uriText);
        return uriText;
    }

    // Declares `prefix` as `uri` on `node` (as xmppnode::newNamespace, with the strings kept
    // rather than copied): null when `node` declares that prefix already or it is the "xml"
    // prefix with its own namespace.
    XMPPNamespace* declare(Tree& t, Node* node, const xmlChar* prefix, const Interned& uri) {
        const std::string_view p = name(prefix);
        const std::string_view h = href(uri);
        if (p == xmppnode::kXMLPrefix && h == xmppnode::kXMLNamespace) return nullptr;
        XMPPNamespace** link = &node->nsDef;
        for (; *link != nullptr; link = &(*link)->next) {
            if ((*link)->prefix == p) return nullptr;
        }
        auto* ns = t.make<XMPPNamespace>();
        ns->prefix = keep(t, prefix);
        ns->href = uri.hasReference ? t.copy(h) : keep(t, uri);
        *link = ns;
        return ns;
    }

    // The dictionary's empty string, for a declaration without a namespace name.
    const xmlChar* noURI = nullptr;

    // The declaration of `prefix` as `uri` in scope at `node`, made on `node` when missing.
    XMPPNamespace* namespaceFor(Tree& t, Node* node, const xmlChar* prefix, const xmlChar* uri) {
        const Interned u = intern(uri);
        XMPPNamespace* ns = xmppnode::searchNamespace(node, name(prefix));
        if (ns == nullptr || ns->href != href(u)) ns = declare(t, node, prefix, u);
        return ns;
    }

    // The prefix and namespace name of each open element of the stanza, as the dictionary's
    // strings: an element with the same two as its parent shares the parent's declaration.
    struct Scope {
        const xmlChar* prefix;
        const xmlChar* uri;
    };
    std::vector<Scope> scopes;

    Node* buildNode(Tree& t, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                    int nbNamespaces, const xmlChar** namespaces, int nbAttributes,
                    const xmlChar** attributes, Node* parent) {
        Node* node = t.make<Node>();
        node->kind = Node::Kind::Element;
        node->name = keep(t, localname);
        if (parent != nullptr) parent->append(node);
        for (int i = 0; i < nbNamespaces; ++i) {
            const xmlChar* declared = namespaces[2 * i + 1] ? namespaces[2 * i + 1] : noURI;
            XMPPNamespace* ns = declare(t, node, namespaces[2 * i], intern(declared));
            // The element's own name in a namespace declared here (libxml2 found it among these).
            if (ns != nullptr && uri == declared && prefix == namespaces[2 * i]) node->ns = ns;
        }
        if (uri != nullptr && node->ns == nullptr) {
            if (nbNamespaces == 0 && parent != nullptr && parent->ns != nullptr && !scopes.empty() &&
                scopes.back().prefix == prefix && scopes.back().uri == uri) {
                node->ns = parent->ns;
            } else {
                node->ns = namespaceFor(t, node, prefix, uri);
            }
        }
        // Each attribute's value is copied straight from the parser's buffer (decoded first
        // only when it holds a reference). A prefixed attribute keeps its namespace, declared
        // here when the declaration is on the stream root (which is not part of the stanza's
        // tree).
        XMPPAttribute** link = &node->attributes;
        for (int i = 0; i < nbAttributes; ++i) {
            const xmlChar** a = attributes + 5 * i;
            XMPPNamespace* ns = a[1] != nullptr && a[2] != nullptr ? namespaceFor(t, node, a[1], a[2]) : nullptr;
            std::string_view value(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]));
            if (std::memchr(value.data(), '&', value.size()) != nullptr) {
                decodeAttribute(value, attributeText);
                value = std::string_view(attributeText.c_str());
            }
            auto* attr = t.make<XMPPAttribute>();
            attr->ns = ns;
            attr->name = keep(t, a[0]);
            attr->value = t.copy(value);
            *link = attr;
            link = &attr->next;
        }
        return node;
    }

    void startElement(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                      int nbNamespaces, const xmlChar** namespaces, int nbAttributes,
                      const xmlChar** attributes) {
        if (stopped) return;
        if (mode == Mode::Stream && depth == 0) {
            auto rootTree = std::make_shared<Tree>();
            Node* root = buildNode(*rootTree, localname, prefix, uri, nbNamespaces, namespaces,
                                   nbAttributes, attributes, nullptr);
            depth = 1;
            boundary = consumed();
            auto element = std::make_shared<XMPPElement>(std::move(rootTree), root);
            if (delegate) delegate->xmppParserDidReadRoot(*owner, element);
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
        text = nullptr;
        if (stanza == nullptr) {
            // Sized for a stanza like the previous one, so most take a single block, and so
            // that the block with its header is a round size (up to 1 KiB malloc keeps such
            // blocks in its fast per-thread cache).
            constexpr std::size_t header = Tree::kBlockHeader;
            std::size_t first = ((lastStanzaBytes + header + 255) & ~std::size_t{255}) - header;
            tree = std::make_shared<Tree>(first < 512 - header ? 512 - header : first > 16384 ? 16384 : first);
            scopes.clear();
        }
        Node* node = buildNode(*tree, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes,
                               attributes, current);
        if (stanza == nullptr) stanza = node;
        current = node;
        scopes.push_back({prefix, uri});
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
        text = nullptr;
        if (current == stanza) {
            Node* done = stanza;
            stanza = current = nullptr;
            boundary = consumed();
            lastStanzaBytes = tree->used();
            auto element = std::make_shared<XMPPElement>(std::move(tree), done);
            if (mode == Mode::Element) {
                single = element;
                ++singleCount;
                return;
            }
            if (delegate) delegate->xmppParserDidReadElement(*owner, element);
            return;
        }
        current = current->parent;
        scopes.pop_back();
    }

    void characters(const xmlChar* ch, int len) {
        if (stopped) return;
        if (current == nullptr) {
            // Whitespace between stanzas (keep-alives) marks a boundary too.
            boundary = consumed();
            return;
        }
        // Character data comes in pieces (split at references and reads): the pieces of one
        // run go into one text node, grown in place in the tree's block.
        const std::string_view piece(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
        if (piece.empty()) return;
        if (text != nullptr) {
            text->name = tree->append(text->name, piece);
        } else {
            text = tree->newText(piece);
            current->append(text);
        }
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
        LibxmlUse use;
        if (!use.held) return;  // the process is ending: no context (the parser reports itself stopped)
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
        noURI = xmlDictLookup(ctxt->dict, BAD_CAST "", 0);
        if (noURI == nullptr) {
            xmlFreeParserCtxt(ctxt);
            ctxt = nullptr;
            return;
        }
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
