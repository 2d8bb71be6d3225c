#pragma once
// A received Jingle IQ as the signalling reads it: its action, sid and media description.
#include <memory>
#include <string>

#include "CallService/KQCallManager/internal/KQSDP.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPJingleTypes.h"

struct XMPPJingleItem {
    XMPPJingleActionType action = XMPPJingleActionNone;
    std::string sid;
    KQSDPPtr sdp;
};
using XMPPJingleItemPtr = std::shared_ptr<XMPPJingleItem>;
