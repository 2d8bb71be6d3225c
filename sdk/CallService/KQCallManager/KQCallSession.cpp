/*
 * Keeps the app's data on one call and passes questions about its live state to the signalling
 * session. A getter turns the weak reference into a strong one under the lock and asks the session
 * only after releasing it, so the session stays alive for the question and its code does not run
 * under this handle's mutex. Once the session is gone the answers fall back to zero or empty.
 */
#include "CallService/KQCallManager/KQCallSession.h"

#include "CallService/xmpp_extension/XMPPManager/XMPPCallSession.h"

KQCallSession::KQCallSession(std::string sessionId) : sessionId_(std::move(sessionId)) {}

std::string KQCallSession::sessionId() const {
    std::shared_ptr<XMPPCallSession> session;
    {
        platform::MutexLock lock(mutex_);
        if (!sessionId_.empty()) return sessionId_;
        session = xmppSession_.lock();
    }
    if (!session) return "";
    auto sid = session->sessionId();
    platform::MutexLock lock(mutex_);
    // Tested again because the lock was free while the session was asked: another reader may have
    // stored the sid meanwhile, and that value stands.
    if (sessionId_.empty()) sessionId_ = sid;
    return sessionId_;
}

std::string KQCallSession::sessionChatter() const {
    platform::MutexLock lock(mutex_);
    return sessionChatter_;
}

std::shared_ptr<KQVideoDisplay> KQCallSession::displayView() const {
    platform::MutexLock lock(mutex_);
    return displayView_;
}

void KQCallSession::setDisplayView(std::shared_ptr<KQVideoDisplay> view) {
    platform::MutexLock lock(mutex_);
    displayView_ = std::move(view);
}

void KQCallSession::setSessionChatter(std::string chatter) {
    platform::MutexLock lock(mutex_);
    sessionChatter_ = std::move(chatter);
}

std::shared_ptr<XMPPCallSession> KQCallSession::xmppSession() const {
    platform::MutexLock lock(mutex_);
    return xmppSession_.lock();
}

void KQCallSession::setXmppSession(const std::shared_ptr<XMPPCallSession>& session) {
    platform::MutexLock lock(mutex_);
    xmppSession_ = session;
}

std::int64_t KQCallSession::type() const {
    auto session = xmppSession();
    return session ? session->callType() : 0;
}

std::int64_t KQCallSession::status() const {
    auto session = xmppSession();
    return session ? session->callStatus() : 0;
}

std::int64_t KQCallSession::connectType() const {
    auto session = xmppSession();
    auto peer = session ? session->firstRemotePeer() : nullptr;
    return peer ? peer->connectType() : 0;
}
