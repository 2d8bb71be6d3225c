#pragma once
// The multi-user-chat service module on the session's stream: knows the room JIDs of the room
// modules registered on its stream, advertises the MUC feature, and sorts the service's group
// messages (invitations, declines, applications to join, their acceptance and rejection,
// removal notices) into events of XMPPMUCDelegate.
//
// Threading: every stream event and `rooms` live on the module queue (the session manager's
// xmpp_queue); isMUCRoomElement / isMUCRoomPresence read synchronously there (directly when
// called on it). Events go to each delegate on its own queue.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Utility/IMCommon/XMPPManager/XMPPMessage+Group.h"
#include "platform/dispatch/MulticastDelegate.h"
#include "xmpp/XMPPIDTracker.h"
#include "xmpp/XMPPJID.h"
#include "xmpp/XMPPMessage.h"
#include "xmpp/XMPPModule.h"

class XMPPMUC;
class XMPPRoomRoughInfo;

class XMPPMUCDelegate : public platform::DelegateBase {
public:
    virtual void xmppMUCDidReceiveInvitation(XMPPMUC& /*muc*/, const XMPPJID& /*roomJID*/,
                                             const XMPPMessagePtr& /*message*/) {}
    virtual void xmppMUCDidReceiveInvitationDecline(XMPPMUC& /*muc*/, const XMPPJID& /*roomJID*/,
                                                    const XMPPMessagePtr& /*message*/) {}
    virtual void xmppMUCDidReceiveApplyJoinGroup(XMPPMUC& /*muc*/, const XMPPMessagePtr& /*message*/) {}
    virtual void xmppMUCDidReceiveRejectApplyJoinGroup(XMPPMUC& /*muc*/, const XMPPMessagePtr& /*message*/) {}
    virtual void xmppMUCDidReceiveAcceptApplyJoinGroup(XMPPMUC& /*muc*/, const XMPPMessagePtr& /*message*/) {}
    virtual void xmppMUCDidReceiveBeKickFromGroup(XMPPMUC& /*muc*/, const XMPPMessagePtr& /*message*/) {}
    // Declared for the library's room queries, which this system does not make.
    virtual void xmppMUCDidCheckRoomExistency(XMPPMUC& /*muc*/, const XMPPJID& /*roomJID*/,
                                              const XMPPIQPtr& /*iq*/) {}
    virtual void xmppMUCDidNotCheckRoomExistency(XMPPMUC& /*muc*/, const XMPPJID& /*roomJID*/,
                                                 const XMPPIQPtr& /*iq*/) {}
    virtual void xmppMUCDidFetchServices(XMPPMUC& /*muc*/, const std::vector<XMPPJID>& /*services*/) {}
    virtual void xmppMUCDidFetchMyRoomsList(XMPPMUC& /*muc*/,
                                            const std::vector<std::shared_ptr<XMPPRoomRoughInfo>>& /*rooms*/) {}
    virtual void xmppMUCDidFetchAllPublicRoomList(XMPPMUC& /*muc*/,
                                                  const std::vector<std::shared_ptr<XMPPRoomRoughInfo>>& /*rooms*/) {}
    virtual void xmppMUCDidFetchAllChatroomList(XMPPMUC& /*muc*/,
                                                const std::vector<std::shared_ptr<XMPPRoomRoughInfo>>& /*rooms*/) {}
};

class XMPPMUC : public XMPPModule {
public:
    // How long an unregistered room's JID stays in `rooms`.
    static constexpr double kRoomForgetDelay = 30;
    static constexpr const char* kMUCFeature = "http://jabber.org/protocol/muc";

    explicit XMPPMUC(std::shared_ptr<platform::DispatchQueue> queue);
    static std::shared_ptr<XMPPMUC> initWithDispatchQueue(std::shared_ptr<platform::DispatchQueue> queue);
    std::string moduleName() const override { return "XMPPMUC"; }

    // What a message is to the group sorting, whatever its type.
    using MessageKind = XMPPGroupMessageKind;
    static MessageKind classifyMessage(const XMPPMessage& message);

    // Bare JIDs of the registered room modules (a copy, read on the module queue).
    std::vector<XMPPJID> rooms() const;
    // Whether the bare JID of the element's sender is one of `rooms`.
    bool isMUCRoomElement(const XMPPElement& element) const;
    bool isMUCRoomPresence(const XMPPElement& presence) const { return isMUCRoomElement(presence); }

    // Collecting the client's own features (capabilities): adds the MUC feature to the query.
    void collectMyCapabilities(const XMPPElementPtr& query) const;

    // ---- stream events (module queue) ----
    bool ignores(std::string_view event) const override { return event == "xmppStreamDidReceivePresence"; }
    // Only the messages it reads (invitations and the like) are queued to it.
    bool wantsMessage(std::string_view /*event*/, const XMPPMessage& message) const override {
        return classifyMessage(message) != MessageKind::None;
    }
    bool xmppStreamDidReceiveIQ(XMPPStream& sender, const XMPPIQPtr& iq) override;
    void xmppStreamDidReceiveMessage(XMPPStream& sender, const XMPPMessagePtr& message) override;
    void xmppStreamDidRegisterModule(XMPPStream& sender, const std::shared_ptr<XMPPModule>& module) override;
    void xmppStreamWillUnregisterModule(XMPPStream& sender, const std::shared_ptr<XMPPModule>& module) override;

protected:
    void didActivate() override;
    void willDeactivate() override;

private:
    // Room bare JID -> number of its room modules registered (a JID stays while any is).
    std::map<std::string, int> rooms_;
    std::shared_ptr<XMPPIDTracker> responseTracker_;
};
