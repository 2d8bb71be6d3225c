/*
 * Gives a presence view of an XML element and builds new presence stanzas. The factories all end
 * in presenceFromElement, and the getters read the element on each call, so nothing is cached.
 */
#include "xmpp/XMPPPresence.h"

XMPPPresencePtr XMPPPresence::presenceFromElement(const XMPPElementPtr& element) {
    if (!element || element->localName() != "presence") return nullptr;
    // The new object is given the element's own tree and node, so no stanza is copied.
    return std::make_shared<XMPPPresence>(element->tree(), element->node());
}

XMPPPresencePtr XMPPPresence::presence() { return presenceWithType({}, std::nullopt); }

XMPPPresencePtr XMPPPresence::presenceWithType(std::string_view type) {
    return presenceWithType(type, std::nullopt);
}

XMPPPresencePtr XMPPPresence::presenceWithType(std::string_view type,
                                               const std::optional<XMPPJID>& to) {
    auto presence = presenceFromElement(XMPPElement::elementWithName("presence"));
    // An empty type leaves the attribute out, which type() reads back as "available".
    if (!type.empty()) presence->addAttributeWithName("type", type);
    if (to) presence->addAttributeWithName("to", to->full());
    return presence;
}

std::string XMPPPresence::type() const {
    auto t = attributeStringValueForName("type");
    return t ? *t : std::string("available");
}

std::string XMPPPresence::show() const {
    auto e = elementForName("show");
    return e ? e->stringValue() : std::string();
}

std::string XMPPPresence::status() const {
    auto e = elementForName("status");
    return e ? e->stringValue() : std::string();
}

int XMPPPresence::priority() const {
    auto e = elementForName("priority");
    // A result of 0 can mean a missing child or an explicit 0.
    return e ? static_cast<int>(e->stringValueAsInt()) : 0;
}
