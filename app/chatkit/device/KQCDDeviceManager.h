#pragma once
// The chat kit's one entry to the device's audio for voice messages: recording a WAV file and
// turning it into an AMR-NB file to send, playing a voice file through a kept WAV copy, the
// shared audio session, the microphone permission and level, the new-message sound and
// vibration, and the proximity sensor.
//
// Main thread: every operation is called there and every completion is delivered there. The
// recorder is stopped on a global queue, and the WAV-to-AMR conversion of a finished
// recording runs on a global queue before its completion comes back to the main queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/NotificationCenter.h"
#include "platform/i18n/Date.h"
#include "platform/media/AudioServices.h"

class KQCDDeviceManagerProximitySensorDelegate {
public:
    virtual ~KQCDDeviceManagerProximitySensorDelegate() = default;
    // YES when the device is close to the user.
    virtual void proximitySensorChanged(bool isCloseToUser) = 0;
};

class KQCDDeviceManagerDelegate : public KQCDDeviceManagerProximitySensorDelegate {};

class KQCDDeviceManager : public std::enable_shared_from_this<KQCDDeviceManager> {
public:
    using Completion = std::function<void(std::shared_ptr<platform::Error>)>;
    // The AMR file, the duration in whole seconds, and the error.
    using StopCompletion =
        std::function<void(std::optional<std::string> amrPath, std::int64_t duration, std::shared_ptr<platform::Error>)>;

    // Audio-session uses of setupAudioSessionCategory.
    enum AudioSessionUse { kAudioSessionDefault = 0, kAudioSessionPlayback = 1, kAudioSessionRecord = 2 };

    // The process's manager, made on first use.
    static std::shared_ptr<KQCDDeviceManager> sharedInstance();
    // A manager of its own (the sensor set-up reads the device as it is now); the recorder and
    // player underneath are the process's.
    static std::shared_ptr<KQCDDeviceManager> create();
    ~KQCDDeviceManager();

    std::shared_ptr<KQCDDeviceManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<KQCDDeviceManagerDelegate> delegate) { delegate_ = std::move(delegate); }

    platform::Date recorderStartDate() const { return recorderStartDate_; }
    platform::Date recorderEndDate() const { return recorderEndDate_; }
    const std::string& currCategory() const { return currCategory_; }
    bool currActive() const { return currActive_; }

    // ---- Media
    // Records to "<home>/Library/appdata/chatbuffer/<name>" with the extension "wav". The
    // completion gets nil, -102 while a recording exists, -1 "error.notFound" for an empty
    // name or one that is not a plain file name, -1 "error.initRecorderFail"; before the call
    // returns.
    void asyncStartRecordingWithFileName(const std::string& fileName, Completion completion);
    // Stops the recording: the completion gets the AMR file (the WAV file removed) and the
    // duration; -103 with no recording, -100 (at once) below recordMinDuration, and -104
    // "error.convertFail" (the WAV file kept) when the AMR file cannot be made.
    void asyncStopRecordingWithCompletion(StopCompletion completion);
    void cancelCurrentRecording();
    bool isRecording() const;
    // Plays the AMR file through its WAV copy beside it (made on the first play, then kept).
    // The completion gets the player's result, or -101 when no WAV copy can be had.
    void asyncPlayingWithPath(const std::string& amrPath, Completion completion);
    void stopPlaying();
    void stopPlayingWithChangeCategory(bool changeCategory);
    bool isPlaying() const;
    std::shared_ptr<platform::Error> setupAudioSessionCategory(int use, bool isActive);
    // Whether the conversion made the destination (a failed one leaves none).
    bool convertAMR(const std::string& amrPath, const std::string& wavPath);
    bool convertWAV(const std::string& wavPath, const std::string& amrPath);
    static double recordMinDuration() { return 1.0; }

    // ---- Microphone
    // Whether recording is allowed: the known permission, or the member's answer, waited for
    // (at most kMicrophonePermissionWait) when they have not been asked yet.
    bool kqCheckMicrophoneAvailability();
    // The same answer without blocking, delivered on the main queue.
    void kqCheckMicrophoneAvailability(std::function<void(bool)> completion);
    // 0 while nothing records; otherwise 10^(0.05 × peak power in dB), between 0 and 1.
    double kqPeekRecorderVoiceMeter();
    static constexpr double kMicrophonePermissionWait = 60;

    // ---- Remind
    // Plays "in.caf" of the "TessaVo" bundle; its sound id, 0 when it cannot be played.
    platform::SystemSoundID playNewMessageSound();
    void playVibration();

    // ---- ProximitySensor
    bool isSupportProximitySensor() const { return isSupportProximitySensor_; }
    bool isCloseToUser() const { return isCloseToUser_; }
    bool isProximitySensorEnabled() const;
    bool enableProximitySensor();
    bool disableProximitySensor();
    void sensorStateChanged(const platform::Notification& notification);
    void registerNotifications();
    void unregisterNotifications();
    void _setupProximitySensor();

    KQCDDeviceManager() = default;

private:
    void finishStop(const std::optional<std::string>& recordedPath, double duration, StopCompletion completion);

    std::weak_ptr<KQCDDeviceManagerDelegate> delegate_;
    platform::Date recorderStartDate_;
    platform::Date recorderEndDate_;
    std::string currCategory_;
    bool currActive_ = false;
    bool isSupportProximitySensor_ = false;
    bool isCloseToUser_ = false;
    platform::NotificationCenter::ObserverToken sensorObserver_ = 0;
};
