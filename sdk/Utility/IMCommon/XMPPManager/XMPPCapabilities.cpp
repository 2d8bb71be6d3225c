/*
 * Answers service discovery queries sent to this client. An incoming iq goes through
 * discoInfoAnswer, which builds the reply from fixed identity and feature elements plus whatever
 * the collectors add, and the reply is sent on the stream that received the query. An iq that gets
 * no reply is reported as not handled by returning false.
 */
#include "Utility/IMCommon/XMPPManager/XMPPCapabilities.h"

XMPPCapabilities::XMPPCapabilities(std::shared_ptr<XMPPCapabilitiesStorage> storage,
                                   std::shared_ptr<platform::DispatchQueue> queue)
    : XMPPModule(std::move(queue)), storage_(std::move(storage)) {}

namespace {
constexpr const char* kDiscoInfo = "http://jabber.org/protocol/disco#info";
}

XMPPIQPtr XMPPCapabilities::discoInfoAnswer(const XMPPIQ& iq) const {
    if (!iq.isGetIQ()) return nullptr;
    auto asked = iq.elementForName("query", kDiscoInfo);
    if (!asked) return nullptr;
    auto query = XMPPElement::elementWithName("query", kDiscoInfo);
    // The asker's node is echoed, and left out when the query had none.
    if (auto node = asked->attributeStringValueForName("node")) query->addAttributeWithName("node", *node);
    auto identity = XMPPElement::elementWithName("identity");
    identity->addAttributeWithName("category", "client");
    identity->addAttributeWithName("type", "phone");
    query->addChild(identity);
    for (const char* var : {kDiscoInfo, "http://jabber.org/protocol/caps"}) {
        auto feature = XMPPElement::elementWithName("feature");
        feature->addAttributeWithName("var", var);
        query->addChild(feature);
    }
    for (const auto& collect : collectors_) collect(query);
    // Reusing the query's id lets the asker match the result to its request.
    return XMPPIQ::iqWithType("result", iq.from(), iq.elementID(), query);
}

bool XMPPCapabilities::xmppStreamDidReceiveIQ(XMPPStream& sender, const XMPPIQPtr& iq) {
    auto answer = iq ? discoInfoAnswer(*iq) : nullptr;
    if (!answer) return false;
    sender.sendElement(answer);
    return true;
}
