#pragma once
// An <iq/> stanza.
#include <optional>
#include <string_view>

#include "xmpp/XMPPElement.h"
#include "xmpp/XMPPJID.h"

class XMPPIQ;
using XMPPIQPtr = std::shared_ptr<XMPPIQ>;

class XMPPIQ : public XMPPElement {
public:
    using XMPPElement::XMPPElement;

    // A handle of this kind on the same element; nullptr when it is not an "iq".
    static XMPPIQPtr iqFromElement(const XMPPElementPtr& element);

    static XMPPIQPtr iqWithType(std::string_view type);
    static XMPPIQPtr iqWithType(std::string_view type, const std::optional<XMPPJID>& to);
    static XMPPIQPtr iqWithType(std::string_view type, const std::optional<XMPPJID>& to,
                                std::string_view elementID);
    static XMPPIQPtr iqWithType(std::string_view type, const std::optional<XMPPJID>& to,
                                std::string_view elementID, const XMPPElementPtr& child);
    static XMPPIQPtr iqWithType(std::string_view type, const XMPPElementPtr& child);

    bool isGetIQ() const { return type() == "get"; }
    bool isSetIQ() const { return type() == "set"; }
    bool isResultIQ() const { return type() == "result"; }
    bool isErrorIQ() const { return type() == "error"; }
    // get and set ask for an answer.
    bool requiresResponse() const { return isGetIQ() || isSetIQ(); }

    // The payload: the first child that is not "error".
    XMPPElementPtr childElement() const;
    // The "error" child.
    XMPPElementPtr childErrorElement() const;
};
