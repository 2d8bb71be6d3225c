#pragma once
// A <presence/> stanza.
#include <optional>
#include <string>
#include <string_view>

#include "xmpp/XMPPElement.h"
#include "xmpp/XMPPJID.h"

class XMPPPresence;
using XMPPPresencePtr = std::shared_ptr<XMPPPresence>;

class XMPPPresence : public XMPPElement {
public:
    using XMPPElement::XMPPElement;

    // A handle of this kind on the same element; nullptr when it is not a "presence".
    static XMPPPresencePtr presenceFromElement(const XMPPElementPtr& element);

    static XMPPPresencePtr presence();
    static XMPPPresencePtr presenceWithType(std::string_view type);
    static XMPPPresencePtr presenceWithType(std::string_view type, const std::optional<XMPPJID>& to);

    // The "type" attribute, "available" when there is none.
    std::string type() const;
    // Texts of the children; "" when missing.
    std::string show() const;
    std::string status() const;
    // The "priority" child as a number, 0 when missing.
    int priority() const;
    bool isErrorPresence() const { return type() == "error"; }
};
