#pragma once
// The chat and receipt stanzas the session manager writes, and the sorting of incoming message
// stanzas.
#include <string>
#include <string_view>

#include "Utility/IMCommon/XMPPManager/XMPPReceiptResp.h"
#include "xmpp/XMPPMessage.h"

// What an incoming message stanza is, in the order the session manager tests it.
enum class XMPPIncomingMessageKind {
    Notify,        // group notification
    HasRead,       // "acked"
    SendSuccess,   // "received" with a "body": the server's answer to a sent message
    HasDelivered,  // "delivery"
    Error,         // type "error"
    Other,         // chat, group chat or chat state
};

// Whether the stanza is confirmed on receipt: a chat message with a body, a message of type
// "groupchat", "normal" or "notify", or an untyped message; never a send-success answer.
bool XMPPNeedsStanzaConfirmation(const XMPPMessage& message);

// The confirmation of a received stanza: "to" = its "from" as received and "id" = its id (each
// when present), one child "received" in the receipts namespace with the same "id".
XMPPMessagePtr XMPPStanzaConfirmation(const XMPPMessage& received);

// A has-read ("acked") or has-delivered ("delivery") ack from the record's `toJid`, `chatId`
// and `isAnonymous`. Without a chat id it carries no "id", "body" nor "isAnonymous".
XMPPMessagePtr XMPPAckStanza(const XMPPReceipt& receipt, std::string_view element);

XMPPIncomingMessageKind XMPPClassifyIncomingMessage(const XMPPMessage& message);

// The chat message stanza: "message" with "type" ("groupchat" or "chat"), "to" and "id" (when
// not empty), "isAnonymous" = "true" for anonymous chat; children "body" (the text), "encrypt"
// (empty) when enciphered, and "roomtype" in "tessavo:x:roomtype" with "type" = "chatroom".
XMPPMessagePtr XMPPChatMessageStanza(const std::string& rawMessage, const std::string& to, bool isGroupChat,
                                     const std::string& messageId, bool needEncrypt, bool isChatroom,
                                     bool isAnonymousChat);
