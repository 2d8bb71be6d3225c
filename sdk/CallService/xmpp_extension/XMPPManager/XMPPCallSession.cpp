/*
 * Keeps one call's state under a single lock and runs its ringing timer. When the timer fires, it
 * first goes through stopRingingTimer and then tells the delegate. Starting again replaces the
 * running timer, and the cancel handler of a replaced one must leave its successor alone. Timers
 * are cancelled and the delegate is called with the lock released, because the handlers and the
 * delegate may come back into the session.
 */
#include "CallService/xmpp_extension/XMPPManager/XMPPCallSession.h"

std::shared_ptr<XMPPCallSession> XMPPCallSession::initWithDelegate(std::weak_ptr<XMPPCallSessionDelegate> delegate,
                                                                   std::shared_ptr<platform::DispatchQueue> queue) {
    // The session has to be owned by a shared_ptr from the start, as startRingingTimer calls
    // shared_from_this. The private constructor rules out make_shared.
    std::shared_ptr<XMPPCallSession> session(new XMPPCallSession(std::move(queue)));
    session->setSessionDelegate(std::move(delegate));
    return session;
}

std::shared_ptr<XMPPCallSession> XMPPCallSession::init() { return initWithDelegate({}, nullptr); }

XMPPCallSession::XMPPCallSession(std::shared_ptr<platform::DispatchQueue> queue)
    : queue_(queue ? std::move(queue) : platform::DispatchQueue::global()) {}

XMPPCallSession::~XMPPCallSession() {
    std::shared_ptr<platform::DispatchTimer> timer;
    {
        platform::MutexLock lock(mutex_);
        timer = std::move(ringingTimer_);
    }
    // The cancel handler's weak reference can no longer be locked at this point, so it returns
    // without touching the dying session.
    if (timer) timer->cancel();
}

// Each accessor locks for itself, so a status read by the getter may be outdated by the time the
// setter runs; changeCallStatus covers that case.
#define KQ_SESSION_FIELD(Type, getter, setter, field) \
    Type XMPPCallSession::getter() const {            \
        platform::MutexLock lock(mutex_);                 \
        return field;                                 \
    }                                                 \
    void XMPPCallSession::setter(Type value) {        \
        platform::MutexLock lock(mutex_);                 \
        field = std::move(value);                     \
    }
KQ_SESSION_FIELD(std::string, sessionId, setSessionId, sessionId_)
KQ_SESSION_FIELD(std::int64_t, callStatus, setCallStatus, callStatus_)
KQ_SESSION_FIELD(std::int64_t, callType, setCallType, callType_)
KQ_SESSION_FIELD(bool, isControlling, setIsControlling, isControlling_)
KQ_SESSION_FIELD(bool, isAutoAccept, setIsAutoAccept, isAutoAccept_)
KQ_SESSION_FIELD(XMPPCallPeerPtr, localPeer, setLocalPeer, localPeer_)
#undef KQ_SESSION_FIELD

bool XMPPCallSession::changeCallStatus(std::int64_t from, std::int64_t to) {
    platform::MutexLock lock(mutex_);
    // Test and write share one lock, so when two threads try to move the call out of the same
    // status, only one gets true.
    if (callStatus_ != from) return false;
    callStatus_ = to;
    return true;
}

std::map<std::string, XMPPCallPeerPtr> XMPPCallSession::remotePeers() const {
    platform::MutexLock lock(mutex_);
    return remotePeers_;
}

void XMPPCallSession::setRemotePeers(std::map<std::string, XMPPCallPeerPtr> peers) {
    platform::MutexLock lock(mutex_);
    remotePeers_ = std::move(peers);
}

void XMPPCallSession::setRemotePeer(const std::string& key, XMPPCallPeerPtr peer) {
    platform::MutexLock lock(mutex_);
    remotePeers_[key] = std::move(peer);
}

XMPPCallPeerPtr XMPPCallSession::remotePeer(const std::string& key) const {
    platform::MutexLock lock(mutex_);
    auto it = remotePeers_.find(key);
    return it == remotePeers_.end() ? nullptr : it->second;
}

XMPPCallPeerPtr XMPPCallSession::firstRemotePeer() const {
    platform::MutexLock lock(mutex_);
    return remotePeers_.empty() ? nullptr : remotePeers_.begin()->second;
}

std::shared_ptr<XMPPCallSessionDelegate> XMPPCallSession::sessionDelegate() const {
    platform::MutexLock lock(mutex_);
    // The caller gets a strong reference that keeps the delegate alive during its call, or null
    // when the delegate is gone.
    return delegate_.lock();
}

void XMPPCallSession::setSessionDelegate(std::weak_ptr<XMPPCallSessionDelegate> delegate) {
    platform::MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
}

std::int64_t XMPPCallSession::ringingTimeout() const {
    platform::MutexLock lock(mutex_);
    return ringingTimeout_;
}

bool XMPPCallSession::startRingingTimer(std::int64_t seconds) {
    auto timer = platform::DispatchTimer::create(queue_);
    // Nothing was changed yet, so a timer that is already running goes on.
    if (!timer) return false;
    // The cancel handler belongs to the timer itself; a strong reference in it would make the
    // timer keep itself alive.
    std::weak_ptr<platform::DispatchTimer> weakTimer = timer;
    auto self = shared_from_this();
    // The event holds the session until it runs or the timer is cancelled.
    timer->setEventHandler([self] {
        // Stopped before the delegate is told, so the delegate finds the session no longer ringing
        // and a timer it starts from the callback is not stopped by this line.
        self->stopRingingTimer();
        if (auto delegate = self->sessionDelegate()) delegate->xmppCallSessionDidTimeout(self);
    });
    std::weak_ptr<XMPPCallSession> weakSelf = self;
    timer->setCancelHandler([weakSelf, weakTimer] {
        auto session = weakSelf.lock();
        if (!session) return;
        platform::MutexLock lock(session->mutex_);
        // After a new start, ringingTimer_ is already the new timer. The old one's cancel handler
        // then finds no match and leaves the new ringing state as it is.
        if (session->ringingTimer_ && session->ringingTimer_ == weakTimer.lock()) {
            session->ringing_ = false;
            session->ringingTimer_.reset();
        }
    });
    std::shared_ptr<platform::DispatchTimer> previous;
    {
        platform::MutexLock lock(mutex_);
        ringingTimeout_ = seconds;
        ringing_ = true;
        // The new timer takes the place of the old one under the lock, and the old one is
        // cancelled after it is released, since its cancel handler takes the same lock.
        previous = std::exchange(ringingTimer_, timer);
    }
    if (previous) previous->cancel();
    timer->setTimer(platform::seconds(static_cast<double>(seconds)), platform::Duration::zero());
    // Resumed last, when the handlers and the time are set and the session already refers to this
    // timer.
    timer->resume();
    return true;
}

bool XMPPCallSession::stopRingingTimer() {
    std::shared_ptr<platform::DispatchTimer> timer;
    bool wasRinging;
    {
        platform::MutexLock lock(mutex_);
        ringingTimeout_ = 0;
        // Flag and timer are taken in one step, so of two competing stops only the first gets true
        // and cancels the timer.
        wasRinging = ringing_;
        if (ringing_) {
            ringing_ = false;
            timer = std::exchange(ringingTimer_, nullptr);
        }
    }
    if (timer) timer->cancel();
    return wasRinging;
}

bool XMPPCallSession::restartRingingTimer() {
    std::int64_t seconds;
    {
        platform::MutexLock lock(mutex_);
        // Read before the stop, which sets it to 0: with 70 stored, 70 is kept here and passed to
        // the new start.
        seconds = ringingTimeout_;
    }
    stopRingingTimer();
    startRingingTimer(seconds);
    return true;
}
