/*
 * Drives voice and video calls over Jingle, for the side that calls and the side that is called. A
 * caller goes from setupCallSessionWithPeer to makeCallWithSession, which asks for a relay; the
 * relay reply sends the offer, the peer's media answer starts ICE negotiation, and its accept
 * makes the call answered. A callee starts at jingleDidReceiveSessionInit, answers with its own
 * media, negotiates on a global queue and waits for acceptIncomingSession. Both sides share the
 * session table and the process-wide ICE manager. Conditional status changes keep late or repeated
 * events from moving a call twice, and filed calls end through finishCall.
 */
#include "CallService/xmpp_extension/XMPPManager/XMPPCallSignalling.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "CallService/KQCallManager/internal/DXICEManager.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPIQ+Jingle.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPJingle.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPJingleStatisticsInfo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/utils/KQLog.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "platform/Clock.h"
#include "platform/NeverDestroyed.h"

namespace {

// Used for comparing JIDs and for the keys of a session's remote peers, so a key must be stored
// and looked up through it: "Bob@Host" is filed as "bob@host". The cast to unsigned char is needed
// because std::tolower is undefined for negative values, which bytes above 127 can be where char
// is signed.
std::string lowerJid(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Values 0 to 2 pass unchanged and everything else becomes 0, so 2 stays 2 while 3 and -1 both
// give 0.
std::int64_t mediaTypeForCallType(std::int64_t callType) { return callType >= 0 && callType <= 2 ? callType : 0; }

// The IQ comes from the peer's account (user and domain; the resource is not compared).
bool isFromPeer(const XMPPCallPeerPtr& peer, const XMPPIQ& iq) {
    // A missing peer, a peer without a JID or a sender without a user part never matches.
    // "Bob@host/a" matches a stored "bob@host/b", so the peer may answer from another resource
    // than the one it was called on.
    auto from = iq.from();
    auto jid = peer ? peer->peerJid() : std::nullopt;
    return from && jid && !from->user().empty() && lowerJid(from->user()) == lowerJid(jid->user()) &&
           lowerJid(from->domain()) == lowerJid(jid->domain());
}

// Gives nullptr for a null pointer as well as for another implementation of the interface, so
// callers test the result before they send.
std::shared_ptr<XMPPJingle> moduleOf(const std::shared_ptr<IXMPPJingle>& jingle) {
    return std::dynamic_pointer_cast<XMPPJingle>(jingle);
}

double now() { return platform::Clock::current()->secondsSince1970(); }

}  // namespace

// ---- helpers ----------------------------------------------------------------------------------

namespace {

// The statistics object is shared by the whole process and is filled anew for each call. The start
// time is cleared here and set only when the call is answered, so a call that never gets that far
// keeps none.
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

// Carries nothing but the sid, which is what reportEnded needs. It is never filed in the table.
std::shared_ptr<XMPPCallSession> temporarySession(const std::string& sid) {
    auto session = XMPPCallSession::init();
    session->setSessionId(sid);
    return session;
}

// Ends the session on this side: ended, no delegate, no ringing, no ICE.
void closeSession(const std::shared_ptr<XMPPCallSession>& session) {
    // The ICE manager is shared and destroyICE names no session, so closing one call drops
    // whatever ICE state is there. Keep this ahead of any ICE work for a following call.
    session->setCallStatus(XMPPCallStatusEnded);
    session->setSessionDelegate({});
    session->stopRingingTimer();
    DXICEManager::shareManager()->destroyICE();
}

}  // namespace

namespace {

// Hands a session's ringing time-out to the signalling.
class CallSessionTimeouts : public XMPPCallSessionDelegate {
public:
    // The signalling owns this object through timeouts_, so the reference back is weak; a strong
    // one would form a cycle and neither would be freed.
    explicit CallSessionTimeouts(std::weak_ptr<XMPPCallSignalling> signalling) : signalling_(std::move(signalling)) {}
    void xmppCallSessionDidTimeout(const std::shared_ptr<XMPPCallSession>& session) override {
        if (auto signalling = signalling_.lock()) signalling->xmppCallSessionDidTimeout(session);
    }

private:
    std::weak_ptr<XMPPCallSignalling> signalling_;
};

}  // namespace

// ---- the signalling of a manager and its reports ----------------------------------------------

XMPPCallSignalling::XMPPCallSignalling(const std::shared_ptr<XMPPManager>& manager) : manager_(manager) {}

// The mutex is held over both lookup and creation, so two threads asking at once for the same
// manager get the same signalling.
std::shared_ptr<XMPPCallSignalling> XMPPCallSignalling::forManager(XMPPManager& manager) {
    // Kept past the static destructors: a sign-off still running on a worker at exit asks here.
    struct Table {
        platform::Mutex mutex;
        // The key is a bare address, which a later manager may reuse; the weak pointer beside it
        // tells whether the manager that made the entry still lives. The signalling itself is held
        // strongly, but refers to its manager weakly, so the table keeps no manager alive.
        std::map<const XMPPManager*, std::pair<std::weak_ptr<XMPPManager>, std::shared_ptr<XMPPCallSignalling>>> byManager;
    };
    static platform::NeverDestroyed<Table> table;
    auto& byManager = table->byManager;
    platform::MutexLock lock(table->mutex);
    // Must run before the lookup below: otherwise a new manager at the address of a dead one would
    // be given the old signalling, whose manager_ has expired.
    for (auto it = byManager.begin(); it != byManager.end();)  // managers gone since
        it = it->second.first.expired() ? byManager.erase(it) : std::next(it);
    auto& entry = byManager[&manager];
    if (!entry.second) {
        // Needs a manager that is already owned by a shared_ptr, so this cannot be called from the
        // manager's own constructor.
        auto owner = manager.shared_from_this();
        std::shared_ptr<XMPPCallSignalling> signalling(new XMPPCallSignalling(owner));
        // Set here and not in the constructor, because a weak pointer to the signalling can only
        // be taken once a shared_ptr owns it.
        signalling->timeouts_ = std::make_shared<CallSessionTimeouts>(signalling);
        entry = {owner, signalling};
    }
    return entry.second;
}

std::shared_ptr<XMPPCallSignalling> XMPPCallSignalling::shared() { return forManager(*XMPPManager::sharedInstance()); }

// The lambda holds its own copies, the manager included, so they stay valid for as long as the
// delegates' call needs them. Without a manager the report is dropped.
void XMPPCallSignalling::reportStatus(std::int64_t status, const std::shared_ptr<XMPPCallSession>& session,
                                      std::int64_t reason, const std::shared_ptr<KQError>& error) {
    auto manager = manager_.lock();
    if (!manager) return;
    manager->delegates().invoke([manager, status, session, reason, error](XMPPDelegate& d) {
        d.xmppDidCallStatusChanged(*manager, status, session, reason, error);
    });
}

void XMPPCallSignalling::reportInfo(std::int64_t status, const std::shared_ptr<XMPPCallSession>& session,
                                    std::int64_t type) {
    auto manager = manager_.lock();
    if (!manager) return;
    manager->delegates().invoke([manager, status, session, type](XMPPDelegate& d) {
        d.xmppDidCallStatusPauseAndResume(*manager, status, session, type);
    });
}

// Goes by sid and not by session object, so a temporary session and the real one with the same sid
// count as one call. When several paths end a call at once, the first insert wins and the others
// get false.
bool XMPPCallSignalling::reportEnded(const std::shared_ptr<XMPPCallSession>& session, std::int64_t reason,
                                     const std::shared_ptr<KQError>& error) {
    const std::string sid = session ? session->sessionId() : "";
    if (sid.empty()) return false;
    {
        platform::MutexLock lock(endedMutex_);
        if (!ended_.insert(sid).second) return false;
        endedOrder_.push_back(sid);
        // The set answers the lookup and the deque remembers the order; both must change together.
        // The 257th sid pushes out the oldest, after which an end for that oldest sid would be
        // reported again.
        if (endedOrder_.size() > kEndedKept) {
            ended_.erase(endedOrder_.front());
            endedOrder_.pop_front();
        }
    }
    // Outside the lock, so a delegate that ends a call from its callback can enter reportEnded
    // again without blocking on endedMutex_.
    reportStatus(XMPPCallStatusEnded, session, reason, error);
    return true;
}

std::shared_ptr<IXMPPJingle> XMPPCallSignalling::xmppJingle() const {
    auto manager = manager_.lock();
    return manager ? manager->xmppJingle() : nullptr;
}

std::shared_ptr<XMPPStream> XMPPCallSignalling::xmppStream() const {
    auto manager = manager_.lock();
    return manager ? manager->xmppStream() : nullptr;
}

bool XMPPCallSignalling::isConnected() const {
    auto manager = manager_.lock();
    return manager && manager->isConnected();
}

std::string XMPPCallSignalling::userOf(const std::string& bareJid) const {
    auto manager = manager_.lock();
    auto converter = manager ? manager->usernameConverter() : nullptr;
    return converter ? converter->key2Username(bareJid, nullptr) : "";
}

// ---- operations of the call engine ------------------------------------------------------------

std::shared_ptr<XMPPCallSession> XMPPCallSignalling::setupCallSessionWithPeer(const std::string& peer,
                                                                       std::shared_ptr<KQError>* error) {
    auto fail = [&](std::int64_t code, const char* key) -> std::shared_ptr<XMPPCallSession> {
        if (error) *error = KQError::errorWithCodeAndKey(code, key);
        return nullptr;
    };
    if (peer.empty()) return fail(KQErrorInvalidUsername, "KQErrorInvalidUsername");
    // The module hands out the session ids, so without a module there is no sid and the call fails
    // here before anything is filed.
    auto module = moduleOf(xmppJingle());
    std::string sid = module ? module->setupSessionId() : "";
    if (sid.empty()) return fail(KQErrorInitFailure, "KQErrorInitFailure");

        // Sid, role and status are set before admission, since other threads can find the session,
        // and the table can read its status, from the moment it is filed.
        auto session = XMPPCallSession::initWithDelegate(timeouts_, nullptr);
    session->setSessionId(sid);
    session->setIsControlling(true);
    session->setCallStatus(XMPPCallStatusRinging);
    XMPPCallSessionPtr displaced;
    // On a refusal the new session is simply dropped: it was never filed, so there is no end to
    // report and only the error tells the caller.
    switch (table_.admitOutgoing(session, &displaced)) {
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
    // By now a displaced call has been ended and its ICE state destroyed, before this call creates
    // any of its own. The peer is stored under its lower-case JID, and makeCallWithSession must be
    // given the same peer, apart from case, to find it again.
    auto remote = std::make_shared<XMPPCallPeer>();
    remote->setPeerJid(XMPPJID::jidWithString(lowerJid(peer), XMPPJingleCalleeResource));
    session->setRemotePeer(lowerJid(peer), remote);
    if (error) *error = nullptr;
    return session;
}

// Expects a session from setupCallSessionWithPeer. No offer is sent here: this asks for a relay,
// and jingleDidReceiveRelayConference goes on from the reply. The local peer is therefore set
// before the request, as that step reads its call type.
void XMPPCallSignalling::makeCallWithSession(const std::shared_ptr<XMPPCallSession>& session, const std::string& peer,
                                      std::int64_t callType, std::int64_t timeout) {
    if (!session) return;
    session->setCallType(callType);
    if (auto remote = session->remotePeer(lowerJid(peer))) remote->setCallType(callType);
    auto local = std::make_shared<XMPPCallPeer>();
    local->setCallType(callType);
    auto stream = xmppStream();
    local->setPeerJid(stream ? stream->myJID() : std::nullopt);
    session->setLocalPeer(local);
    session->setCallStatus(XMPPCallStatusStarted);
    // The caller waits at least as long as a callee rings, so that it does not give up first. A
    // shorter timeout, 0 for instance, is raised to kCalleeRingingSeconds; a longer one is kept.
    session->startRingingTimer(std::max(timeout, XMPPCallSession::kCalleeRingingSeconds));
    reportStatus(XMPPCallStatusStarted, session, XMPPCallReasonNone, nullptr);

    auto remote = session->firstRemotePeer();
    auto module = moduleOf(xmppJingle());
    if (!remote || !module) return;
    auto jid = remote->peerJid();
    // The reply is matched by its IQ id, which jingleDidReceiveRelayConference takes to be this
    // sid.
    module->sendJoinRelayForSessionId(session->sessionId(), mediaTypeForCallType(callType),
                                      jid ? userOf(jid->bare()) : "");
}

namespace {

// Frees the relay allocation of a controlling session that has one; false otherwise.
bool sendRemoveRelay(const std::shared_ptr<IXMPPJingle>& jingle, const std::shared_ptr<XMPPCallSession>& session) {
    // Only the caller asks for a relay, so for a callee this does nothing and finishCall may set
    // freeRelay without knowing the role. Relay pairs are the sign of an allocation; they are
    // stored when the relay reply is read.
    if (!session || !session->isControlling()) return false;
    auto remote = session->firstRemotePeer();
    if (!remote) return false;
    auto pairs = remote->relayPairs();
    if (pairs.empty()) return false;
    auto local = pairs.find("local");
    auto module = moduleOf(jingle);
    if (module) module->sendRemoveRealyForSessionId(session->sessionId(),
                                                    local != pairs.end() && local->second ? local->second->candidateId() : "");
    return true;
}

}  // namespace

// Both flags are off by default, so each path that ends a call has to ask for what it needs. A
// terminate from the peer, for example, frees the relay but does not tell the peer what it has
// just said itself.
struct XMPPCallSignalling::CallEnd {
    std::int64_t reason = XMPPCallReasonNone;
    std::shared_ptr<KQError> error;
    // The caller's relay allocation is given back.
    bool freeRelay = false;
    // The peer hears a terminate (when the call was still on).
    bool tellPeer = false;
};

bool XMPPCallSignalling::finishCall(const std::shared_ptr<XMPPCallSession>& session, const CallEnd& end) {
    // Removal from the table is what decides a race: of two threads ending the same call, one gets
    // true and does the rest, the other stops here. A null session is accepted, so the result of a
    // failed find can be passed straight in.
    if (!session || !table_.remove(session)) return false;
    if (end.freeRelay) sendRemoveRelay(xmppJingle(), session);
    // Must be read before closeSession, which sets the status to ended; read later, it would
    // always be false and the peer would never hear a terminate.
    const bool wasOn = session->callStatus() != XMPPCallStatusEnded;
    if (wasOn) closeSession(session);
    if (wasOn && end.tellPeer) {
        auto remote = session->firstRemotePeer();
        auto jid = remote ? remote->peerJid() : std::nullopt;
        if (auto module = moduleOf(xmppJingle()); module && jid)
            module->sendTerminateSessionForPeer(jid->full(), session->sessionId(),
                                                jingleReasonForChangeReason(end.reason));
    }
    reportEnded(session, end.reason, end.error);
    return true;
}

// A second call for the same sid finds nothing in the table and falls through to reportEnded,
// which refuses the repeat. A sid never seen gets one end report through a temporary session, and
// an empty sid gets none.
void XMPPCallSignalling::terminateSession(const std::string& sid, std::int64_t reason) {
    CallEnd end;
    end.reason = reason;
    end.freeRelay = true;
    end.tellPeer = true;
    if (finishCall(table_.find(sid), end)) return;
    // No such call (any more): its end is still reported.
    reportEnded(temporarySession(sid), reason, nullptr);
}

void XMPPCallSignalling::acceptIncomingSession(const std::string& sid) {
    auto session = sid.empty() ? nullptr : table_.find(sid);
    std::shared_ptr<KQError> error;
    if (!session) {
        error = KQError::errorWithCodeAndKey(KQErrorCallInvalidId, "KQErrorCallInvalidId");
    } else {
        auto status = session->callStatus();
        // A repeated accept, or one on the caller's side while it waits for the peer, is ignored
        // without an error. In other states, a callee still negotiating included, the accept fails
        // and the call ends with KQErrorCallConnectFailure.
        if (status == XMPPCallStatusAnswered || (status == XMPPCallStatusIceReady && session->isControlling())) return;
        if (status == XMPPCallStatusIceReady &&
            session->changeCallStatus(XMPPCallStatusIceReady, XMPPCallStatusAnswered)) {
            auto remote = session->firstRemotePeer();
            auto jid = remote ? remote->peerJid() : std::nullopt;
            if (!jid) {
                error = KQError::errorWithCodeAndKey(KQErrorCallInvalidId, "KQErrorCallInvalidId");
            } else {
                // Left running, the timer would end the answered call as not responded to.
                session->stopRingingTimer();
                if (!isConnected()) {
                    error = KQError::errorWithCodeAndKey(KQErrorServerNotReachable, "KQErrorServerNotReachable");
                } else if (session->localPeer()) {
                    // The answered status is not reported here but in jingleDidSendAcceptSession,
                    // which checks for it. That is why the status is changed before the accept is
                    // sent.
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
    // No call under the id (never, or not any more): the refusal answers the request and ends
    // nothing, so it names no session.
    if (!finishCall(session, end)) reportStatus(XMPPCallStatusEnded, nullptr, XMPPCallReasonFailure, error);
}

void XMPPCallSignalling::sendSessionInfoWithSessionId(const std::string& sid, std::int64_t type) {
    auto session = table_.find(sid);
    if (!session || session->callStatus() == XMPPCallStatusEnded) return;
    auto remote = session->firstRemotePeer();
    auto jid = remote ? remote->peerJid() : std::nullopt;
    if (auto module = moduleOf(xmppJingle()); module && jid) module->sendSessionInfoWithSessionId(sid, jid->full(), type);
}

// The id depends on how the media flows: the sid itself on a direct connection, the candidate id
// of the remote side on a relayed one. It is taken from the first audio pair, which must hold both
// sides, so before negotiation has succeeded, or with video pairs only, the result is empty.
std::string XMPPCallSignalling::markIdFromSessionId(const std::string& sid) {
    if (sid.empty()) return "";
    auto session = table_.find(sid);
    auto remote = session ? session->firstRemotePeer() : nullptr;
    if (!remote) return "";
    auto pairs = remote->negotiatedAudioPairs();
    if (pairs.empty() || pairs.front().size() < 2) return "";
    if (remote->connectType() == XMPPCallConnectDirect) return sid;
    if (remote->connectType() == XMPPCallConnectRelay) {
        auto it = pairs.front().find("remote");
        return it != pairs.front().end() && it->second ? it->second->candidateId() : "";
    }
    return "";
}

std::vector<std::shared_ptr<XMPPCallSession>> XMPPCallSignalling::callXmppSessions() const { return table_.all(); }

// Ends the call like a hang-up with the reason "no response", so the peer is told and a relay is
// given back. If the call has ended in the meantime, terminateSession finds no session and the
// repeated report is refused.
void XMPPCallSignalling::xmppCallSessionDidTimeout(const std::shared_ptr<XMPPCallSession>& session) {
    if (!session) return;
    session->stopRingingTimer();
    terminateSession(session->sessionId(), XMPPCallReasonNoResponse);
}

// ---- the module's events (xmpp_call_queue) --------------------------------------------------------

namespace {

// The session of the IQ's sid when the IQ comes from its remote peer.
std::shared_ptr<XMPPCallSession> sessionFromPeer(const XMPPCallSessionTable& table, const XMPPIQPtr& iq) {
    // A session returned from here has a remote peer with a JID, and its IQ has passed isJingleIQ.
    // The event handlers rely on both when they use the peer or the jingle element without
    // checking again.
    if (!iq || !isJingleIQ(iq) || iq->fromStr().empty()) return nullptr;
    auto sid = sessionIdForJingleIq(iq);
    auto session = sid.empty() ? nullptr : table.find(sid);
    return session && isFromPeer(session->firstRemotePeer(), *iq) ? session : nullptr;
}

}  // namespace

void XMPPCallSignalling::jingleDidReceiveRelayConference(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq,
                                                  const std::shared_ptr<KQError>& error) {
    // A relay reply comes from the service and not from the peer, so sessionFromPeer does not fit;
    // the sid is the id of the IQ.
    const std::string sid = iq ? iq->elementID() : "";
    auto session = sid.empty() ? nullptr : table_.find(sid);
    if (session && !session->isControlling()) session = nullptr;
    // A reply for no call of this side's: nobody to tell.
    if (!session) return;
    // A reply once the offer is out ends the call as failed: one end, with the reply's error.
    if (session->callStatus() > XMPPCallStatusStarted) {
        // The status leaves Started when the peer's media answer arrives, not when the offer is
        // sent, so a reply that finds Started still takes the path below. The comparison needs the
        // status values to keep their order.
        CallEnd end;
        end.reason = XMPPCallReasonFailure;
        end.error = error;
        end.freeRelay = true;
        end.tellPeer = true;
        finishCall(session, end);
        return;
    }
    auto remote = session->firstRemotePeer();
    // Stays an empty object when the service answered with an error. That does not end the call:
    // the offer is still built, just without a relay.
    platform::Value relaySet = platform::Value::object();
    if (!error && remote) {
        auto stream = xmppStream();
        auto me = stream ? stream->myJID() : std::nullopt;
        auto reply = readRelayReply(*iq, me ? userOf(me->bare()) : "");
        // Servers and pairs are replaced only by what the reply really contains, so a reply
        // without them leaves the earlier values standing.
        if (reply.turnServers) remote->setTurnServers(*reply.turnServers);
        if (!reply.relayPairs.empty()) remote->setRelayPairs(reply.relayPairs);
        relaySet = reply.relaySet;
    }
    auto local = session->localPeer();
    auto sdp = DXICEManager::shareManager()->callerFetchLocalSDPWithType(
        local ? local->callType() : session->callType(), relaySet,
        remote ? remote->turnServers() : std::vector<std::string>{});
    if (!sdp) {
        CallEnd end;
        end.reason = XMPPCallReasonFailure;
        end.error = KQError::errorWithCodeAndKey(KQErrorInitFailure, "KQErrorInitFailure");
        finishCall(session, end);
        return;
    }
    if (local) local->setSdp(sdp);
    initialiseStatistics(session->callType(), "caller");
    auto jid = remote ? remote->peerJid() : std::nullopt;
    if (auto module = moduleOf(xmppJingle()); module && jid) {
        // The last argument is a fifth of the ringing time-out, so 60 gives 12.
        module->sendInitSessionToPeer(jid->full(), sid, mediaTypeForCallType(local ? local->callType() : 0), sdp,
                                      session->ringingTimeout() / 5);
    }
}

void XMPPCallSignalling::jingleDidReceiveInitAccept(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq,
                                             const std::shared_ptr<KQError>& /*error*/) {
    auto session = sessionFromPeer(table_, iq);
    // Only the caller waits for a media answer, once, after its offer.
    if (!session || !session->isControlling() || iq->isErrorIQ()) return;
    auto remote = session->firstRemotePeer();
    auto item = toJingleItem(iq);
    // Lets one answer through: a repeated one finds the status past Started and returns before it
    // can replace the peer's SDP.
    if (!session->changeCallStatus(XMPPCallStatusStarted, XMPPCallStatusNegotiating)) return;
    remote->setSdp(item ? item->sdp : nullptr);
    reportStatus(XMPPCallStatusNegotiating, session, XMPPCallReasonNone, nullptr);

    auto result = DXICEManager::shareManager()->callerNegotiateWithRmoteSDP(remote->sdp());
    // One negotiated kind of media is enough; only a result with neither audio nor video pairs
    // counts as failed.
    if (result && (!result->audio.empty() || !result->video.empty())) {
        remote->setConnectType(result->type);
        remote->setNegotiatedAudioPairs(result->audio);
        remote->setNegotiatedVideoPairs(result->video);
        // The pairs are stored before the status says IceReady, so whoever sees that status can
        // already read them. If the call was ended while negotiating, the change fails and nothing
        // is reported.
        if (!session->changeCallStatus(XMPPCallStatusNegotiating, XMPPCallStatusIceReady)) return;
        reportStatus(XMPPCallStatusIceReady, session, XMPPCallReasonNone, nullptr);
        // A direct connection makes no use of the relay, so it is given back now and not at the
        // end of the call.
        if (result->type == XMPPCallConnectDirect) sendRemoveRelay(xmppJingle(), session);
        return;
    }
    KQLog("XMPPCallSignalling::callerNegotiateWithRmoteSDP -- negotiate fail.");
    // The call may have been ended during the negotiation; then another path has dealt with it and
    // there is nothing left to terminate.
    if (table_.contains(session)) terminateSession(session->sessionId(), XMPPCallReasonFailure);
}

void XMPPCallSignalling::jingleDidReceiveSessionAccept(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq,
                                                const std::shared_ptr<KQError>& /*error*/) {
    auto session = sessionFromPeer(table_, iq);
    if (!session || !session->isControlling() || iq->isErrorIQ()) return;
    DXICEManager::shareManager()->destroyICE();
    session->stopRingingTimer();
    // A second accept finds the status already Answered and stops, so the start time is set and
    // the call reported once.
    if (!session->changeCallStatus(XMPPCallStatusIceReady, XMPPCallStatusAnswered)) return;
    XMPPJingleStatisticsInfo::sharedInstance()->setCallStartTime(now());
    reportStatus(XMPPCallStatusAnswered, session, XMPPCallReasonNone, nullptr);
}

void XMPPCallSignalling::jingleDidNotSendInitSessionToPeer(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq,
                                                    const std::shared_ptr<KQError>& error) {
    auto session = sessionFromPeer(table_, iq);
    if (!session || !session->isControlling()) return;
    // The service's "not there" is an unanswered call; any other refusal a failed one.
    const bool offline = error && error->errorCode() == KQErrorCallRemoteOffline;
    // The peer is not told, since the offer did not reach it or was refused.
    CallEnd end;
    end.reason = offline ? XMPPCallReasonNoResponse : XMPPCallReasonFailure;
    end.error = error ? error : KQError::errorWithCodeAndKey(KQErrorCallConnectFailure, "KQErrorCallConnectFailure");
    end.freeRelay = true;
    finishCall(session, end);
}

void XMPPCallSignalling::jingleDidReceiveSessionInit(IXMPPJingle& jingle, const XMPPIQPtr& iq,
                                              const std::shared_ptr<KQError>& /*error*/) {
    if (!iq || !isJingleIQ(iq) || iq->isErrorIQ() || iq->fromStr().empty()) return;
    auto from = iq->from();
    const std::string sid = sessionIdForJingleIq(iq);
    if (!from || sid.empty()) return;
    auto module = dynamic_cast<XMPPJingle*>(&jingle);
    auto item = toJingleItem(iq);
        // As for an outgoing call, the session is complete enough for other threads before
        // admitIncoming files it.
        auto session = XMPPCallSession::initWithDelegate(timeouts_, nullptr);
    session->setSessionId(sid);
    session->setCallStatus(XMPPCallStatusRinging);
    session->setIsControlling(false);
    // Only a media type of 1 gives call type 1; any other, or an offer without a readable SDP,
    // gives 0.
    session->setCallType(item && item->sdp && item->sdp->mediaType() == 1 ? 1 : 0);
    if (table_.admitIncoming(session) != XMPPCallSessionTable::Admission::Admitted) {
        // The reply goes straight to the sender: the refused session was never filed, so it has no
        // peer to look up, and the delegates hear nothing of it.
        if (module) module->sendTerminateSessionForPeer(from->full(), sid, XMPPJingleReasonBusy);
        return;
    }
    auto remote = std::make_shared<XMPPCallPeer>();
    remote->setPeerJid(from);
    remote->setSdp(item ? item->sdp : nullptr);
    session->setRemotePeer(lowerJid(from->bare()), remote);
    session->startRingingTimer(XMPPCallSession::kCalleeRingingSeconds);
    reportStatus(XMPPCallStatusRinging, session, XMPPCallReasonNone, nullptr);
    initialiseStatistics(session->callType(), "callee");

    // The media answer.
    auto local = session->localPeer();
    // Read after the ringing report, so a local SDP put on the session by then is used as it is.
    // Otherwise the answer is built from the caller's SDP.
    auto sdp = local && local->sdp() ? local->sdp()
                                     : DXICEManager::shareManager()->calleeFetchLocalSDPWithCallerSDP(
                                           remote->sdp(), session->callType());
    if (!sdp) {
        // Reports the failure under the current status and leaves the session filed; the ringing
        // timer is still running.
        reportStatus(session->callStatus(), session, XMPPCallReasonFailure,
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
    // Fails when the call was ended while the SDP was being built, and then no answer goes out.
    if (!session->changeCallStatus(XMPPCallStatusRinging, XMPPCallStatusStarted)) return;
    if (module) module->sendAcceptInitForPeer(from->full(), sid, session->callType() == 1 ? 1 : 0, sdp);

    auto self = shared_from_this();
    // The negotiation runs away from the queue that delivers the Jingle events. The lambda holds
    // the signalling, the session and the peer, so they outlive this method.
    platform::DispatchQueue::global()->async([self, session, remote] {
        // Time has passed since the job was queued; a call ended meanwhile is no longer in Started
        // and is left alone.
        if (!session->changeCallStatus(XMPPCallStatusStarted, XMPPCallStatusNegotiating)) return;
        auto result = DXICEManager::shareManager()->calleeNegotiate();
        if (result && (!result->audio.empty() || !result->video.empty())) {
            // Stored before the change to IceReady, because from then on acceptIncomingSession
            // lets the user answer and markIdFromSessionId may be asked for the pairs.
            remote->setConnectType(result->type);
            remote->setNegotiatedAudioPairs(result->audio);
            remote->setNegotiatedVideoPairs(result->video);
            if (session->changeCallStatus(XMPPCallStatusNegotiating, XMPPCallStatusIceReady))
                self->reportStatus(XMPPCallStatusIceReady, session, XMPPCallReasonNone, nullptr);
            return;
        }
        // A callee holds no relay allocation, so none is given back. If the call has already
        // ended, finishCall does nothing.
        CallEnd end;
        end.reason = XMPPCallReasonFailure;
        self->finishCall(session, end);
    });
}

void XMPPCallSignalling::jingleDidSendAcceptSession(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq) {
    if (!iq) return;
    // This is the IQ this side sent, so the session is found by sid alone; a check against the
    // peer's address would not match.
    auto session = table_.find(sessionIdForJingleIq(iq));
    if (!session || session->callStatus() != XMPPCallStatusAnswered) return;
    DXICEManager::shareManager()->destroyICE();
    XMPPJingleStatisticsInfo::sharedInstance()->setCallStartTime(now());
    reportStatus(XMPPCallStatusAnswered, session, XMPPCallReasonNone, nullptr);
}

void XMPPCallSignalling::jingleDidReceiveSessionTerminate(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq,
                                                   const std::shared_ptr<KQError>& error) {
    auto session = sessionFromPeer(table_, iq);
    if (!session) return;
    CallEnd end;
    // The dereference relies on sessionFromPeer having accepted the IQ as a Jingle one.
    end.reason = changeReasonForJingle(*iq->elementForName("jingle", XMPPJingleNamespace));
    end.error = error;
    end.freeRelay = true;
    finishCall(session, end);
}

void XMPPCallSignalling::jingleDidReceiveSessionInfo(IXMPPJingle& /*jingle*/, const XMPPIQPtr& iq,
                                              const std::shared_ptr<KQError>& /*error*/) {
    auto session = sessionFromPeer(table_, iq);
    if (!session || session->callStatus() == XMPPCallStatusEnded) return;
    // Session info goes to the delegates only; the session's own call status stays as it is.
    auto report = sessionInfoReportForJingle(*iq->elementForName("jingle", XMPPJingleNamespace));
    reportInfo(report.status, session, report.type);
}
