#pragma once
// A parsed host-list document (libxml2): no network, no DTD, no entity expansion.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

struct _xmlDoc;
struct _xmlNode;

class KQHostsDocument {
public:
    using Node = const _xmlNode*;

    // nullptr with the parser's code and message when the bytes are not a well-formed
    // document (a document with a DTD is refused too).
    static std::shared_ptr<KQHostsDocument> parse(const platform::Data& bytes, int* errorCode,
                                                  std::string* errorDescription);
    ~KQHostsDocument();
    KQHostsDocument(const KQHostsDocument&) = delete;
    KQHostsDocument& operator=(const KQHostsDocument&) = delete;

    Node root() const;
    static std::string name(Node node);
    // The first child element of that name, nullptr when none.
    static Node firstChild(Node node, const std::string& name);
    // Every child element of that name, in document order.
    static std::vector<Node> children(Node node, const std::string& name);
    // The element's string value (all its text); "" for nullptr.
    static std::string stringValue(Node node);

private:
    explicit KQHostsDocument(_xmlDoc* doc) : doc_(doc) {}
    _xmlDoc* doc_;
};
