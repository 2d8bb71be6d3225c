/*
 * Builds iq stanzas and gives iq-typed handles on existing elements. The shorter iqWithType
 * overloads pass empty values to the last one, which leaves out whatever is empty.
 */
#include "xmpp/XMPPIQ.h"

XMPPIQPtr XMPPIQ::iqFromElement(const XMPPElementPtr& element) {
    if (!element || element->localName() != "iq") return nullptr;
    // The new handle shares the tree and node, so a change made through either handle shows in
    // both.
    return std::make_shared<XMPPIQ>(element->tree(), element->node());
}

XMPPIQPtr XMPPIQ::iqWithType(std::string_view type) {
    return iqWithType(type, std::nullopt, {}, nullptr);
}

XMPPIQPtr XMPPIQ::iqWithType(std::string_view type, const std::optional<XMPPJID>& to) {
    return iqWithType(type, to, {}, nullptr);
}

XMPPIQPtr XMPPIQ::iqWithType(std::string_view type, const std::optional<XMPPJID>& to,
                             std::string_view elementID) {
    return iqWithType(type, to, elementID, nullptr);
}

XMPPIQPtr XMPPIQ::iqWithType(std::string_view type, const XMPPElementPtr& child) {
    return iqWithType(type, std::nullopt, {}, child);
}

XMPPIQPtr XMPPIQ::iqWithType(std::string_view type, const std::optional<XMPPJID>& to,
                             std::string_view elementID, const XMPPElementPtr& child) {
    auto iq = iqFromElement(XMPPElement::elementWithName("iq"));
    if (!type.empty()) iq->addAttributeWithName("type", type);
    if (to) iq->addAttributeWithName("to", to->full());
    if (!elementID.empty()) iq->addAttributeWithName("id", elementID);
    // The child must have no parent yet: addChild() refuses one that is still linked elsewhere,
    // and the iq is then returned without it.
    if (child) iq->addChild(child);
    return iq;
}

// An error answer may carry the original payload beside "error", in either order, so the first
// child is not simply taken. Returns nullptr if "error" is all there is.
XMPPElementPtr XMPPIQ::childElement() const {
    for (auto& child : children()) {
        if (child->name() != "error") return child;
    }
    return nullptr;
}

XMPPElementPtr XMPPIQ::childErrorElement() const { return elementForName("error"); }
