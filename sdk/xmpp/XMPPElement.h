#pragma once
// XML element of the XMPP layer, a handle on a node of a tree.
//
// Every element belongs to a tree that owns its nodes (in blocks freed with the tree); handles on any node of a tree keep the
// whole tree alive, so a child taken from a stanza stays valid after the stanza handle is gone.
// Nodes are freed only when the last handle on their tree goes away: `detach` and the removal
// of a child unlink the node but keep it in its tree, and `addChild` of a standalone element
// from another tree joins the two trees. Reading one element from several threads at once is
// safe; changing it while others read is not.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class XMPPJID;
class XMPPElement;
using XMPPElementPtr = std::shared_ptr<XMPPElement>;

class XMPPElement {
public:
    struct Tree;
    struct Node;

    virtual ~XMPPElement() = default;

    // A new standalone element. A name "prefix:local" with a namespace declares the prefix.
    static XMPPElementPtr elementWithName(std::string_view name);
    static XMPPElementPtr elementWithName(std::string_view name, std::string_view xmlns);
    static XMPPElementPtr elementWithNameStringValue(std::string_view name, std::string_view text);
    // Parses one element from XML text with the stream's rules (no DTD, no entities);
    // nullptr when the text is not exactly one well-formed element.
    static XMPPElementPtr elementWithXMLString(std::string_view xml);

    // Qualified name as written ("stream:error", "message").
    std::string name() const;
    // Local name without a prefix.
    std::string localName() const;
    // The namespace URI of the element: its own, else the default namespace in scope.
    std::string xmlns() const;
    // Declares the default namespace on this element.
    void setXmlns(std::string_view uri);
    // Declares a prefixed namespace on this element ("stream" -> "http://etherx...").
    void addNamespace(std::string_view prefix, std::string_view uri);

    // Attributes, by qualified name, in document order (namespace declarations excluded).
    std::optional<std::string> attributeStringValueForName(std::string_view name) const;
    // The attribute as an integer (0 when missing or not a number).
    std::int64_t attributeIntValueForName(std::string_view name) const;
    // "true"/"1" (any case) -> true.
    bool attributeBoolValueForName(std::string_view name) const;
    bool hasAttribute(std::string_view name) const;
    // Adds the attribute or replaces its value.
    void addAttributeWithName(std::string_view name, std::string_view value);
    void removeAttributeForName(std::string_view name);
    std::vector<std::pair<std::string, std::string>> attributes() const;

    // Element children (text children are not listed).
    std::vector<XMPPElementPtr> children() const;
    std::size_t childCount() const;
    XMPPElementPtr childAtIndex(std::size_t index) const;
    // First child with the qualified name (any namespace) / with the name in a namespace.
    XMPPElementPtr elementForName(std::string_view name) const;
    XMPPElementPtr elementForName(std::string_view name, std::string_view xmlns) const;
    std::vector<XMPPElementPtr> elementsForName(std::string_view name) const;
    std::vector<XMPPElementPtr> elementsForName(std::string_view name, std::string_view xmlns) const;
    // Appends a child. The child must be standalone (no parent) and must not be this element or
    // one of its ancestors; returns false and changes nothing otherwise.
    bool addChild(const XMPPElementPtr& child);
    bool insertChild(const XMPPElementPtr& child, std::size_t index);
    void removeChildAtIndex(std::size_t index);
    // Removes the first child with that name.
    void removeElementForName(std::string_view name);
    // Unlinks this element from its parent; it stays valid as a standalone element.
    void detach();
    XMPPElementPtr parent() const;

    // The concatenated text of the element and its descendants.
    std::string stringValue() const;
    // Replaces all children with one text node.
    void setStringValue(std::string_view text);
    std::int64_t stringValueAsInt() const;

    // A deep copy in a tree of its own.
    XMPPElementPtr copy() const;
    // Compact XML text, UTF-8, no declaration, no whitespace added.
    std::string compactXMLString() const;
    std::string XMLString() const { return compactXMLString(); }

    // Stanza attributes.
    std::string elementID() const;
    std::string toStr() const;
    std::string fromStr() const;
    std::optional<XMPPJID> to() const;
    std::optional<XMPPJID> from() const;
    std::string type() const;

    // Whether both handles are on the same node.
    bool isSameNode(const XMPPElement& other) const { return node_ == other.node_; }

    // Internal: wraps a node of a tree. Copying a handle gives a second handle on that node.
    XMPPElement(std::shared_ptr<Tree> tree, Node* node);
    XMPPElement(const XMPPElement& other) = default;
    XMPPElement& operator=(const XMPPElement& other) = default;
    Node* node() const { return node_; }
    const std::shared_ptr<Tree>& tree() const { return tree_; }

private:
    Tree* resolvedTree() const;
    void detachNode(Node* node) const;

    std::shared_ptr<Tree> tree_;
    Node* node_;
};

// Escapes text for XML character data / attribute values (double quotes), dropping characters
// XML cannot carry and replacing invalid UTF-8.
void XMPPAppendEscapedText(std::string& out, std::string_view text, bool attribute);
