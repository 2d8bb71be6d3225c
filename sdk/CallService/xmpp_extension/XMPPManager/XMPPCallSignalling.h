#pragma once
// The call signalling of a session manager: the call-session table, the operations the call
// engine calls (set up, start, answer, end, session info), the Jingle module's events, the
// sessions' ringing time-out and the ICE manager's steps in between. Every status change
// reaches the manager's delegates as xmppDidCallStatusChanged; the end of a call is reported
// once, by reportEnded, whichever path ends it.
//
// Signalling from the peer counts only for a session of its sid whose remote peer sent it
// (user and domain of "from"); the relay reply only from the service (the module checks).
//
// Threads: operations from any thread; Jingle events on xmpp_call_queue; the ringing time-out
// on the session's queue. The table and the record of ended calls have their own locks.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "CallService/xmpp_extension/XMPPManager/XMPPCallSession.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPCallSessionTable.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "Utility/IMCommon/XMPPManager/IXMPPJingle.h"
#include "platform/Mutex.h"
#include "xmpp/XMPPIQ.h"
#include "xmpp/XMPPStream.h"

class XMPPManager;

class XMPPCallSignalling : public std::enable_shared_from_this<XMPPCallSignalling> {
public:
    // The signalling of `manager`, made on its first use (one per manager).
    static std::shared_ptr<XMPPCallSignalling> forManager(XMPPManager& manager);
    // That of the process's session manager.
    static std::shared_ptr<XMPPCallSignalling> shared();

    std::shared_ptr<XMPPCallSession> setupCallSessionWithPeer(const std::string& peer, std::shared_ptr<KQError>* error);
    void makeCallWithSession(const std::shared_ptr<XMPPCallSession>& session, const std::string& peer,
                             std::int64_t callType, std::int64_t timeout);
    // An id with no call is refused with an error and no session (it ends nothing).
    void acceptIncomingSession(const std::string& sid);
    // Ends the call of `sid`; a sid with no call has its end reported (once) all the same.
    void terminateSession(const std::string& sid, std::int64_t reason);
    void sendSessionInfoWithSessionId(const std::string& sid, std::int64_t type);
    std::string markIdFromSessionId(const std::string& sid);
    std::vector<std::shared_ptr<XMPPCallSession>> callXmppSessions() const;

    // The Jingle module's events (on xmpp_call_queue).
    void jingleDidReceiveSessionInit(IXMPPJingle& jingle, const XMPPIQPtr& iq, const std::shared_ptr<KQError>& error);
    void jingleDidNotSendInitSessionToPeer(IXMPPJingle& jingle, const XMPPIQPtr& iq,
                                           const std::shared_ptr<KQError>& error);
    void jingleDidReceiveInitAccept(IXMPPJingle& jingle, const XMPPIQPtr& iq, const std::shared_ptr<KQError>& error);
    void jingleDidReceiveSessionAccept(IXMPPJingle& jingle, const XMPPIQPtr& iq, const std::shared_ptr<KQError>& error);
    void jingleDidReceiveSessionTerminate(IXMPPJingle& jingle, const XMPPIQPtr& iq,
                                          const std::shared_ptr<KQError>& error);
    void jingleDidReceiveSessionInfo(IXMPPJingle& jingle, const XMPPIQPtr& iq, const std::shared_ptr<KQError>& error);
    void jingleDidReceiveRelayConference(IXMPPJingle& jingle, const XMPPIQPtr& iq,
                                         const std::shared_ptr<KQError>& error);
    void jingleDidSendAcceptSession(IXMPPJingle& jingle, const XMPPIQPtr& iq);
    // A session's ringing time-out.
    void xmppCallSessionDidTimeout(const std::shared_ptr<XMPPCallSession>& session);

private:
    explicit XMPPCallSignalling(const std::shared_ptr<XMPPManager>& manager);

    struct CallEnd;
    // The one way a filed call ends on this side: it leaves the table, gives back its relay
    // (when asked), is closed, tells the peer (when asked and still on) and its end is
    // reported. False, nothing done, when `session` is no longer filed.
    bool finishCall(const std::shared_ptr<XMPPCallSession>& session, const CallEnd& end);
    // Reports the end of the session's call to the delegates unless it was reported already
    // (or the session has no sid); false when refused.
    bool reportEnded(const std::shared_ptr<XMPPCallSession>& session, std::int64_t reason,
                     const std::shared_ptr<KQError>& error) EXCLUDES(endedMutex_);
    void reportStatus(std::int64_t status, const std::shared_ptr<XMPPCallSession>& session, std::int64_t reason,
                      const std::shared_ptr<KQError>& error);
    void reportInfo(std::int64_t status, const std::shared_ptr<XMPPCallSession>& session, std::int64_t type);
    // The manager's module, stream, connection and user names (none once it is gone).
    std::shared_ptr<IXMPPJingle> xmppJingle() const;
    std::shared_ptr<XMPPStream> xmppStream() const;
    bool isConnected() const;
    std::string userOf(const std::string& bareJid) const;

    std::weak_ptr<XMPPManager> manager_;
    XMPPCallSessionTable table_;
    std::shared_ptr<XMPPCallSessionDelegate> timeouts_;
    // The sids whose end was reported, the latest kEndedKept of them.
    static constexpr std::size_t kEndedKept = 256;
    platform::Mutex endedMutex_;
    std::unordered_set<std::string> ended_ GUARDED_BY(endedMutex_);
    std::deque<std::string> endedOrder_ GUARDED_BY(endedMutex_);
};
