// The call operations, the status events, the audio engine's start and release, and the
// network watch.
#include <algorithm>
#include <cctype>

#include "CallService/KQCallManager/KQCallManager.h"
#include "voice/video/KQVideoDisplay.h"
#include "CallService/KQCallManager/internal/KQVideoRoute.h"
#include "CallService/KQCallManager/internal/KQVoiceRoute.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPCallSession.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPCallSignalling.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPJingleTypes.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/utils/KQLog.h"
#include "platform/UIApplication.h"
#include "platform/Clock.h"
#include "voice/video/VideoClient.h"
#include "voice/voe/VoeClient.h"

namespace kqcall {
// Carries out call requests, and turns signalling status events into media work and notices.
// makeCall checks the account and connection, creates the session, stores it in callSessionsDic_
// and leaves the actual call to the global queue. xmppDidCallStatusChanged then connects or
// releases audio and video, starts or stops the timer and reports the result through notifyStatus.
// While a call is answered, the timer runs networkDetection, which reads the engines' figures and
// passes changes to notifyNetwork. Sessions, settings, the video view and the watch state each
// have their own lock, and the engine and signalling calls here are made with none of these held.
KQCallManager::AccountSource accountSource();
}

namespace {

std::shared_ptr<KQError> callError(std::int64_t code, const char* key) {
    return KQError::errorWithCodeAndKey(code, key);
}

// Works byte by byte, so "Ab.C" becomes "ab.c". The cast to unsigned char is needed because
// std::tolower is undefined for negative values, which a plain char can hold for bytes above 127.
std::string lowerName(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// ---- sessions -----------------------------------------------------------------------------------

KQCallSessionPtr KQCallManager::callSessionForId(const std::string& sessionId) const {
    // The returned pointer shares ownership, so a caller can go on using the session after
    // removeSession has taken it out of the table. An unknown id gives null.
    platform::MutexLock lock(callSessionsLock_);
    auto it = callSessionsDic_.find(sessionId);
    return it == callSessionsDic_.end() ? nullptr : it->second;
}

void KQCallManager::putSession(const KQCallSessionPtr& session) {
    // The id is read before the lock is taken, so no session method runs while the table is
    // locked. A session already stored under the same id is replaced.
    const auto sid = session->sessionId();
    platform::MutexLock lock(callSessionsLock_);
    callSessionsDic_[sid] = session;
}

void KQCallManager::removeSession(const std::string& sessionId) {
    platform::MutexLock lock(callSessionsLock_);
    callSessionsDic_.erase(sessionId);
}

// ---- placing, answering, ending ----------------------------------------------------------------

std::shared_ptr<KQError> KQCallManager::checkBeforeCall(const std::string& username) const {
    // The checks go from the name itself to the account and then the connection, and the first
    // that fails decides the error: calling one's own name while signed out reports the invalid
    // name, not the missing login.
    if (username.empty()) return callError(KQErrorInvalidUsernameNULL, "KQErrorInvalidUsernameNULL");
    auto account = kqcall::accountSource();
    // Without a signedInUsername hook this check is skipped, whereas a missing isLoggedIn hook
    // below counts as not logged in.
    if (account.signedInUsername && username == account.signedInUsername())
        return callError(KQErrorInvalidUsername, "KQErrorInvalidUsername");
    if (!account.isLoggedIn || !account.isLoggedIn()) return callError(KQErrorNotLogin, "KQErrorServerNotLogin");
    if (!XMPPManager::sharedInstance()->isConnected())
        return callError(KQErrorServerNotReachable, "KQErrorServerNotReachable");
    return nullptr;
}

KQCallSessionPtr KQCallManager::asyncMakeVoiceCall(const std::string& username, std::uint32_t timeout,
                                                   std::shared_ptr<KQError>* error) {
    return makeCall(username, timeout, 0, error);
}

KQCallSessionPtr KQCallManager::asyncMakeVideoCall(const std::string& username, std::uint32_t timeout,
                                                   std::shared_ptr<KQError>* error) {
    return makeCall(username, timeout, 1, error);
}

KQCallSessionPtr KQCallManager::makeCall(const std::string& username, std::uint32_t timeout, std::int64_t type,
                                         std::shared_ptr<KQError>* error) {
    // Cleared first, so that a caller reusing the same error variable doesn't read the failure of
    // an earlier call. A null error pointer is allowed, and the reason for a failure is then
    // dropped.
    if (error) *error = nullptr;
    if (auto failure = checkBeforeCall(username)) {
        if (error) *error = failure;
        return nullptr;
    }
    // A voice call lower-cases the name; a video call converts it as given (the signalling
    // lower-cases the JID in both cases).
    auto converter = usernameConverter();
    // Type 0 is a voice call and type 1 a video call. With no converter the peer is an empty
    // string, and setupCallSessionWithPeer below decides what becomes of it.
    const std::string peer = converter ? converter->username2Key(type == 0 ? lowerName(username) : username, nullptr) : "";
    auto xmpp = XMPPCallSignalling::shared();
    std::shared_ptr<KQError> setupError;
    // Set up on the calling thread because its session id is needed for the returned
    // KQCallSession. If it fails nothing has been stored in the table, so there is nothing to
    // undo.
    auto xmppSession = xmpp->setupCallSessionWithPeer(peer, &setupError);
    if (!xmppSession) {
        if (error) *error = setupError ? setupError : callError(KQErrorCallConnectFailure, "KQErrorCallConnectFailure");
        return nullptr;
    }
    auto session = std::make_shared<KQCallSession>(xmppSession->sessionId());
    session->setXmppSession(xmppSession);
    session->setSessionChatter(username);
    // In the table before it is returned: the call screen looks it up by id at once (its video
    // view), and a lookup racing the queue below would miss it.
    putSession(session);
    // Everything is captured by value, since the block can run after makeCall has returned. A
    // returned session therefore means that the call was queued, not that the peer was reached.
    platform::DispatchQueue::global()->async([xmpp, xmppSession, peer, type, timeout] {
        xmpp->makeCallWithSession(xmppSession, peer, type, static_cast<std::int64_t>(timeout));
    });
    return session;
}

std::shared_ptr<KQError> KQCallManager::asyncAnswerCall(const std::string& sessionId) {
    // An empty id is the one failure returned directly. A null result means that the request was
    // queued; whether the signalling knows the id is not known at this point.
    if (sessionId.empty()) return callError(KQErrorCallInvalidId, "KQErrorCallInvalidId");
    platform::DispatchQueue::global()->async(
        [sessionId] { XMPPCallSignalling::shared()->acceptIncomingSession(sessionId); });
    return nullptr;
}

std::shared_ptr<KQError> KQCallManager::asyncEndCall(const std::string& sessionId, std::int64_t reason) {
    if (sessionId.empty()) return callError(KQErrorCallInvalidId, "KQErrorCallInvalidId");
    platform::DispatchQueue::global()->async(
        [sessionId, reason] { XMPPCallSignalling::shared()->terminateSession(sessionId, reason); });
    return nullptr;
}

void KQCallManager::clearCallManager() {
    auto xmpp = XMPPCallSignalling::shared();
    // Walks the signalling's own sessions, not callSessionsDic_, so calls without a KQCallSession
    // are ended too. Neither the table nor the timer is touched here; that cleanup is in the ended
    // branches of xmppDidCallStatusChanged.
    for (const auto& session : xmpp->callXmppSessions()) {
        const auto sid = session->sessionId();
        if (session->callType() == 1) stopVideo();
        // The media is released before the session is terminated, while its peer can still be
        // asked for the key that a relayed call's audio uses.
        VoeClient_Release(engineKey(sid, session->firstRemotePeer()).c_str());
        xmpp->terminateSession(sid, XMPPCallReasonHangup);
    }
}

// ---- mute and the audio engine's figures --------------------------------------------------------

void KQCallManager::setMute(const std::string& sessionId, bool mute, bool log) {
    auto xmpp = XMPPCallSignalling::shared();
    // The engine knows a call by this key, which may differ from the session id. An empty key
    // means there is no audio to switch, and then the peer is not told either.
    const auto key = xmpp->markIdFromSessionId(sessionId);
    if (key.empty()) return;
    if (mute) {
        if (log) KQLog("VoeClient_Stop --- %s", key.c_str());
        VoeClient_Stop(key.c_str());
        xmpp->sendSessionInfoWithSessionId(sessionId, XMPPJingleSessionInfoMute);
    } else {
        if (log) KQLog("VoeClient_FullDuplexSpeech --- %s", key.c_str());
        // The same engine call with which connectVoice starts speech, so unmuting resumes the
        // registered audio without registering it again.
        VoeClient_FullDuplexSpeech(key.c_str());
        xmpp->sendSessionInfoWithSessionId(sessionId, XMPPJingleSessionInfoUnmute);
    }
}

std::shared_ptr<KQError> KQCallManager::markCallSession(const std::string& sessionId, bool asSilence) {
    if (sessionId.empty()) return callError(KQErrorCallInvalidId, "KQErrorCallInvalidId");
    setMute(sessionId, asSilence, true);
    return nullptr;
}

void KQCallManager::pauseVoiceTransfer() {
    // Acts on the session under watch, which startTimer sets when a call is answered and stopTimer
    // clears. Outside that time the id is empty and nothing happens.
    const auto sid = watchedSessionId();
    if (!sid.empty()) setMute(sid, true, false);
}

void KQCallManager::resumeVoiceTransfer() {
    const auto sid = watchedSessionId();
    if (!sid.empty()) setMute(sid, false, false);
}

int KQCallManager::getAudioLevel(const std::string& sessionId) {
    // The empty id is caught before the signalling is asked. Callers get 0 both for a call without
    // an engine key and for an engine figure of 0, so 0 can't be used to tell whether the call
    // exists; the two bitrate getters below work the same way.
    const auto key = sessionId.empty() ? "" : XMPPCallSignalling::shared()->markIdFromSessionId(sessionId);
    return key.empty() ? 0 : VoeClient_GetAudioLevel(key.c_str());
}

int KQCallManager::getAudioRemoteBitrate(const std::string& sessionId) {
    const auto key = sessionId.empty() ? "" : XMPPCallSignalling::shared()->markIdFromSessionId(sessionId);
    return key.empty() ? 0 : VoeClient_GetRemoteBitrate(key.c_str());
}

int KQCallManager::getAudioLocalBitrate(const std::string& sessionId) {
    const auto key = sessionId.empty() ? "" : XMPPCallSignalling::shared()->markIdFromSessionId(sessionId);
    return key.empty() ? 0 : VoeClient_GetLocalBitrate(key.c_str());
}

// ---- video ------------------------------------------------------------------------------------

void KQCallManager::setBitrate(std::int32_t kbps) {
    platform::MutexLock lock(settingsMutex_);
    // kDefaultBitrate is also the lower bound, so a smaller request is raised to it and one above
    // kMaxBitrate is cut. The value is stored, not sent to the engine: connectVideo reads it when
    // it starts a video session.
    bitrate_ = std::clamp(kbps, kDefaultBitrate, kMaxBitrate);
}

std::int32_t KQCallManager::bitrate() const {
    platform::MutexLock lock(settingsMutex_);
    return bitrate_;
}

void KQCallManager::processPreviewData(const std::uint8_t* data, std::int32_t width, std::int32_t height) {
    VideoClient_DeliverPreview(data, width, height);
}

std::int32_t KQCallManager::getVideoTimedelay() const { return VideoClient_GetTimedelay(); }
std::int32_t KQCallManager::getVideoFramerate() const { return VideoClient_GetFramerate(); }
std::int32_t KQCallManager::getVideoLostcnt() const { return VideoClient_GetLostcnt(); }
std::int32_t KQCallManager::getVideoWidth() const { return VideoClient_GetWidth(); }
std::int32_t KQCallManager::getVideoHeight() const { return VideoClient_GetHeight(); }
std::int32_t KQCallManager::getVideoRemoteBitrate() const { return VideoClient_GetRemoteBitrate(); }
std::int32_t KQCallManager::getVideoLocalBitrate() const { return VideoClient_GetLocalBitrate(); }

void KQCallManager::takeRemotePicture(const std::string& path) {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    // The dot must belong to the file name and not to a directory: in "/a.b/shot" the last dot is
    // at 2 and the last slash at 4, so there is no extension and no picture is taken.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return;
    // The match is exact and case-sensitive: "/tmp/shot.jpeg" passes, while "shot.jpg" and
    // "shot.JPEG" are ignored without an error.
    if (path.compare(dot + 1, std::string::npos, "jpeg") != 0) return;
    VideoClient_TakeRemotePicture(path.c_str());
}

// Records what the user receives (the peer's picture and voice) into a movie file in directory.
bool KQCallManager::videoStartRecord(const std::string& directory) {
    // An embedded null character would end the string early at c_str(), and the engine would get a
    // different, shorter directory.
    if (directory.empty() || directory.find('\0') != std::string::npos) return false;
    return VoeClient_StartRecord(directory.c_str()) == 0;
}

std::optional<std::string> KQCallManager::videoStopRecord() { return VoeClient_StopRecord(); }

void KQCallManager::setVideoAdaptive(bool adaptive) { VideoClient_SetAdaptive(adaptive ? 1 : 0); }

void KQCallManager::sendVideoNotice(std::int64_t type) {
    // Returns before the notice is remembered, so one that could not go out while disconnected is
    // not taken for a repeat when it is tried again.
    if (!XMPPManager::sharedInstance()->isConnected()) return;
    std::string sid;
    {
        platform::MutexLock lock(watchMutex_);
        sid = curSessionId_;
        // Drops a notice equal to the last one. networkDetection asks for a pause on each tick
        // while the app is hidden, and this check reduces those requests to one message.
        if (sid.empty() || sessionInfoPacketExtension_ == type) return;
        // Recorded in the same locked section as the comparison, so two threads with the same
        // notice can't both send it. The sending itself waits until the lock is released.
        sessionInfoPacketExtension_ = type;
    }
    XMPPCallSignalling::shared()->sendSessionInfoWithSessionId(sid, type);
}

void KQCallManager::pauseVideoTransfer() {
    // The encoder is switched first and without conditions, so sending stops even when the notice
    // below is dropped for want of a connection or a watched call.
    VideoClient_SetEncodeFlag(0);
    sendVideoNotice(XMPPJingleSessionInfoVideoPause);
}

void KQCallManager::resumeVideoTransfer() {
    VideoClient_SetEncodeFlag(1);
    sendVideoNotice(XMPPJingleSessionInfoVideoResume);
}

// ---- the video session ------------------------------------------------------------------------

namespace {

// The screen is unlocked and the app is not in the background.
bool showing() {
    // Both hooks are optional: without isLockedScreen the screen counts as unlocked, and without
    // isApplicationActive the app counts as active.
    auto locked = kqcall::accountSource().isLockedScreen;
    auto active = kqcall::accountSource().isApplicationActive;
    return !(locked && locked()) && (!active || active());
}

// Remote pictures are drawn only while the screen is unlocked and the application is active:
// an inactive application (a call or the notification centre over it) drops them too.
bool drawing() {
    auto locked = kqcall::accountSource().isLockedScreen;
    return !(locked && locked()) && platform::UIApplication::sharedApplication()->isActive();
}

// The video engine's callbacks, on its threads: draw a remote picture, fit the view to its size.
void call_draw_frame(void* view, const std::uint8_t* frame, int width, int height) {
    // Pictures that can't be shown are dropped, not queued. The view is null when the video
    // session was started without one.
    if (!view || !frame || width <= 0 || height <= 0 || !drawing()) return;
    // The engine passes back the raw pointer given to VideoClient_Start. It stays valid because
    // videoView_ owns the view until the engine has been stopped.
    static_cast<KQVideoDisplay*>(view)->displayYUV420pData(frame, static_cast<unsigned>(width),
                                                           static_cast<unsigned>(height));
}

void call_picture_size(void* view, int width, int height) {
    if (!view || width <= 0 || height <= 0 || !drawing()) return;
    auto* display = static_cast<KQVideoDisplay*>(view);
    const double h = display->frameHeight();
    // The view keeps its height and the width follows the picture's proportions: with a frame
    // height of 480, a 352x288 picture gives 480 * 352 / 288 = 586.67, passed here as 586 and to
    // setFrameWidth unrounded.
    display->setVideoSize(static_cast<unsigned>(width * h / height), static_cast<unsigned>(h));
    // Not waited for: the thread that stops the video session may be the main thread.
    const double newWidth = h * width / height;
    auto keep = KQCallManager::sharedInstance();
    // By the time this block runs the video may have stopped and the view may be gone, so display
    // is handed to withVideoView for comparison and is not dereferenced here. keep holds the
    // manager alive until then.
    platform::DispatchQueue::main()->async([keep, display, newWidth] {
        keep->withVideoView(display, [&](KQVideoDisplay& v) { v.setFrameWidth(newWidth); });
    });
}

}  // namespace

void KQCallManager::withVideoView(KQVideoDisplay* view, const std::function<void(KQVideoDisplay&)>& use) {
    std::shared_ptr<KQVideoDisplay> held;
    {
        platform::MutexLock lock(videoMutex_);
        // The raw pointer is compared, never followed. If another view is current, or none, use is
        // not called.
        if (videoView_.get() == view) held = videoView_;
    }
    // Called after the lock is released, so use may itself reach code that takes videoMutex_. The
    // copy in held keeps the view alive even if stopVideo drops videoView_ meanwhile.
    if (held) use(*held);
}

void KQCallManager::connectVideo(const KQCallSessionPtr& session, const std::string& sessionId,
                                 const XMPPCallPeer& peer) {
    auto pairs = peer.negotiatedVideoPairs();
    // The first negotiated pair is the one used, and it must have at least two entries. Returning
    // without an error leaves an answered call running with sound alone.
    if (pairs.empty() || pairs.front().size() < 2) return;
    auto route = KQVideoRoute::fromPair(sessionId, peer.connectType(), pairs.front());
    if (!route) {
        KQLog("video pair of %s unusable: no video", sessionId.c_str());
        return;
    }
    auto view = session ? session->displayView() : nullptr;
    // The larger format needs a view whose preset is 640x480. Any other preset, or no view, gives
    // 352x288; the engine takes the smaller figure of each format first.
    const bool large = view && view->sessionPreset() == KQCaptureSessionPreset640x480;
    {
        platform::MutexLock lock(videoMutex_);
        // Stored before the engine starts, because the callbacks can arrive on engine threads
        // before VideoClient_Start returns, and withVideoView recognises the view by this field.
        videoView_ = view;
    }
    if (VideoClient_Start(route->localPort, route->remotePort, route->remoteIp.c_str(), route->conferenceId.c_str(),
                          route->channelId, "", route->rcode.c_str(), large ? 480 : 288, large ? 640 : 352, bitrate(),
                          call_draw_frame, call_picture_size, view.get(), route->relay) < 0) {
        // The call goes on without video.
        KQLog("video session of %s could not start", sessionId.c_str());
        platform::MutexLock lock(videoMutex_);
        // No engine is using the view after a failed start, so the ownership taken above is given
        // up again.
        videoView_.reset();
    }
}

void KQCallManager::stopVideo() {
    // The engine goes first, since it holds a raw pointer to the view; releasing videoView_
    // earlier could destroy the view under a running callback. The lock is not held meanwhile, as
    // a callback's work may need it.
    StopVideo();
    platform::MutexLock lock(videoMutex_);
    videoView_.reset();
}

// ---- status events ----------------------------------------------------------------------------

std::string KQCallManager::engineKey(const std::string& sessionId, const std::shared_ptr<XMPPCallPeer>& peer) {
    // Direct calls use the session id as the engine key, while relayed ones use the remote
    // candidate's id. If the peer, the pair or the candidate is missing, the session id is the
    // fallback, so the result doesn't depend on negotiation having finished.
    if (!peer || peer->connectType() != XMPPCallConnectRelay) return sessionId;
    auto pairs = peer->negotiatedAudioPairs();
    if (pairs.empty()) return sessionId;
    auto remote = pairs.front().find("remote");
    return remote != pairs.front().end() && remote->second ? remote->second->candidateId() : sessionId;
}

std::shared_ptr<KQError> KQCallManager::connectVoice(const std::string& sessionId, const XMPPCallPeer& peer) {
    auto failure = [] { return callError(KQErrorCallConnectFailure, "KQErrorCallConnectFailure"); };
    auto pairs = peer.negotiatedAudioPairs();
    if (pairs.empty()) return failure();
    // The route owns the strings whose c_str() pointers go to the engine below, so it has to
    // outlive those calls.
    auto route = KQVoiceRoute::fromPair(sessionId, peer.connectType(), pairs.front());
    if (!route) return failure();
    // A registration that fails leaves the call without audio: reported, not ignored. A relayed
    // engine answers -1 while the media server's reply is on its way; it counts as failed only
    // when it stays unregistered for kRelayRegisterSeconds (this queue waits that long at most).
    const char* key = route->key.c_str();
    if (VoeClient_Register(route->localPort, route->localIp.c_str(), route->remotePort, route->remoteIp.c_str(), key,
                           route->channelId, "abc", route->relay ? 1 : 0, route->rcode.c_str(), 0) < 0) {
        // A direct call that fails to register ends here at once. A relayed one goes on to wait
        // only if the engine reports 0, meaning still unregistered; any other answer counts as
        // failure.
        if (!route->relay || VoeClient_Registered(key) != 0) return failure();
        // Blocks the calling thread. The limit is converted from seconds to milliseconds, and any
        // result other than 1 counts as not registered.
        if (VoeClient_WaitRegistered(key, static_cast<int>(kRelayRegisterSeconds * 1000)) != 1) {
            KQLog("relayed audio of %s not registered in time", sessionId.c_str());
            // Releases the pending registration, so that a late reply from the media server
            // doesn't bring up audio for a call already reported as failed.
            VoeClient_Release(key);
            return failure();
        }
    }
    // Reached only with a registered key, either at once or after the wait, so speech is not
    // started on a half-made connection.
    VoeClient_FullDuplexSpeech(key);
    return nullptr;
}

void KQCallManager::xmppDidCallStatusChanged(XMPPManager& xmpp, std::int64_t status,
                                             const std::shared_ptr<XMPPCallSession>& xmppSession, std::int64_t reason,
                                             std::shared_ptr<KQError> const& error) {
    const std::string sid = xmppSession ? xmppSession->sessionId() : "";
    // A request refused for want of a call: its error, with no session.
    if (sid.empty()) {
        if (error) notifyStatus(nullptr, reason, error);
        return;
    }
    auto session = callSessionForId(sid);
    // Captures session by reference, so a session created further down, for a ringing or an
    // unknown call, is the one reported.
    auto report = [&](std::int64_t r, const std::shared_ptr<KQError>& e) { notifyStatus(session, r, e); };
    // The signalling reports each end once, with or without an error: a known call's media
    // go with it either way.
    if (status == XMPPCallStatusEnded && error && session) {
        // Taken out of the table before the report, so a listener that looks the id up no longer
        // finds the ended call; it still receives the session itself through the local pointer.
        removeSession(sid);
        if (xmppSession->callType() == 1) stopVideo();
        VoeClient_Release(engineKey(sid, xmppSession->firstRemotePeer()).c_str());
        stopTimer();
        return report(reason, error);
    }
    // Errors pass as they came, for the session known under the id.
    if (error) return report(reason, error);
    if (status == XMPPCallStatusEnded && !session) {
        // The end of a call not in the table still needs an object to report. This session is made
        // for that notice alone and is not stored, and no media is released because none was
        // connected under it.
        session = std::make_shared<KQCallSession>(sid);
        session->setXmppSession(xmppSession);
        xmppSession->setCallStatus(XMPPCallStatusEnded);
        return report(reason, nullptr);
    }
    auto peer = xmppSession->firstRemotePeer();
    // Without a peer there are no candidates or name to work with, so the status is passed on with
    // no media work.
    if (!peer) return report(reason, nullptr);
    std::shared_ptr<KQError> failure;
    switch (status) {
        case XMPPCallStatusRinging:
            // An outgoing call is already in the table, put there by makeCall. A session is
            // missing here when the call comes from the other side, or was not started through
            // this manager.
            if (!session) {
                session = std::make_shared<KQCallSession>(sid);
                session->setXmppSession(xmppSession);
                auto jid = peer->peerJid();
                auto converter = usernameConverter();
                // The chatter is the name derived from the bare JID, without its resource part.
                // Without a JID or a converter it is left empty, and the call is still reported.
                session->setSessionChatter(jid && converter ? converter->key2Username(jid->bare(), nullptr) : "");
                // Stored before the report at the end, so a listener can look the session up by id
                // as soon as it hears of the call.
                putSession(session);
            }
            break;
        case XMPPCallStatusEnded:
            removeSession(sid);
            if (xmppSession->callType() == 1) stopVideo();
            VoeClient_Release(engineKey(sid, peer).c_str());
            stopTimer();
            break;
        case XMPPCallStatusAnswered:
            failure = connectVoice(sid, *peer);
            // A voice failure is reported as a hang-up together with its error, and video is not
            // tried. Failed video, by contrast, does not change the reported result.
            if (failure) reason = XMPPCallReasonHangup;
            else if (xmppSession->callType() == 1) connectVideo(session, sid, *peer);
            startTimer(sid);
            break;
        default:
            break;
    }
    (void)xmpp;
    report(reason, failure);
}

void KQCallManager::xmppDidCallStatusPauseAndResume(XMPPManager&, std::int64_t,
                                                    const std::shared_ptr<XMPPCallSession>& xmppSession,
                                                    std::int64_t type) {
    const std::string sid = xmppSession ? xmppSession->sessionId() : "";
    auto session = sid.empty() ? nullptr : callSessionForId(sid);
    // Notices count only for a known session whose watch is running, so one that arrives before
    // the answer or after the end is ignored. Types outside 0 to 3 are dropped.
    if (!session || !isWatching(sid) || type < 0 || type > 3) return;
    const auto callType = xmppSession->callType();
    // The peer stopping the call's main medium, voice in a voice call or video in a video call, is
    // also told as a network change with reason 1, before the data notice. A mute during a video
    // call gives the data notice alone.
    if ((type == XMPPJingleSessionInfoMute && callType == 0) || (type == XMPPJingleSessionInfoVideoPause && callType == 1))
        notifyNetwork(session, 1, nullptr);
    notifyData(session, type);
}

// ---- the network watch ------------------------------------------------------------------------

std::string KQCallManager::watchedSessionId() const {
    platform::MutexLock lock(watchMutex_);
    return curSessionId_;
}

bool KQCallManager::isWatching(const std::string& sessionId) const {
    platform::MutexLock lock(watchMutex_);
    return networkTimer_ && curSessionId_ == sessionId;
}

void KQCallManager::startTimer(const std::string& sessionId) {
    std::shared_ptr<platform::DispatchTimer> old, timer;
    {
        platform::MutexLock lock(watchMutex_);
        curSessionId_ = sessionId;
        // The old timer is swapped out under the lock and cancelled after it, so at most one timer
        // is current. The queue is created once and reused; being serial, it keeps ticks from
        // overlapping.
        old = std::exchange(networkTimer_, nullptr);
        if (!callNetworkQueue_) callNetworkQueue_ = platform::DispatchQueue::serial("kq_call_network_queue");
        timer = platform::DispatchTimer::create(callNetworkQueue_);
        networkTimer_ = timer;
    }
    if (old) old->cancel();
    // The manager owns the timer and the timer owns its handler, so a strong pointer in the
    // handler would form a cycle and keep the manager alive. The weak one lets a late tick end
    // quietly.
    std::weak_ptr<KQCallManager> weak = shared_from_this();
    // The first argument is the delay before the first tick, so a new call has a full interval
    // before it is first checked.
    timer->setTimer(platform::seconds(kNetworkCheckSeconds), platform::seconds(kNetworkCheckSeconds));
    timer->setEventHandler([weak, sessionId] {
        if (auto self = weak.lock()) self->networkDetection(sessionId);
    });
    timer->resume();
}

void KQCallManager::stopTimer() {
    std::shared_ptr<platform::DispatchTimer> timer;
    {
        platform::MutexLock lock(watchMutex_);
        // 4 lies outside the 0 to 3 accepted as notice types, so the next call's first notice is
        // not dropped by sendVideoNotice as a repeat from this one.
        sessionInfoPacketExtension_ = 4;
        // Clears the figures gathered for this call, so the next watch is not judged against them.
        // A second stopTimer finds no timer and just resets the same fields.
        network_.reset();
        timer = std::exchange(networkTimer_, nullptr);
        curSessionId_.clear();
    }
    if (timer) timer->cancel();
}

void KQCallManager::networkDetection(const std::string& sessionId) {
    {
        platform::MutexLock lock(watchMutex_);
        // A tick of a watch stopped or replaced meanwhile.
        if (!networkTimer_) return;
        curSessionId_ = sessionId;
    }
    auto session = callSessionForId(sessionId);
    // A call that has left the table has nothing more to check, so the watch ends itself from its
    // own tick.
    if (!session) return stopTimer();
    const double now = platform::Clock::current()->secondsSince1970();
    const auto type = session->type();
    // Voice and video calls are judged by the bitrate received from their own engine; a call of
    // any other type is given 0.
    const int bitrate = type == 0 ? getAudioRemoteBitrate(sessionId) : type == 1 ? getVideoRemoteBitrate() : 0;
    if (type == 1) {
        // While the screen is locked or the app is in the background the peer hears that this
        // side's video is paused.
        if (!showing()) {
            sendVideoNotice(XMPPJingleSessionInfoVideoPause);
        } else {
            bool paused;
            {
                platform::MutexLock lock(watchMutex_);
                paused = sessionInfoPacketExtension_ == XMPPJingleSessionInfoVideoPause;
            }
            // A resume is sent only when the last notice was a pause, so a call whose video was
            // never paused does not announce one.
            if (paused) sendVideoNotice(XMPPJingleSessionInfoVideoResume);
        }
    }
    const auto key = XMPPCallSignalling::shared()->markIdFromSessionId(sessionId);
    const bool unavailable = !key.empty() && VoeClient_NetworkDisconnected(key.c_str()) == 1;
    // Stays empty for a video call or a missing key, which lets the check tell "no packet count"
    // from a count of zero.
    std::optional<long long> packets;
    if (type == 0 && !key.empty()) packets = VoeClient_GetReceivedPackets(key.c_str());
    std::optional<KQCallNetworkWatch::Change> change;
    {
        platform::MutexLock lock(watchMutex_);
        // Checked again because the engines were read without the lock. If the watch was stopped
        // or moved to another call meanwhile, these figures must not enter network_.
        if (!networkTimer_ || curSessionId_ != sessionId) return;
        change = network_.check(now, bitrate, unavailable, type, packets);
    }
    // An empty result means there is nothing to report for this tick. Otherwise the notice goes
    // out after the lock is released, and an error code of 0 is passed on as no error.
    if (!change) return;
    notifyNetwork(session, change->reason, change->errorCode ? KQError::errorWithCode(change->errorCode, "") : nullptr);
}
