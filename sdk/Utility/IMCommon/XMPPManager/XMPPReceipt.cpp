/*
 * Builds the message that the receipt subclasses share from the fields of the record, and cuts JID
 * texts into the bare and resource parts that receipts and chat records store.
 */
#include "Utility/IMCommon/XMPPManager/XMPPReceipt.h"

#include "Utility/IMCommon/XMPPManager/XMPPMessage+XMPPManager.h"
#include "xmpp/XMPPJID.h"

// Attributes are written even when the field is empty, unlike in XMPPAckStanza, which leaves them
// out.
XMPPMessagePtr XMPPReceipt::receiptMessage(std::string_view element) const {
    auto message = XMPPMessage::message();
    message->addAttributeWithName("from", fromJid_);
    message->addAttributeWithName("to", toJid_);
    message->addAttributeWithName("id", chatId_);
    auto child = XMPPElement::elementWithName(element, kXMPPReceiptsNamespace);
    child->addAttributeWithName("id", chatId_);
    message->addChild(child);
    return message;
}

std::string XMPPReceiptBareJid(const std::optional<std::string>& jid) {
    if (!jid || jid->empty()) return {};
    auto parsed = XMPPJID::jidWithString(*jid);
    return parsed ? parsed->bare() : std::string();
}

std::string XMPPReceiptResource(const std::optional<std::string>& jid) {
    // Missing, empty and unparsable text give the same "" as a JID without a resource, so callers
    // cannot tell these cases apart.
    if (!jid || jid->empty()) return {};
    auto parsed = XMPPJID::jidWithString(*jid);
    return parsed ? parsed->resource() : std::string();
}
