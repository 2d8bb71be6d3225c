#pragma once
// The occupants of one room in memory, from its presences: room JID -> last available presence.
// Emptied when the room is left. Serves one room; thread-safe.
#include <map>
#include <mutex>
#include <optional>

#include "Utility/IMCommon/XMPPManager/XMPPRoomStorage.h"
#include "xmpp/XMPPJID.h"
#include "platform/Mutex.h"

class XMPPRoomMemoryStorage : public XMPPRoomStorage {
public:
    bool configureWithParent(XMPPRoom& room, const std::shared_ptr<platform::DispatchQueue>& queue) override;
    void handlePresence(const XMPPPresencePtr& presence, XMPPRoom& room) override;
    bool respondsToHandleDidJoinRoom() const override { return true; }
    void handleDidJoinRoom(XMPPRoom& room, const std::string& nickname) override;
    void handleDidLeaveRoom(XMPPRoom& room) override;

    std::map<XMPPJID, XMPPPresencePtr, bool (*)(const XMPPJID&, const XMPPJID&)> occupants() const;
    std::optional<std::string> joinedNickname() const;

private:
    static bool less(const XMPPJID& a, const XMPPJID& b) { return a.full() < b.full(); }
    mutable platform::Mutex mutex_;
    const XMPPRoom* parent_ GUARDED_BY(mutex_) = nullptr;
    std::map<XMPPJID, XMPPPresencePtr, bool (*)(const XMPPJID&, const XMPPJID&)> occupants_ GUARDED_BY(mutex_){&less};
    std::optional<std::string> joinedNickname_ GUARDED_BY(mutex_);
};
