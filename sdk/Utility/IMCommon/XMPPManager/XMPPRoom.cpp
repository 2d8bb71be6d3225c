#include "Utility/IMCommon/XMPPManager/XMPPRoom.h"

XMPPRoom::XMPPRoom(XMPPJID roomJID, std::shared_ptr<platform::DispatchQueue> queue)
    : XMPPModule(std::move(queue)), roomJID_(std::move(roomJID)) {}
