#pragma once
// One multi-user-chat room bound to the stream; chatroom rooms are re-bound to every new
// stream. The groups subsystem adds the room's state and operations.
#include <memory>
#include <string>

#include "xmpp/XMPPJID.h"
#include "xmpp/XMPPModule.h"

class XMPPRoom : public XMPPModule {
public:
    XMPPRoom(XMPPJID roomJID, std::shared_ptr<platform::DispatchQueue> queue);
    std::string moduleName() const override { return "XMPPRoom"; }
    const XMPPJID& roomJID() const { return roomJID_; }

private:
    XMPPJID roomJID_;
};
