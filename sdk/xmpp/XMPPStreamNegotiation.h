#pragma once
// The negotiation of one XMPPStream connection (internal to it), from the server's features to
// a bound session: STARTTLS and the certificate trust, the extra feature step (compression),
// SASL, resource binding and the session.
//
// One state variable, the stream's XMPPStreamState (negotiating, encrypting, authenticating,
// binding, ... connected); every handler first checks the state it expects, and every failure
// leaves through finishSession(error). Runs on the stream's I/O thread; `features` may be read
// from any thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/Value.h"
#include "xmpp/XMPPElement.h"
#include "xmpp/XMPPError.h"
#include "xmpp/XMPPSASLAuthentication.h"
#include "xmpp/XMPPStreamByteFilter.h"
#include "xmpp/XMPPStreamFeatureNegotiator.h"

class XMPPStream;
class XMPPStreamDelegate;
struct XMPPSecuritySettings;
enum XMPPStreamState : int;

class XMPPStreamNegotiation {
public:
    using Event = std::function<void(XMPPStreamDelegate&, XMPPStream&)>;

    // What the negotiation needs from the stream.
    class Host {
    public:
        virtual ~Host() = default;
        virtual XMPPStream& stream() = 0;
        virtual XMPPStreamState state() const = 0;
        virtual void setState(XMPPStreamState state) = 0;
        virtual void setSecure(bool secure) = 0;
        virtual void setAuthenticated(bool authenticated) = 0;
        virtual void send(const std::string& xml) = 0;
        // A new parser and opening stream header.
        virtual void restartStream() = 0;
        virtual void installByteFilter(std::shared_ptr<XMPPStreamByteFilter> filter) = 0;
        // Stops the parser and the reads (at <proceed/>) / reads again.
        virtual void holdInput() = 0;
        virtual void resumeInput() = 0;
        virtual void startTLS(const std::string& serverName,
                              std::function<void(const XMPPErrorPtr&, std::vector<platform::Data>)> done) = 0;
        virtual void notify(Event event) = 0;
        // Delivers the event, then runs `then` on the I/O thread, for this connection only.
        virtual void notifyThen(Event event, std::function<void()> then) = 0;
        // A function that runs `fn` on the I/O thread, for this connection only, from any thread.
        virtual std::function<void(std::function<void()>)> connectionPoster() = 0;
        virtual bool delegatesRespondTo(const char* event) const = 0;
        // The stream is open for authentication / the session is ready.
        virtual void didConnect() = 0;
        virtual void didAuthenticate() = 0;
        virtual void closeAfterWriting(const XMPPErrorPtr& error) = 0;
        virtual void closeNow(const XMPPErrorPtr& error) = 0;
    };

    explicit XMPPStreamNegotiation(Host& host) : host_(host) {}

    // Forgets the previous connection.
    void reset();
    void setFeatureNegotiator(std::shared_ptr<XMPPStreamFeatureNegotiator> negotiator) {
        negotiator_ = std::move(negotiator);
    }

    // A top-level element received while negotiating.
    void handleElement(const XMPPElementPtr& element);
    // Starts SASL on a connected stream.
    bool authenticate(const std::shared_ptr<XMPPSASLAuthentication>& mechanism, XMPPErrorPtr* error);

    XMPPElementPtr features() const;
    std::vector<std::string> offeredMechanisms() const;

private:
    bool checkState(XMPPStreamState expected) const;
    // The one exit of a failed negotiation: the stream closes with `error` (at once while
    // encrypting, after writing what is queued otherwise).
    void finishSession(const XMPPErrorPtr& error);

    void handleFeatures(const XMPPElementPtr& element);
    void continueFeatures(const XMPPElementPtr& element);
    void handleNegotiatorResponse(const XMPPElementPtr& element);
    void handleStartTLSResponse(const XMPPElementPtr& element);
    void handshakeDone(const XMPPErrorPtr& error, std::vector<platform::Data> chain,
                       const std::shared_ptr<XMPPSecuritySettings>& settings);
    void trustDecided(bool trusted, const std::string& reason);
    void handleAuth(const XMPPElementPtr& element);
    void sendBind(bool withResource);
    void handleBinding(const XMPPElementPtr& element);
    void handleStartSession(const XMPPElementPtr& element);

    Host& host_;
    mutable platform::Mutex featuresMutex_;  // features_ is read from other threads
    XMPPElementPtr features_ GUARDED_BY(featuresMutex_);
    std::shared_ptr<XMPPStreamFeatureNegotiator> negotiator_;
    bool negotiatorTried_ = false;
    std::shared_ptr<XMPPSASLAuthentication> auth_;
    std::string bindID_;
    std::string sessionID_;
    bool bindRetried_ = false;
};
