#pragma once
// Storage behind XMPPElement: element and text nodes, attributes, namespace declarations and
// every string they hold live in blocks owned by their tree and are freed all at once with it.
// Nothing is freed earlier: unlinked nodes and replaced strings stay in the blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "xmpp/XMPPElement.h"

// A namespace declaration; an empty prefix is the default namespace.
struct XMPPNamespace {
    XMPPNamespace* next;
    std::string_view prefix;
    std::string_view href;
};

struct XMPPAttribute {
    XMPPAttribute* next;
    XMPPNamespace* ns;  // the declaration of its prefix; null when unprefixed
    std::string_view name;  // local name
    std::string_view value;
};

struct XMPPElement::Node {
    enum class Kind : unsigned char { Element, Text };
    Kind kind;
    Node* parent;
    Node* prev;
    Node* next;
    Node* first;
    Node* last;
    std::string_view name;  // local name; the text of a text node
    XMPPNamespace* ns;      // the element's namespace (a declaration here or on an ancestor)
    XMPPNamespace* nsDef;   // declarations made on this element, in order
    XMPPAttribute* attributes;

    bool isElement() const { return kind == Kind::Element; }
    void append(Node* child) {
        child->parent = this;
        child->prev = last;
        child->next = nullptr;
        if (last != nullptr) {
            last->next = child;
        } else {
            first = child;
        }
        last = child;
    }
    void insertBefore(Node* child, Node* before) {
        child->parent = this;
        child->next = before;
        child->prev = before->prev;
        if (before->prev != nullptr) {
            before->prev->next = child;
        } else {
            first = child;
        }
        before->prev = child;
    }
    void unlink() {
        if (parent == nullptr) return;
        if (prev != nullptr) prev->next = next; else parent->first = next;
        if (next != nullptr) next->prev = prev; else parent->last = prev;
        parent = prev = next = nullptr;
    }
};

struct XMPPElement::Tree {
    // When this tree was joined into another, the other one owns every block.
    std::shared_ptr<Tree> mergedInto;

    // Bytes each block takes before its storage.
    static constexpr std::size_t kBlockHeader = 2 * sizeof(void*);

    explicit Tree(std::size_t firstBlock = 256) : nextSize_(firstBlock) {}
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    ~Tree() {
        while (blocks_ != nullptr) std::free(std::exchange(blocks_, blocks_->next));
    }

    static constexpr std::size_t rounded(std::size_t size) { return (size + 7) & ~std::size_t{7}; }

    void* allocate(std::size_t size) {
        size = rounded(size);
        if (static_cast<std::size_t>(end_ - cur_) < size) grow(size);
        void* out = cur_;
        cur_ += size;
        return out;
    }
    // A zeroed T. Copied from zeros of a known size, which compiles to a few vector stores
    // where a memset of these sizes becomes a slow `rep stos`.
    template <class T>
    T* make() {
        static_assert(sizeof(T) <= sizeof(kZeros) && std::is_trivially_destructible_v<T>);
        void* p = allocate(sizeof(T));
        std::memcpy(p, kZeros, sizeof(T));
        return static_cast<T*>(p);
    }
    std::string_view copy(std::string_view s) {
        if (s.empty()) return {};
        char* p = static_cast<char*>(allocate(s.size()));
        std::memcpy(p, s.data(), s.size());
        return {p, s.size()};
    }
    // `s` followed by `more`. `s` is extended in place when it is the latest string of the
    // tree and its block has room; else both are copied to where the result has as much room
    // again to grow, so a string grown piece by piece is copied O(log n) times.
    std::string_view append(std::string_view s, std::string_view more) {
        if (s.empty()) return copy(more);
        if (more.empty()) return s;
        const std::size_t size = s.size() + more.size();
        char* start = const_cast<char*>(s.data());
        const auto at = reinterpret_cast<std::uintptr_t>(start);
        if (at >= reinterpret_cast<std::uintptr_t>(blockStart_) && start + rounded(s.size()) == cur_ &&
            static_cast<std::size_t>(end_ - start) >= rounded(size)) {
            std::memcpy(start + s.size(), more.data(), more.size());
            cur_ = start + rounded(size);
            return {start, size};
        }
        char* p = static_cast<char*>(allocate(2 * size));
        cur_ = p + rounded(size);  // the rest stays free in the block p is in
        std::memcpy(p, s.data(), s.size());
        std::memcpy(p + s.size(), more.data(), more.size());
        return {p, size};
    }
    // Bytes used in blocks so far.
    std::size_t used() const { return used_ + static_cast<std::size_t>(cur_ - blockStart_); }

    Node* newElement(std::string_view name) {
        Node* n = make<Node>();
        n->kind = Node::Kind::Element;
        n->name = copy(name);
        return n;
    }
    Node* newText(std::string_view text) {
        Node* n = make<Node>();
        n->kind = Node::Kind::Text;
        n->name = copy(text);
        return n;
    }
    // Takes every block of `other`.
    void takeAll(Tree& other) {
        if (other.blocks_ == nullptr) return;
        Block* tail = other.blocks_;
        while (tail->next != nullptr) tail = tail->next;
        if (blocks_ == nullptr) {
            blocks_ = other.blocks_;
            cur_ = other.cur_;
            end_ = other.end_;
            blockStart_ = other.blockStart_;
        } else {
            // Keep allocating from our current block (the head).
            tail->next = blocks_->next;
            blocks_->next = other.blocks_;
        }
        used_ += other.used();
        other.blocks_ = nullptr;
        other.cur_ = other.end_ = other.blockStart_ = nullptr;
        other.used_ = 0;
    }

private:
    alignas(16) static constexpr unsigned char kZeros[128] = {};

    struct Block {
        Block* next;
        std::size_t pad;
    };
    static_assert(sizeof(Block) == kBlockHeader);
    void grow(std::size_t size) {
        std::size_t bytes = nextSize_ > size ? nextSize_ : size;
        if (nextSize_ < 16 * 1024) nextSize_ *= 2;
        auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + bytes));
        if (block == nullptr) throw std::bad_alloc();
        block->next = blocks_;
        blocks_ = block;
        used_ += static_cast<std::size_t>(cur_ - blockStart_);
        blockStart_ = cur_ = reinterpret_cast<char*>(block + 1);
        end_ = cur_ + bytes;
    }

    Block* blocks_ = nullptr;  // the current block first
    char* blockStart_ = nullptr;
    char* cur_ = nullptr;
    char* end_ = nullptr;
    std::size_t used_ = 0;
    std::size_t nextSize_;
};

namespace xmppnode {

using Node = XMPPElement::Node;
using Tree = XMPPElement::Tree;

inline constexpr std::string_view kXMLPrefix = "xml";
inline constexpr std::string_view kXMLNamespace = "http://www.w3.org/XML/1998/namespace";

// The "xml" prefix, bound everywhere without a declaration.
inline XMPPNamespace* xmlNamespace() {
    static XMPPNamespace ns{nullptr, kXMLPrefix, kXMLNamespace};
    return &ns;
}

// The declaration of `prefix` in scope at `node` (empty prefix: the default namespace).
inline XMPPNamespace* searchNamespace(Node* node, std::string_view prefix) {
    if (prefix == kXMLPrefix) return xmlNamespace();
    for (Node* n = node; n != nullptr; n = n->parent) {
        for (XMPPNamespace* d = n->nsDef; d != nullptr; d = d->next) {
            if (d->prefix == prefix) return d;
        }
        if (n != node && n->ns != nullptr && n->ns->prefix == prefix) return n->ns;
    }
    return nullptr;
}

// Declares `prefix` as `href` on `node`; null when `node` declares that prefix already or it is
// the "xml" prefix with its own namespace.
inline XMPPNamespace* newNamespace(Tree& tree, Node* node, std::string_view href,
                                   std::string_view prefix) {
    if (prefix == kXMLPrefix && href == kXMLNamespace) return nullptr;
    XMPPNamespace** link = &node->nsDef;
    for (; *link != nullptr; link = &(*link)->next) {
        if ((*link)->prefix == prefix) return nullptr;
    }
    auto* ns = tree.make<XMPPNamespace>();
    ns->prefix = tree.copy(prefix);
    ns->href = tree.copy(href);
    *link = ns;
    return ns;
}

inline XMPPAttribute* appendAttribute(Tree& tree, Node* node, XMPPNamespace* ns,
                                      std::string_view name, std::string_view value) {
    auto* attr = tree.make<XMPPAttribute>();
    attr->ns = ns;
    attr->name = tree.copy(name);
    attr->value = tree.copy(value);
    XMPPAttribute** link = &node->attributes;
    while (*link != nullptr) link = &(*link)->next;
    *link = attr;
    return attr;
}

}  // namespace xmppnode
