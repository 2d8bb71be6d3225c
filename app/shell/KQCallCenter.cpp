/*
 * Adapts the messaging client's call manager to the CallCenter interface. Requests go down through
 * manager(), which is fetched from TessaVo for each request. Status events come back through
 * callSessionStatusChanged, which turns the client's session into a plain CallSession before
 * passing it on.
 */
#include "shell/KQCallCenter.h"

#include <algorithm>

#include "CallService/KQCallManager/KQCallManager.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPCallSession.h"
#include "TessaVo.h"
#include "platform/dispatch/DispatchQueue.h"

void KQCallCenter::installIfNone() {
    // A call center already in place is kept, so calling this again neither replaces it nor
    // registers a second delegate.
    if (CallCenter::shared()) return;
    auto center = std::make_shared<KQCallCenter>();
    center->manager()->addDelegate(std::static_pointer_cast<KQCallManagerDelegate>(center),
                                   platform::DispatchQueue::main());
    CallCenter::install(center);
}

std::shared_ptr<KQCallManager> KQCallCenter::manager() const { return TessaVo::sharedInstance()->callManager(); }

CallSession KQCallCenter::toCallSession(const KQCallSession& session) {
    CallSession out;
    out.sessionId = session.sessionId();
    out.remoteUsername = session.sessionChatter();
    out.status = session.status();
    out.type = session.type();
    auto xmpp = session.xmppSession();
    // The side that is not controlling is the one being called. Without a signalling session the
    // call counts as outgoing.
    out.isIncoming = xmpp && !xmpp->isControlling();
    out.connectType = session.connectType();
    return out;
}

std::shared_ptr<CallSession> KQCallCenter::makeCall(const std::string& chatter, std::int64_t type, double timeout,
                                                    std::string* error) {
    std::shared_ptr<KQError> failure;
    // The limits keep the cast in range, since converting a negative double to an unsigned integer
    // is undefined: -5 gives 0, 30.9 gives 30 and 100000 gives 86400, one day.
    const auto seconds = static_cast<std::uint32_t>(std::clamp(timeout, 0.0, 86400.0));
    // Any type other than video is placed as a voice call.
    auto session = type == CallSession::kTypeVideo ? manager()->asyncMakeVideoCall(chatter, seconds, &failure)
                                                   : manager()->asyncMakeVoiceCall(chatter, seconds, &failure);
    if (!session) {
        // The caller may pass no error pointer. A failure without an error object leaves an empty
        // text, so the null return is the sign of failure.
        if (error) *error = failure ? failure->description() : "";
        return nullptr;
    }
    auto out = std::make_shared<CallSession>(toCallSession(*session));
    // The call type is set on the signalling session once the call is sent.
    out->type = type;
    return out;
}

void KQCallCenter::answerCall(const std::string& sessionId) { manager()->asyncAnswerCall(sessionId); }

void KQCallCenter::endCall(const std::string& sessionId, std::int64_t reason) {
    manager()->asyncEndCall(sessionId, reason);
}

void KQCallCenter::callSessionStatusChanged(const KQCallSessionPtr& session, std::int64_t reason,
                                            const std::shared_ptr<KQError>& error) {
    // The conversion below dereferences the session, so an event without one is dropped.
    if (!session) return;
    notifyStatusChanged(toCallSession(*session), reason, error ? error->description() : "");
}

bool KQCallCenter::markSilence(const std::string& sessionId, bool silence) {
    // The result is inverted: what tests false from markCallSession is reported as true.
    return !manager()->markCallSession(sessionId, silence);
}

void KQCallCenter::setBitrate(std::int32_t kbps) { manager()->setBitrate(kbps); }

std::int32_t KQCallCenter::bitrate() const { return manager()->bitrate(); }

CallVideoStatistics KQCallCenter::videoStatistics() const {
    const auto m = manager();
    CallVideoStatistics s;
    s.width = m->getVideoWidth();
    s.height = m->getVideoHeight();
    s.timedelay = m->getVideoTimedelay();
    s.framerate = m->getVideoFramerate();
    s.lostcnt = m->getVideoLostcnt();
    s.localBitrate = m->getVideoLocalBitrate();
    s.remoteBitrate = m->getVideoRemoteBitrate();
    return s;
}

void KQCallCenter::processPreviewData(const std::uint8_t* data, std::int32_t width, std::int32_t height) {
    manager()->processPreviewData(data, width, height);
}

void KQCallCenter::setDisplayView(const std::string& sessionId, std::shared_ptr<KQVideoDisplay> view) {
    // With an unknown session id the view is dropped and the caller is not told.
    if (auto session = manager()->callSessionForId(sessionId)) session->setDisplayView(std::move(view));
}
