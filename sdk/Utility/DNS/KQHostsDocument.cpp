/*
 * Parses a host list with libxml2 and gives read access to its elements. parse either returns an
 * object that owns the whole tree or reports a code and text through the caller's optional
 * pointers. The remaining functions walk the tree from root() through child lookups to
 * stringValue.
 */
#include "Utility/DNS/KQHostsDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

std::shared_ptr<KQHostsDocument> KQHostsDocument::parse(const platform::Data& bytes, int* errorCode,
                                                        std::string* errorDescription) {
    auto fail = [&](int code, std::string text) -> std::shared_ptr<KQHostsDocument> {
        if (errorCode) *errorCode = code;
        if (errorDescription) *errorDescription = std::move(text);
        return nullptr;
    };
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) return fail(XML_ERR_NO_MEMORY, "out of memory");
    // XML_PARSE_NONET bars network access, and the other two flags stop libxml2 from printing
    // problems, which are read from the context instead.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(bytes.data()),
                                      static_cast<int>(bytes.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc || !ctxt->wellFormed) {
        int code = ctxt->lastError.code ? ctxt->lastError.code : XML_ERR_DOCUMENT_EMPTY;
        // The message belongs to the context, so it is copied before the context is freed. The
        // loop below strips the line end that libxml2 puts after its messages.
        std::string text = ctxt->lastError.message ? ctxt->lastError.message : "Document is empty";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (doc) xmlFreeDoc(doc);
        xmlFreeParserCtxt(ctxt);
        return fail(code, text);
    }
    xmlFreeParserCtxt(ctxt);
    // intSubset is set when the document has a DOCTYPE, and such a document is refused even if
    // well formed.
    if (doc->intSubset || !xmlDocGetRootElement(doc)) {
        xmlFreeDoc(doc);
        return fail(XML_ERR_DOCUMENT_END, "document type declarations are not accepted");
    }
    // The constructor is private, so std::make_shared cannot be used here.
    return std::shared_ptr<KQHostsDocument>(new KQHostsDocument(doc));
}

// Nodes are plain pointers into this tree and must not be used after the document is destroyed.
KQHostsDocument::~KQHostsDocument() { xmlFreeDoc(doc_); }

KQHostsDocument::Node KQHostsDocument::root() const { return xmlDocGetRootElement(doc_); }

std::string KQHostsDocument::name(Node node) {
    return node && node->name ? reinterpret_cast<const char*>(node->name) : "";
}

KQHostsDocument::Node KQHostsDocument::firstChild(Node node, const std::string& n) {
    if (!node) return nullptr;
    // Only direct children are examined, and the type test skips text and comments between
    // elements.
    for (const xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && name(c) == n) return c;
    return nullptr;
}

std::vector<KQHostsDocument::Node> KQHostsDocument::children(Node node, const std::string& n) {
    std::vector<Node> out;
    if (!node) return out;
    for (const xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && name(c) == n) out.push_back(c);
    return out;
}

std::string KQHostsDocument::stringValue(Node node) {
    if (!node) return {};
    // The content is an allocated copy that must be released with xmlFree. It includes nested
    // text: "<a>1<b>2</b></a>" gives "12".
    xmlChar* text = xmlNodeGetContent(node);
    if (!text) return {};
    std::string s(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return s;
}
