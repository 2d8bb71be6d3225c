#pragma once
// XEP-0199 XMPP Ping: sends pings (IQ get with <ping xmlns="urn:xmpp:ping"/>) and reports the
// pong with its round-trip time, or its absence after the time-out; answers pings from others.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "xmpp/XMPPIDTracker.h"
#include "xmpp/XMPPModule.h"
#include "platform/Mutex.h"

inline constexpr const char* XMPPPingNamespace = "urn:xmpp:ping";

class XMPPPing;

class XMPPPingDelegate : public platform::DelegateBase {
public:
    // rtt in seconds.
    virtual void xmppPingDidReceivePong(XMPPPing& /*sender*/, const XMPPIQPtr& /*pong*/, double /*rtt*/) {}
    // No answer within `timeout` seconds (or an error answer, then timeout is 0).
    virtual void xmppPingDidNotReceivePong(XMPPPing& /*sender*/, const std::string& /*pingID*/, double /*timeout*/) {}
};

class XMPPPing : public XMPPModule {
public:
    static constexpr double kDefaultTimeout = 30;

    static std::shared_ptr<XMPPPing> ping(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

    std::string moduleName() const override { return "XMPPPing"; }

    // Answer pings from others (default on).
    bool respondsToQueries() const { return respondsToQueries_; }
    void setRespondsToQueries(bool value) { respondsToQueries_ = value; }

    // Each returns the ping's id.
    std::string sendPingToServer();
    std::string sendPingToServerWithTimeout(double timeout);
    std::string sendPingToJID(const XMPPJID& jid);
    std::string sendPingToJIDWithTimeout(const XMPPJID& jid, double timeout);

    // Messages and presences are none of its business: kept off its queue.
    bool ignores(std::string_view event) const override {
        return event == "xmppStreamDidReceiveMessage" || event == "xmppStreamDidReceivePresence";
    }
    bool xmppStreamDidReceiveIQ(XMPPStream& sender, const XMPPIQPtr& iq) override;
    void xmppStreamDidDisconnectWithError(XMPPStream& sender, const XMPPErrorPtr& error) override;

protected:
    explicit XMPPPing(std::shared_ptr<platform::DispatchQueue> queue);
    void didActivate() override;
    void willDeactivate() override;

private:
    std::string sendPing(const std::optional<XMPPJID>& to, double timeout);

    std::shared_ptr<XMPPIDTracker> currentTracker() const;

    std::atomic<bool> respondsToQueries_{true};
    mutable platform::Mutex trackerMutex_;
    std::shared_ptr<XMPPIDTracker> tracker_ GUARDED_BY(trackerMutex_);
};
