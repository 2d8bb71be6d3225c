/*
 * Walks a connection from one set of server features to the next until the session is ready. Each
 * features element is stored and examined for the next step: STARTTLS, the extra step, login, then
 * binding. TLS, an installed byte filter and a successful login each restart the stream, and the
 * examination begins again with the new features. The secure and authenticated flags on the host
 * and the tried flag here keep a finished step from being repeated. Handlers set the next state
 * before they send, so the answer is routed by the state that awaits it.
 */
#include "xmpp/XMPPStreamNegotiation.h"

#include <atomic>

#include "xmpp/XMPPIQ.h"
#include "xmpp/XMPPStream.h"
#include "xmpp/XMPPTrust.h"

namespace {

// Such failures share one domain and code, so only the description tells them apart. Handshake
// errors are passed on unchanged, and refused certificates use the TLS domain instead.
XMPPErrorPtr negotiationError(std::string description) {
    return XMPPError::errorWithDomain(XMPPStreamErrorDomain, XMPPStreamNegotiationFailed, std::move(description));
}

}  // namespace

// The two flags must be cleared for each connection, or the extra step and the bind retry would be
// skipped on the next one. The request ids can stay, since a new one is generated before its
// answer is awaited.
void XMPPStreamNegotiation::reset() {
    {
        platform::MutexLock lock(featuresMutex_);
        features_.reset();
    }
    auth_.reset();
    negotiatorTried_ = false;
    bindRetried_ = false;
}

bool XMPPStreamNegotiation::checkState(XMPPStreamState expected) const { return host_.state() == expected; }

void XMPPStreamNegotiation::finishSession(const XMPPErrorPtr& error) {
    auth_.reset();
    if (checkState(XMPPStreamStateStartTLS2)) {
        host_.closeNow(error);  // the socket is mid-handshake: nothing more can be written
    } else {
        host_.closeAfterWriting(error);
    }
}

// Elements that arrive in a state without a case, such as while a certificate is being judged, are
// dropped without an error.
void XMPPStreamNegotiation::handleElement(const XMPPElementPtr& element) {
    switch (host_.state()) {
        case XMPPStreamStateOpening:
            if (element->localName() == "features" && element->xmlns() == XMPPStreamsNamespace) {
                handleFeatures(element);
            }
            break;
        case XMPPStreamStateRequestingCompression:
            handleNegotiatorResponse(element);
            break;
        case XMPPStreamStateStartTLS1:
            handleStartTLSResponse(element);
            break;
        case XMPPStreamStateAuth:
            handleAuth(element);
            break;
        case XMPPStreamStateBinding:
            handleBinding(element);
            break;
        case XMPPStreamStateStartSession:
            handleStartSession(element);
            break;
        default:
            break;
    }
}

XMPPElementPtr XMPPStreamNegotiation::features() const {
    // The lock covers only the copying of the pointer; the caller then holds its own reference,
    // which stays valid if reset() or new features replace the member.
    platform::MutexLock lock(featuresMutex_);
    return features_;
}

std::vector<std::string> XMPPStreamNegotiation::offeredMechanisms() const {
    std::vector<std::string> out;
    // One snapshot is used throughout. The list is empty before features arrive and also when they
    // offer no SASL mechanisms.
    auto current = features();
    if (!current) return out;
    if (auto mechanisms = current->elementForName("mechanisms", XMPPSASLNamespace)) {
        for (auto& m : mechanisms->elementsForName("mechanism")) out.push_back(m->stringValue());
    }
    return out;
}

// --- features, STARTTLS and the extra step

void XMPPStreamNegotiation::handleFeatures(const XMPPElementPtr& element) {
    if (!checkState(XMPPStreamStateOpening)) return;
    {
        platform::MutexLock lock(featuresMutex_);
        features_ = element;
    }
    // Leaving the opening state here means a second features element on the same stream is
    // ignored.
    host_.setState(XMPPStreamStateNegotiating);
    XMPPStream& s = host_.stream();
    auto starttls = element->elementForName("starttls", XMPPTLSNamespace);
    const auto policy = s.startTLSPolicy();
    if (!s.isSecure()) {
        if (starttls) {
            bool required = starttls->elementForName("required") != nullptr;
            // An optional offer is declined only under the Allowed policy; with a required offer
            // or any other policy the stream is encrypted first. Returning here also delays the
            // extra step and login until the features that follow the TLS restart.
            if (required || policy != XMPPStreamStartTLSPolicyAllowed) {
                host_.setState(XMPPStreamStateStartTLS1);
                host_.send("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
                return;
            }
        } else if (policy == XMPPStreamStartTLSPolicyRequired) {
            finishSession(negotiationError("TLS is required but the server does not offer STARTTLS"));
            return;
        }
    }
    if (negotiator_ && !negotiatorTried_) {
        if (auto request = negotiator_->requestForFeatures(s, element)) {
            // Set only when a request is really sent, so features the negotiator let pass do not
            // use up its one attempt. After success or failure it is not asked again on this
            // connection.
            negotiatorTried_ = true;
            host_.setState(XMPPStreamStateRequestingCompression);
            host_.send(request->compactXMLString());
            return;
        }
    }
    continueFeatures(element);
}

// Reached once before login, where it reports that authentication may start, and again after
// login, where it binds a resource or, if binding is not offered, reports the session ready.
void XMPPStreamNegotiation::continueFeatures(const XMPPElementPtr& element) {
    if (!checkState(XMPPStreamStateNegotiating)) return;
    if (!host_.stream().isAuthenticated()) {
        host_.didConnect();
        return;
    }
    if (element->elementForName("bind", XMPPBindNamespace)) {
        host_.setState(XMPPStreamStateBinding);
        sendBind(true);
        return;
    }
    host_.didAuthenticate();
}

void XMPPStreamNegotiation::handleNegotiatorResponse(const XMPPElementPtr& element) {
    if (!checkState(XMPPStreamStateRequestingCompression)) return;
    auto installed = negotiator_ ? negotiator_->handleResponse(host_.stream(), element) : nullptr;
    if (installed) {
        // The filter must be in place before the restart, because the new stream header already
        // has to pass through it.
        host_.installByteFilter(std::move(installed));
        host_.restartStream();
        return;
    }
    // The step failed: go on with the same features as if it had not been offered.
    host_.setState(XMPPStreamStateNegotiating);
    continueFeatures(features());
}

void XMPPStreamNegotiation::handleStartTLSResponse(const XMPPElementPtr& element) {
    if (!checkState(XMPPStreamStateStartTLS1)) return;
    if (element->localName() != "proceed" || element->xmlns() != XMPPTLSNamespace) {
        finishSession(negotiationError("The server refused STARTTLS"));
        return;
    }
    host_.setState(XMPPStreamStateStartTLS2);
    // What follows the server's consent is TLS data, so the XML parser must not read it. Input
    // stays held until the certificate has been accepted.
    host_.holdInput();
    auto settings = std::make_shared<XMPPSecuritySettings>();
    auto jid = host_.stream().myJID();
    // The account's domain comes before the host name: with a JID in example.org and a connection
    // to im.example.org, the certificate is checked against example.org.
    settings->peerName = jid ? jid->domain() : host_.stream().hostName();
    // The settings object is shared, so changes a delegate makes to the peer name or the manual
    // trust flag are seen by the handshake and the trust check that run afterwards.
    host_.notifyThen(
        [settings](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamWillSecureWithSettings(st, settings); },
        [this, settings] {
            // The connection may have left this state while the delegates were running, so it is
            // checked again before the handshake starts.
            if (!checkState(XMPPStreamStateStartTLS2)) return;
            host_.startTLS(settings->peerName,
                           [this, settings](const XMPPErrorPtr& error, std::vector<platform::Data> chain) {
                               handshakeDone(error, std::move(chain), settings);
                           });
        });
}

void XMPPStreamNegotiation::handshakeDone(const XMPPErrorPtr& error, std::vector<platform::Data> chain,
                                          const std::shared_ptr<XMPPSecuritySettings>& settings) {
    if (!checkState(XMPPStreamStateStartTLS2)) return;
    if (error) {
        finishSession(error);
        return;
    }
    auto trust = std::make_shared<XMPPTrust>(std::move(chain), settings->peerName, host_.stream().trustedCAFile());
    // Manual evaluation needs both the setting and a delegate that handles the event; otherwise
    // the built-in evaluation below decides.
    if (settings->manuallyEvaluateTrust && host_.delegatesRespondTo("xmppStreamDidReceiveTrust")) {
        // All copies of the completion share this flag, so the first answer counts and later ones,
        // from the same or another delegate, are ignored.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        // The completion may be called from any thread. It touches the negotiation only inside the
        // posted function, which runs on the I/O thread and for this connection only.
        std::function<void(bool)> completion = [post = host_.connectionPoster(), answered, this](bool ok) {
            if (answered->exchange(true)) return;
            post([this, ok] { trustDecided(ok, "refused by the delegate"); });
        };
        host_.notify([trust, completion](XMPPStreamDelegate& d, XMPPStream& st) {
            if (d.respondsTo("xmppStreamDidReceiveTrust")) d.xmppStreamDidReceiveTrust(st, trust, completion);
        });
        return;
    }
    std::string reason;
    const XMPPTrustResult result = trust->evaluate(&reason);
    // Only these two results accept the certificate; every other one closes the stream with the
    // reason in its error.
    trustDecided(result == XMPPTrustResultProceed || result == XMPPTrustResultUnspecified, reason);
}

void XMPPStreamNegotiation::trustDecided(bool trusted, const std::string& reason) {
    if (!checkState(XMPPStreamStateStartTLS2)) return;
    if (!trusted) {
        finishSession(XMPPError::errorWithDomain(XMPPTLSErrorDomain, XMPPTrustResultRecoverableTrustFailure,
                                                 "Server certificate not trusted: " + reason));
        return;
    }
    // The order matters: the secure flag keeps the next features from starting TLS again, and the
    // restart provides a new parser before held input flows again.
    host_.setSecure(true);
    host_.notify([](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidSecure(st); });
    host_.restartStream();
    host_.resumeInput();
}

// --- SASL

bool XMPPStreamNegotiation::authenticate(const std::shared_ptr<XMPPSASLAuthentication>& mechanism,
                                         XMPPErrorPtr* error) {
    auto fail = [error](int code, const char* description) {
        if (error) *error = XMPPError::errorWithDomain(XMPPStreamErrorDomain, code, description);
        return false;
    };
    // Login can start only in the connected state, so a second call while one is in progress is
    // refused and leaves the running mechanism untouched.
    if (!checkState(XMPPStreamStateConnected)) {
        return fail(XMPPStreamInvalidState, "Please wait until the stream is connected.");
    }
    if (host_.stream().isAuthenticated()) return fail(XMPPStreamInvalidState, "The stream is already authenticated.");
    auto element = mechanism ? mechanism->start() : nullptr;
    if (!element) return fail(XMPPStreamInvalidParameter, "The credentials cannot be used.");
    auth_ = mechanism;
    host_.setState(XMPPStreamStateAuth);
    host_.send(element->compactXMLString());
    return true;
}

void XMPPStreamNegotiation::handleAuth(const XMPPElementPtr& element) {
    if (!checkState(XMPPStreamStateAuth) || !auth_) return;
    XMPPElementPtr reply;
    const auto result = auth_->handleAuth(element, reply);
    if (result == XMPPHandleAuthResponseContinue) {
        // A mechanism may need another server message without having anything to send; the state
        // stays the same and the next element comes back here.
        if (reply) host_.send(reply->compactXMLString());
        return;
    }
    auth_.reset();
    if (result == XMPPHandleAuthResponseSuccess) {
        // Must be set before the restart, since the features that follow use it to choose binding
        // over another login.
        host_.setAuthenticated(true);
        host_.restartStream();
        return;
    }
    // Back to connected before the delegates hear of the failure, so another authenticate() call
    // can be made on the same stream.
    host_.setState(XMPPStreamStateConnected);
    host_.notify([element](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidNotAuthenticate(st, element); });
    // Reached only if the mechanism did not accept the server's success element. Any other
    // rejection leaves the stream open for a new attempt.
    if (element->localName() == "success") {
        // The server said yes but could not prove it knows the password: not our server.
        finishSession(negotiationError("The server failed the SCRAM signature check"));
    }
}

// --- binding and session

void XMPPStreamNegotiation::sendBind(bool withResource) {
    XMPPStream& s = host_.stream();
    // Each attempt gets a new id, so a late answer to the first request cannot be taken for the
    // answer to the second.
    bindID_ = s.generateUUID();
    auto bind = XMPPElement::elementWithName("bind", XMPPBindNamespace);
    auto jid = s.myJID();
    if (withResource && jid && !jid->resource().empty()) {
        bind->addChild(XMPPElement::elementWithNameStringValue("resource", jid->resource()));
    }
    for (const auto& extension : s.bindExtensions())
        if (extension) bind->addChild(extension->copy());
    host_.send(XMPPIQ::iqWithType("set", std::nullopt, bindID_, bind)->compactXMLString());
}

void XMPPStreamNegotiation::handleBinding(const XMPPElementPtr& element) {
    if (!checkState(XMPPStreamStateBinding)) return;
    auto iq = XMPPIQ::iqFromElement(element);
    // Anything other than the answer to the latest bind request is dropped and the wait goes on.
    if (!iq || iq->elementID() != bindID_) return;
    XMPPStream& s = host_.stream();
    if (iq->isResultIQ()) {
        auto bind = iq->elementForName("bind", XMPPBindNamespace);
        auto jidElement = bind ? bind->elementForName("jid") : nullptr;
        auto jid = jidElement ? XMPPJID::jidWithString(jidElement->stringValue()) : std::nullopt;
        if (!jid) {
            finishSession(negotiationError("Resource binding gave no JID"));
            return;
        }
        // The server's JID replaces the requested one, as the server may have chosen a different
        // resource.
        s.setMyJID(jid);
        auto current = features();
        auto session = current ? current->elementForName("session", XMPPSessionNamespace) : nullptr;
        // A session request is sent only if the latest features offer one and do not mark it
        // optional; otherwise binding completes the login.
        if (session && !session->elementForName("optional")) {
            host_.setState(XMPPStreamStateStartSession);
            sessionID_ = s.generateUUID();
            auto iqSession = XMPPIQ::iqWithType("set", std::nullopt, sessionID_,
                                                XMPPElement::elementWithName("session", XMPPSessionNamespace));
            host_.send(iqSession->compactXMLString());
            return;
        }
        host_.didAuthenticate();
        return;
    }
    auto jid = s.myJID();
    // With the resource "home", a first refusal leads to one request without a resource, and a
    // second refusal ends the stream. If no resource was set, the first refusal already ends it,
    // since the same request would only be repeated.
    if (!bindRetried_ && jid && !jid->resource().empty()) {
        // The resource was refused: let the server choose one.
        bindRetried_ = true;
        sendBind(false);
        return;
    }
    finishSession(negotiationError("Resource binding failed"));
}

void XMPPStreamNegotiation::handleStartSession(const XMPPElementPtr& element) {
    if (!checkState(XMPPStreamStateStartSession)) return;
    auto iq = XMPPIQ::iqFromElement(element);
    // Only the answer with the session request's id decides the outcome; other elements are
    // ignored meanwhile.
    if (!iq || iq->elementID() != sessionID_) return;
    if (iq->isResultIQ()) {
        host_.didAuthenticate();
    } else {
        finishSession(negotiationError("Session establishment failed"));
    }
}
