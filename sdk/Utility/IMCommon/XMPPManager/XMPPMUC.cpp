/*
 * Keeps a count of registered room modules per bare JID and turns incoming group messages into
 * delegate calls. Registering a room raises its count at once, while unregistering lowers it only
 * after a delay, and the room queries read that map on the module queue. Messages are classified
 * first and then handed to the one delegate method that fits their kind. IQ answers go to a
 * tracker that exists only between activation and deactivation.
 */
#include "Utility/IMCommon/XMPPManager/XMPPMUC.h"

#include <chrono>

#include "Utility/IMCommon/XMPPManager/XMPPRoom.h"
#include "xmpp/XMPPIQ.h"

namespace {


}  // namespace

XMPPMUC::XMPPMUC(std::shared_ptr<platform::DispatchQueue> queue) : XMPPModule(std::move(queue)) {}

std::shared_ptr<XMPPMUC> XMPPMUC::initWithDispatchQueue(std::shared_ptr<platform::DispatchQueue> queue) {
    return std::make_shared<XMPPMUC>(std::move(queue));
}

XMPPMUC::MessageKind XMPPMUC::classifyMessage(const XMPPMessage& message) {
    return XMPPClassifyGroupMessage(message);
}

std::vector<XMPPJID> XMPPMUC::rooms() const {
    std::vector<XMPPJID> out;
    // The read runs directly when the caller is already on the module queue, since a sync onto the
    // queue it occupies would wait for itself. A key that no longer parses as a JID is left out.
    auto read = [&] {
        for (const auto& [jid, count] : rooms_)
            if (auto parsed = XMPPJID::jidWithString(jid)) out.push_back(*parsed);
    };
    if (moduleQueue()->isCurrent())
        read();
    else
        moduleQueue()->sync(read);
    return out;
}

bool XMPPMUC::isMUCRoomElement(const XMPPElement& element) const {
    const auto from = element.from();
    if (!from) return false;
    // The resource is dropped before the lookup, so room@host/nick matches the key room@host. An
    // element without a sender belongs to no room.
    const std::string bare = from->bare();
    bool found = false;
    auto read = [&] { found = rooms_.count(bare) > 0; };
    if (moduleQueue()->isCurrent())
        read();
    else
        moduleQueue()->sync(read);
    return found;
}

void XMPPMUC::collectMyCapabilities(const XMPPElementPtr& query) const {
    if (!query) return;
    auto feature = XMPPElement::elementWithName("feature");
    feature->addAttributeWithName("var", kMUCFeature);
    query->addChild(feature);
}

void XMPPMUC::didActivate() {
    responseTracker_ = XMPPIDTracker::tracker(xmppStream(), moduleQueue());
}

void XMPPMUC::willDeactivate() {
    // Pending IDs are dropped before the tracker is released; from then on xmppStreamDidReceiveIQ
    // returns false at its null check.
    if (responseTracker_) responseTracker_->removeAllIDs();
    responseTracker_.reset();
}

bool XMPPMUC::xmppStreamDidReceiveIQ(XMPPStream& /*sender*/, const XMPPIQPtr& iq) {
    if (!iq || !responseTracker_) return false;
    const std::string type = iq->type();
    // Requests of type "get" or "set" are left unhandled here, since only answers can match a
    // tracked ID.
    if (type != "result" && type != "error") return false;
    return responseTracker_->invokeForElement(iq);
}

void XMPPMUC::xmppStreamDidReceiveMessage(XMPPStream& /*sender*/, const XMPPMessagePtr& message) {
    if (!message) return;
    const auto kind = classifyMessage(*message);
    if (kind == MessageKind::None) return;
    // The lambdas hold this strong reference because delegates run on their own queues, possibly
    // after this method has returned.
    auto self = std::static_pointer_cast<XMPPMUC>(shared_from_this());
    // Invitations and their declines name the room by their sender.
    const auto from = message->from();
    // The two cases named here dereference the sender below, so without one they are dropped. The
    // other kinds carry no sender argument and are delivered regardless.
    if (!from && (kind == MessageKind::Invitation || kind == MessageKind::InvitationDecline)) return;
    switch (kind) {
        case MessageKind::InvitationDecline:
            notifyDelegates<XMPPMUCDelegate>([self, sender = *from, message](XMPPMUCDelegate& d) {
                d.xmppMUCDidReceiveInvitationDecline(*self, sender, message);
            });
            break;
        case MessageKind::RejectApplyJoinGroup:
            notifyDelegates<XMPPMUCDelegate>(
                [self, message](XMPPMUCDelegate& d) { d.xmppMUCDidReceiveRejectApplyJoinGroup(*self, message); });
            break;
        case MessageKind::BeKickFromGroup:
            notifyDelegates<XMPPMUCDelegate>(
                [self, message](XMPPMUCDelegate& d) { d.xmppMUCDidReceiveBeKickFromGroup(*self, message); });
            break;
        case MessageKind::Invitation:
            notifyDelegates<XMPPMUCDelegate>([self, sender = *from, message](XMPPMUCDelegate& d) {
                d.xmppMUCDidReceiveInvitation(*self, sender, message);
            });
            break;
        case MessageKind::ApplyJoinGroup:
            notifyDelegates<XMPPMUCDelegate>(
                [self, message](XMPPMUCDelegate& d) { d.xmppMUCDidReceiveApplyJoinGroup(*self, message); });
            break;
        case MessageKind::AcceptApplyJoinGroup:
            notifyDelegates<XMPPMUCDelegate>(
                [self, message](XMPPMUCDelegate& d) { d.xmppMUCDidReceiveAcceptApplyJoinGroup(*self, message); });
            break;
        case MessageKind::None:
            break;
    }
}

void XMPPMUC::xmppStreamDidRegisterModule(XMPPStream& /*sender*/, const std::shared_ptr<XMPPModule>& module) {
    // Counting rather than flagging lets two modules for one room overlap, as when a room is left
    // and joined again; modules of other types are ignored.
    if (auto room = std::dynamic_pointer_cast<XMPPRoom>(module)) ++rooms_[room->roomJID().bare()];
}

void XMPPMUC::xmppStreamWillUnregisterModule(XMPPStream& /*sender*/, const std::shared_ptr<XMPPModule>& module) {
    auto room = std::dynamic_pointer_cast<XMPPRoom>(module);
    if (!room) return;
    std::weak_ptr<XMPPModule> weak = shared_from_this();
    // The count falls only after kRoomForgetDelay, so late stanzas from the room are still
    // recognised. If a module leaves at 0 s and a new one for the same room registers at 10 s, the
    // count goes from 1 to 2 and back to 1 at 30 s, and the JID stays. The JID is captured by
    // value and the module weakly, so the wait does not keep the module alive.
    moduleQueue()->after(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(kRoomForgetDelay)),
                         [weak, jid = room->roomJID().bare()] {
                             auto strong = weak.lock();
                             if (!strong) return;
                             auto& rooms = std::static_pointer_cast<XMPPMUC>(strong)->rooms_;
                             auto found = rooms.find(jid);
                             if (found != rooms.end() && --found->second <= 0) rooms.erase(found);
                         });
}
