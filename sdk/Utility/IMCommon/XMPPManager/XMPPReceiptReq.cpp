/*
 * Turns a received message into a confirmation record, recognises such confirmations and writes
 * the record back as a "received" stanza through the base class.
 */
#include "Utility/IMCommon/XMPPManager/XMPPReceiptReq.h"

#include "Utility/IMCommon/XMPPManager/XMPPMessage+XMPPManager.h"

XMPPReceiptReqPtr XMPPReceiptReq::createFromXMPPMessage(const XMPPMessage& message) {
    auto receipt = std::make_shared<XMPPReceiptReq>();
    // The addresses are not swapped: "from" stays the sender of the received stanza, and
    // toXMPPMessage writes both in that same direction.
    receipt->setFromJid(XMPPReceiptBareJid(message.attributeStringValueForName("from")));
    receipt->setToJid(XMPPReceiptBareJid(message.attributeStringValueForName("to")));
    receipt->setChatId(message.elementID());
    receipt->setTimestamp(0);
    receipt->setIsGroup(false);
    return receipt;
}

bool XMPPReceiptReq::isXMPPReceiptReq(const XMPPElement* element) {
    return element && element->elementForName("received", kXMPPReceiptsNamespace) != nullptr;
}

XMPPMessagePtr XMPPReceiptReq::toXMPPMessage() const { return receiptMessage("received"); }
