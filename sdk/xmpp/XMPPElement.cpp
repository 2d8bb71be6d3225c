/*
 * Implements XML elements as light handles onto nodes that live in a shared tree. Look-ups walk
 * the node's linked lists of children, attributes and namespace declarations, and edits take their
 * storage from the tree that currently owns the node. Inserting an element from another tree
 * merges that tree into this one and leaves a forwarding pointer, which older handles follow.
 * Detaching, copying and printing each add the namespace declarations that a subtree would
 * otherwise lose with its ancestors.
 */
#include "xmpp/XMPPElement.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "xmpp/XMPPJID.h"
#include "xmpp/XMPPNode.h"
#include "xmpp/XMPPParser.h"
#include "platform/foundation/UTF16.h"

using xmppnode::Node;
using xmppnode::Tree;

namespace {

// Text given to the element API ends at its first NUL.
std::string_view untilNul(std::string_view s) {
    auto nul = s.find('\0');
    return nul == std::string_view::npos ? s : s.substr(0, nul);
}

std::string_view prefixOf(const XMPPNamespace* ns) { return ns != nullptr ? ns->prefix : std::string_view(); }

std::string qualifiedName(std::string_view prefix, std::string_view local) {
    std::string out;
    out.reserve(prefix.size() + 1 + local.size());
    if (!prefix.empty()) {
        out += prefix;
        out += ':';
    }
    out += local;
    return out;
}

// Compares without building the joined string. For "stream:features" with prefix "stream" and
// local "features" the sizes must add up as 6 + 1 + 8 = 15 and the colon must sit at index 6.
// Without a prefix the whole name is compared, so a local name that itself contains a colon can
// match.
bool qualifiedEquals(std::string_view name, std::string_view prefix, std::string_view local) {
    if (prefix.empty()) return name == local;
    return name.size() == prefix.size() + 1 + local.size() && name.substr(0, prefix.size()) == prefix &&
           name[prefix.size()] == ':' && name.substr(prefix.size() + 1) == local;
}

bool nameEquals(const Node* node, std::string_view name) {
    return qualifiedEquals(name, prefixOf(node->ns), node->name);
}

// The first match wins. The result is writable although the node is const, which lets
// addAttributeWithName change the value in place.
XMPPAttribute* findAttr(const Node* node, std::string_view name) {
    for (XMPPAttribute* a = node->attributes; a != nullptr; a = a->next) {
        if (qualifiedEquals(name, prefixOf(a->ns), a->name)) return a;
    }
    return nullptr;
}

// Namespace URI in effect for a node (inherited default when it has none of its own).
std::string_view namespaceOf(const Node* node) {
    if (node->ns != nullptr) return node->ns->href;
    for (const Node* n = node; n != nullptr; n = n->parent) {
        for (const XMPPNamespace* d = n->nsDef; d != nullptr; d = d->next) {
            if (d->prefix.empty()) return d->href;
        }
        // An ancestor in an unprefixed namespace passes it down even when no declaration for it is
        // found on that ancestor.
        if (n != node && n->ns != nullptr && n->ns->prefix.empty()) return n->ns->href;
    }
    return {};
}

// A node counts as its own ancestor here, so insertChild also refuses to put an element into
// itself.
bool isAncestorOrSelf(const Node* candidate, const Node* node) {
    for (const Node* n = node; n != nullptr; n = n->parent) {
        if (n == candidate) return true;
    }
    return false;
}

// The index counts elements and skips text: among text, a, text, b, index 1 is b. Null when the
// index is past the last element.
Node* elementChildAt(const Node* node, std::size_t index) {
    for (Node* c = node->first; c != nullptr; c = c->next) {
        if (!c->isElement()) continue;
        if (index == 0) return c;
        --index;
    }
    return nullptr;
}

void appendText(const Node* node, std::string& out) {
    for (const Node* c = node->first; c != nullptr; c = c->next) {
        if (c->isElement()) {
            appendText(c, out);
        } else {
            // A text node keeps its characters in the name field.
            out += c->name;
        }
    }
}

// The characters XML 1.0 allows: of the controls below 0x20 just tab, line feed and carriage
// return, and neither surrogates nor 0xFFFE and 0xFFFF.
bool isXmlChar(std::uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid.
std::size_t decodeUtf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
    auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this check also keeps the loop below
    // within bounds.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, surrogates and values above the Unicode range. C0 AF, for example,
    // decodes to 0x2F, which is below the two-byte minimum of 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// The declarations in force at the current point of the output, outermost first. The views point
// into the tree's text, so the tree must not change while a scope is in use.
struct NsScope {
    std::vector<std::pair<std::string_view, std::string_view>> entries;  // prefix, href

    const std::string_view* lookup(std::string_view prefix) const {
        // Searched from the back so that an inner declaration hides an outer one with the same
        // prefix.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            if (it->first == prefix) return &it->second;
        }
        return nullptr;
    }
};

void appendNsDecl(std::string& out, std::string_view prefix, std::string_view href) {
    if (prefix.empty()) {
        out += " xmlns";
    } else {
        out += " xmlns:";
        out += prefix;
    }
    out += "=\"";
    XMPPAppendEscapedText(out, href, true);
    out += '"';
}

// A name built as "prefix:local" text without a namespace (addAttributeWithName("p:x")): the
// declaration of that prefix on the node or an ancestor; null when there is none or the
// prefix is "xml".
const XMPPNamespace* literalPrefix(const Node* node, std::string_view name) {
    auto colon = name.find(':');
    if (colon == std::string_view::npos || colon == 0) return nullptr;
    const std::string_view prefix = name.substr(0, colon);
    if (prefix == xmppnode::kXMLPrefix) return nullptr;
    for (const Node* n = node; n != nullptr; n = n->parent) {
        for (const XMPPNamespace* d = n->nsDef; d != nullptr; d = d->next) {
            if (d->prefix == prefix) return d;
        }
    }
    return nullptr;
}

// Writes a node and its subtree. On return the scope is as it was on entry, so what one element
// declares is not taken as declared for its siblings.
void serialize(const Node* node, std::string& out, NsScope& scope) {
    if (!node->isElement()) {
        XMPPAppendEscapedText(out, node->name, false);
        return;
    }
    const std::size_t mark = scope.entries.size();
    const std::string_view prefix = prefixOf(node->ns);
    out += '<';
    if (!prefix.empty()) {
        out += prefix;
        out += ':';
    }
    out += node->name;
    bool ownNsDeclared = false;
    for (const XMPPNamespace* d = node->nsDef; d != nullptr; d = d->next) {
        // The xml prefix is bound by the namespace standard itself and needs no declaration.
        if (d->prefix == xmppnode::kXMLPrefix) continue;
        appendNsDecl(out, d->prefix, d->href);
        scope.entries.emplace_back(d->prefix, d->href);
        if (d == node->ns) ownNsDeclared = true;
    }
    // What this element and its attributes use but an ancestor left out of the text declared.
    auto declareUsed = [&](std::string_view usedPrefix, std::string_view href) {
        const std::string_view* inScope = scope.lookup(usedPrefix);
        // A prefix in scope with a different address is declared again here, which hides the outer
        // meaning for this element and its content. Printing a child alone therefore adds the
        // declaration its parent holds, while printing from the parent adds nothing.
        if (inScope == nullptr || *inScope != href) {
            appendNsDecl(out, usedPrefix, href);
            scope.entries.emplace_back(usedPrefix, href);
        }
    };
    if (node->ns != nullptr && !ownNsDeclared) {
        declareUsed(node->ns->prefix, node->ns->href);
    } else if (node->ns == nullptr) {
        if (const XMPPNamespace* d = literalPrefix(node, node->name)) declareUsed(d->prefix, d->href);
    }
    // This first pass writes just the missing declarations; the attributes themselves follow in a
    // second pass. Attributes whose namespace has no prefix are skipped, as a default namespace
    // does not apply to attributes.
    for (const XMPPAttribute* a = node->attributes; a != nullptr; a = a->next) {
        if (a->ns != nullptr) {
            if (!a->ns->prefix.empty() && a->ns->prefix != xmppnode::kXMLPrefix) {
                declareUsed(a->ns->prefix, a->ns->href);
            }
        } else if (const XMPPNamespace* d = literalPrefix(node, a->name)) {
            declareUsed(d->prefix, d->href);
        }
    }
    for (const XMPPAttribute* a = node->attributes; a != nullptr; a = a->next) {
        out += ' ';
        if (a->ns != nullptr && !a->ns->prefix.empty()) {
            out += a->ns->prefix;
            out += ':';
        }
        out += a->name;
        out += "=\"";
        XMPPAppendEscapedText(out, a->value, true);
        out += '"';
    }
    // An element without child nodes closes itself, so an empty string value comes out as <a/> and
    // not as <a></a>.
    if (node->first == nullptr) {
        out += "/>";
    } else {
        out += '>';
        for (const Node* c = node->first; c != nullptr; c = c->next) serialize(c, out, scope);
        out += "</";
        if (!prefix.empty()) {
            out += prefix;
            out += ':';
        }
        out += node->name;
        out += '>';
    }
    scope.entries.resize(mark);
}

// Makes a subtree that is about to stand alone declare every namespace its nodes use, so it
// no longer leans on declarations of its former ancestors.
void reconcileNamespaces(Tree& tree, Node* root) {
    // Holds the declarations themselves, not their text: a node may refer to an equal-looking
    // declaration on a former ancestor, and that must count as out of scope.
    std::vector<const XMPPNamespace*> scope;
    auto inScope = [&](const XMPPNamespace* ns) {
        return ns == xmppnode::xmlNamespace() || std::find(scope.begin(), scope.end(), ns) != scope.end();
    };
    auto declare = [&](Node* node, XMPPNamespace* ns) -> XMPPNamespace* {
        // Leaving a child cuts the scope back, which also forgets declarations made on the root
        // during that visit. This search finds them again, so siblings share one instead of each
        // adding its own.
        for (XMPPNamespace* d = root->nsDef; d != nullptr; d = d->next) {
            if (d->prefix == ns->prefix && d->href == ns->href) return d;
        }
        bool prefixTaken = false;
        for (XMPPNamespace* d = root->nsDef; d != nullptr; d = d->next) {
            if (d->prefix == ns->prefix) prefixTaken = true;
        }
        // New declarations go on the root, where the whole subtree can use them, unless the root
        // already binds that prefix to another address. Then the node that needs it carries it.
        Node* host = prefixTaken ? node : root;
        XMPPNamespace* made = xmppnode::newNamespace(tree, host, ns->href, ns->prefix);
        if (made != nullptr) scope.push_back(made);
        return made != nullptr ? made : ns;
    };
    // The lambda receives itself as its first argument because it cannot name itself for the
    // recursion.
    auto visit = [&](auto& self, Node* node) -> void {
        const std::size_t mark = scope.size();
        for (XMPPNamespace* d = node->nsDef; d != nullptr; d = d->next) scope.push_back(d);
        if (node->ns != nullptr && !inScope(node->ns)) node->ns = declare(node, node->ns);
        for (XMPPAttribute* a = node->attributes; a != nullptr; a = a->next) {
            if (a->ns != nullptr && !a->ns->prefix.empty() && !inScope(a->ns)) {
                a->ns = declare(node, a->ns);
            }
        }
        for (Node* c = node->first; c != nullptr; c = c->next) {
            if (c->isElement()) self(self, c);
        }
        scope.resize(mark);
    };
    visit(visit, root);
}

// A copy of `node` (elements and text) in `tree` under `parent`. Every namespace the node uses
// that is not declared in the copy goes on the node itself, in the order `serialize` declares
// it, so the copy reads as the same XML text even when the declarations were above the
// original.
Node* copyNode(Tree& tree, const Node* node, Node* parent) {
    if (!node->isElement()) {
        Node* text = tree.newText(node->name);
        if (parent != nullptr) parent->append(text);
        return text;
    }
    Node* out = tree.newElement(node->name);
    // Attached before the namespace look-ups below, so that declarations made higher up in the
    // copy can be found from here.
    if (parent != nullptr) parent->append(out);
    for (const XMPPNamespace* d = node->nsDef; d != nullptr; d = d->next) {
        xmppnode::newNamespace(tree, out, d->href, d->prefix);
    }
    auto inScope = [&](std::string_view prefix, std::string_view href) -> XMPPNamespace* {
        XMPPNamespace* ns = xmppnode::searchNamespace(out, prefix);
        // A prefix that is missing from the copy, or bound there to another address, gets a new
        // declaration on this node.
        if (ns == nullptr || ns->href != href) ns = xmppnode::newNamespace(tree, out, href, prefix);
        return ns;
    };
    auto declareLiteral = [&](std::string_view name) {
        // The prefix is resolved against the original, whose ancestors may hold the declaration,
        // and then declared in the copy.
        if (const XMPPNamespace* d = literalPrefix(node, name)) inScope(d->prefix, d->href);
    };
    if (node->ns != nullptr) {
        out->ns = inScope(node->ns->prefix, node->ns->href);
    } else {
        declareLiteral(node->name);
    }
    for (const XMPPAttribute* a = node->attributes; a != nullptr; a = a->next) {
        XMPPNamespace* ns = nullptr;
        if (a->ns != nullptr) {
            ns = inScope(a->ns->prefix, a->ns->href);
        } else {
            declareLiteral(a->name);
        }
        xmppnode::appendAttribute(tree, out, ns, a->name, a->value);
    }
    for (const Node* c = node->first; c != nullptr; c = c->next) copyNode(tree, c, out);
    return out;
}

}  // namespace

void XMPPAppendEscapedText(std::string& out, std::string_view text, bool attribute) {
    // A lower bound, since escapes make the output longer than the input.
    out.reserve(out.size() + text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // Fast path for plain ASCII.
        if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80 &&
            c != '&' && c != '<' && c != '>' && c != '"') {
            out += c;
            ++i;
            continue;
        }
        std::uint32_t cp = 0;
        std::size_t len = decodeUtf8(text, i, cp);
        if (len == 0) {
            // One replacement character stands for one bad byte, and decoding resumes at the next
            // byte. A cut-off E2 82 at the end of the text therefore gives two of them.
            platform::appendUTF8(out, 0xFFFD);
            ++i;
            continue;
        }
        i += len;
        // Well-formed characters that XML forbids, such as 0x01, are dropped without a
        // replacement.
        if (!isXmlChar(cp)) continue;
        // A parser turns a raw carriage return into a line feed, and raw tabs and line feeds in
        // attribute values into spaces. Writing them as character references lets the exact text
        // survive a round trip.
        switch (cp) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += attribute ? "&quot;" : "\""; break;
            case '\r': out += "&#13;"; break;
            case '\n': out += attribute ? "&#10;" : "\n"; break;
            case '\t': out += attribute ? "&#9;" : "\t"; break;
            default: platform::appendUTF8(out, cp); break;
        }
    }
}

// Several handles may refer to the same node. Each shares ownership of its tree, so the bare node
// pointer stays valid while the handle exists.
XMPPElement::XMPPElement(std::shared_ptr<Tree> tree, Node* node) : tree_(std::move(tree)), node_(node) {}

// A handle keeps the tree it was made with even after that tree was merged. If A went into B and B
// into C, a handle holding A gets C, where new text and nodes have to be allocated.
XMPPElement::Tree* XMPPElement::resolvedTree() const {
    Tree* t = tree_.get();
    while (t->mergedInto) t = t->mergedInto.get();
    return t;
}

namespace {

// The same walk with ownership, for insertChild, which stores the result as a forwarding pointer.
std::shared_ptr<Tree> resolvedTreePtr(const std::shared_ptr<Tree>& tree) {
    std::shared_ptr<Tree> t = tree;
    while (t->mergedInto) t = t->mergedInto;
    return t;
}

XMPPElementPtr newNamedElement(std::string_view name, std::string_view xmlns, bool withNamespace) {
    name = untilNul(name);
    std::string_view local = name;
    std::string_view prefix;
    if (withNamespace) {
        // The name is split at its first colon: "a:b" becomes prefix a and local name b, while
        // ":b" stays whole. Without the namespace flag "a:b" is kept as a literal name, whose
        // prefix is resolved later when printing or copying.
        auto colon = name.find(':');
        if (colon != std::string_view::npos && colon != 0) {
            prefix = name.substr(0, colon);
            local = name.substr(colon + 1);
        }
    }
    auto tree = std::make_shared<Tree>();
    Node* node = tree->newElement(local);
    // A prefix gets a namespace even with an empty address, as it was cut from the local name and
    // would otherwise be lost.
    if (withNamespace && (!xmlns.empty() || !prefix.empty())) {
        node->ns = xmppnode::newNamespace(*tree, node, untilNul(xmlns), prefix);
    }
    return std::make_shared<XMPPElement>(std::move(tree), node);
}

}  // namespace

XMPPElementPtr XMPPElement::elementWithName(std::string_view name) {
    return newNamedElement(name, {}, false);
}

XMPPElementPtr XMPPElement::elementWithName(std::string_view name, std::string_view xmlns) {
    return newNamedElement(name, xmlns, true);
}

XMPPElementPtr XMPPElement::elementWithNameStringValue(std::string_view name, std::string_view text) {
    auto element = elementWithName(name);
    if (element) element->setStringValue(text);
    return element;
}

XMPPElementPtr XMPPElement::elementWithXMLString(std::string_view xml) {
    return XMPPParser::parseElement(xml);
}

std::string XMPPElement::name() const { return qualifiedName(prefixOf(node_->ns), node_->name); }

std::string XMPPElement::localName() const { return std::string(node_->name); }

std::string XMPPElement::xmlns() const { return std::string(namespaceOf(node_)); }

void XMPPElement::setXmlns(std::string_view uri) {
    uri = untilNul(uri);
    Tree& tree = *resolvedTree();
    XMPPNamespace* own = nullptr;
    for (XMPPNamespace* d = node_->nsDef; d != nullptr; d = d->next) {
        if (d->prefix.empty()) own = d;
    }
    if (own != nullptr) {
        // Changing the declaration in place moves every node that refers to it into the new
        // namespace at once.
        own->href = tree.copy(uri);
    } else {
        own = xmppnode::newNamespace(tree, node_, uri, {});
    }
    // An element with a prefix keeps its own namespace; for it the new default matters just to
    // unprefixed descendants.
    if (own != nullptr && (node_->ns == nullptr || node_->ns->prefix.empty())) node_->ns = own;
}

void XMPPElement::addNamespace(std::string_view prefix, std::string_view uri) {
    prefix = untilNul(prefix);
    if (prefix.empty()) {
        setXmlns(uri);
        return;
    }
    uri = untilNul(uri);
    Tree& tree = *resolvedTree();
    for (XMPPNamespace* d = node_->nsDef; d != nullptr; d = d->next) {
        // A prefix already declared on this element gets the new address instead of a second
        // declaration. The element's own namespace pointer is left as it is.
        if (d->prefix == prefix) {
            d->href = tree.copy(uri);
            return;
        }
    }
    xmppnode::newNamespace(tree, node_, uri, prefix);
}

// A missing attribute gives no value, which callers can tell apart from one that is present but
// empty.
std::optional<std::string> XMPPElement::attributeStringValueForName(std::string_view name) const {
    const XMPPAttribute* a = findAttr(node_, name);
    if (a == nullptr) return std::nullopt;
    return std::string(a->value);
}

std::int64_t XMPPElement::attributeIntValueForName(std::string_view name) const {
    auto v = attributeStringValueForName(name);
    if (!v) return 0;
    std::int64_t out = 0;
    const char* b = v->data();
    while (b < v->data() + v->size() && (*b == ' ' || *b == '\t')) ++b;
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand.
    // " +42px" gives 42; text without a leading number, or a number too large for 64 bits, leaves
    // 0.
    if (b < v->data() + v->size() && *b == '+') ++b;
    std::from_chars(b, v->data() + v->size(), out);
    return out;
}

bool XMPPElement::attributeBoolValueForName(std::string_view name) const {
    auto v = attributeStringValueForName(name);
    if (!v) return false;
    std::string lower = *v;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Case does not matter, so "TRUE" and "Yes" count as true. Other text, including numbers such
    // as "2", is false, as is a missing attribute.
    return lower == "true" || lower == "yes" || lower == "1";
}

bool XMPPElement::hasAttribute(std::string_view name) const { return findAttr(node_, name) != nullptr; }

void XMPPElement::addAttributeWithName(std::string_view name, std::string_view value) {
    value = untilNul(value);
    Tree& tree = *resolvedTree();
    if (XMPPAttribute* a = findAttr(node_, name)) {
        // An existing attribute keeps its position and its namespace; just the value changes.
        a->value = tree.copy(value);
        return;
    }
    // New attributes go in without a namespace, so a name such as "p:x" is stored with its colon.
    xmppnode::appendAttribute(tree, node_, nullptr, untilNul(name), value);
}

void XMPPElement::removeAttributeForName(std::string_view name) {
    // Walks the links rather than the attributes, so removing the first one needs no special case.
    // The attribute is unlinked and not freed here.
    for (XMPPAttribute** link = &node_->attributes; *link != nullptr; link = &(*link)->next) {
        XMPPAttribute* a = *link;
        if (qualifiedEquals(name, prefixOf(a->ns), a->name)) {
            *link = a->next;
            return;
        }
    }
}

std::vector<std::pair<std::string, std::string>> XMPPElement::attributes() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const XMPPAttribute* a = node_->attributes; a != nullptr; a = a->next) {
        out.emplace_back(qualifiedName(prefixOf(a->ns), a->name), std::string(a->value));
    }
    return out;
}

// Makes new handles on each call, so two results for the same child are different objects. Compare
// content, not pointers.
std::vector<XMPPElementPtr> XMPPElement::children() const {
    std::vector<XMPPElementPtr> out;
    for (Node* c = node_->first; c != nullptr; c = c->next) {
        if (c->isElement()) out.push_back(std::make_shared<XMPPElement>(tree_, c));
    }
    return out;
}

std::size_t XMPPElement::childCount() const {
    std::size_t n = 0;
    for (const Node* c = node_->first; c != nullptr; c = c->next) {
        if (c->isElement()) ++n;
    }
    return n;
}

XMPPElementPtr XMPPElement::childAtIndex(std::size_t index) const {
    Node* c = elementChildAt(node_, index);
    return c ? std::make_shared<XMPPElement>(tree_, c) : nullptr;
}

// Looks at direct children in document order and skips text. The name has to include the prefix
// when the child's namespace has one.
XMPPElementPtr XMPPElement::elementForName(std::string_view name) const {
    for (Node* c = node_->first; c != nullptr; c = c->next) {
        if (c->isElement() && nameEquals(c, name)) return std::make_shared<XMPPElement>(tree_, c);
    }
    return nullptr;
}

XMPPElementPtr XMPPElement::elementForName(std::string_view name, std::string_view xmlns) const {
    for (Node* c = node_->first; c != nullptr; c = c->next) {
        // Compares the namespace in effect, so a child that merely inherits its parent's default
        // namespace matches too.
        if (c->isElement() && nameEquals(c, name) && namespaceOf(c) == xmlns) {
            return std::make_shared<XMPPElement>(tree_, c);
        }
    }
    return nullptr;
}

std::vector<XMPPElementPtr> XMPPElement::elementsForName(std::string_view name) const {
    std::vector<XMPPElementPtr> out;
    for (Node* c = node_->first; c != nullptr; c = c->next) {
        if (c->isElement() && nameEquals(c, name)) out.push_back(std::make_shared<XMPPElement>(tree_, c));
    }
    return out;
}

std::vector<XMPPElementPtr> XMPPElement::elementsForName(std::string_view name,
                                                         std::string_view xmlns) const {
    std::vector<XMPPElementPtr> out;
    for (Node* c = node_->first; c != nullptr; c = c->next) {
        if (c->isElement() && nameEquals(c, name) && namespaceOf(c) == xmlns) {
            out.push_back(std::make_shared<XMPPElement>(tree_, c));
        }
    }
    return out;
}

bool XMPPElement::insertChild(const XMPPElementPtr& child, std::size_t index) {
    // A child that still has a parent is refused, so moving an element means detaching it first.
    // Refusing ancestors of this element keeps the tree free of cycles.
    if (!child || child->node_->parent != nullptr || isAncestorOrSelf(child->node_, node_)) {
        return false;
    }
    auto mine = resolvedTreePtr(tree_);
    auto theirs = resolvedTreePtr(child->tree_);
    // Both can already share a tree, for example when a detached child is put back. Merging a tree
    // into itself would make its forwarding pointer refer to itself, and resolving it would loop
    // forever.
    if (theirs != mine) {
        mine->takeAll(*theirs);
        theirs->mergedInto = mine;
    }
    // With no element at that index the child is appended, behind trailing text as well.
    Node* before = elementChildAt(node_, index);
    if (before != nullptr) {
        node_->insertBefore(child->node_, before);
    } else {
        node_->append(child->node_);
    }
    return true;
}

bool XMPPElement::addChild(const XMPPElementPtr& child) {
    // The largest possible index lies past the last element, which makes insertChild append.
    return insertChild(child, static_cast<std::size_t>(-1));
}

// Cuts the node loose with its whole subtree. It stays in the same tree storage, so existing
// handles keep working and it can be inserted again. A node without a parent is left untouched.
void XMPPElement::detachNode(Node* node) const {
    if (node->parent == nullptr) return;
    node->unlink();
    reconcileNamespaces(*resolvedTree(), node);
}

void XMPPElement::removeChildAtIndex(std::size_t index) {
    Node* c = elementChildAt(node_, index);
    if (c != nullptr) detachNode(c);
}

void XMPPElement::removeElementForName(std::string_view name) {
    for (Node* c = node_->first; c != nullptr; c = c->next) {
        if (c->isElement() && nameEquals(c, name)) {
            detachNode(c);
            return;
        }
    }
}

void XMPPElement::detach() { detachNode(node_); }

XMPPElementPtr XMPPElement::parent() const {
    Node* p = node_->parent;
    if (p == nullptr) return nullptr;
    return std::make_shared<XMPPElement>(tree_, p);
}

std::string XMPPElement::stringValue() const {
    std::string out;
    // Includes the text of nested elements in document order: <a>x<b>y</b>z</a> gives "xyz".
    appendText(node_, out);
    return out;
}

void XMPPElement::setStringValue(std::string_view text) {
    Node* c = node_->first;
    while (c != nullptr) {
        // Read before the node is unlinked, as its links no longer lead to the old siblings
        // afterwards.
        Node* next = c->next;
        if (c->isElement()) {
            // Child elements are detached properly because a caller may still hold handles to them
            // and they need their namespaces. Text nodes have none and are just unlinked.
            detachNode(c);
        } else {
            c->unlink();
        }
        c = next;
    }
    text = untilNul(text);
    // Empty text adds no node, which leaves the element without children.
    if (!text.empty()) node_->append(resolvedTree()->newText(text));
}

std::int64_t XMPPElement::stringValueAsInt() const {
    std::string v = stringValue();
    std::int64_t out = 0;
    // Stricter at the start than the attribute version: blanks and a plus sign are not skipped, so
    // " 7" gives 0, while "7 days" gives 7.
    std::from_chars(v.data(), v.data() + v.size(), out);
    return out;
}

// The copy gets a tree of its own and has no parent, so it can be changed or inserted elsewhere
// without touching the original.
XMPPElementPtr XMPPElement::copy() const {
    auto tree = std::make_shared<Tree>();
    Node* node = copyNode(*tree, node_, nullptr);
    return std::make_shared<XMPPElement>(std::move(tree), node);
}

std::string XMPPElement::compactXMLString() const {
    std::string out;
    // Starts empty even for a nested element, so declarations inherited from ancestors are written
    // out and the text can be parsed by itself.
    NsScope scope;
    serialize(node_, out, scope);
    return out;
}

// These shorthands return an empty string both for a missing and for an empty attribute; use
// attributeStringValueForName where the difference matters.
std::string XMPPElement::elementID() const { return attributeStringValueForName("id").value_or(""); }
std::string XMPPElement::toStr() const { return attributeStringValueForName("to").value_or(""); }
std::string XMPPElement::fromStr() const { return attributeStringValueForName("from").value_or(""); }
std::string XMPPElement::type() const { return attributeStringValueForName("type").value_or(""); }

std::optional<XMPPJID> XMPPElement::to() const { return XMPPJID::jidWithString(toStr()); }
std::optional<XMPPJID> XMPPElement::from() const { return XMPPJID::jidWithString(fromStr()); }
