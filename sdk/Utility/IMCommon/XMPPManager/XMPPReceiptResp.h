#pragma once
// Answer about a chat message: read or delivered by the peer, or accepted by the server.
#include <memory>
#include <string_view>

#include "Utility/IMCommon/XMPPManager/XMPPReceipt.h"

class XMPPReceiptResp;
using XMPPReceiptRespPtr = std::shared_ptr<XMPPReceiptResp>;

class XMPPReceiptResp : public XMPPReceipt {
public:
    // "acked" in the receipts namespace.
    static bool isXMPPReceiptHasReadResp(const XMPPElement* element);
    // "received" in the receipts namespace together with a "body" (any namespace).
    static bool isXMPPMessageSendSuccessResp(const XMPPElement* element);
    // "delivery" in the receipts namespace.
    static bool isXMPPReceiptHasDeliveredResp(const XMPPElement* element);
    // Reads an acked, send-success or delivery answer; a later element overrides the chat id of
    // an earlier one.
    static XMPPReceiptRespPtr createFromXMPPMessage(const XMPPMessage& message);

    // Message with "from", "to", "id" and "acked" carrying the chat id.
    XMPPMessagePtr toXMPPMessage() const override;
};
