#pragma once
// Stanza confirmation record: the client confirms a stanza it received.
#include <memory>

#include "Utility/IMCommon/XMPPManager/XMPPReceipt.h"

class XMPPReceiptReq;
using XMPPReceiptReqPtr = std::shared_ptr<XMPPReceiptReq>;

class XMPPReceiptReq : public XMPPReceipt {
public:
    // Bare "from"/"to" of the stanza, its id as chat id.
    static XMPPReceiptReqPtr createFromXMPPMessage(const XMPPMessage& message);
    // An element with a child "received" in the receipts namespace.
    static bool isXMPPReceiptReq(const XMPPElement* element);

    // Message with "from", "to", "id" and "received" carrying the chat id.
    XMPPMessagePtr toXMPPMessage() const override;
};
