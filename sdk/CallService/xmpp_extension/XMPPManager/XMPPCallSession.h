#pragma once
// The signalling record of one call: sid, role, status, call type, the other party and this
// device (XMPPCallPeer), and a one-shot ringing timer that tells the session delegate when
// nobody answered.
//
// Status: XMPPCallStatus (XMPPJingleTypes.h). Fields are written from the call queue, a global queue and the
// call engine's threads; every accessor takes the session's lock (never held across a call
// out). The timer fires on the session's queue.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "CallService/xmpp_extension/XMPPManager/XMPPCallPeer.h"
#include "Utility/IMCommon/XMPPManager/IXMPPJingle.h"
#include "platform/Mutex.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"

class XMPPCallSession : public std::enable_shared_from_this<XMPPCallSession> {
public:
    // The callee's ringing, and the least the caller's lasts.
    static constexpr std::int64_t kCalleeRingingSeconds = 70;

    // Null queue: the global default-priority queue.
    static std::shared_ptr<XMPPCallSession> initWithDelegate(std::weak_ptr<XMPPCallSessionDelegate> delegate,
                                                             std::shared_ptr<platform::DispatchQueue> queue);
    static std::shared_ptr<XMPPCallSession> init();
    ~XMPPCallSession();

    std::string sessionId() const;
    void setSessionId(std::string sid);
    std::int64_t callStatus() const;
    void setCallStatus(std::int64_t status);
    // Moves the status from `from` to `to` when it still is `from` (an end in between wins).
    bool changeCallStatus(std::int64_t from, std::int64_t to);
    std::int64_t callType() const;
    void setCallType(std::int64_t type);
    bool isControlling() const;
    void setIsControlling(bool value);
    bool isAutoAccept() const;
    void setIsAutoAccept(bool value);
    // A copy of the table of remote peers (one entry).
    std::map<std::string, XMPPCallPeerPtr> remotePeers() const;
    void setRemotePeers(std::map<std::string, XMPPCallPeerPtr> peers);
    void setRemotePeer(const std::string& key, XMPPCallPeerPtr peer);
    XMPPCallPeerPtr remotePeer(const std::string& key) const;
    // The first remote peer (by key), or nullptr.
    XMPPCallPeerPtr firstRemotePeer() const;
    XMPPCallPeerPtr localPeer() const;
    void setLocalPeer(XMPPCallPeerPtr peer);
    std::shared_ptr<XMPPCallSessionDelegate> sessionDelegate() const;
    void setSessionDelegate(std::weak_ptr<XMPPCallSessionDelegate> delegate);
    std::int64_t ringingTimeout() const;

    // Starts the one-shot ringing timer: when it fires it stops itself and tells the delegate.
    bool startRingingTimer(std::int64_t seconds);
    // Returns whether it was ringing; the time-out becomes 0 in any case.
    bool stopRingingTimer();
    bool restartRingingTimer();

    // Equal sids.
    bool isEqual(const XMPPCallSession& other) const { return sessionId() == other.sessionId(); }

private:
    explicit XMPPCallSession(std::shared_ptr<platform::DispatchQueue> queue);

    const std::shared_ptr<platform::DispatchQueue> queue_;
    mutable platform::Mutex mutex_;
    std::string sessionId_ GUARDED_BY(mutex_);
    // XMPPCallStatus.
    std::int64_t callStatus_ GUARDED_BY(mutex_) = 0;
    std::int64_t callType_ GUARDED_BY(mutex_) = 0;
    bool isControlling_ GUARDED_BY(mutex_) = false;
    bool isAutoAccept_ GUARDED_BY(mutex_) = false;
    std::map<std::string, XMPPCallPeerPtr> remotePeers_ GUARDED_BY(mutex_);
    XMPPCallPeerPtr localPeer_ GUARDED_BY(mutex_);
    std::weak_ptr<XMPPCallSessionDelegate> delegate_ GUARDED_BY(mutex_);
    std::int64_t ringingTimeout_ GUARDED_BY(mutex_) = 0;
    bool ringing_ GUARDED_BY(mutex_) = false;
    std::shared_ptr<platform::DispatchTimer> ringingTimer_ GUARDED_BY(mutex_);
};
using XMPPCallSessionPtr = std::shared_ptr<XMPPCallSession>;
