/*
 * Recognises the three kinds of answer about a sent message and reads them into one record type.
 * The record starts from the stanza's own addresses and id; each receipt element found then
 * replaces the chat id with the one it carries. The kind is not stored, so a caller that needs it
 * has to keep the result of the tests or of XMPPClassifyIncomingMessage.
 */
#include "Utility/IMCommon/XMPPManager/XMPPReceiptResp.h"

#include "Utility/IMCommon/XMPPManager/XMPPMessage+XMPPManager.h"

bool XMPPReceiptResp::isXMPPReceiptHasReadResp(const XMPPElement* element) {
    return element && element->elementForName("acked", kXMPPReceiptsNamespace) != nullptr;
}

bool XMPPReceiptResp::isXMPPMessageSendSuccessResp(const XMPPElement* element) {
    // The "body" sets this answer apart from a bare "received", which
    // XMPPReceiptReq::isXMPPReceiptReq accepts as well.
    return element && element->elementForName("received", kXMPPReceiptsNamespace) != nullptr &&
           element->elementForName("body") != nullptr;
}

bool XMPPReceiptResp::isXMPPReceiptHasDeliveredResp(const XMPPElement* element) {
    return element && element->elementForName("delivery", kXMPPReceiptsNamespace) != nullptr;
}

XMPPReceiptRespPtr XMPPReceiptResp::createFromXMPPMessage(const XMPPMessage& message) {
    auto receipt = std::make_shared<XMPPReceiptResp>();
    const auto from = message.attributeStringValueForName("from");
    receipt->setFromJid(XMPPReceiptBareJid(from));
    receipt->setToJid(XMPPReceiptBareJid(message.attributeStringValueForName("to")));
    receipt->setChatId(message.elementID());
    const bool anonymous = isAnonymousChat(message);
    receipt->setIsAnonymous(anonymous);
    if (auto acked = message.elementForName("acked", kXMPPReceiptsNamespace)) {
        // A missing "id" stores "" here and does not fall back to the stanza id set above.
        receipt->setChatId(acked->attributeStringValueForName("id").value_or(""));
        if (anonymous) receipt->setAnonymousNick(XMPPReceiptResource(from));
    }
    if (auto received = message.elementForName("received", kXMPPReceiptsNamespace)) {
        // This answer carries the chat id as the text of "received", not in an attribute; "mid" is
        // a separate attribute.
        receipt->setChatId(received->stringValue());
        receipt->setMid(received->attributeStringValueForName("mid").value_or(""));
    }
    if (auto delivery = message.elementForName("delivery", kXMPPReceiptsNamespace)) {
        receipt->setChatId(delivery->attributeStringValueForName("id").value_or(""));
        // The nick has to come from the full "from", since the stored fromJid is bare and has lost
        // its resource.
        if (anonymous) receipt->setAnonymousNick(XMPPReceiptResource(from));
    }
    receipt->setTimestamp(0);
    receipt->setIsGroup(false);
    return receipt;
}

XMPPMessagePtr XMPPReceiptResp::toXMPPMessage() const { return receiptMessage("acked"); }
