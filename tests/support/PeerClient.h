#pragma once
// Another client of the local messaging service on our bare XMPP stream (STARTTLS required),
// recording the messages it receives; every wait is bounded in real time.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "xmpp/XMPPStream.h"

namespace kqtest {

// Another client of the service on a plain stream.
class PeerClient : public XMPPStreamDelegate, public std::enable_shared_from_this<PeerClient> {
public:
    static std::shared_ptr<PeerClient> signIn(peers::MessagingService& service, const std::string& user,
                                              const std::string& password, const std::string& resource) {
        auto peer = std::make_shared<PeerClient>();
        auto& s = *peer->stream;
        s.setHostName(service.host());
        s.setHostPort(static_cast<std::uint16_t>(service.c2sPort()));
        s.setMyJID(XMPPJID::jidWithUser(user, service.domain(), resource));
        s.setStartTLSPolicy(XMPPStreamStartTLSPolicyRequired);
        s.setTrustedCAFile(service.caFile().string());
        s.addDelegate(peer, peer->queue);
        if (!s.connectWithTimeout(30) || !peer->waitUntil([&] { return peer->connected || peer->disconnected; }) ||
            !peer->connected)
            return nullptr;
        if (!s.authenticateWithPassword(password) ||
            !peer->waitUntil([&] { return peer->authenticated || peer->disconnected; }) || !peer->authenticated)
            return nullptr;
        return peer;
    }

    void xmppStreamDidConnect(XMPPStream&) override { set([&] { connected = true; }); }
    void xmppStreamDidAuthenticate(XMPPStream&) override { set([&] { authenticated = true; }); }
    void xmppStreamDidReceiveMessage(XMPPStream&, const XMPPMessagePtr& m) override {
        set([&] {
            messages.push_back(m);
            stanzas.push_back(m);
        });
    }
    void xmppStreamDidReceivePresence(XMPPStream&, const XMPPPresencePtr& p) override {
        set([&] { stanzas.push_back(p); });
    }
    bool xmppStreamDidReceiveIQ(XMPPStream&, const XMPPIQPtr& iq) override {
        set([&] { stanzas.push_back(iq); });
        return false;
    }
    void xmppStreamDidDisconnectWithError(XMPPStream&, const XMPPErrorPtr&) override {
        set([&] { disconnected = true; });
    }

    bool waitUntil(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), condition);
    }
    // The first received message that `match` accepts (waits for it).
    XMPPMessagePtr waitForMessage(const std::function<bool(const XMPPMessage&)>& match) {
        XMPPMessagePtr found;
        waitUntil([&] {
            for (const auto& m : messages)
                if (match(*m)) found = m;
            return found != nullptr;
        });
        return found;
    }

    // Sends a stanza written as XML text.
    void send(const std::string& xml) { stream->sendElement(XMPPElement::elementWithXMLString(xml)); }
    // The first received presence, message or IQ, from the given index on, that `match`
    // accepts (waits for it); the index moves past it.
    XMPPElementPtr waitForStanza(const std::function<bool(const XMPPElement&)>& match, std::size_t* from = nullptr) {
        XMPPElementPtr found;
        std::size_t start = from ? *from : 0;
        waitUntil([&] {
            for (std::size_t i = start; i < stanzas.size(); ++i)
                if (match(*stanzas[i])) {
                    found = stanzas[i];
                    if (from) *from = i + 1;
                    return true;
                }
            return false;
        });
        return found;
    }
    std::size_t stanzaCount() {
        std::lock_guard lock(mutex);
        return stanzas.size();
    }

    const std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("peer-client");
    const std::shared_ptr<XMPPStream> stream = XMPPStream::stream();
    std::mutex mutex;
    std::condition_variable cv;
    bool connected = false, authenticated = false, disconnected = false;
    std::vector<XMPPMessagePtr> messages;
    std::vector<XMPPElementPtr> stanzas;  // presences, messages and IQs in arrival order

private:
    void set(const std::function<void()>& change) {
        std::lock_guard lock(mutex);
        change();
        cv.notify_all();
    }
};

}  // namespace kqtest
