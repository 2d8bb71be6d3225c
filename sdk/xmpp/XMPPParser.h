#pragma once
// Push parser of the XMPP stream over libxml2's SAX2 push parser. Bytes go in as they arrive;
// the stream header (depth 0) and each complete stanza (depth 1) come out through the
// delegate, synchronously, on the thread that feeds the parser. A new parser is made for each
// new stream header (after STARTTLS, SASL and compression).
//
// Restricted XML: no DTD, no entity declarations or references other than the predefined
// ones and character references, no comments or processing instructions; no network access.
// One stanza (from the end of the previous one) may not exceed `maxStanzaSize` bytes nor nest
// deeper than `maxDepth` elements. Any violation ends the parser with an error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "xmpp/XMPPElement.h"
#include "xmpp/XMPPError.h"

class XMPPParser;

class XMPPParserDelegate {
public:
    virtual ~XMPPParserDelegate() = default;
    // The opening stream element, without children.
    virtual void xmppParserDidReadRoot(XMPPParser& /*parser*/, const XMPPElementPtr& /*root*/) {}
    // One complete top-level stanza.
    virtual void xmppParserDidReadElement(XMPPParser& /*parser*/,
                                          const XMPPElementPtr& /*element*/) {}
    // The closing stream tag.
    virtual void xmppParserDidEnd(XMPPParser& /*parser*/) {}
    virtual void xmppParserDidFail(XMPPParser& /*parser*/, const XMPPErrorPtr& /*error*/) {}
};

class XMPPParser {
public:
    static constexpr std::size_t kDefaultMaxStanzaSize = 1024 * 1024;
    static constexpr std::size_t kDefaultMaxDepth = 64;

    explicit XMPPParser(XMPPParserDelegate* delegate);
    ~XMPPParser();
    XMPPParser(const XMPPParser&) = delete;
    XMPPParser& operator=(const XMPPParser&) = delete;

    void setMaxStanzaSize(std::size_t bytes);
    std::size_t maxStanzaSize() const;
    void setMaxDepth(std::size_t depth);
    std::size_t maxDepth() const;

    // Feeds bytes. Ignored after the parser failed, ended or was stopped.
    void parseData(const std::uint8_t* data, std::size_t length);
    void parseData(std::string_view data) {
        parseData(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    }
    // Stops delivering; may be called from a delegate callback.
    void stop();
    bool isStopped() const;

    // Parses exactly one element from text with the same rules; nullptr on any error.
    static XMPPElementPtr parseElement(std::string_view xml);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
