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
#include "CallService/xmpp_extension/XMPPManager/XMPPCallSessionTable.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPIQ+Jingle.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPJingle.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPJingleStatisticsInfo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/utils/KQLog.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "platform/Clock.h"

namespace {

// Folds case so that JIDs can be compared and used as table keys. The cast to unsigned char is
// needed because std::tolower is undefined for negative values, which a plain char can hold for
// non-ASCII bytes.
std::string lowerJid(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Clamps rather than rejects: 1 stays 1, while 7 or -1 becomes 0.
std::int64_t mediaTypeForCallType(std::int64_t callType) { return callType >= 0 && callType <= 2 ? callType : 0; }

// The IQ comes from the peer's account (user and domain; the resource is not compared).
bool isFromPeer(const XMPPCallPeerPtr& peer, const XMPPIQ& iq) {
    // Either JID missing, or a "from" without a user part, counts as no match, so an IQ from a
    // bare domain is refused. Case is ignored: "Bob@Host/x" matches a peer stored as
    // "bob@host/mobile".
    auto from = iq.from();
    auto jid = peer ? peer->peerJid() : std::nullopt;
    return from && jid && !from->user().empty() && lowerJid(from->user()) == lowerJid(jid->user()) &&
           lowerJid(from->domain()) == lowerJid(jid->domain());
}

// Gives nullptr both when there is no module and when the interface is implemented by another
// class, so callers test the result before they send.
std::shared_ptr<XMPPJingle> moduleOf(const std::shared_ptr<IXMPPJingle>& jingle) {
    return std::dynamic_pointer_cast<XMPPJingle>(jingle);
}

double now() { return platform::Clock::current()->secondsSince1970(); }

}  // namespace

// ---- helpers ----------------------------------------------------------------------------------

namespace {

// Passes call events to the manager's listeners. Each block captures a shared_ptr to the manager
// and the session, so both stay alive until the listeners have run, even if the call has left the
// table by then.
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

// Resets the shared statistics for a new call. It has to run before that call's offer or media
// answer is sent, because outgoing Jingle IQs carry these values.
void initialiseStatistics(std::int64_t callType, const char* identity) {
    auto statistics = XMPPJingleStatisticsInfo::sharedInstance();
    auto config = KQConfigManager::shareManager()->sdkConfig();
    if (!config) config = KQSDKConfigModel::shareSDKConfig();
    statistics->setVersion("ios," + config->sdkVersion().value_or(""));
    auto source = XMPPManager::networkSource();
    statistics->setMk_networkType(source ? source->connectionTypeName(XMPPManager::currentConnectionType()) : "");
    // Clears the answer time of the previous call, which would otherwise be sent with the new one
    // until it is answered.
    statistics->setCallStartTime(std::nullopt);
    statistics->setCallType(XMPPJingleCallTypeName(callType));
    statistics->setCallIdentity(identity);
}

// Makes a session that carries nothing but the sid, so that an end can be reported for a call the
// table doesn't hold. It is never put in the table.
std::shared_ptr<XMPPCallSession> temporarySession(const std::string& sid) {
    auto session = XMPPCallSession::init();
    session->setSessionId(sid);
    return session;
}

// Ends the session on this side: ended, no delegate, no ringing, no ICE.
void closeSession(const std::shared_ptr<XMPPCallSession>& session) {
    // The status goes first, so that a step running on another thread and still expecting an
    // earlier status fails its changeCallStatus. Dropping the delegate before stopping the timer
    // keeps a late time-out from reaching the manager. The ICE manager is shared by the process,
    // so destroyICE isn't limited to this session.
    session->setCallStatus(XMPPCallStatusEnded);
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
    // Weak because the manager owns this object through its CallSessions; a strong pointer would
    // form a cycle and neither would be freed.
    std::weak_ptr<XMPPManager> manager_;
};

}  // namespace

// The call state of one manager, made by callSessions() on first use. The same timeouts object
// serves outgoing and incoming sessions.
struct XMPPManager::CallSessions {
    XMPPCallSessionTable table;
    std::shared_ptr<XMPPCallSessionDelegate> timeouts;
};

XMPPManager::CallSessions& XMPPManager::callSessions() {
    // Threads that arrive together get the same table, since call_once lets one build it while the
    // others wait. weak_from_this gives an empty pointer until a shared_ptr owns the manager, so
    // the first call mustn't come from its constructor, or ringing time-outs would go nowhere.
    std::call_once(callSessionsOnce_, [this] {
        auto sessions = std::make_shared<CallSessions>();
        sessions->timeouts = std::make_shared<CallSessionTimeouts>(weak_from_this());
        callSessions_ = std::move(sessions);
    });
    return *callSessions_;
}

// ---- operations of the call engine ------------------------------------------------------------

std::shared_ptr<XMPPCallSession> XMPPManager::setupCallSessionWithPeer(const std::string& peer,
                                                                       std::shared_ptr<KQError>* error) {
    // Every refusal returns nullptr, and fills in the error only when the caller passed a place
    // for it.
    auto fail = [&](std::int64_t code, const char* key) -> std::shared_ptr<XMPPCallSession> {
        if (error) *error = KQError::errorWithCodeAndKey(code, key);
        return nullptr;
    };
    if (peer.empty()) return fail(KQErrorInvalidUsername, "KQErrorInvalidUsername");
    auto module = moduleOf(xmppJingle());
    std::string sid = module ? module->setupSessionId() : "";
    if (sid.empty()) return fail(KQErrorInitFailure, "KQErrorInitFailure");

    auto& sessions = callSessions();
    auto session = XMPPCallSession::initWithDelegate(sessions.timeouts, nullptr);
    // The sid, role and status are set before admission, because from then on other threads can
    // find the session in the table.
    session->setSessionId(sid);
    session->setIsControlling(true);
    session->setCallStatus(XMPPCallStatusRinging);
    // Admission may push out an incoming call that is still ringing. That call is ended only after
    // the new one holds the place, and its end is reported with the reason Busy.
    XMPPCallSessionPtr displaced;
    switch (sessions.table.admitOutgoing(session, &displaced)) {
        case XMPPCallSessionTable::Admission::BusyCalling:
            return fail(KQErrorTooManyOperations, "KQErrorTooManyOperations_Calling");
        case XMPPCallSessionTable::Admission::BusyIncoming:
        case XMPPCallSessionTable::Admission::Occupied:
            return fail(KQErrorTooManyOperations, "KQErrorTooManyOperations_Incoming");
        case XMPPCallSessionTable::Admission::Admitted:
            break;
    }
    // An incoming call still ringing gives way to this one.
    if (displaced) terminateSession(displaced->sessionId(), XMPPCallReasonBusy);
    // The peer is stored under its lower-case name, and makeCallWithSession looks it up the same
    // way: "Bob@Host" gets the key "bob@host" and the JID "bob@host/mobile".
    auto remote = std::make_shared<XMPPCallPeer>();
    remote->setPeerJid(XMPPJID::jidWithString(lowerJid(peer), XMPPJingleCalleeResource));
    session->setRemotePeer(lowerJid(peer), remote);
    if (error) *error = nullptr;
    return session;
}

// Starts the outgoing call but sends no offer yet. It asks the service for a relay, and
// jingleDidReceiveRelayConference builds and sends the offer when the reply arrives.
void XMPPManager::makeCallWithSession(const std::shared_ptr<XMPPCallSession>& session, const std::string& peer,
                                      std::int64_t callType, std::int64_t timeout) {
    if (!session) return;
    session->setCallType(callType);
    if (auto remote = session->remotePeer(lowerJid(peer))) remote->setCallType(callType);
    auto local = std::make_shared<XMPPCallPeer>();
    local->setCallType(callType);
    auto stream = xmppStream();
    local->setPeerJid(stream ? stream->myJID() : std::nullopt);
    session->setLocalPeer(local);
    // Set before anything is sent, because jingleDidReceiveInitAccept takes a media answer only
    // for a session that is Started.
    session->setCallStatus(XMPPCallStatusStarted);
    // The callee rings for kCalleeRingingSeconds, so a shorter timeout is raised to that value;
    // otherwise the caller would give up while the other side is still ringing. A longer timeout
    // is kept.
    session->startRingingTimer(std::max(timeout, XMPPCallSession::kCalleeRingingSeconds));
    CallReports::status(*this, XMPPCallStatusStarted, session, XMPPCallReasonNone, nullptr);

    auto remote = session->firstRemotePeer();
    auto module = moduleOf(xmppJingle());
    if (!remote || !module) return;
    auto jid = remote->peerJid();
    // The relay request names the peer by username, so the bare JID is converted first; without a
    // JID the name is empty.
    module->sendJoinRelayForSessionId(session->sessionId(), mediaTypeForCallType(callType),
                                      jid ? usernameConverter_->key2Username(jid->bare(), nullptr) : "");
}

namespace {

// Frees the relay allocation of a controlling session that has one; false otherwise.
bool sendRemoveRelay(XMPPManager& manager, const std::shared_ptr<XMPPCallSession>& session) {
    // Only the caller asks for a relay, so a callee's session has nothing to free. True means that
    // relay pairs were found, not that an IQ was sent.
    if (!session || !session->isControlling()) return false;
    auto remote = session->firstRemotePeer();
    if (!remote) return false;
    auto pairs = remote->relayPairs();
    if (pairs.empty()) return false;
    // The allocation is named by the candidate id of the "local" entry; when that entry is missing
    // the id is sent empty.
    auto local = pairs.find("local");
    auto module = moduleOf(manager.xmppJingle());
    if (module) module->sendRemoveRealyForSessionId(session->sessionId(),
                                                    local != pairs.end() && local->second ? local->second->candidateId() : "");
    return true;
}

}  // namespace

// Tells finishCall how to end a call. With the defaults, a call that is still on is closed and
// reported, nothing is sent, and a call that has already ended goes unreported; each flag adds one
// action.
struct XMPPManager::CallEnd {
    std::int64_t reason = XMPPCallReasonNone;
    std::shared_ptr<KQError> error;
    // The caller's relay allocation is given back.
    bool freeRelay = false;
    // The peer hears a terminate (when the call was still on).
    bool tellPeer = false;
    // The end is reported even when the call had ended already.
    bool reportEnded = false;
};

// The single way out of the table for a call, whichever side or event ends it. It returns false
// when there was nothing to remove, which leaves the caller to decide whether the end still needs
// a report.
bool XMPPManager::finishCall(const std::shared_ptr<XMPPCallSession>& session, const CallEnd& end) {
    // Removal decides who ends the call. When a hang-up, a time-out and the peer's terminate meet,
    // the one that takes the session out goes on and the others stop here, so the clean-up runs
    // once.
    if (!session || !callSessions().table.remove(session)) return false;
    if (end.freeRelay) sendRemoveRelay(*this, session);
    // Read before closeSession, which overwrites the status with Ended; read later, it would
    // suppress both the terminate and the report.
    const bool wasOn = session->callStatus() != XMPPCallStatusEnded;
    if (wasOn) closeSession(session);
    if (wasOn && end.tellPeer) {
        auto remote = session->firstRemotePeer();
        auto jid = remote ? remote->peerJid() : std::nullopt;
        if (auto module = moduleOf(xmppJingle()); module && jid)
            module->sendTerminateSessionForPeer(jid->full(), session->sessionId(),
                                                jingleReasonForChangeReason(end.reason));
    }
    if (wasOn || end.reportEnded) CallReports::status(*this, XMPPCallStatusEnded, session, end.reason, end.error);
    return true;
}

// Ends a call from this side with every action switched on. An empty result from the table is
// passed on as it is, since finishCall accepts a null session.
void XMPPManager::terminateSession(const std::string& sid, std::int64_t reason) {
    CallEnd end;
    end.reason = reason;
    end.freeRelay = true;
    end.tellPeer = true;
    end.reportEnded = true;
    if (finishCall(callSessions().table.find(sid), end)) return;
    // No such call (any more): its end is still reported.
    CallReports::status(*this, XMPPCallStatusEnded, temporarySession(sid), reason, nullptr);
}

// Answers an incoming call, which must have reached IceReady. Success isn't reported here:
// jingleDidSendAcceptSession reports Answered once the accept has left the device. Failures take
// the session out of the table and are reported as Ended with an error.
void XMPPManager::acceptIncomingSession(const std::string& sid) {
    auto session = sid.empty() ? nullptr : callSessions().table.find(sid);
    std::shared_ptr<KQError> error;
    if (!session) {
        error = KQError::errorWithCodeAndKey(KQErrorCallInvalidId, "KQErrorCallInvalidId");
    } else {
        auto status = session->callStatus();
        // A second tap on answer is ignored, and so is a caller's session, which becomes answered
        // through the peer's session-accept instead.
        if (status == XMPPCallStatusAnswered || (status == XMPPCallStatusIceReady && session->isControlling())) return;
        // The status may have changed since it was read above. If a hang-up or time-out came
        // first, the change fails and the else branch reports a connect failure.
        if (status == XMPPCallStatusIceReady &&
            session->changeCallStatus(XMPPCallStatusIceReady, XMPPCallStatusAnswered)) {
            auto remote = session->firstRemotePeer();
            auto jid = remote ? remote->peerJid() : std::nullopt;
            if (!jid) {
                error = KQError::errorWithCodeAndKey(KQErrorCallInvalidId, "KQErrorCallInvalidId");
            } else {
                // Stopped as soon as the user has answered, so that the call can't time out as
                // unanswered while the accept is on its way.
                session->stopRingingTimer();
                if (!isConnected()) {
                    error = KQError::errorWithCodeAndKey(KQErrorServerNotReachable, "KQErrorServerNotReachable");
                } else if (session->localPeer()) {
                    if (auto module = moduleOf(xmppJingle())) module->sendAcceptSessionForPeer(jid->full(), sid);
                }
            }
        } else {
            error = KQError::errorWithCodeAndKey(KQErrorCallConnectFailure, "KQErrorCallConnectFailure");
        }
    }
    if (!error) return;
    CallEnd end;
    end.reason = XMPPCallReasonFailure;
    end.error = error;
    end.reportEnded = true;
    // Fails when the sid is unknown or another thread has already removed the session. The error
    // is reported even then, on a temporary session if there is no real one, so the engine always
    // hears the outcome of a failed answer.
    if (!finishCall(session, end))
        CallReports::status(*this, XMPPCallStatusEnded, session ? session : temporarySession(sid),
                            XMPPCallReasonFailure, error);
}

// Sends a mute or video-pause notice to the peer. An unknown or ended call, or one without a peer
// JID, is passed over without a report.
void XMPPManager::sendSessionInfoWithSessionId(const std::string& sid, std::int64_t type) {
    auto session = callSessions().table.find(sid);
    if (!session || session->callStatus() == XMPPCallStatusEnded) return;
    auto remote = session->firstRemotePeer();
    auto jid = remote ? remote->peerJid() : std::nullopt;
    if (auto module = moduleOf(xmppJingle()); module && jid) module->sendSessionInfoWithSessionId(sid, jid->full(), type);
}

// Gives the id that marks a call's media, which depends on how ICE connected it: the sid for a
// direct connection, the remote candidate's id for a relayed one. It is empty until negotiation
// has stored audio pairs.
std::string XMPPManager::markIdFromSessionId(const std::string& sid) {
    if (sid.empty()) return "";
    auto session = callSessions().table.find(sid);
    auto remote = session ? session->firstRemotePeer() : nullptr;
    if (!remote) return "";
    auto pairs = remote->negotiatedAudioPairs();
    // Only the first pair is looked at, and it must hold at least two entries, one for each end.
    if (pairs.empty() || pairs.front().size() < 2) return "";
    if (remote->connectType() == XMPPCallConnectDirect) return sid;
    if (remote->connectType() == XMPPCallConnectRelay) {
        auto it = pairs.front().find("remote");
        return it != pairs.front().end() && it->second ? it->second->candidateId() : "";
    }
    return "";
}

std::vector<std::shared_ptr<XMPPCallSession>> XMPPManager::callXmppSessions() const {
    // Const for its callers; the table is made on first use.
    return const_cast<XMPPManager*>(this)->callSessions().table.all();
}

// The ringing time ran out. Going through terminateSession also frees the caller's relay and tells
// the peer, and the listeners see NoResponse.
void XMPPManager::xmppCallSessionDidTimeout(const std::shared_ptr<XMPPCallSession>& session) {
    if (!session) return;
    session->stopRingingTimer();
    terminateSession(session->sessionId(), XMPPCallReasonNoResponse);
}

// ---- the module's events (xmpp_call_queue) --------------------------------------------------------

namespace {

// The session of the IQ's sid when the IQ comes from its remote peer.
std::shared_ptr<XMPPCallSession> sessionFromPeer(const XMPPCallSessionTable& table, const XMPPIQPtr& iq) {
    // Gate for the peer's signalling: the sid must name a known call and the sender must be that
    // call's remote peer. The right sid from another account gives nullptr. A session returned
    // from here therefore has a remote peer with a JID, which the handlers rely on when they use
    // it unchecked.
    if (!iq || !isJingleIQ(iq) || iq->fromStr().empty()) return nullptr;
    auto sid = sessionIdForJingleIq(iq);
    auto session = sid.empty() ? nullptr : table.find(sid);
    return session && isFromPeer(session->firstRemotePeer(), *iq) ? session : nullptr;
}

}  // namespace

void XMPPManager::jingleDidReceiveRelayConference(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq,
                                                  const std::shared_ptr<KQError>& error) {
    // The reply is matched by the IQ's own id, which here equals the sid, and not by a Jingle
    // element as in the other handlers.
    const std::string sid = iq ? iq->elementID() : "";
    auto session = sid.empty() ? nullptr : callSessions().table.find(sid);
    if (session && !session->isControlling()) session = nullptr;
    if (!session) {
        // This report carries a null session, so listeners must be ready for one.
        if (error) CallReports::status(*this, XMPPCallStatusEnded, nullptr, XMPPCallReasonFailure, error);
        return;
    }
    if (session->callStatus() > XMPPCallStatusStarted) {
        terminateSession(sid, XMPPCallReasonFailure);
        if (error) CallReports::status(*this, XMPPCallStatusEnded, session, XMPPCallReasonFailure, error);
        return;
    }
    auto remote = session->firstRemotePeer();
    // Stays empty when the service returned an error. The call then still goes ahead, with an
    // offer built without relay data.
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
    // The offer hasn't been sent at this point, so the peer knows nothing of the call and gets no
    // terminate.
    if (!sdp) {
        CallEnd end;
        end.reason = XMPPCallReasonFailure;
        end.error = KQError::errorWithCodeAndKey(KQErrorInitFailure, "KQErrorInitFailure");
        end.reportEnded = true;
        finishCall(session, end);
        return;
    }
    if (local) local->setSdp(sdp);
    // Must come before the send below, because the offer carries the statistics.
    initialiseStatistics(session->callType(), "caller");
    auto jid = remote ? remote->peerJid() : std::nullopt;
    if (auto module = moduleOf(xmppJingle()); module && jid) {
        // The send gets a fifth of the ringing time: a ringing time-out of 60 gives 12.
        module->sendInitSessionToPeer(jid->full(), sid, mediaTypeForCallType(local ? local->callType() : 0), sdp,
                                      session->ringingTimeout() / 5);
    }
}

void XMPPManager::jingleDidReceiveInitAccept(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq,
                                             const std::shared_ptr<KQError>& /*error*/) {
    auto session = sessionFromPeer(callSessions().table, iq);
    // Only the caller waits for a media answer, once, after its offer.
    if (!session || !session->isControlling() || iq->isErrorIQ()) return;
    auto remote = session->firstRemotePeer();
    auto item = toJingleItem(iq);
    // Lets one media answer through. A repeated one finds the status past Started and stops here,
    // before it can replace the stored SDP or start a second negotiation.
    if (!session->changeCallStatus(XMPPCallStatusStarted, XMPPCallStatusNegotiating)) return;
    remote->setSdp(item ? item->sdp : nullptr);
    CallReports::status(*this, XMPPCallStatusNegotiating, session, XMPPCallReasonNone, nullptr);

    auto result = DXICEManager::shareManager()->callerNegotiateWithRmoteSDP(remote->sdp());
    // One kind of media is enough: a call with audio pairs and no video pairs counts as connected.
    if (result && (!result->audio.empty() || !result->video.empty())) {
        remote->setConnectType(result->type);
        remote->setNegotiatedAudioPairs(result->audio);
        remote->setNegotiatedVideoPairs(result->video);
        // The pairs are stored before this change, so whoever sees IceReady can already read them,
        // as markIdFromSessionId does. The change fails if the call ended during negotiation, and
        // then nothing more is reported.
        if (!session->changeCallStatus(XMPPCallStatusNegotiating, XMPPCallStatusIceReady)) return;
        CallReports::status(*this, XMPPCallStatusIceReady, session, XMPPCallReasonNone, nullptr);
        // A direct connection doesn't use the relay, so its allocation is given back now and not
        // at the end of the call.
        if (result->type == XMPPCallConnectDirect) sendRemoveRelay(*this, session);
        return;
    }
    KQLog("XMPPManager::callerNegotiateWithRmoteSDP -- negotiate fail.");
    // Checked because the call may have ended during negotiation; terminateSession would report
    // the end of a session that has already gone a second time.
    if (callSessions().table.contains(session)) terminateSession(session->sessionId(), XMPPCallReasonFailure);
}

void XMPPManager::jingleDidReceiveSessionAccept(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq,
                                                const std::shared_ptr<KQError>& /*error*/) {
    auto session = sessionFromPeer(callSessions().table, iq);
    if (!session || !session->isControlling() || iq->isErrorIQ()) return;
    DXICEManager::shareManager()->destroyICE();
    session->stopRingingTimer();
    // Only a call whose ICE is ready can become answered, and only once, so a repeated accept
    // neither moves the start time nor reports again.
    if (!session->changeCallStatus(XMPPCallStatusIceReady, XMPPCallStatusAnswered)) return;
    XMPPJingleStatisticsInfo::sharedInstance()->setCallStartTime(now());
    CallReports::status(*this, XMPPCallStatusAnswered, session, XMPPCallReasonNone, nullptr);
}

// The offer came back refused. The IQ is the returned one, whose "from" is the peer, so
// sessionFromPeer can match it. No terminate is sent, and the caller's relay is freed.
void XMPPManager::jingleDidNotSendInitSessionToPeer(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq,
                                                    const std::shared_ptr<KQError>& error) {
    auto session = sessionFromPeer(callSessions().table, iq);
    if (!session || !session->isControlling()) return;
    // The service's "not there" is an unanswered call; any other refusal a failed one.
    const bool offline = error && error->errorCode() == KQErrorCallRemoteOffline;
    CallEnd end;
    end.reason = offline ? XMPPCallReasonNoResponse : XMPPCallReasonFailure;
    end.error = error ? error : KQError::errorWithCodeAndKey(KQErrorCallConnectFailure, "KQErrorCallConnectFailure");
    end.freeRelay = true;
    end.reportEnded = true;
    finishCall(session, end);
}

// Handles an incoming offer: admits the session, reports it as ringing, sends the media answer,
// then negotiates in the background. The user's own answer comes later through
// acceptIncomingSession, so media paths are tried while the phone rings. Listeners hear Ringing
// and then IceReady; Started and Negotiating are passed without a report.
void XMPPManager::jingleDidReceiveSessionInit(IXMPPJingle& jingle, const XMPPIQPtr& iq,
                                              const std::shared_ptr<KQError>& /*error*/) {
    if (!iq || !isJingleIQ(iq) || iq->isErrorIQ() || iq->fromStr().empty()) return;
    auto from = iq->from();
    const std::string sid = sessionIdForJingleIq(iq);
    if (!from || sid.empty()) return;
    auto module = dynamic_cast<XMPPJingle*>(&jingle);
    auto item = toJingleItem(iq);
    auto& sessions = callSessions();
    auto session = XMPPCallSession::initWithDelegate(sessions.timeouts, nullptr);
    session->setSessionId(sid);
    session->setCallStatus(XMPPCallStatusRinging);
    session->setIsControlling(false);
    // Media type 1 makes a video call; any other type, or an offer without SDP, is taken as audio.
    session->setCallType(item && item->sdp && item->sdp->mediaType() == 1 ? 1 : 0);
    // When another call holds the place, the caller hears busy and the listeners hear nothing,
    // since this session never entered the table.
    if (sessions.table.admitIncoming(session) != XMPPCallSessionTable::Admission::Admitted) {
        if (module) module->sendTerminateSessionForPeer(from->full(), sid, XMPPJingleReasonBusy);
        return;
    }
    auto remote = std::make_shared<XMPPCallPeer>();
    remote->setPeerJid(from);
    remote->setSdp(item ? item->sdp : nullptr);
    session->setRemotePeer(lowerJid(from->bare()), remote);
    session->startRingingTimer(XMPPCallSession::kCalleeRingingSeconds);
    CallReports::status(*this, XMPPCallStatusRinging, session, XMPPCallReasonNone, nullptr);
    initialiseStatistics(session->callType(), "callee");

    // The media answer.
    auto local = session->localPeer();
    // An SDP already set on the local peer is used again; otherwise one is made to fit the
    // caller's offer.
    auto sdp = local && local->sdp() ? local->sdp()
                                     : DXICEManager::shareManager()->calleeFetchLocalSDPWithCallerSDP(
                                           remote->sdp(), session->callType());
    if (!sdp) {
        CallReports::status(*this, session->callStatus(), session, XMPPCallReasonFailure,
                            KQError::errorWithCodeAndKey(KQErrorInitFailure, "KQErrorInitFailure"));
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
    // Fails if the call ended while the SDP was being made; the media answer is then not sent.
    if (!session->changeCallStatus(XMPPCallStatusRinging, XMPPCallStatusStarted)) return;
    if (module) module->sendAcceptInitForPeer(from->full(), sid, session->callType() == 1 ? 1 : 0, sdp);

    auto self = shared_from_this();
    // Negotiation runs on a global queue so that it doesn't hold up the module's events; the
    // peer's terminate can still be handled meanwhile. The block holds the manager, session and
    // remote peer alive until it finishes.
    platform::DispatchQueue::global()->async([self, session, remote] {
        if (!session->changeCallStatus(XMPPCallStatusStarted, XMPPCallStatusNegotiating)) return;
        auto result = DXICEManager::shareManager()->calleeNegotiate();
        if (result && (!result->audio.empty() || !result->video.empty())) {
            remote->setConnectType(result->type);
            remote->setNegotiatedAudioPairs(result->audio);
            remote->setNegotiatedVideoPairs(result->video);
            // If the call was ended during negotiation the change fails, and the result is dropped
            // without a report.
            if (session->changeCallStatus(XMPPCallStatusNegotiating, XMPPCallStatusIceReady))
                CallReports::status(*self, XMPPCallStatusIceReady, session, XMPPCallReasonNone, nullptr);
            return;
        }
        CallEnd end;
        end.reason = XMPPCallReasonFailure;
        end.reportEnded = true;
        // Does nothing when the session has already left the table, so a hang-up during
        // negotiation isn't followed by a second end.
        self->finishCall(session, end);
    });
}

void XMPPManager::jingleDidSendAcceptSession(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq) {
    if (!iq) return;
    // This IQ was sent by this device, so the session is found by sid alone; the check on the
    // sender applies to received IQs.
    auto session = callSessions().table.find(sessionIdForJingleIq(iq));
    // acceptIncomingSession set Answered before sending. Any other status means that the call has
    // ended since, or that the IQ wasn't the user's answer.
    if (!session || session->callStatus() != XMPPCallStatusAnswered) return;
    DXICEManager::shareManager()->destroyICE();
    // Set before the report, so listeners told of the answer already find the start time.
    XMPPJingleStatisticsInfo::sharedInstance()->setCallStartTime(now());
    CallReports::status(*this, XMPPCallStatusAnswered, session, XMPPCallReasonNone, nullptr);
}

// The peer hung up or refused. No terminate goes back, since the peer sent this one, and a call
// that had already ended here isn't reported again.
void XMPPManager::jingleDidReceiveSessionTerminate(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq,
                                                   const std::shared_ptr<KQError>& error) {
    auto session = sessionFromPeer(callSessions().table, iq);
    if (!session) return;
    CallEnd end;
    // The dereference relies on sessionFromPeer, which lets through only IQs that pass isJingleIQ.
    end.reason = changeReasonForJingle(*iq->elementForName("jingle", XMPPJingleNamespace));
    end.error = error;
    end.freeRelay = true;
    finishCall(session, end);
}

void XMPPManager::jingleDidReceiveSessionInfo(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq,
                                              const std::shared_ptr<KQError>& /*error*/) {
    auto session = sessionFromPeer(callSessions().table, iq);
    if (!session || session->callStatus() == XMPPCallStatusEnded) return;
    // Mute and pause notices leave the session's own status alone; the status read from the IQ
    // goes to the listeners through the separate pause and resume callback.
    auto report = sessionInfoReportForJingle(*iq->elementForName("jingle", XMPPJingleNamespace));
    CallReports::info(*this, report.status, session, report.type);
}
