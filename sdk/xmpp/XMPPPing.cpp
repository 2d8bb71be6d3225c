/*
 * Sends IQ pings, matches the answers to them and replies to pings from others. Each outgoing ping
 * is registered under its id with a tracker that lives from activation to deactivation. Incoming
 * result and error IQs go to that tracker, whose callback tells the delegates of a pong or of its
 * absence. The tracker pointer is guarded by trackerMutex_, and the methods that use it work on a
 * copy or moved pointer after releasing the lock.
 */
#include "xmpp/XMPPPing.h"

#include <chrono>

std::shared_ptr<XMPPPing> XMPPPing::ping(std::shared_ptr<platform::DispatchQueue> queue) {
    return std::shared_ptr<XMPPPing>(new XMPPPing(std::move(queue)));
}

XMPPPing::XMPPPing(std::shared_ptr<platform::DispatchQueue> queue) : XMPPModule(std::move(queue)) {}

void XMPPPing::didActivate() {
    platform::MutexLock lock(trackerMutex_);
    tracker_ = XMPPIDTracker::tracker(xmppStream(), moduleQueue());
}

void XMPPPing::willDeactivate() {
    // Moving the pointer out under the lock makes later pings find no tracker, while removeAllIDs
    // runs with the mutex free.
    std::shared_ptr<XMPPIDTracker> tracker;
    {
        platform::MutexLock lock(trackerMutex_);
        tracker = std::move(tracker_);
    }
    if (tracker) tracker->removeAllIDs();
}

std::string XMPPPing::sendPingToServer() { return sendPing(std::nullopt, kDefaultTimeout); }
std::string XMPPPing::sendPingToServerWithTimeout(double timeout) { return sendPing(std::nullopt, timeout); }
std::string XMPPPing::sendPingToJID(const XMPPJID& jid) { return sendPing(jid, kDefaultTimeout); }
std::string XMPPPing::sendPingToJIDWithTimeout(const XMPPJID& jid, double timeout) {
    return sendPing(jid, timeout);
}

std::string XMPPPing::sendPing(const std::optional<XMPPJID>& to, double timeout) {
    auto stream = xmppStream();
    auto tracker = currentTracker();
    // While the module is inactive nothing is sent and the id is empty, so callers must not wait
    // for a notification on an empty id.
    if (!stream || !tracker) return {};
    const std::string pingID = stream->generateUUID();
    auto iq = XMPPIQ::iqWithType("get", to, pingID, XMPPElement::elementWithName("ping", XMPPPingNamespace));
    const platform::TimePoint start = platform::Clock::current()->now();
    // The callback is stored in a tracker this object owns; a strong pointer here would form a
    // cycle and keep the module alive.
    auto weak = std::weak_ptr<XMPPPing>(std::static_pointer_cast<XMPPPing>(shared_from_this()));
    // Tracked before it leaves, so the time-out runs from the call.
    tracker->addElement(
        iq,
        [weak, pingID, timeout, start](const XMPPIQPtr& response) {
            auto me = weak.lock();
            if (!me) return;
            if (response && response->isResultIQ()) {
                double rtt = std::chrono::duration<double>(platform::Clock::current()->now() - start).count();
                me->notifyDelegates<XMPPPingDelegate>(
                    [me, response, rtt](XMPPPingDelegate& d) { d.xmppPingDidReceivePong(*me, response, rtt); });
            } else {
                // A null response means the time-out passed: with the default, silence reports 30
                // and an error answer reports 0.
                double waited = response ? 0 : timeout;
                me->notifyDelegates<XMPPPingDelegate>(
                    [me, pingID, waited](XMPPPingDelegate& d) { d.xmppPingDidNotReceivePong(*me, pingID, waited); });
            }
        },
        platform::seconds(timeout));
    stream->sendElement(iq);
    return pingID;
}

std::shared_ptr<XMPPIDTracker> XMPPPing::currentTracker() const {
    platform::MutexLock lock(trackerMutex_);
    return tracker_;
}

bool XMPPPing::xmppStreamDidReceiveIQ(XMPPStream& sender, const XMPPIQPtr& iq) {
    if (iq->isResultIQ() || iq->isErrorIQ()) {
        auto tracker = currentTracker();
        return tracker && tracker->invokeForElement(iq);
    }
    if (respondsToQueries_ && iq->isGetIQ() && iq->elementForName("ping", XMPPPingNamespace)) {
        // The reply goes back to the asker with the same id, which is what lets the other side
        // match it.
        sender.sendElement(XMPPIQ::iqWithType("result", iq->from(), iq->elementID()));
        return true;
    }
    return false;
}

void XMPPPing::xmppStreamDidDisconnectWithError(XMPPStream& /*sender*/, const XMPPErrorPtr& /*error*/) {
    // Pending pings are dropped, but the tracker stays in place for pings sent later, unlike in
    // willDeactivate.
    if (auto tracker = currentTracker()) tracker->removeAllIDs();
}
