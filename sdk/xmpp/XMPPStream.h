#pragma once
// The XMPP client stream: TCP (asio) with STARTTLS (OpenSSL), the stream's XML through
// XMPPParser, SASL (SCRAM-SHA-1, PLAIN), resource binding and session, whitespace
// keep-alive, byte counters, and delegate events.
//
// Each stream has its own I/O thread; its state lives there. Public calls may come from any
// thread. Delegates (XMPPStreamDelegate) are held weakly, each with its queue, and every
// event is delivered asynchronously on that queue; stanzas handed to several delegates are
// the same element, which delegates must not change.
//
// Sign-in sequence: connectWithTimeout -> (TCP, stream header, features, STARTTLS by policy,
// trust) -> xmppStreamDidConnect -> authenticateWithPassword -> (SASL, restart, bind,
// session) -> xmppStreamDidAuthenticate. Failures end in xmppStreamDidDisconnectWithError.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MulticastDelegate.h"
#include "xmpp/XMPPElement.h"
#include "xmpp/XMPPError.h"
#include "xmpp/XMPPIQ.h"
#include "xmpp/XMPPJID.h"
#include "xmpp/XMPPMessage.h"
#include "xmpp/XMPPPresence.h"
#include "xmpp/XMPPSASLAuthentication.h"
#include "xmpp/XMPPStreamByteFilter.h"
#include "xmpp/XMPPStreamFeatureNegotiator.h"
#include "xmpp/XMPPTrust.h"

class XMPPModule;
class XMPPStream;

inline constexpr const char* XMPPClientNamespace = "jabber:client";
inline constexpr const char* XMPPStreamsNamespace = "http://etherx.jabber.org/streams";
inline constexpr const char* XMPPStreamErrorsNamespace = "urn:ietf:params:xml:ns:xmpp-streams";
inline constexpr const char* XMPPStanzaErrorsNamespace = "urn:ietf:params:xml:ns:xmpp-stanzas";
inline constexpr const char* XMPPTLSNamespace = "urn:ietf:params:xml:ns:xmpp-tls";
inline constexpr const char* XMPPBindNamespace = "urn:ietf:params:xml:ns:xmpp-bind";
inline constexpr const char* XMPPSessionNamespace = "urn:ietf:params:xml:ns:xmpp-session";

// No connect time-out.
inline constexpr double XMPPStreamTimeoutNone = -1;

enum XMPPStreamStartTLSPolicy : int {
    XMPPStreamStartTLSPolicyAllowed = 0,    // TLS only when the server requires it
    XMPPStreamStartTLSPolicyPreferred = 1,  // TLS whenever the server offers it
    XMPPStreamStartTLSPolicyRequired = 2,   // no TLS offered: the connection fails
};

// Negotiation states, in order.
enum XMPPStreamState : int {
    XMPPStreamStateDisconnected = 0,
    XMPPStreamStateResolvingSRV = 1,
    XMPPStreamStateConnecting = 2,
    XMPPStreamStateOpening = 3,
    XMPPStreamStateRequestingCompression = 4,
    XMPPStreamStateNegotiating = 5,
    XMPPStreamStateStartTLS1 = 6,
    XMPPStreamStateStartTLS2 = 7,
    XMPPStreamStatePostNegotiation = 8,
    XMPPStreamStateRegistering = 9,
    XMPPStreamStateAuth = 10,
    XMPPStreamStateBinding = 11,
    XMPPStreamStateStartSession = 12,
    XMPPStreamStateConnected = 13,
};

// TLS settings the delegates may change in xmppStreamWillSecureWithSettings (on their queue;
// the handshake starts once every delegate has returned).
struct XMPPSecuritySettings {
    // The name the server's certificate must carry: the JID's domain, else the host name.
    std::string peerName;
    // Hand the chain to xmppStreamDidReceiveTrust instead of the default evaluation (only
    // when a delegate says it handles that event).
    bool manuallyEvaluateTrust = false;
};

class XMPPStreamDelegate : public platform::DelegateBase {
public:
    virtual void xmppStreamWillConnect(XMPPStream& /*sender*/) {}
    virtual void xmppStreamSocketDidConnect(XMPPStream& /*sender*/) {}
    virtual void xmppStreamDidStartNegotiation(XMPPStream& /*sender*/) {}
    virtual void xmppStreamWillSecureWithSettings(XMPPStream& /*sender*/,
                                                  const std::shared_ptr<XMPPSecuritySettings>& /*settings*/) {}
    // Custom trust: call completionHandler(true/false) once (from any thread); the first
    // answer counts. Only delivered when respondsTo("xmppStreamDidReceiveTrust").
    virtual void xmppStreamDidReceiveTrust(XMPPStream& /*sender*/, const std::shared_ptr<XMPPTrust>& /*trust*/,
                                           std::function<void(bool)> /*completionHandler*/) {}
    virtual void xmppStreamDidSecure(XMPPStream& /*sender*/) {}
    // The stream is open and ready for authentication.
    virtual void xmppStreamDidConnect(XMPPStream& /*sender*/) {}
    virtual void xmppStreamDidAuthenticate(XMPPStream& /*sender*/) {}
    // The server's <failure/> (or the element that failed the exchange).
    virtual void xmppStreamDidNotAuthenticate(XMPPStream& /*sender*/, const XMPPElementPtr& /*error*/) {}
    // Return true when the IQ was handled; a get/set IQ that no delegate handles is answered
    // with a service-unavailable error.
    virtual bool xmppStreamDidReceiveIQ(XMPPStream& /*sender*/, const XMPPIQPtr& /*iq*/) { return false; }
    // A delegate whose ignores() names these events ("xmppStreamDidReceiveMessage",
    // "xmppStreamDidReceivePresence") is not sent them.
    // Asked on the stream's own thread before a received message, or a written one
    // ("xmppStreamDidSendMessage"), is queued to this delegate: false keeps that stanza off
    // the delegate's queue. Reads the stanza only. Default: every one.
    virtual bool wantsMessage(std::string_view /*event*/, const XMPPMessage& /*message*/) const { return true; }
    virtual void xmppStreamDidReceiveMessage(XMPPStream& /*sender*/, const XMPPMessagePtr& /*message*/) {}
    virtual void xmppStreamDidReceivePresence(XMPPStream& /*sender*/, const XMPPPresencePtr& /*presence*/) {}
    // A <stream:error/>; the stream closes right after with an error.
    virtual void xmppStreamDidReceiveError(XMPPStream& /*sender*/, const XMPPElementPtr& /*error*/) {}
    // A stanza written. Each of these three is delivered only to a delegate whose respondsTo
    // names it ("xmppStreamDidSendIQ", ...): every write would otherwise wake every delegate's queue.
    virtual void xmppStreamDidSendIQ(XMPPStream& /*sender*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppStreamDidSendMessage(XMPPStream& /*sender*/, const XMPPMessagePtr& /*message*/) {}
    virtual void xmppStreamDidSendPresence(XMPPStream& /*sender*/, const XMPPPresencePtr& /*presence*/) {}
    virtual void xmppStreamDidFailToSendIQ(XMPPStream& /*sender*/, const XMPPIQPtr& /*iq*/,
                                           const XMPPErrorPtr& /*error*/) {}
    virtual void xmppStreamDidFailToSendMessage(XMPPStream& /*sender*/, const XMPPMessagePtr& /*message*/,
                                                const XMPPErrorPtr& /*error*/) {}
    virtual void xmppStreamDidFailToSendPresence(XMPPStream& /*sender*/, const XMPPPresencePtr& /*presence*/,
                                                 const XMPPErrorPtr& /*error*/) {}
    virtual void xmppStreamWasToldToDisconnect(XMPPStream& /*sender*/) {}
    virtual void xmppStreamDidSendClosingStreamStanza(XMPPStream& /*sender*/) {}
    virtual void xmppStreamConnectDidTimeout(XMPPStream& /*sender*/) {}
    // The end of every connection attempt; error is nullptr after disconnect().
    virtual void xmppStreamDidDisconnectWithError(XMPPStream& /*sender*/, const XMPPErrorPtr& /*error*/) {}
    // A module was registered on the stream / is about to be unregistered (its activation and
    // deactivation).
    virtual void xmppStreamDidRegisterModule(XMPPStream& /*sender*/, const std::shared_ptr<XMPPModule>& /*module*/) {}
    virtual void xmppStreamWillUnregisterModule(XMPPStream& /*sender*/,
                                                const std::shared_ptr<XMPPModule>& /*module*/) {}
};

class XMPPStream : public std::enable_shared_from_this<XMPPStream> {
public:
    static constexpr double kDefaultKeepAliveInterval = 120;
    static constexpr double kMinKeepAliveInterval = 10;
    static constexpr std::uint16_t kDefaultPort = 5222;

    static std::shared_ptr<XMPPStream> stream();
    ~XMPPStream();
    XMPPStream(const XMPPStream&) = delete;
    XMPPStream& operator=(const XMPPStream&) = delete;

    // Connection settings (read when a connection starts).
    std::string hostName() const;
    void setHostName(std::string hostName);  // empty: the JID's domain
    std::uint16_t hostPort() const;
    void setHostPort(std::uint16_t port);
    std::optional<XMPPJID> myJID() const;
    void setMyJID(std::optional<XMPPJID> jid);
    XMPPStreamStartTLSPolicy startTLSPolicy() const;
    void setStartTLSPolicy(XMPPStreamStartTLSPolicy policy);
    // PEM file of the CAs trusted by the default evaluation; empty: the system's.
    std::string trustedCAFile() const;
    void setTrustedCAFile(std::string path);
    std::size_t maxStanzaSize() const;
    void setMaxStanzaSize(std::size_t bytes);
    // Elements written inside each resource binding request, after the resource (a server's own
    // extensions); copies are written.
    std::vector<XMPPElementPtr> bindExtensions() const;
    void setBindExtensions(std::vector<XMPPElementPtr> elements);

    // Whitespace keep-alive: a space is written when nothing was written for this many
    // seconds (at least kMinKeepAliveInterval; 0 or less turns it off).
    double keepAliveInterval() const;
    void setKeepAliveInterval(double seconds);

    // Set by the session layer when the server announced a shutdown.
    bool isServerShuttingDown() const { return serverShuttingDown_; }
    void setIsServerShuttingDown(bool value) { serverShuttingDown_ = value; }

    void addDelegate(const std::weak_ptr<XMPPStreamDelegate>& delegate,
                     std::shared_ptr<platform::DispatchQueue> queue);
    void removeDelegate(const XMPPStreamDelegate* delegate);
    void removeDelegate(const XMPPStreamDelegate* delegate,
                        const std::shared_ptr<platform::DispatchQueue>& queue);

    void registerModule(const std::shared_ptr<XMPPModule>& module);
    void unregisterModule(const XMPPModule* module);
    std::vector<std::shared_ptr<XMPPModule>> registeredModules() const;

    XMPPStreamState state() const { return static_cast<XMPPStreamState>(state_.load()); }
    bool isDisconnected() const { return state() == XMPPStreamStateDisconnected; }
    bool isConnecting() const;
    bool isConnected() const { return state() == XMPPStreamStateConnected; }
    bool isSecure() const { return secure_; }
    bool isAuthenticating() const { return state() == XMPPStreamStateAuth; }
    bool isAuthenticated() const { return authenticated_; }
    // Numbers each authentication of any stream of the process, increasing; the one of the
    // current authentication while isAuthenticated().
    std::uint64_t authenticatedSession() const { return authenticatedSession_; }
    // Mechanisms of the last features received.
    bool supportsSCRAMSHA1Authentication() const;
    bool supportsPlainAuthentication() const;

    // Starts a connection; the outcome arrives as events. False (with error code 1) while
    // connecting or connected, or (code 2) without a JID. `timeout` in seconds covers
    // everything up to xmppStreamDidConnect; XMPPStreamTimeoutNone for none.
    bool connectWithTimeout(double timeout, XMPPErrorPtr* error = nullptr);
    // Closes at once; xmppStreamDidDisconnectWithError(nullptr) follows.
    void disconnect();
    // Writes what is queued and the closing tag, then closes.
    void disconnectAfterSending();
    // Ends the stream for good: as disconnectAfterSending, waits for the close (the closing
    // time-out bounds it), then ends and joins the I/O thread. Afterwards the stream neither
    // connects nor reports anything new. Call it with no lock held and not from the stream's
    // delegates' own I/O thread (there the thread is left to end by itself).
    void stop();
    // Whether stop() (or the process's exit) has ended the I/O thread.
    bool isStopped() const;

    // SCRAM-SHA-1 when offered, else PLAIN on an encrypted stream. False with an error when
    // not connected, already authenticated, or no mechanism can be used (PLAIN is refused on
    // an unencrypted stream).
    bool authenticateWithPassword(const std::string& password, XMPPErrorPtr* error = nullptr);
    bool authenticate(const std::shared_ptr<XMPPSASLAuthentication>& auth, XMPPErrorPtr* error = nullptr);
    // Runs `hook` once on the I/O thread when the stream next becomes connected (features
    // negotiated, not yet authenticated), before the delegates hear of it, so that it can
    // authenticate without waiting for a delegate's queue. A close drops it; a later call
    // replaces it. Not run when the stream is connected already: the caller checks after.
    void setConnectedHook(std::function<void(XMPPStream&)> hook);

    // Queues a stanza. While not connected an IQ, message or presence fails at once with
    // xmppStreamDidFailToSend*.
    void sendElement(const XMPPElementPtr& element);

    // Bytes as they passed the socket (after the byte filter).
    std::uint64_t numberOfBytesSent() const { return bytesSent_; }
    std::uint64_t numberOfBytesReceived() const { return bytesReceived_; }

    // A fresh UUID text ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
    std::string generateUUID() const { return generateUUIDString(); }
    static std::string generateUUIDString();

    // The server's stream header and last features (nullptr before they arrive).
    XMPPElementPtr rootElement() const;
    XMPPElementPtr serverFeatures() const;

    // Low-level hooks for negotiation steps (compression). setByteFilter and restartStream
    // act on the I/O thread, in order with the stream's own work.
    void setFeatureNegotiator(std::shared_ptr<XMPPStreamFeatureNegotiator> negotiator);
    void setByteFilter(std::shared_ptr<XMPPStreamByteFilter> filter);
    // A new parser and a new opening stream header.
    void restartStream();

    struct Impl;

private:
    XMPPStream();

    friend struct Impl;
    std::shared_ptr<Impl> impl_;

    mutable platform::Mutex settingsMutex_;
    std::string hostName_ GUARDED_BY(settingsMutex_);
    std::uint16_t hostPort_ GUARDED_BY(settingsMutex_) = kDefaultPort;
    std::optional<XMPPJID> myJID_ GUARDED_BY(settingsMutex_);
    XMPPStreamStartTLSPolicy startTLSPolicy_ GUARDED_BY(settingsMutex_) = XMPPStreamStartTLSPolicyAllowed;
    std::string trustedCAFile_ GUARDED_BY(settingsMutex_);
    std::size_t maxStanzaSize_ GUARDED_BY(settingsMutex_);
    std::vector<XMPPElementPtr> bindExtensions_ GUARDED_BY(settingsMutex_);
    std::function<void(XMPPStream&)> connectedHook_ GUARDED_BY(settingsMutex_);
    double keepAliveInterval_ GUARDED_BY(settingsMutex_) = kDefaultKeepAliveInterval;

    std::atomic<int> state_{XMPPStreamStateDisconnected};
    std::atomic<bool> secure_{false};
    std::atomic<bool> authenticated_{false};
    std::atomic<std::uint64_t> authenticatedSession_{0};
    std::atomic<bool> serverShuttingDown_{false};
    std::atomic<std::uint64_t> bytesSent_{0};
    std::atomic<std::uint64_t> bytesReceived_{0};

    platform::MulticastDelegate<XMPPStreamDelegate> multicastDelegate_;
    mutable platform::Mutex modulesMutex_;
    std::vector<std::weak_ptr<XMPPModule>> modules_ GUARDED_BY(modulesMutex_);
};
