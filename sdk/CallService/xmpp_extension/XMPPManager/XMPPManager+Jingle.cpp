// The session manager's call signalling: the call-session table, the operations the call
// engine calls (set up, start, answer, end, session info), the Jingle module's events, and
// the ICE manager's steps in between. Every status change reaches the listeners as
// xmppDidCallStatusChanged.
//
// Signalling from the peer counts only for a session of its sid whose remote peer sent it
// (user and domain of "from"); the relay reply only from the service (the module checks).
#include <algorithm>
#include <cctype>

#include "CallService/KQCallManager/internal/DXICEManager.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPCallSession.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPIQ+Jingle.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPJingle.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPJingleStatisticsInfo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/utils/KQLog.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "platform/Clock.h"

namespace {

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::int64_t mediaTypeForCallType(std::int64_t callType) { return callType >= 0 && callType <= 2 ? callType : 0; }

// The IQ comes from the peer's account (user and domain; the resource is not compared).
bool isFromPeer(const XMPPCallPeerPtr& peer, const XMPPIQ& iq) {
    auto from = iq.from();
    auto jid = peer ? peer->peerJid() : std::nullopt;
    return from && jid && !from->user().empty() && lower(from->user()) == lower(jid->user()) &&
           lower(from->domain()) == lower(jid->domain());
}

std::shared_ptr<XMPPJingle> moduleOf(const std::shared_ptr<IXMPPJingle>& jingle) {
    return std::dynamic_pointer_cast<XMPPJingle>(jingle);
}

double now() { return platform::Clock::current()->secondsSince1970(); }

}  // namespace

// ---- helpers ----------------------------------------------------------------------------------

namespace {

struct CallReports {
    static void status(XMPPManager& manager, std::int64_t status, const std::shared_ptr<XMPPCallSession>& session,
                       std::int64_t reason, const std::shared_ptr<KQError>& error) {
        auto self = manager.shared_from_this();
        manager.delegates().invoke([self, status, session, reason, error](XMPPDelegate& d) {
            d.xmppDidCallStatusChanged(*self, status, session, reason, error);
        });
    }
    static void info(XMPPManager& manager, std::int64_t status, const std::shared_ptr<XMPPCallSession>& session,
                     std::int64_t type) {
        auto self = manager.shared_from_this();
        manager.delegates().invoke([self, status, session, type](XMPPDelegate& d) {
            d.xmppDidCallStatusPauseAndResume(*self, status, session, type);
        });
    }
};

void initialiseStatistics(std::int64_t callType, const char* identity) {
    auto statistics = XMPPJingleStatisticsInfo::sharedInstance();
    auto config = KQConfigManager::shareManager()->sdkConfig();
    if (!config) config = KQSDKConfigModel::shareSDKConfig();
    statistics->setVersion("ios," + config->sdkVersion().value_or(""));
    auto source = XMPPManager::networkSource();
    statistics->setMk_networkType(source ? source->connectionTypeName(XMPPManager::currentConnectionType()) : "");
    statistics->setCallStartTime(std::nullopt);
    statistics->setCallType(XMPPJingleCallTypeName(callType));
    statistics->setCallIdentity(identity);
}

std::shared_ptr<XMPPCallSession> temporarySession(const std::string& sid) {
    auto session = XMPPCallSession::init();
    session->setSessionId(sid);
    return session;
}

// Ends the session on this side: status 0, no delegate, no ringing, no ICE.
void closeSession(const std::shared_ptr<XMPPCallSession>& session) {
    session->setCallStatus(0);
    session->setSessionDelegate({});
    session->stopRingingTimer();
    DXICEManager::shareManager()->destroyICE();
}

}  // namespace

namespace {

// Hands a session's ringing time-out to the manager.
class CallSessionTimeouts : public XMPPCallSessionDelegate {
public:
    explicit CallSessionTimeouts(std::weak_ptr<XMPPManager> manager) : manager_(std::move(manager)) {}
    void xmppCallSessionDidTimeout(const std::shared_ptr<XMPPCallSession>& session) override {
        if (auto manager = manager_.lock()) manager->xmppCallSessionDidTimeout(session);
    }

private:
    std::weak_ptr<XMPPManager> manager_;
};

}  // namespace

std::weak_ptr<XMPPCallSessionDelegate> XMPPManager::callSessionDelegate() {
    std::lock_guard lock(callSessionsLock_);
    if (!callSessionDelegate_) callSessionDelegate_ = std::make_shared<CallSessionTimeouts>(weak_from_this());
    return callSessionDelegate_;
}

// ---- operations of the call engine ------------------------------------------------------------

std::shared_ptr<XMPPCallSession> XMPPManager::setupCallSessionWithPeer(const std::string& peer,
                                                                       std::shared_ptr<KQError>* error) {
    auto fail = [&](std::int64_t code, const char* key) -> std::shared_ptr<XMPPCallSession> {
        if (error) *error = KQError::errorWithCodeAndKey(code, key);
        return nullptr;
    };
    if (peer.empty()) return fail(1025, "KQErrorInvalidUsername");
    auto module = moduleOf(xmppJingle());
    std::string sid = module ? module->setupSessionId() : "";
    if (sid.empty()) return fail(1038, "KQErrorInitFailure");

    std::lock_guard lock(callSessionsLock_);
    if (!callSessions_.empty()) {
        auto first = callSessions_.begin()->second;
        auto status = first->callStatus();
        if (first->isControlling() && status > 0) return fail(1009, "KQErrorTooManyOperations_Calling");
        if (!first->isControlling() && status >= 1 && status <= 4) {
            terminateSession(first->sessionId(), XMPPCallReasonBusy);
        } else if (!first->isControlling() && status > 4) {
            return fail(1009, "KQErrorTooManyOperations_Incoming");
        }
    }
    auto session = XMPPCallSession::initWithDelegate(
        callSessionDelegate(), nullptr);
    session->setSessionId(sid);
    session->setIsControlling(true);
    session->setCallStatus(1);
    callSessions_[sid] = session;
    auto remote = std::make_shared<XMPPCallPeer>();
    remote->setPeerJid(XMPPJID::jidWithString(lower(peer), XMPPJingleCalleeResource));
    session->setRemotePeer(lower(peer), remote);
    if (error) *error = nullptr;
    return session;
}

void XMPPManager::makeCallWithSession(const std::shared_ptr<XMPPCallSession>& session, const std::string& peer,
                                      std::int64_t callType, std::int64_t timeout) {
    if (!session) return;
    session->setCallType(callType);
    if (auto remote = session->remotePeer(lower(peer))) remote->setCallType(callType);
    auto local = std::make_shared<XMPPCallPeer>();
    local->setCallType(callType);
    auto stream = xmppStream();
    local->setPeerJid(stream ? stream->myJID() : std::nullopt);
    session->setLocalPeer(local);
    session->setCallStatus(2);
    session->startRingingTimer(std::max(timeout, XMPPCallSession::kCalleeRingingSeconds));
    CallReports::status(*this, 2, session, XMPPCallReasonNone, nullptr);

    auto remote = session->firstRemotePeer();
    auto module = moduleOf(xmppJingle());
    if (!remote || !module) return;
    auto jid = remote->peerJid();
    module->sendJoinRelayForSessionId(session->sessionId(), mediaTypeForCallType(callType),
                                      jid ? usernameConverter_->key2Username(jid->bare(), nullptr) : "");
}

namespace {

// Frees the relay allocation of a controlling session that has one; false otherwise.
bool sendRemoveRelay(XMPPManager& manager, const std::shared_ptr<XMPPCallSession>& session) {
    if (!session || !session->isControlling()) return false;
    auto remote = session->firstRemotePeer();
    if (!remote) return false;
    auto pairs = remote->relayPairs();
    if (pairs.empty()) return false;
    auto local = pairs.find("local");
    auto module = moduleOf(manager.xmppJingle());
    if (module) module->sendRemoveRealyForSessionId(session->sessionId(),
                                                    local != pairs.end() && local->second ? local->second->candidateId() : "");
    return true;
}

}  // namespace

void XMPPManager::terminateSession(const std::string& sid, std::int64_t reason) {
    std::shared_ptr<XMPPCallSession> session;
    {
        std::lock_guard lock(callSessionsLock_);
        auto it = callSessions_.find(sid);
        if (it != callSessions_.end()) {
            session = it->second;
            callSessions_.erase(it);
        }
    }
    if (session) {
        sendRemoveRelay(*this, session);
        if (session->callStatus() != 0) {
            closeSession(session);
            auto remote = session->firstRemotePeer();
            auto jid = remote ? remote->peerJid() : std::nullopt;
            if (auto module = moduleOf(xmppJingle()); module && jid)
                module->sendTerminateSessionForPeer(jid->full(), sid, jingleReasonForChangeReason(reason));
        }
    } else {
        session = temporarySession(sid);
    }
    CallReports::status(*this, 0, session, reason, nullptr);
}

void XMPPManager::acceptIncomingSession(const std::string& sid) {
    std::shared_ptr<XMPPCallSession> session;
    if (!sid.empty()) {
        std::lock_guard lock(callSessionsLock_);
        auto it = callSessions_.find(sid);
        if (it != callSessions_.end()) session = it->second;
    }
    std::shared_ptr<KQError> error;
    if (!session) {
        error = KQError::errorWithCodeAndKey(1035, "KQErrorCallInvalidId");
    } else {
        auto status = session->callStatus();
        if (status == 6 || (status == 5 && session->isControlling())) return;
        if (status == 5 && session->changeCallStatus(5, 6)) {
            auto remote = session->firstRemotePeer();
            auto jid = remote ? remote->peerJid() : std::nullopt;
            if (!jid) {
                error = KQError::errorWithCodeAndKey(1035, "KQErrorCallInvalidId");
            } else {
                session->stopRingingTimer();
                if (!isConnected()) {
                    error = KQError::errorWithCodeAndKey(1003, "KQErrorServerNotReachable");
                } else if (session->localPeer()) {
                    if (auto module = moduleOf(xmppJingle())) module->sendAcceptSessionForPeer(jid->full(), sid);
                }
            }
        } else {
            error = KQError::errorWithCodeAndKey(1036, "KQErrorCallConnectFailure");
        }
    }
    if (!error) return;
    if (session) {
        {
            std::lock_guard lock(callSessionsLock_);
            auto it = callSessions_.find(sid);
            if (it != callSessions_.end() && it->second == session) callSessions_.erase(it);
        }
        closeSession(session);
    } else {
        session = temporarySession(sid);
    }
    CallReports::status(*this, 0, session, XMPPCallReasonFailure, error);
}

void XMPPManager::sendSessionInfoWithSessionId(const std::string& sid, std::int64_t type) {
    std::shared_ptr<XMPPCallSession> session;
    {
        std::lock_guard lock(callSessionsLock_);
        auto it = callSessions_.find(sid);
        if (it != callSessions_.end()) session = it->second;
    }
    if (!session || session->callStatus() == 0) return;
    auto remote = session->firstRemotePeer();
    auto jid = remote ? remote->peerJid() : std::nullopt;
    if (auto module = moduleOf(xmppJingle()); module && jid) module->sendSessionInfoWithSessionId(sid, jid->full(), type);
}

std::string XMPPManager::markIdFromSessionId(const std::string& sid) {
    if (sid.empty()) return "";
    std::shared_ptr<XMPPCallSession> session;
    {
        std::lock_guard lock(callSessionsLock_);
        auto it = callSessions_.find(sid);
        if (it != callSessions_.end()) session = it->second;
    }
    auto remote = session ? session->firstRemotePeer() : nullptr;
    if (!remote) return "";
    auto pairs = remote->negotiatedAudioPairs();
    if (pairs.empty() || pairs.front().size() < 2) return "";
    if (remote->connectType() == 1) return sid;
    if (remote->connectType() == 2) {
        auto it = pairs.front().find("remote");
        return it != pairs.front().end() && it->second ? it->second->candidateId() : "";
    }
    return "";
}

std::vector<std::shared_ptr<XMPPCallSession>> XMPPManager::callXmppSessions() const {
    std::lock_guard lock(callSessionsLock_);
    std::vector<std::shared_ptr<XMPPCallSession>> sessions;
    for (const auto& [sid, session] : callSessions_) sessions.push_back(session);
    return sessions;
}

void XMPPManager::xmppCallSessionDidTimeout(const std::shared_ptr<XMPPCallSession>& session) {
    if (!session) return;
    session->stopRingingTimer();
    terminateSession(session->sessionId(), XMPPCallReasonNoResponse);
}

// ---- the module's events (xmpp_call_queue) --------------------------------------------------------

namespace {

// The session of the IQ's sid when the IQ comes from its remote peer.
std::shared_ptr<XMPPCallSession> sessionFromPeer(const std::map<std::string, std::shared_ptr<XMPPCallSession>>& table,
                                                 const XMPPIQPtr& iq) {
    if (!iq || !isJingleIQ(iq) || iq->fromStr().empty()) return nullptr;
    auto sid = sessionIdForJingleIq(iq);
    auto it = sid.empty() ? table.end() : table.find(sid);
    if (it == table.end()) return nullptr;
    return isFromPeer(it->second->firstRemotePeer(), *iq) ? it->second : nullptr;
}

}  // namespace

void XMPPManager::jingleDidReceiveRelayConference(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq,
                                                  const std::shared_ptr<KQError>& error) {
    const std::string sid = iq ? iq->elementID() : "";
    std::shared_ptr<XMPPCallSession> session;
    if (!sid.empty()) {
        std::lock_guard lock(callSessionsLock_);
        auto it = callSessions_.find(sid);
        if (it != callSessions_.end() && it->second->isControlling()) session = it->second;
    }
    if (!session) {
        if (error) CallReports::status(*this, 0, nullptr, XMPPCallReasonFailure, error);
        return;
    }
    if (session->callStatus() >= 3) {
        terminateSession(sid, XMPPCallReasonFailure);
        if (error) {
            session->setCallStatus(0);
            CallReports::status(*this, 0, session, XMPPCallReasonFailure, error);
        }
        return;
    }
    auto remote = session->firstRemotePeer();
    platform::Value relaySet = platform::Value::object();
    if (!error && remote) {
        auto stream = xmppStream();
        auto me = stream ? stream->myJID() : std::nullopt;
        auto reply = readRelayReply(*iq, me ? usernameConverter_->key2Username(me->bare(), nullptr) : "");
        if (reply.turnServers) remote->setTurnServers(*reply.turnServers);
        if (!reply.relayPairs.empty()) remote->setRelayPairs(reply.relayPairs);
        relaySet = reply.relaySet;
    }
    auto local = session->localPeer();
    auto sdp = DXICEManager::shareManager()->callerFetchLocalSDPWithType(
        local ? local->callType() : session->callType(), relaySet,
        remote ? remote->turnServers() : std::vector<std::string>{});
    if (!sdp) {
        {
            std::lock_guard lock(callSessionsLock_);
            callSessions_.erase(sid);
        }
        session->setSessionDelegate({});
        session->setCallStatus(0);
        CallReports::status(*this, 0, session, XMPPCallReasonFailure,
                            KQError::errorWithCodeAndKey(1038, "KQErrorInitFailure"));
        return;
    }
    if (local) local->setSdp(sdp);
    initialiseStatistics(session->callType(), "caller");
    auto jid = remote ? remote->peerJid() : std::nullopt;
    if (auto module = moduleOf(xmppJingle()); module && jid) {
        module->sendInitSessionToPeer(jid->full(), sid, mediaTypeForCallType(local ? local->callType() : 0), sdp,
                                      session->ringingTimeout() / 5);
    }
}

void XMPPManager::jingleDidReceiveInitAccept(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq,
                                             const std::shared_ptr<KQError>& /*error*/) {
    std::shared_ptr<XMPPCallSession> session;
    {
        std::lock_guard lock(callSessionsLock_);
        session = sessionFromPeer(callSessions_, iq);
    }
    // Only the caller waits for a media answer, once, after its offer.
    if (!session || !session->isControlling() || iq->isErrorIQ()) return;
    auto remote = session->firstRemotePeer();
    auto item = toJingleItem(iq);
    if (!session->changeCallStatus(2, 4)) return;
    remote->setSdp(item ? item->sdp : nullptr);
    CallReports::status(*this, 4, session, XMPPCallReasonNone, nullptr);

    auto result = DXICEManager::shareManager()->callerNegotiateWithRmoteSDP(remote->sdp());
    if (result && (!result->audio.empty() || !result->video.empty())) {
        remote->setConnectType(result->type);
        remote->setNegotiatedAudioPairs(result->audio);
        remote->setNegotiatedVideoPairs(result->video);
        if (!session->changeCallStatus(4, 5)) return;
        CallReports::status(*this, 5, session, XMPPCallReasonNone, nullptr);
        if (result->type == 1) sendRemoveRelay(*this, session);
        return;
    }
    KQLog("XMPPManager::callerNegotiateWithRmoteSDP -- negotiate fail.");
    bool stillThere;
    {
        std::lock_guard lock(callSessionsLock_);
        auto it = callSessions_.find(session->sessionId());
        stillThere = it != callSessions_.end() && it->second == session;
    }
    if (stillThere) terminateSession(session->sessionId(), XMPPCallReasonFailure);
}

void XMPPManager::jingleDidReceiveSessionAccept(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq,
                                                const std::shared_ptr<KQError>& /*error*/) {
    std::shared_ptr<XMPPCallSession> session;
    {
        std::lock_guard lock(callSessionsLock_);
        session = sessionFromPeer(callSessions_, iq);
    }
    if (!session || !session->isControlling() || iq->isErrorIQ()) return;
    DXICEManager::shareManager()->destroyICE();
    session->stopRingingTimer();
    if (!session->changeCallStatus(5, 6)) return;
    XMPPJingleStatisticsInfo::sharedInstance()->setCallStartTime(now());
    CallReports::status(*this, 6, session, XMPPCallReasonNone, nullptr);
}

void XMPPManager::jingleDidNotSendInitSessionToPeer(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq,
                                                    const std::shared_ptr<KQError>& error) {
    std::shared_ptr<XMPPCallSession> session;
    {
        std::lock_guard lock(callSessionsLock_);
        session = sessionFromPeer(callSessions_, iq);
        if (!session || !session->isControlling()) return;
        callSessions_.erase(session->sessionId());
    }
    sendRemoveRelay(*this, session);
    closeSession(session);
    // The service's "not there" is an unanswered call; any other refusal a failed one.
    bool offline = error && error->errorCode() == 1034;
    CallReports::status(*this, 0, session, offline ? XMPPCallReasonNoResponse : XMPPCallReasonFailure,
                        error ? error : KQError::errorWithCodeAndKey(1036, "KQErrorCallConnectFailure"));
}

void XMPPManager::jingleDidReceiveSessionInit(IXMPPJingle& jingle, const XMPPIQPtr& iq,
                                              const std::shared_ptr<KQError>& /*error*/) {
    if (!iq || !isJingleIQ(iq) || iq->isErrorIQ() || iq->fromStr().empty()) return;
    auto from = iq->from();
    const std::string sid = sessionIdForJingleIq(iq);
    if (!from || sid.empty()) return;
    auto module = dynamic_cast<XMPPJingle*>(&jingle);
    auto item = toJingleItem(iq);
    std::shared_ptr<XMPPCallSession> session;
    {
        std::lock_guard lock(callSessionsLock_);
        if (!callSessions_.empty()) {
            if (module) module->sendTerminateSessionForPeer(from->full(), sid, XMPPJingleReasonBusy);
            return;
        }
        session = XMPPCallSession::initWithDelegate(
            callSessionDelegate(), nullptr);
        session->setSessionId(sid);
        session->setCallStatus(1);
        session->setIsControlling(false);
        session->setCallType(item && item->sdp && item->sdp->mediaType() == 1 ? 1 : 0);
        callSessions_[sid] = session;
    }
    auto remote = std::make_shared<XMPPCallPeer>();
    remote->setPeerJid(from);
    remote->setSdp(item ? item->sdp : nullptr);
    session->setRemotePeer(lower(from->bare()), remote);
    session->startRingingTimer(XMPPCallSession::kCalleeRingingSeconds);
    CallReports::status(*this, 1, session, XMPPCallReasonNone, nullptr);
    initialiseStatistics(session->callType(), "callee");

    // The media answer.
    auto local = session->localPeer();
    auto sdp = local && local->sdp() ? local->sdp()
                                     : DXICEManager::shareManager()->calleeFetchLocalSDPWithCallerSDP(
                                           remote->sdp(), session->callType());
    if (!sdp) {
        CallReports::status(*this, session->callStatus(), session, XMPPCallReasonFailure,
                            KQError::errorWithCodeAndKey(1038, "KQErrorInitFailure"));
        return;
    }
    if (!local) {
        local = std::make_shared<XMPPCallPeer>();
        local->setCallType(session->callType());
        auto stream = xmppStream();
        local->setPeerJid(stream ? stream->myJID() : std::nullopt);
        session->setLocalPeer(local);
    }
    local->setSdp(sdp);
    if (!session->changeCallStatus(1, 2)) return;
    if (module) module->sendAcceptInitForPeer(from->full(), sid, session->callType() == 1 ? 1 : 0, sdp);

    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, session, remote] {
        if (!session->changeCallStatus(2, 4)) return;
        auto result = DXICEManager::shareManager()->calleeNegotiate();
        if (result && (!result->audio.empty() || !result->video.empty())) {
            remote->setConnectType(result->type);
            remote->setNegotiatedAudioPairs(result->audio);
            remote->setNegotiatedVideoPairs(result->video);
            if (session->changeCallStatus(4, 5)) CallReports::status(*self, 5, session, XMPPCallReasonNone, nullptr);
            return;
        }
        {
            std::lock_guard lock(self->callSessionsLock_);
            auto it = self->callSessions_.find(session->sessionId());
            if (it == self->callSessions_.end() || it->second != session) return;
            self->callSessions_.erase(it);
        }
        closeSession(session);
        CallReports::status(*self, 0, session, XMPPCallReasonFailure, nullptr);
    });
}

void XMPPManager::jingleDidSendAcceptSession(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq) {
    if (!iq) return;
    std::shared_ptr<XMPPCallSession> session;
    {
        std::lock_guard lock(callSessionsLock_);
        auto it = callSessions_.find(sessionIdForJingleIq(iq));
        if (it != callSessions_.end()) session = it->second;
    }
    if (!session || session->callStatus() != 6) return;
    DXICEManager::shareManager()->destroyICE();
    XMPPJingleStatisticsInfo::sharedInstance()->setCallStartTime(now());
    CallReports::status(*this, 6, session, XMPPCallReasonNone, nullptr);
}

void XMPPManager::jingleDidReceiveSessionTerminate(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq,
                                                   const std::shared_ptr<KQError>& error) {
    std::shared_ptr<XMPPCallSession> session;
    {
        std::lock_guard lock(callSessionsLock_);
        session = sessionFromPeer(callSessions_, iq);
        if (!session) return;
        callSessions_.erase(session->sessionId());
    }
    sendRemoveRelay(*this, session);
    if (session->callStatus() == 0) return;
    closeSession(session);
    auto jingle = iq->elementForName("jingle", XMPPJingleNamespace);
    CallReports::status(*this, 0, session, changeReasonForJingle(*jingle), error);
}

void XMPPManager::jingleDidReceiveSessionInfo(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq,
                                              const std::shared_ptr<KQError>& /*error*/) {
    std::shared_ptr<XMPPCallSession> session;
    {
        std::lock_guard lock(callSessionsLock_);
        session = sessionFromPeer(callSessions_, iq);
    }
    if (!session || session->callStatus() == 0) return;
    auto report = sessionInfoReportForJingle(*iq->elementForName("jingle", XMPPJingleNamespace));
    CallReports::info(*this, report.status, session, report.type);
}
