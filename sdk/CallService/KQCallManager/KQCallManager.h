#pragma once
// The call engine's face to the app: places, answers, ends and mutes calls, keeps one
// KQCallSession per call, turns the signalling layer's status events into call events,
// starts the audio engine when a call is answered and releases it when the call ends, and
// watches the running call's network every 2 seconds.
//
// Threads: the operations may be called from any thread. Signalling and sign-in events arrive
// on the serial queue "kq_call_queue"; the network watch runs on "kq_call_network_queue".
// The session table and the watch's state each have a lock of their own; neither is held
// across a call out (engines, signalling, delegates). Delegates are called on their queues.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "CallService/KQCallManager/KQCallManagerDelegate.h"
#include "CallService/KQCallManager/KQCallSession.h"
#include "CallService/KQCallManager/internal/KQCallNetworkWatch.h"
#include "Utility/IMCommon/XMPPManager/XMPPDelegate.h"
#include "Utility/utils/IUsernameConverter.h"
#include "platform/Mutex.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/MulticastDelegate.h"

class XMPPCallSession;
class XMPPCallPeer;

class KQCallManager : public XMPPDelegate, public std::enable_shared_from_this<KQCallManager> {
public:
    static constexpr std::int32_t kDefaultBitrate = 150;
    static constexpr std::int32_t kMaxBitrate = 1000;
    static constexpr double kNetworkCheckSeconds = 2.0;
    // How long an answered relayed call waits for its audio engine's registration.
    static constexpr double kRelayRegisterSeconds = 4.0;
    // The notification of a locked screen.
    static constexpr const char* kLockCompleteNotification = "com.apple.springboard.lockcomplete";

    // What the call manager needs of the signed-in account; the facade installs it from the
    // chat manager. Unset members read as signed out.
    struct AccountSource {
        std::function<std::string()> signedInUsername;
        std::function<bool()> isLoggedIn;
        std::function<bool()> isLockedScreen;
        std::function<void(bool)> setLockedScreen;
        // The application is active (an inactive one counts as active); unset: active.
        std::function<bool()> isApplicationActive;
    };
    static void setAccountSource(AccountSource source);

    // The one instance, made on first use; it listens to the session manager from then on.
    static std::shared_ptr<KQCallManager> sharedInstance();
    ~KQCallManager() override;

    // ---- delegates ------------------------------------------------------------------------
    // Null queue: the main queue.
    void addDelegate(const std::weak_ptr<KQCallManagerDelegate>& delegate,
                     std::shared_ptr<platform::DispatchQueue> queue = nullptr);
    void removeDelegate(const KQCallManagerDelegate* delegate);

    // ---- calls ----------------------------------------------------------------------------
    // The new session (status 1), or nullptr with `error`: 1026 empty name, 1025 one's own
    // name, 1002 not signed in, 1003 not connected, or the signalling set-up's error. The
    // call rings for the larger of `timeout` and 70 seconds.
    KQCallSessionPtr asyncMakeVoiceCall(const std::string& username, std::uint32_t timeout,
                                        std::shared_ptr<KQError>* error);
    KQCallSessionPtr asyncMakeVideoCall(const std::string& username, std::uint32_t timeout,
                                        std::shared_ptr<KQError>* error);
    // nullptr, or 1035 for an empty id; every later outcome arrives as a status event.
    std::shared_ptr<KQError> asyncAnswerCall(const std::string& sessionId);
    std::shared_ptr<KQError> asyncEndCall(const std::string& sessionId, std::int64_t reason);
    // Stops (silence) or restarts sending this side's voice and tells the peer.
    std::shared_ptr<KQError> markCallSession(const std::string& sessionId, bool asSilence);

    KQCallSessionPtr asyncCallAudioWithChatter(const std::string& username, std::uint32_t timeout,
                                               std::shared_ptr<KQError>* error) {
        return asyncMakeVoiceCall(username, timeout, error);
    }
    std::shared_ptr<KQError> asyncAcceptCallSessionWithId(const std::string& sessionId) {
        return asyncAnswerCall(sessionId);
    }
    std::shared_ptr<KQError> asyncTerminateCallSessionWithId(const std::string& sessionId, std::int64_t reason) {
        return asyncEndCall(sessionId, reason);
    }

    // The call's audio engine: 0 without an engine key.
    int getAudioLevel(const std::string& sessionId);
    int getAudioRemoteBitrate(const std::string& sessionId);
    int getAudioLocalBitrate(const std::string& sessionId);

    // Mute and unmute the call the network watch looks at.
    void pauseVoiceTransfer();
    void resumeVoiceTransfer();

    // ---- video ----------------------------------------------------------------------------
    // A video call's video session starts when the call is answered and its voice started,
    // and stops when it ends. The statistics read -1 while no video session runs.
    void setBitrate(std::int32_t kbps);
    std::int32_t bitrate() const;
    // One camera frame (planar YUV 4:2:0, width × height × 3 / 2 bytes), from the camera's queue.
    void processPreviewData(const std::uint8_t* data, std::int32_t width, std::int32_t height);
    std::int32_t getVideoTimedelay() const;
    std::int32_t getVideoFramerate() const;
    std::int32_t getVideoLostcnt() const;
    std::int32_t getVideoWidth() const;
    std::int32_t getVideoHeight() const;
    std::int32_t getVideoRemoteBitrate() const;
    std::int32_t getVideoLocalBitrate() const;
    // The next remote picture is saved there, for a path whose extension is exactly "jpeg".
    void takeRemotePicture(const std::string& path);
    // Stops (pause) or restarts encoding camera frames and tells the peer of the watched call.
    void pauseVideoTransfer();
    void resumeVideoTransfer();
    bool videoStartRecord(const std::string& directory);
    std::optional<std::string> videoStopRecord();
    void setVideoAdaptive(bool adaptive);

    float callVolume() const { return 0.0f; }
    std::shared_ptr<IUsernameConverter> usernameConverter() const EXCLUDES(settingsMutex_);
    void setUsernameConverter(std::shared_ptr<IUsernameConverter> converter) EXCLUDES(settingsMutex_);

    // The session of a call the manager knows; nullptr otherwise.
    KQCallSessionPtr callSessionForId(const std::string& sessionId) const EXCLUDES(callSessionsLock_);
    // The call the network watch looks at; empty when it does not run.
    std::string watchedSessionId() const EXCLUDES(watchMutex_);

    // Ends every call: releases its audio engine and ends it towards the peer as hung up.
    void clearCallManager();

    // ---- the session manager's events (on kq_call_queue) ------------------------------------
    bool respondsTo(std::string_view event) const override;
    // The session manager's per-message events (those it sends to the delegates that do not
    // ignore them) are kept off the call queue.
    bool ignores(std::string_view event) const override { return !respondsTo(event); }
    void xmppDidCallStatusChanged(XMPPManager& xmpp, std::int64_t status,
                                  const std::shared_ptr<XMPPCallSession>& session, std::int64_t reason,
                                  const std::shared_ptr<KQError>& error) override;
    void xmppDidCallStatusPauseAndResume(XMPPManager& xmpp, std::int64_t status,
                                         const std::shared_ptr<XMPPCallSession>& session, std::int64_t type) override;
    void xmppDidLogoff() override { clearCallManager(); }
    void xmppDidLoginFromOtherDevice() override { clearCallManager(); }
    void xmppDidRemovedFromServer() override { clearCallManager(); }

    KQCallManager(const KQCallManager&) = delete;
    KQCallManager& operator=(const KQCallManager&) = delete;

private:
    KQCallManager();
    void registerNotifications();
    void unregisterNotifications();

    KQCallSessionPtr makeCall(const std::string& username, std::uint32_t timeout, std::int64_t type,
                              std::shared_ptr<KQError>* error);
    std::shared_ptr<KQError> checkBeforeCall(const std::string& username) const;
    std::shared_ptr<KQError> connectVoice(const std::string& sessionId, const XMPPCallPeer& peer);
    void connectVideo(const KQCallSessionPtr& session, const std::string& sessionId, const XMPPCallPeer& peer)
        EXCLUDES(videoMutex_);
    void stopVideo() EXCLUDES(videoMutex_);

public:
    // Runs `use` on the running video session's view when it is still `view`.
    void withVideoView(KQVideoDisplay* view, const std::function<void(KQVideoDisplay&)>& use) EXCLUDES(videoMutex_);

private:
    // The audio engine's key of a signalling session (also after the call ended).
    static std::string engineKey(const std::string& sessionId, const std::shared_ptr<XMPPCallPeer>& peer);
    void setMute(const std::string& sessionId, bool mute, bool log);
    void sendVideoNotice(std::int64_t type);

    void startTimer(const std::string& sessionId) EXCLUDES(watchMutex_);
    void stopTimer() EXCLUDES(watchMutex_);
    void networkDetection(const std::string& sessionId) EXCLUDES(watchMutex_);
    bool isWatching(const std::string& sessionId) const EXCLUDES(watchMutex_);

    void putSession(const KQCallSessionPtr& session) EXCLUDES(callSessionsLock_);
    void removeSession(const std::string& sessionId) EXCLUDES(callSessionsLock_);

    void notifyStatus(const KQCallSessionPtr& session, std::int64_t reason, const std::shared_ptr<KQError>& error);
    void notifyNetwork(const KQCallSessionPtr& session, std::int64_t reason, const std::shared_ptr<KQError>& error);
    void notifyData(const KQCallSessionPtr& session, std::int64_t status);

    platform::MulticastDelegate<KQCallManagerDelegate> delegates_;
    const std::shared_ptr<platform::DispatchQueue> callQueue_;
    std::uint64_t lockObserver_ = 0;

    mutable platform::Mutex settingsMutex_;
    std::shared_ptr<IUsernameConverter> usernameConverter_ GUARDED_BY(settingsMutex_);
    std::int32_t bitrate_ GUARDED_BY(settingsMutex_) = kDefaultBitrate;

    // The view the running video session draws into: held until the session has stopped.
    platform::Mutex videoMutex_;
    std::shared_ptr<KQVideoDisplay> videoView_ GUARDED_BY(videoMutex_);

    mutable platform::Mutex callSessionsLock_;
    std::map<std::string, KQCallSessionPtr> callSessionsDic_ GUARDED_BY(callSessionsLock_);

    mutable platform::Mutex watchMutex_;
    std::shared_ptr<platform::DispatchQueue> callNetworkQueue_ GUARDED_BY(watchMutex_);
    std::shared_ptr<platform::DispatchTimer> networkTimer_ GUARDED_BY(watchMutex_);
    std::string curSessionId_ GUARDED_BY(watchMutex_);
    KQCallNetworkWatch network_ GUARDED_BY(watchMutex_);
    // The last video notice sent: 2 paused, 3 resumed; 4 after a watch stopped.
    std::int64_t sessionInfoPacketExtension_ GUARDED_BY(watchMutex_) = 0;
};
