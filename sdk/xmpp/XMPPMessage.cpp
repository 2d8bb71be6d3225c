/*
 * Builds message elements and wraps existing ones. The shorter factories forward to the
 * three-argument one, which creates a bare element and passes it through messageFromElement. The
 * wrapper is made from the element's own tree and node, so children added through it land in that
 * same element.
 */
#include "xmpp/XMPPMessage.h"

namespace {
std::string childText(const XMPPElement& element, std::string_view name) {
    auto child = element.elementForName(name);
    return child ? child->stringValue() : std::string();
}
}  // namespace

XMPPMessagePtr XMPPMessage::messageFromElement(const XMPPElementPtr& element) {
    // Only the local name is compared; the namespace is not looked at.
    if (!element || element->localName() != "message") return nullptr;
    return std::make_shared<XMPPMessage>(element->tree(), element->node());
}

XMPPMessagePtr XMPPMessage::message() { return messageWithType({}, std::nullopt, {}); }

XMPPMessagePtr XMPPMessage::messageWithType(std::string_view type) {
    return messageWithType(type, std::nullopt, {});
}

XMPPMessagePtr XMPPMessage::messageWithType(std::string_view type, const std::optional<XMPPJID>& to) {
    return messageWithType(type, to, {});
}

XMPPMessagePtr XMPPMessage::messageWithType(std::string_view type, const std::optional<XMPPJID>& to,
                                            std::string_view elementID) {
    auto message = messageFromElement(XMPPElement::elementWithName("message"));
    // An empty argument leaves its attribute out instead of writing it empty, so message() adds
    // none of the three.
    if (!type.empty()) message->addAttributeWithName("type", type);
    if (to) message->addAttributeWithName("to", to->full());
    if (!elementID.empty()) message->addAttributeWithName("id", elementID);
    return message;
}

std::string XMPPMessage::body() const { return childText(*this, "body"); }
std::string XMPPMessage::subject() const { return childText(*this, "subject"); }
std::string XMPPMessage::thread() const { return childText(*this, "thread"); }

void XMPPMessage::addBody(std::string_view body) {
    // Appends without looking for an existing body, so a second call leaves two body children.
    addChild(XMPPElement::elementWithNameStringValue("body", body));
}

void XMPPMessage::addSubject(std::string_view subject) {
    addChild(XMPPElement::elementWithNameStringValue("subject", subject));
}

void XMPPMessage::addThread(std::string_view thread) {
    addChild(XMPPElement::elementWithNameStringValue("thread", thread));
}
