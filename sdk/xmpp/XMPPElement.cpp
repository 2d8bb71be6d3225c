#include "xmpp/XMPPElement.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include <libxml/tree.h>

#include "xmpp/XMPPJID.h"
#include "xmpp/XMPPParser.h"
#include "platform/foundation/UTF16.h"

struct XMPPElement::Tree {
    // Nodes without a parent that this tree owns: the element it was made for, detached
    // elements, and the roots of trees joined into it. The first one is kept apart (most trees
    // never own another).
    xmlNodePtr first = nullptr;
    std::vector<xmlNodePtr> more;
    // Set when this tree was joined into another; the other tree now owns every node.
    std::shared_ptr<Tree> mergedInto;

    Tree() = default;
    explicit Tree(xmlNodePtr root) : first(root) {}
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    ~Tree() {
        if (first != nullptr) xmlFreeNode(first);
        for (xmlNodePtr root : more) xmlFreeNode(root);
    }

    void add(xmlNodePtr root) {
        if (first == nullptr) {
            first = root;
        } else {
            more.push_back(root);
        }
    }
    // Gives up `root`; false when it is not one of this tree's roots.
    bool remove(xmlNodePtr root) {
        if (first == root) {
            first = nullptr;
            return true;
        }
        auto it = std::find(more.begin(), more.end(), root);
        if (it == more.end()) return false;
        more.erase(it);
        return true;
    }
    // Takes every root of `other`.
    void takeAll(Tree& other) {
        if (other.first != nullptr) add(std::exchange(other.first, nullptr));
        for (xmlNodePtr root : other.more) add(root);
        other.more.clear();
    }
};

namespace {

const char* str(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

std::string toString(const xmlChar* s) { return s ? std::string(str(s)) : std::string(); }

std::string qualifiedName(const xmlChar* prefix, const xmlChar* local) {
    if (prefix == nullptr) return toString(local);
    std::string out = str(prefix);
    out += ':';
    out += str(local);
    return out;
}

bool nameEquals(xmlNodePtr node, std::string_view name) {
    const char* local = str(node->name);
    if (node->ns != nullptr && node->ns->prefix != nullptr) {
        std::string_view prefix = str(node->ns->prefix);
        return name.size() == prefix.size() + 1 + std::strlen(local) &&
               name.substr(0, prefix.size()) == prefix && name[prefix.size()] == ':' &&
               name.substr(prefix.size() + 1) == local;
    }
    return name == local;
}

bool attrNameEquals(xmlAttrPtr attr, std::string_view name) {
    if (attr->ns != nullptr && attr->ns->prefix != nullptr) {
        return name == qualifiedName(attr->ns->prefix, attr->name);
    }
    return name == str(attr->name);
}

xmlAttrPtr findAttr(xmlNodePtr node, std::string_view name) {
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
        if (attrNameEquals(a, name)) return a;
    }
    return nullptr;
}

std::string attrValue(xmlAttrPtr attr) {
    std::string out;
    for (xmlNodePtr c = attr->children; c != nullptr; c = c->next) {
        if (c->content != nullptr) out += str(c->content);
    }
    return out;
}

// Namespace URI in effect for a node (inherited default when it has none of its own).
std::string namespaceOf(xmlNodePtr node) {
    if (node->ns != nullptr) return toString(node->ns->href);
    for (xmlNodePtr n = node; n != nullptr && n->type == XML_ELEMENT_NODE; n = n->parent) {
        for (xmlNsPtr d = n->nsDef; d != nullptr; d = d->next) {
            if (d->prefix == nullptr) return toString(d->href);
        }
        if (n != node && n->ns != nullptr && n->ns->prefix == nullptr) return toString(n->ns->href);
    }
    return {};
}

bool isAncestorOrSelf(xmlNodePtr candidate, xmlNodePtr node) {
    for (xmlNodePtr n = node; n != nullptr; n = n->parent) {
        if (n == candidate) return true;
    }
    return false;
}

xmlNodePtr elementChildAt(xmlNodePtr node, std::size_t index) {
    for (xmlNodePtr c = node->children; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (index == 0) return c;
        --index;
    }
    return nullptr;
}

xmlNodePtr newNamedNode(std::string_view name, std::string_view xmlns, bool withNamespace) {
    std::string local(name);
    std::string prefix;
    if (withNamespace) {
        auto colon = name.find(':');
        if (colon != std::string_view::npos) {
            prefix = std::string(name.substr(0, colon));
            local = std::string(name.substr(colon + 1));
        }
    }
    xmlNodePtr node = xmlNewNode(nullptr, BAD_CAST local.c_str());
    if (node == nullptr) return nullptr;
    if (withNamespace && (!xmlns.empty() || !prefix.empty())) {
        std::string uri(xmlns);
        xmlNsPtr ns = xmlNewNs(node, BAD_CAST uri.c_str(),
                               prefix.empty() ? nullptr : BAD_CAST prefix.c_str());
        node->ns = ns;
    }
    return node;
}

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
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

struct NsScope {
    std::vector<std::pair<const xmlChar*, const xmlChar*>> entries;  // prefix, href

    const xmlChar* lookup(const xmlChar* prefix) const {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            if (xmlStrEqual(it->first, prefix) || (it->first == nullptr && prefix == nullptr)) {
                return it->second;
            }
        }
        return nullptr;
    }
};

void appendNsDecl(std::string& out, const xmlChar* prefix, const xmlChar* href) {
    out += prefix ? " xmlns:" : " xmlns";
    if (prefix) out += str(prefix);
    out += "=\"";
    XMPPAppendEscapedText(out, href ? str(href) : "", true);
    out += '"';
}

// A name built as "prefix:local" text without a namespace (addAttributeWithName("p:x")): the
// declaration of that prefix on the node or an ancestor; empty when there is none or the
// prefix is "xml".
struct LiteralPrefix {
    const xmlChar* prefix = nullptr;
    const xmlChar* href = nullptr;
};
LiteralPrefix literalPrefix(xmlNodePtr node, const xmlChar* name) {
    const xmlChar* colon = xmlStrchr(name, ':');
    if (colon == nullptr || colon == name) return {};
    const auto length = static_cast<std::size_t>(colon - name);
    if (length == 3 && xmlStrncmp(name, BAD_CAST "xml", 3) == 0) return {};
    for (xmlNodePtr n = node; n != nullptr && n->type == XML_ELEMENT_NODE; n = n->parent) {
        for (xmlNsPtr d = n->nsDef; d != nullptr; d = d->next) {
            if (d->prefix != nullptr && static_cast<std::size_t>(xmlStrlen(d->prefix)) == length &&
                xmlStrncmp(d->prefix, name, static_cast<int>(length)) == 0) {
                return {d->prefix, d->href};
            }
        }
    }
    return {};
}

void serialize(xmlNodePtr node, std::string& out, NsScope& scope) {
    switch (node->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (node->content) XMPPAppendEscapedText(out, str(node->content), false);
            return;
        case XML_ELEMENT_NODE:
            break;
        default:
            return;
    }
    const std::size_t mark = scope.entries.size();
    std::string qname = qualifiedName(node->ns ? node->ns->prefix : nullptr, node->name);
    out += '<';
    out += qname;
    bool ownNsDeclared = false;
    for (xmlNsPtr d = node->nsDef; d != nullptr; d = d->next) {
        if (d->prefix != nullptr && xmlStrEqual(d->prefix, BAD_CAST "xml")) continue;
        appendNsDecl(out, d->prefix, d->href);
        scope.entries.emplace_back(d->prefix, d->href);
        if (d == node->ns) ownNsDeclared = true;
    }
    // What this element and its attributes use but an ancestor left out of the text declared.
    auto declareUsed = [&](const xmlChar* prefix, const xmlChar* href) {
        if (href == nullptr) return;
        const xmlChar* inScope = scope.lookup(prefix);
        if (inScope == nullptr || !xmlStrEqual(inScope, href)) {
            appendNsDecl(out, prefix, href);
            scope.entries.emplace_back(prefix, href);
        }
    };
    if (node->ns != nullptr && !ownNsDeclared) {
        declareUsed(node->ns->prefix, node->ns->href);
    } else if (node->ns == nullptr) {
        if (auto [prefix, href] = literalPrefix(node, node->name); href != nullptr) {
            declareUsed(prefix, href);
        }
    }
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
        if (a->ns != nullptr) {
            if (a->ns->prefix != nullptr && !xmlStrEqual(a->ns->prefix, BAD_CAST "xml")) {
                declareUsed(a->ns->prefix, a->ns->href);
            }
        } else if (auto [prefix, href] = literalPrefix(node, a->name); href != nullptr) {
            declareUsed(prefix, href);
        }
    }
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
        out += ' ';
        out += qualifiedName(a->ns ? a->ns->prefix : nullptr, a->name);
        out += "=\"";
        XMPPAppendEscapedText(out, attrValue(a), true);
        out += '"';
    }
    if (node->children == nullptr) {
        out += "/>";
    } else {
        out += '>';
        for (xmlNodePtr c = node->children; c != nullptr; c = c->next) serialize(c, out, scope);
        out += "</";
        out += qname;
        out += '>';
    }
    scope.entries.resize(mark);
}

// Makes a subtree that is about to stand alone declare every namespace its nodes use, so it
// no longer leans on declarations of its former ancestors.
void reconcileNamespaces(xmlNodePtr root) {
    std::vector<xmlNsPtr> scope;
    auto inScope = [&](xmlNsPtr ns) {
        return std::find(scope.begin(), scope.end(), ns) != scope.end();
    };
    auto declare = [&](xmlNodePtr node, xmlNsPtr ns) -> xmlNsPtr {
        for (xmlNsPtr d = root->nsDef; d != nullptr; d = d->next) {
            if (xmlStrEqual(d->prefix, ns->prefix) && xmlStrEqual(d->href, ns->href)) return d;
        }
        bool prefixTaken = false;
        for (xmlNsPtr d = root->nsDef; d != nullptr; d = d->next) {
            if (xmlStrEqual(d->prefix, ns->prefix)) prefixTaken = true;
        }
        xmlNodePtr host = prefixTaken ? node : root;
        xmlNsPtr made = xmlNewNs(host, ns->href, ns->prefix);
        if (made != nullptr) scope.push_back(made);
        return made != nullptr ? made : ns;
    };
    auto visit = [&](auto& self, xmlNodePtr node) -> void {
        const std::size_t mark = scope.size();
        for (xmlNsPtr d = node->nsDef; d != nullptr; d = d->next) scope.push_back(d);
        if (node->ns != nullptr && !inScope(node->ns)) node->ns = declare(node, node->ns);
        for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
            if (a->ns != nullptr && a->ns->prefix != nullptr && !inScope(a->ns) &&
                !xmlStrEqual(a->ns->prefix, BAD_CAST "xml")) {
                a->ns = declare(node, a->ns);
            }
        }
        for (xmlNodePtr c = node->children; c != nullptr; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) self(self, c);
        }
        scope.resize(mark);
    };
    visit(visit, root);
}

// A copy of `node` (elements and text) under `parent`. Every namespace the node uses that
// is not declared in the copy goes on the node itself, in the order `serialize` declares it, so
// the copy reads as the same XML text even when the declarations were above the original.
xmlNodePtr copyNode(xmlNodePtr node, xmlNodePtr parent) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        xmlNodePtr text = xmlNewText(node->content);
        if (text != nullptr && parent != nullptr) xmlAddChild(parent, text);
        return text;
    }
    if (node->type != XML_ELEMENT_NODE) return nullptr;
    xmlNodePtr out = xmlNewNode(nullptr, node->name);
    if (out == nullptr) return nullptr;
    if (parent != nullptr) xmlAddChild(parent, out);
    for (xmlNsPtr d = node->nsDef; d != nullptr; d = d->next) xmlNewNs(out, d->href, d->prefix);
    auto inScope = [&](const xmlChar* prefix, const xmlChar* href) -> xmlNsPtr {
        if (href == nullptr) return nullptr;
        xmlNsPtr ns = xmlSearchNs(nullptr, out, prefix);
        if (ns == nullptr || !xmlStrEqual(ns->href, href)) ns = xmlNewNs(out, href, prefix);
        return ns;
    };
    auto declareLiteral = [&](const xmlChar* name) {
        if (auto [prefix, href] = literalPrefix(node, name); href != nullptr) inScope(prefix, href);
    };
    if (node->ns != nullptr) {
        out->ns = inScope(node->ns->prefix, node->ns->href);
    } else {
        declareLiteral(node->name);
    }
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
        xmlNsPtr ns = nullptr;
        if (a->ns != nullptr) {
            ns = inScope(a->ns->prefix, a->ns->href);
        } else {
            declareLiteral(a->name);
        }
        xmlAttrPtr copied = xmlNewNsProp(out, ns, a->name, nullptr);
        if (copied == nullptr) continue;
        const std::string value = attrValue(a);
        xmlNodePtr text = xmlNewText(BAD_CAST value.c_str());
        if (text == nullptr) continue;
        text->parent = reinterpret_cast<xmlNodePtr>(copied);
        copied->children = copied->last = text;
    }
    for (xmlNodePtr c = node->children; c != nullptr; c = c->next) copyNode(c, out);
    return out;
}

}  // namespace

void XMPPAppendEscapedText(std::string& out, std::string_view text, bool attribute) {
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
            platform::appendUTF8(out, 0xFFFD);
            ++i;
            continue;
        }
        i += len;
        if (!isXmlChar(cp)) continue;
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

XMPPElement::XMPPElement(std::shared_ptr<Tree> tree, _xmlNode* node)
    : tree_(std::move(tree)), node_(node) {}

XMPPElement::Tree* XMPPElement::resolvedTree() const {
    Tree* t = tree_.get();
    while (t->mergedInto) t = t->mergedInto.get();
    return t;
}

namespace {
std::shared_ptr<XMPPElement::Tree> resolvedTreePtr(const std::shared_ptr<XMPPElement::Tree>& tree) {
    std::shared_ptr<XMPPElement::Tree> t = tree;
    while (t->mergedInto) t = t->mergedInto;
    return t;
}
}  // namespace

XMPPElementPtr XMPPElement::adoptNode(_xmlNode* node) {
    if (node == nullptr) return nullptr;
    auto tree = std::make_shared<Tree>(node);
    return std::make_shared<XMPPElement>(std::move(tree), node);
}

XMPPElementPtr XMPPElement::elementWithName(std::string_view name) {
    return adoptNode(newNamedNode(name, {}, false));
}

XMPPElementPtr XMPPElement::elementWithName(std::string_view name, std::string_view xmlns) {
    return adoptNode(newNamedNode(name, xmlns, true));
}

XMPPElementPtr XMPPElement::elementWithNameStringValue(std::string_view name, std::string_view text) {
    auto element = elementWithName(name);
    if (element) element->setStringValue(text);
    return element;
}

XMPPElementPtr XMPPElement::elementWithXMLString(std::string_view xml) {
    return XMPPParser::parseElement(xml);
}

std::string XMPPElement::name() const {
    return qualifiedName(node_->ns ? node_->ns->prefix : nullptr, node_->name);
}

std::string XMPPElement::localName() const { return toString(node_->name); }

std::string XMPPElement::xmlns() const { return namespaceOf(node_); }

void XMPPElement::setXmlns(std::string_view uri) {
    std::string value(uri);
    xmlNsPtr own = nullptr;
    for (xmlNsPtr d = node_->nsDef; d != nullptr; d = d->next) {
        if (d->prefix == nullptr) own = d;
    }
    if (own != nullptr) {
        xmlFree(const_cast<xmlChar*>(own->href));
        own->href = xmlStrdup(BAD_CAST value.c_str());
    } else {
        own = xmlNewNs(node_, BAD_CAST value.c_str(), nullptr);
    }
    if (own != nullptr && (node_->ns == nullptr || node_->ns->prefix == nullptr)) node_->ns = own;
}

void XMPPElement::addNamespace(std::string_view prefix, std::string_view uri) {
    if (prefix.empty()) {
        setXmlns(uri);
        return;
    }
    std::string p(prefix), u(uri);
    for (xmlNsPtr d = node_->nsDef; d != nullptr; d = d->next) {
        if (d->prefix != nullptr && p == str(d->prefix)) {
            xmlFree(const_cast<xmlChar*>(d->href));
            d->href = xmlStrdup(BAD_CAST u.c_str());
            return;
        }
    }
    xmlNewNs(node_, BAD_CAST u.c_str(), BAD_CAST p.c_str());
}

std::optional<std::string> XMPPElement::attributeStringValueForName(std::string_view name) const {
    xmlAttrPtr a = findAttr(node_, name);
    if (a == nullptr) return std::nullopt;
    return attrValue(a);
}

std::int64_t XMPPElement::attributeIntValueForName(std::string_view name) const {
    auto v = attributeStringValueForName(name);
    if (!v) return 0;
    std::int64_t out = 0;
    const char* b = v->data();
    while (b < v->data() + v->size() && (*b == ' ' || *b == '\t')) ++b;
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
    return lower == "true" || lower == "yes" || lower == "1";
}

bool XMPPElement::hasAttribute(std::string_view name) const {
    return findAttr(node_, name) != nullptr;
}

void XMPPElement::addAttributeWithName(std::string_view name, std::string_view value) {
    std::string v(value);
    xmlAttrPtr a = findAttr(node_, name);
    if (a != nullptr) {
        xmlFreeNodeList(a->children);
        xmlNodePtr text = xmlNewText(BAD_CAST v.c_str());
        a->children = a->last = text;
        if (text) text->parent = reinterpret_cast<xmlNodePtr>(a);
        return;
    }
    std::string n(name);
    xmlNewProp(node_, BAD_CAST n.c_str(), BAD_CAST v.c_str());
}

void XMPPElement::removeAttributeForName(std::string_view name) {
    xmlAttrPtr a = findAttr(node_, name);
    if (a != nullptr) xmlRemoveProp(a);
}

std::vector<std::pair<std::string, std::string>> XMPPElement::attributes() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (xmlAttrPtr a = node_->properties; a != nullptr; a = a->next) {
        out.emplace_back(qualifiedName(a->ns ? a->ns->prefix : nullptr, a->name), attrValue(a));
    }
    return out;
}

std::vector<XMPPElementPtr> XMPPElement::children() const {
    std::vector<XMPPElementPtr> out;
    for (xmlNodePtr c = node_->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) out.push_back(std::make_shared<XMPPElement>(tree_, c));
    }
    return out;
}

std::size_t XMPPElement::childCount() const {
    std::size_t n = 0;
    for (xmlNodePtr c = node_->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) ++n;
    }
    return n;
}

XMPPElementPtr XMPPElement::childAtIndex(std::size_t index) const {
    xmlNodePtr c = elementChildAt(node_, index);
    return c ? std::make_shared<XMPPElement>(tree_, c) : nullptr;
}

XMPPElementPtr XMPPElement::elementForName(std::string_view name) const {
    for (xmlNodePtr c = node_->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && nameEquals(c, name)) {
            return std::make_shared<XMPPElement>(tree_, c);
        }
    }
    return nullptr;
}

XMPPElementPtr XMPPElement::elementForName(std::string_view name, std::string_view xmlns) const {
    for (xmlNodePtr c = node_->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && nameEquals(c, name) && namespaceOf(c) == xmlns) {
            return std::make_shared<XMPPElement>(tree_, c);
        }
    }
    return nullptr;
}

std::vector<XMPPElementPtr> XMPPElement::elementsForName(std::string_view name) const {
    std::vector<XMPPElementPtr> out;
    for (xmlNodePtr c = node_->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && nameEquals(c, name)) {
            out.push_back(std::make_shared<XMPPElement>(tree_, c));
        }
    }
    return out;
}

std::vector<XMPPElementPtr> XMPPElement::elementsForName(std::string_view name,
                                                         std::string_view xmlns) const {
    std::vector<XMPPElementPtr> out;
    for (xmlNodePtr c = node_->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && nameEquals(c, name) && namespaceOf(c) == xmlns) {
            out.push_back(std::make_shared<XMPPElement>(tree_, c));
        }
    }
    return out;
}

bool XMPPElement::insertChild(const XMPPElementPtr& child, std::size_t index) {
    if (!child || child->node_->parent != nullptr || isAncestorOrSelf(child->node_, node_)) {
        return false;
    }
    auto mine = resolvedTreePtr(tree_);
    auto theirs = resolvedTreePtr(child->tree_);
    if (!theirs->remove(child->node_)) return false;
    if (theirs != mine) {
        mine->takeAll(*theirs);
        theirs->mergedInto = mine;
    }
    xmlNodePtr before = elementChildAt(node_, index);
    if (before != nullptr) {
        xmlAddPrevSibling(before, child->node_);
    } else {
        xmlAddChild(node_, child->node_);
    }
    return true;
}

bool XMPPElement::addChild(const XMPPElementPtr& child) {
    return insertChild(child, static_cast<std::size_t>(-1));
}

void XMPPElement::detachNode(_xmlNode* node) const {
    if (node->parent == nullptr) return;
    xmlUnlinkNode(node);
    reconcileNamespaces(node);
    resolvedTree()->add(node);  // handles may still point at it
}

void XMPPElement::removeChildAtIndex(std::size_t index) {
    xmlNodePtr c = elementChildAt(node_, index);
    if (c != nullptr) detachNode(c);
}

void XMPPElement::removeElementForName(std::string_view name) {
    for (xmlNodePtr c = node_->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && nameEquals(c, name)) {
            detachNode(c);
            return;
        }
    }
}

void XMPPElement::detach() { detachNode(node_); }

XMPPElementPtr XMPPElement::parent() const {
    xmlNodePtr p = node_->parent;
    if (p == nullptr || p->type != XML_ELEMENT_NODE) return nullptr;
    return std::make_shared<XMPPElement>(tree_, p);
}

std::string XMPPElement::stringValue() const {
    xmlChar* content = xmlNodeGetContent(node_);
    std::string out = toString(content);
    xmlFree(content);
    return out;
}

void XMPPElement::setStringValue(std::string_view text) {
    xmlNodePtr c = node_->children;
    while (c != nullptr) {
        xmlNodePtr next = c->next;
        if (c->type == XML_ELEMENT_NODE) {
            detachNode(c);
        } else {
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        }
        c = next;
    }
    if (!text.empty()) {
        xmlNodePtr t = xmlNewTextLen(reinterpret_cast<const xmlChar*>(text.data()),
                                     static_cast<int>(text.size()));
        if (t) xmlAddChild(node_, t);
    }
}

std::int64_t XMPPElement::stringValueAsInt() const {
    std::string v = stringValue();
    std::int64_t out = 0;
    std::from_chars(v.data(), v.data() + v.size(), out);
    return out;
}

XMPPElementPtr XMPPElement::copy() const { return adoptNode(copyNode(node_, nullptr)); }

std::string XMPPElement::compactXMLString() const {
    std::string out;
    NsScope scope;
    serialize(node_, out, scope);
    return out;
}

std::string XMPPElement::elementID() const { return attributeStringValueForName("id").value_or(""); }
std::string XMPPElement::toStr() const { return attributeStringValueForName("to").value_or(""); }
std::string XMPPElement::fromStr() const { return attributeStringValueForName("from").value_or(""); }
std::string XMPPElement::type() const { return attributeStringValueForName("type").value_or(""); }

std::optional<XMPPJID> XMPPElement::to() const { return XMPPJID::jidWithString(toStr()); }
std::optional<XMPPJID> XMPPElement::from() const { return XMPPJID::jidWithString(fromStr()); }
