/*
 * Asks for microphone permission, either blocking for a bounded time or reporting to a completion,
 * and turns the recorder's level into a linear value.
 */
#include <atomic>
#include <cmath>

#include "chatkit/device/KQAudioRecorderUtil.h"
#include "chatkit/device/KQCDDeviceManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/media/AVAudioSession.h"

bool KQCDDeviceManager::kqCheckMicrophoneAvailability() {
    auto& session = platform::AVAudioSession::sharedInstance();
    switch (session.recordPermission()) {
    case platform::AVAudioSessionRecordPermission::Granted:
        return true;
    case platform::AVAudioSessionRecordPermission::Denied:
        return false;
    case platform::AVAudioSessionRecordPermission::Undetermined:
        break;
    }
    // The answer comes later on another thread: wait for it rather than report the NO we
    // started with.
    platform::DispatchSemaphore answered;
    // Shared with the block, because the answer may arrive after the wait has timed out and this
    // call has returned.
    auto granted = std::make_shared<std::atomic<bool>>(false);
    session.requestRecordPermission([answered, granted](bool yes) mutable {
        granted->store(yes);
        answered.signal();
    });
    // No answer in time counts as a refusal for this call.
    if (!answered.wait(platform::seconds(kMicrophonePermissionWait))) return false;
    return granted->load();
}

void KQCDDeviceManager::kqCheckMicrophoneAvailability(std::function<void(bool)> completion) {
    // Without a completion the user is not asked at all.
    if (!completion) return;
    // The answer may come on another thread, so it is passed on through the main queue.
    platform::AVAudioSession::sharedInstance().requestRecordPermission([completion](bool granted) {
        platform::DispatchQueue::main()->async([completion, granted] { completion(granted); });
    });
}

double KQCDDeviceManager::kqPeekRecorderVoiceMeter() {
    const auto recorder = KQAudioRecorderUtil::recorder();
    if (!recorder || !recorder->isRecording()) return 0;
    recorder->updateMeters();
    // Decibels to linear amplitude: 0 dB gives 1, -20 dB gives 10^-1 = 0.1, and -40 dB gives 0.01.
    return std::pow(10.0, 0.05 * recorder->peakPowerForChannel(0));
}
