/*
 * Writes outgoing chat messages, confirmations and acks, and sorts incoming messages by kind. For
 * an incoming stanza, XMPPNeedsStanzaConfirmation decides whether XMPPStanzaConfirmation applies,
 * and XMPPClassifyIncomingMessage tells which handling fits. The functions keep no state and
 * return stanzas without sending them.
 */
#include "Utility/IMCommon/XMPPManager/XMPPReceiptStanzas.h"

#include "Utility/IMCommon/XMPPManager/XMPPMessage+XMPPManager.h"

bool XMPPNeedsStanzaConfirmation(const XMPPMessage& message) {
    // Tested first because a send-success answer has a body and could otherwise pass one of the
    // tests below.
    if (XMPPReceiptResp::isXMPPMessageSendSuccessResp(&message)) return false;
    return message.isChatMessageWithBody() || isGroupchatMessage(message) ||
           isNormalStateMessage(message) || isNotifyStateMessage(message) ||
           isNoneTypeStateMessage(message);
}

XMPPMessagePtr XMPPStanzaConfirmation(const XMPPMessage& received) {
    auto message = XMPPMessage::message();
    auto from = received.attributeStringValueForName("from");
    auto id = received.attributeStringValueForName("id");
    // The address is used as received, resource included, so the confirmation goes back to the
    // same sender address. No "from" is written.
    if (from) message->addAttributeWithName("to", *from);
    if (id) message->addAttributeWithName("id", *id);
    auto child = XMPPElement::elementWithName("received", kXMPPReceiptsNamespace);
    if (id) child->addAttributeWithName("id", *id);
    message->addChild(child);
    return message;
}

XMPPMessagePtr XMPPAckStanza(const XMPPReceipt& receipt, std::string_view element) {
    auto message = XMPPMessage::message();
    // The record's toJid is the recipient of the ack, so a caller answering a message must have
    // put the peer there, not itself.
    if (!receipt.toJid().empty()) message->addAttributeWithName("to", receipt.toJid());
    auto ack = XMPPElement::elementWithName(element, kXMPPReceiptsNamespace);
    if (!receipt.chatId().empty()) {
        message->addAttributeWithName("id", receipt.chatId());
        ack->addAttributeWithName("id", receipt.chatId());
        // The body repeats the chat id; it holds no text for a reader.
        message->addBody(receipt.chatId());
        if (receipt.isAnonymous()) message->addAttributeWithName("isAnonymous", "true");
    }
    message->addChild(ack);
    return message;
}

XMPPIncomingMessageKind XMPPClassifyIncomingMessage(const XMPPMessage& message) {
    // The order settles stanzas that match several tests: one with both "acked" and "delivery" is
    // HasRead, and a notification wins over any receipt element in it.
    if (isNotifyStateMessage(message)) return XMPPIncomingMessageKind::Notify;
    if (XMPPReceiptResp::isXMPPReceiptHasReadResp(&message)) return XMPPIncomingMessageKind::HasRead;
    if (XMPPReceiptResp::isXMPPMessageSendSuccessResp(&message))
        return XMPPIncomingMessageKind::SendSuccess;
    if (XMPPReceiptResp::isXMPPReceiptHasDeliveredResp(&message))
        return XMPPIncomingMessageKind::HasDelivered;
    if (message.isErrorMessage()) return XMPPIncomingMessageKind::Error;
    return XMPPIncomingMessageKind::Other;
}

XMPPMessagePtr XMPPChatMessageStanza(const std::string& rawMessage, const std::string& to, bool isGroupChat,
                                     const std::string& messageId, bool needEncrypt, bool isChatroom,
                                     bool isAnonymousChat) {
    auto message = XMPPMessage::messageWithType(isGroupChat ? "groupchat" : "chat");
    const auto toJid = XMPPJID::jidWithString(to);
    // A text that does not parse as a JID is written unchanged rather than dropped.
    message->addAttributeWithName("to", toJid ? toJid->full() : to);
    if (!messageId.empty()) message->addAttributeWithName("id", messageId);
    message->addBody(rawMessage);
    // Adds the marker and nothing more; rawMessage went into the body as given, so any enciphering
    // must be done before the call.
    if (needEncrypt) message->addChild(XMPPElement::elementWithName("encrypt"));
    if (isAnonymousChat) message->addAttributeWithName("isAnonymous", "true");
    if (isChatroom) {
        auto marker = XMPPElement::elementWithName("roomtype", kXMPPRoomTypeNamespace);
        marker->addAttributeWithName("type", "chatroom");
        message->addChild(marker);
    }
    return message;
}
