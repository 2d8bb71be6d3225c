#pragma once
// What a room asks of its occupant store: configure itself for the room (false refuses), take
// every presence of the room, hear of the room's join and leave.
#include <memory>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "xmpp/XMPPPresence.h"

class XMPPRoom;

class XMPPRoomStorage {
public:
    virtual ~XMPPRoomStorage() = default;
    virtual bool configureWithParent(XMPPRoom& room, const std::shared_ptr<platform::DispatchQueue>& queue) = 0;
    virtual void handlePresence(const XMPPPresencePtr& presence, XMPPRoom& room) = 0;
    // Optional.
    virtual bool respondsToHandleDidJoinRoom() const { return false; }
    virtual void handleDidJoinRoom(XMPPRoom& /*room*/, const std::string& /*nickname*/) {}
    virtual void handleDidLeaveRoom(XMPPRoom& room) = 0;
};
