#pragma once
// The Jingle module of the stream: sends the Jingle and relay IQs of a call, examines every
// IQ the stream receives and hands the ones it knows to its XMPPJingleDelegate listeners, and
// notices when a session-accept or call-accept it sent has left the device.
//
// Every send runs on the module's serial queue (at once when already there); received IQs
// are examined there too. Relay replies count only from the service's domain (the own JID's
// domain unless set). No IQ is ever sent in answer to a received Jingle IQ.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CallService/KQCallManager/internal/KQSDP.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPJingleTypes.h"
#include "Utility/IMCommon/XMPPManager/IXMPPJingle.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "xmpp/XMPPIDTracker.h"
#include "xmpp/XMPPModule.h"

class XMPPJingle : public XMPPModule, public IXMPPJingle {
public:
    bool respondsTo(std::string_view event) const override { return event == "xmppStreamDidSendIQ"; }
    // Calls are signalled in IQs only.
    bool ignores(std::string_view event) const override {
        return event == "xmppStreamDidReceiveMessage" || event == "xmppStreamDidReceivePresence";
    }
    // How long a tracked send is waited for.
    static constexpr double kSendTrackTimeout = 120;

    explicit XMPPJingle(std::shared_ptr<platform::DispatchQueue> queue = nullptr);
    ~XMPPJingle() override;

    // Makes the session manager build one of these at every stream set-up.
    static void registerWithSessionManager();

    std::string moduleName() const override { return "XMPPJingle"; }
    bool activate(const std::shared_ptr<XMPPStream>& stream) override { return XMPPModule::activate(stream); }
    void deactivate() override { XMPPModule::deactivate(); }
    void addDelegate(const std::weak_ptr<platform::DelegateBase>& delegate,
                     std::shared_ptr<platform::DispatchQueue> queue) override {
        XMPPModule::addDelegate(delegate, std::move(queue));
    }
    void removeDelegate(const platform::DelegateBase* delegate) override { XMPPModule::removeDelegate(delegate); }

    // The domain relay IQs go to and come from; empty: the own JID's domain.
    void setServiceDomain(std::string domain);
    std::string serviceDomain() const;

    std::string setupSessionId() const;
    void sendInitSessionToPeer(const std::string& peerJid, const std::string& sid, std::int64_t media,
                               const KQSDPPtr& localSDP, std::int64_t timeout);
    // To the IQ's "from".
    void sendAcceptInitForIQ(const XMPPIQPtr& iq, const std::string& sid, std::int64_t media, const KQSDPPtr& localSDP);
    // session-accept to a JID (the sender of the offer).
    void sendAcceptInitForPeer(const std::string& peerJid, const std::string& sid, std::int64_t media,
                               const KQSDPPtr& localSDP);
    void sendAcceptSessionForPeer(const std::string& peerJid, const std::string& sid);
    void sendTerminateSessionForPeer(const std::string& peerJid, const std::string& sid, XMPPJingleReason reason);
    void sendJoinRelayForSessionId(const std::string& sid, std::int64_t media, const std::string& remotePeerName);
    void sendRemoveRealyForSessionId(const std::string& sid, const std::string& conferenceId);
    void sendSessionInfoWithSessionId(const std::string& sid, const std::string& peerJid,
                                      XMPPJingleSessionInfoType type);

    // Stream events (module queue).
    bool xmppStreamDidReceiveIQ(XMPPStream& sender, const XMPPIQPtr& iq) override;
    void xmppStreamDidSendIQ(XMPPStream& sender, const XMPPIQPtr& iq) override;

protected:
    void didActivate() override;
    void willDeactivate() override;

private:
    void runOnModuleQueue(std::function<void()> block);
    void send(const XMPPIQPtr& iq);
    std::string ownJid() const;
    std::string newElementID() const;
    void track(const XMPPIQPtr& iq, bool initAccept);
    // Delivers an event to every listener: an XMPPJingleDelegate, or the session manager.
    void notifyJingle(std::function<void(XMPPJingleDelegate&)> call);

    mutable platform::Mutex mutex_;
    std::string serviceDomain_ GUARDED_BY(mutex_);
    std::shared_ptr<XMPPIDTracker> tracker_ GUARDED_BY(mutex_);
};
