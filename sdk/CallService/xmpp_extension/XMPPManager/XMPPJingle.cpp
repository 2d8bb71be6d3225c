/*
 * Stream module that carries call signalling over XMPP. Outgoing calls are moved to the module
 * queue, built into IQs by the Jingle helpers and handed to the stream; the two accept messages
 * are also tracked by id, so delegates hear when they were sent. Incoming IQs are sorted into
 * relay replies and Jingle actions, and each recognised one becomes a delegate event. Delegates
 * are either direct listeners or session managers, which are reached through their call
 * signalling. The service domain and the id tracker are guarded by mutex_, and the tracker exists
 * only between activation and deactivation.
 */
#include "CallService/xmpp_extension/XMPPManager/XMPPJingle.h"

#include "CallService/xmpp_extension/XMPPManager/XMPPCallSession.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPCallSignalling.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPElement+Jingle.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPIQ+Jingle.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPJingleStatisticsInfo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"

namespace {

// Reads the shared statistics at the time of the call, so each IQ carries the values current when
// it is built. Only session-terminate asks for the duration.
XMPPElementPtr statistics(bool withDuration) {
    auto values = XMPPJingleStatisticsInfo::sharedInstance()->values();
    std::optional<std::string> duration;
    if (withDuration) duration = jingleCallDuration(values, platform::Clock::current()->secondsSince1970());
    return jingleStatisticsElement(values, duration);
}

// A session manager hears the module's events through its call signalling.
class SessionManagerEvents : public XMPPJingleDelegate {
public:
    // Holds only a reference, so the signalling object must outlive the adapter; notifyJingle
    // creates one for a single event. There is no forwarding of jingleDidSendAcceptInit, so a
    // session manager's signalling does not get that event from here.
    explicit SessionManagerEvents(XMPPCallSignalling& signalling) : manager_(signalling) {}
    void jingleDidReceiveSessionInit(IXMPPJingle& j, const XMPPIQPtr& iq, const std::shared_ptr<KQError>& e) override {
        manager_.jingleDidReceiveSessionInit(j, iq, e);
    }
    void jingleDidNotSendInitSessionToPeer(IXMPPJingle& j, const XMPPIQPtr& iq,
                                           const std::shared_ptr<KQError>& e) override {
        manager_.jingleDidNotSendInitSessionToPeer(j, iq, e);
    }
    void jingleDidReceiveInitAccept(IXMPPJingle& j, const XMPPIQPtr& iq, const std::shared_ptr<KQError>& e) override {
        manager_.jingleDidReceiveInitAccept(j, iq, e);
    }
    void jingleDidReceiveSessionAccept(IXMPPJingle& j, const XMPPIQPtr& iq, const std::shared_ptr<KQError>& e) override {
        manager_.jingleDidReceiveSessionAccept(j, iq, e);
    }
    void jingleDidReceiveSessionTerminate(IXMPPJingle& j, const XMPPIQPtr& iq,
                                          const std::shared_ptr<KQError>& e) override {
        manager_.jingleDidReceiveSessionTerminate(j, iq, e);
    }
    void jingleDidReceiveSessionInfo(IXMPPJingle& j, const XMPPIQPtr& iq, const std::shared_ptr<KQError>& e) override {
        manager_.jingleDidReceiveSessionInfo(j, iq, e);
    }
    void jingleDidReceiveRelayConference(IXMPPJingle& j, const XMPPIQPtr& iq,
                                         const std::shared_ptr<KQError>& e) override {
        manager_.jingleDidReceiveRelayConference(j, iq, e);
    }
    void jingleDidSendAcceptSession(IXMPPJingle& j, const XMPPIQPtr& iq) override {
        manager_.jingleDidSendAcceptSession(j, iq);
    }

private:
    XMPPCallSignalling& manager_;
};

}  // namespace

// Goes through the module's multicast list and picks the route by dynamic type. A delegate that is
// neither an XMPPJingleDelegate nor an XMPPManager is skipped, since the list may hold listeners
// for other purposes. Callers capture a shared pointer to the module in the callable, which keeps
// the module alive while the event is delivered.
void XMPPJingle::notifyJingle(std::function<void(XMPPJingleDelegate&)> call) {
    multicastDelegate().invoke([call = std::move(call)](platform::DelegateBase& base) {
        if (auto* delegate = dynamic_cast<XMPPJingleDelegate*>(&base)) {
            call(*delegate);
        } else if (auto* manager = dynamic_cast<XMPPManager*>(&base)) {
            auto signalling = XMPPCallSignalling::forManager(*manager);
            // The adapter lives on the stack for this one call, so a callee must not keep a
            // pointer to it; the shared signalling pointer beside it keeps its target alive
            // meanwhile.
            SessionManagerEvents events(*signalling);
            call(events);
        }
    });
}

XMPPJingle::XMPPJingle(std::shared_ptr<platform::DispatchQueue> queue) : XMPPModule(std::move(queue)) {}

XMPPJingle::~XMPPJingle() = default;

// Installs three hooks, so the session manager can create this module, pass on the network type
// name and end its calls without knowing the call classes itself. It has to run before a manager
// needs any of them.
void XMPPJingle::registerWithSessionManager() {
    XMPPManager::setCallEngineHooks({[] { return std::make_shared<XMPPJingle>(); },
                                     [](const std::string& name) {
                                         XMPPJingleStatisticsInfo::sharedInstance()->setMk_networkType(name);
                                     },
                                     [](XMPPManager& manager) {
                                         auto signalling = XMPPCallSignalling::forManager(manager);
                                         for (const auto& session : signalling->callXmppSessions())
                                             signalling->terminateSession(session->sessionId(), XMPPCallReasonHangup);
                                         // The terminates are on the stream's queue before it closes.
                                         auto module = std::dynamic_pointer_cast<XMPPJingle>(manager.xmppJingle());
                                         // The empty block waits for the sends queued before it.
                                         // On the module queue itself a sync would wait for its
                                         // own caller, and there runOnModuleQueue has already run
                                         // the sends directly.
                                         if (module && !module->moduleQueue()->isCurrent())
                                             module->moduleQueue()->sync([] {});
                                     }});
}

void XMPPJingle::setServiceDomain(std::string domain) {
    platform::MutexLock lock(mutex_);
    serviceDomain_ = std::move(domain);
}

std::string XMPPJingle::serviceDomain() const {
    {
        platform::MutexLock lock(mutex_);
        // An explicitly set domain wins; an empty one means the domain of the logged-in JID. The
        // lock is released before the stream is asked, so mutex_ is not held during calls into it.
        if (!serviceDomain_.empty()) return serviceDomain_;
    }
    auto stream = xmppStream();
    auto me = stream ? stream->myJID() : std::nullopt;
    return me ? me->domain() : "";
}

void XMPPJingle::didActivate() {
    auto tracker = XMPPIDTracker::tracker(xmppStream(), moduleQueue());
    platform::MutexLock lock(mutex_);
    tracker_ = std::move(tracker);
}

// Takes the tracker out under the lock, so a later track() finds none and returns, then clears the
// pending ids outside the lock so that mutex_ is not held during that call.
void XMPPJingle::willDeactivate() {
    std::shared_ptr<XMPPIDTracker> tracker;
    {
        platform::MutexLock lock(mutex_);
        tracker = std::exchange(tracker_, nullptr);
    }
    if (tracker) tracker->removeAllIDs();
}

// On the module queue the block runs at once, ahead of blocks already waiting; from elsewhere it
// is queued and the caller returns before anything is sent.
void XMPPJingle::runOnModuleQueue(std::function<void()> block) {
    if (moduleQueue()->isCurrent()) {
        block();
    } else {
        moduleQueue()->async(std::move(block));
    }
}

// Without a stream the IQ is dropped and the caller is not told.
void XMPPJingle::send(const XMPPIQPtr& iq) {
    if (auto stream = xmppStream()) stream->sendElement(iq);
}

std::string XMPPJingle::ownJid() const {
    auto stream = xmppStream();
    auto me = stream ? stream->myJID() : std::nullopt;
    return me ? me->full() : "";
}

std::string XMPPJingle::newElementID() const { return XMPPStream::generateUUIDString(); }

std::string XMPPJingle::setupSessionId() const { return generateJingleSID(); }

// The media type and timeout are not used here. The block holds a shared pointer to the module, so
// the module lives until it has run; the element id, own JID and statistics are read at that
// point, not at the call. localSDP is captured as a pointer, so changes made to it before then end
// up in the offer.
void XMPPJingle::sendInitSessionToPeer(const std::string& peerJid, const std::string& sid, std::int64_t /*media*/,
                                       const KQSDPPtr& localSDP, std::int64_t /*timeout*/) {
    auto self = std::static_pointer_cast<XMPPJingle>(shared_from_this());
    runOnModuleQueue([self, peerJid, sid, localSDP] {
        self->send(jingleSessionInitiateIQ(peerJid, self->newElementID(), self->ownJid(), sid, localSDP,
                                           statistics(false)));
    });
}

void XMPPJingle::sendAcceptInitForIQ(const XMPPIQPtr& iq, const std::string& sid, std::int64_t media,
                                     const KQSDPPtr& localSDP) {
    // Answers the sender of the given IQ; a null IQ sends nothing.
    if (iq) sendAcceptInitForPeer(iq->fromStr(), sid, media, localSDP);
}

void XMPPJingle::sendAcceptInitForPeer(const std::string& peerJid, const std::string& sid, std::int64_t /*media*/,
                                       const KQSDPPtr& localSDP) {
    auto self = std::static_pointer_cast<XMPPJingle>(shared_from_this());
    runOnModuleQueue([self, peerJid, sid, localSDP] {
        auto iq = jingleSessionAcceptIQ(peerJid, self->newElementID(), self->ownJid(), sid, localSDP, statistics(false));
        // Registered before sending, because the stream's notice that the IQ was sent looks the id
        // up and would find nothing if it came first.
        self->track(iq, true);
        self->send(iq);
    });
}

void XMPPJingle::sendAcceptSessionForPeer(const std::string& peerJid, const std::string& sid) {
    auto self = std::static_pointer_cast<XMPPJingle>(shared_from_this());
    runOnModuleQueue([self, peerJid, sid] {
        auto iq = jingleCallAcceptIQ(peerJid, self->newElementID(), self->ownJid(), sid, statistics(false));
        // False selects jingleDidSendAcceptSession as the event reported once this IQ has gone
        // out.
        self->track(iq, false);
        self->send(iq);
    });
}

// Not tracked, so no delegate event follows the sending. The statistics include the call duration,
// "0" for a call that was never answered.
void XMPPJingle::sendTerminateSessionForPeer(const std::string& peerJid, const std::string& sid,
                                             XMPPJingleReason reason) {
    auto self = std::static_pointer_cast<XMPPJingle>(shared_from_this());
    runOnModuleQueue([self, peerJid, sid, reason] {
        self->send(jingleSessionTerminateIQ(peerJid, self->newElementID(), self->ownJid(), sid, reason,
                                            statistics(true)));
    });
}

void XMPPJingle::sendJoinRelayForSessionId(const std::string& sid, std::int64_t media,
                                           const std::string& remotePeerName) {
    auto self = std::static_pointer_cast<XMPPJingle>(shared_from_this());
    runOnModuleQueue([self, sid, media, remotePeerName] {
        // The service domain is resolved when the block runs and becomes the "to" of the IQ.
        // xmppStreamDidReceiveIQ compares the sender of a relay reply with the same value.
        self->send(relayJoinIQ(sid, self->ownJid(), self->serviceDomain(), media, remotePeerName));
    });
}

void XMPPJingle::sendRemoveRealyForSessionId(const std::string& sid, const std::string& conferenceId) {
    auto self = std::static_pointer_cast<XMPPJingle>(shared_from_this());
    runOnModuleQueue([self, sid, conferenceId] {
        self->send(relayRemoveIQ(sid, self->ownJid(), self->serviceDomain(), conferenceId));
    });
}

void XMPPJingle::sendSessionInfoWithSessionId(const std::string& sid, const std::string& peerJid,
                                              XMPPJingleSessionInfoType type) {
    auto self = std::static_pointer_cast<XMPPJingle>(shared_from_this());
    runOnModuleQueue([self, sid, peerJid, type] {
        self->send(jingleSessionInfoIQ(peerJid, self->newElementID(), self->ownJid(), sid, type, statistics(false)));
    });
}

// Links an element id to the event to raise when the stream reports that IQ as sent. Without a
// tracker, before activation or after deactivation, the IQ still goes out but no event follows.
void XMPPJingle::track(const XMPPIQPtr& iq, bool initAccept) {
    std::shared_ptr<XMPPIDTracker> tracker;
    {
        platform::MutexLock lock(mutex_);
        tracker = tracker_;
    }
    if (!tracker) return;
    // The module owns the tracker and the tracker keeps this callback, so a strong pointer would
    // make a cycle while the id is pending.
    std::weak_ptr<XMPPJingle> weak = std::static_pointer_cast<XMPPJingle>(shared_from_this());
    tracker->addID(
        iq->elementID(),
        [weak, initAccept](const XMPPIQPtr& sent) {
            auto self = weak.lock();
            if (!self) return;
            self->notifyJingle([self, sent, initAccept](XMPPJingleDelegate& d) {
                if (initAccept) {
                    d.jingleDidSendAcceptInit(*self, sent);
                } else {
                    d.jingleDidSendAcceptSession(*self, sent);
                }
            });
        },
        platform::seconds(kSendTrackTimeout));
}

// Second half of track(): the id of a sent Jingle IQ fires the callback stored for it. Only
// session-accept and call-accept are registered; relay IQs have no jingle child and are left out
// by the first check.
void XMPPJingle::xmppStreamDidSendIQ(XMPPStream& /*sender*/, const XMPPIQPtr& iq) {
    if (!iq || !isJingleIQ(iq)) return;
    std::shared_ptr<XMPPIDTracker> tracker;
    {
        platform::MutexLock lock(mutex_);
        tracker = tracker_;
    }
    if (tracker) tracker->invokeForID(iq->elementID(), iq);
}

// Returns true when the IQ was taken as a Jingle IQ or a relay reply. A relay error is passed to
// the delegates but still returns false.
bool XMPPJingle::xmppStreamDidReceiveIQ(XMPPStream& /*sender*/, const XMPPIQPtr& iq) {
    if (!iq) return false;
    // Stays null unless the IQ has type "error", so one variable serves as both the test and the
    // argument in the branches below.
    auto error = jingleErrorForIQ(*iq);
    auto self = std::static_pointer_cast<XMPPJingle>(shared_from_this());
    if (isRelayIQ(*iq)) {
        // Only the service answers relay requests; a relay IQ of anyone else is not ours.
        auto from = iq->from();
        // An IQ without a sender is refused as well. If no service domain was set, the comparison
        // is with the domain of the own JID.
        if (!from || !from->isServer() || from->domain() != serviceDomain()) return false;
        if (error) {
            notifyJingle(
                [self, iq, error](XMPPJingleDelegate& d) { d.jingleDidReceiveRelayConference(*self, iq, error); });
            return false;
        }
        // A bare confirmation counts as handled but has nothing to report.
        if (relayReplyIsAcknowledgement(*iq)) return true;
        notifyJingle(
            [self, iq](XMPPJingleDelegate& d) { d.jingleDidReceiveRelayConference(*self, iq, nullptr); });
        return true;
    }
    if (!isJingleIQ(iq)) return false;
    using Event = void (XMPPJingleDelegate::*)(IXMPPJingle&, const XMPPIQPtr&, const std::shared_ptr<KQError>&);
    // The events share one signature, so the switch only chooses a member pointer and a single
    // notify call below serves them all. For example, a session-initiate that comes back as an
    // error with code 503 becomes jingleDidNotSendInitSessionToPeer with KQErrorCallRemoteOffline.
    Event event = nullptr;
    switch (jingleActionForIQ(iq)) {
        case XMPPJingleActionSessionInitiate:
            // An error answer is the offer coming back, never an offer.
            event = iq->isErrorIQ() ? &XMPPJingleDelegate::jingleDidNotSendInitSessionToPeer
                                    : &XMPPJingleDelegate::jingleDidReceiveSessionInit;
            break;
        // From here on an error IQ raises the same event as a normal one, so the receiver has to
        // look at the error argument to tell them apart.
        case XMPPJingleActionSessionAccept: event = &XMPPJingleDelegate::jingleDidReceiveInitAccept; break;
        case XMPPJingleActionCallAccept: event = &XMPPJingleDelegate::jingleDidReceiveSessionAccept; break;
        case XMPPJingleActionSessionTerminate: event = &XMPPJingleDelegate::jingleDidReceiveSessionTerminate; break;
        case XMPPJingleActionSessionInfo: event = &XMPPJingleDelegate::jingleDidReceiveSessionInfo; break;
        default: break;
    }
    if (event) {
        notifyJingle(
            [self, iq, error, event](XMPPJingleDelegate& d) { (d.*event)(*self, iq, error); });
    }
    // Also reached for an unknown action: the IQ is claimed as Jingle, but no delegate is called.
    return true;
}
