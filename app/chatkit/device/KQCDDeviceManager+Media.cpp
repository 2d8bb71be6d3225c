/*
 * Ties recorder, player, converter and audio session together for voice messages. Recording goes
 * to a WAV file, which is converted to AMR on a global queue after the stop and then removed;
 * playing takes an AMR path and plays the WAV beside it, decoding it first if it is not there. The
 * two files differ only in their extension, so one path is derived from the other. The session is
 * made active before a recording or playback and returned to its default use when that ends.
 */
#include <cmath>
#include <filesystem>

#include "chatkit/device/KQAudioPlayerUtil.h"
#include "chatkit/device/KQAudioRecorderUtil.h"
#include "chatkit/device/KQCDDeviceManager.h"
#include "chatkit/device/KQDeviceError.h"
#include "chatkit/device/KQVoiceConverter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Home.h"

namespace {

namespace fs = std::filesystem;

// A recording's name is a file name of the app's own making: no folders.
bool isPlainFileName(const std::string& name) {
    // The name is joined to the chat buffer folder, so a slash or ".." could lead out of it, and
    // an embedded zero byte would cut the path short in C file calls.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Replaces the last extension or adds one: "a/b.amr" with "wav" gives "a/b.wav", "a/b" gives the
// same, and "v1.2" gives "v1.wav".
std::string withExtension(const std::string& path, const char* extension) {
    return fs::path(path).replace_extension(extension).string();
}

// A folder of that name, or a lookup that fails, counts as no file.
bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

void KQCDDeviceManager::asyncStartRecordingWithFileName(const std::string& fileName, Completion completion) {
    // This also holds while a stop is pending, because the recorder is kept until its end has been
    // reported.
    if (KQAudioRecorderUtil::isRecording()) {
        if (completion) completion(kqDeviceError(-102, "error.recordStoping"));
        return;
    }
    if (!isPlainFileName(fileName)) {
        if (completion) completion(kqDeviceError(-1, "error.notFound"));
        return;
    }
    setupAudioSessionCategory(kAudioSessionRecord, true);
    // Taken before the recorder is made, so the measured duration includes the time of its
    // preparation.
    recorderStartDate_ = platform::Date::now();

    const fs::path folder = fs::path(platform::Home::libraryPath()) / "appdata" / "chatbuffer";
    // A failure to create the folder is not reported here; the recorder's own start decides the
    // outcome.
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string path = withExtension((folder / fileName).string(), "wav");
    KQAudioRecorderUtil::asyncStartRecordingWithPreparePath(
        path, [self = shared_from_this(), completion](std::shared_ptr<platform::Error> error) {
            // A recording that could not start leaves the session as it was before.
            if (error) self->setupAudioSessionCategory(kAudioSessionDefault, false);
            if (completion) completion(std::move(error));
        });
}

void KQCDDeviceManager::asyncStopRecordingWithCompletion(StopCompletion completion) {
    if (!KQAudioRecorderUtil::isRecording()) {
        if (completion) completion(std::nullopt, 0, kqDeviceError(-103, "error.recordNotBegin"));
        return;
    }
    recorderEndDate_ = platform::Date::now();
    const double duration = recorderEndDate_.timeIntervalSinceDate(recorderStartDate_);
    // The caller gets its error at once, yet isRecording() stays true until the delayed stop has
    // been reported, so a new start before then is answered with -102.
    if (duration < recordMinDuration()) {
        if (completion) completion(std::nullopt, 0, kqDeviceError(-100, "error.recordTooShort"));
        // The recording runs on for the minimum, then stops without a caller; only this
        // recording, and only when nobody has stopped it meanwhile.
        std::weak_ptr<platform::AVAudioRecorder> recording = KQAudioRecorderUtil::recorder();
        // The wait is the full minimum counted from this call, not the remainder: a stop at half
        // the minimum ends the recording at about one and a half times it.
        platform::DispatchQueue::main()->after(
            platform::seconds(recordMinDuration()), [self = shared_from_this(), recording] {
                const auto recorder = recording.lock();
                // The lock fails when the recorder is gone, another pointer means a newer
                // recording, and a pending stop has its own completion that restores the session.
                if (!recorder || recorder != KQAudioRecorderUtil::recorder() || KQAudioRecorderUtil::isStopping()) return;
                KQAudioRecorderUtil::asyncStopRecordingWithCompletion([self](const std::optional<std::string>&) {
                    self->setupAudioSessionCategory(kAudioSessionDefault, false);
                });
            });
        return;
    }
    KQAudioRecorderUtil::asyncStopRecordingWithCompletion(
        [self = shared_from_this(), duration, completion](const std::optional<std::string>& path) {
            self->finishStop(path, duration, completion);
        });
}

// Called with the recorder's result. Without a completion, or without a path, nothing is converted
// and only the session is restored.
void KQCDDeviceManager::finishStop(const std::optional<std::string>& recordedPath, double duration,
                                   StopCompletion completion) {
    if (!completion || !recordedPath) {
        setupAudioSessionCategory(kAudioSessionDefault, false);
        if (completion) completion(std::nullopt, 0, kqDeviceError(-1, "error.recordFail"));
        return;
    }
    const std::string wavPath = *recordedPath;
    const std::string amrPath = withExtension(wavPath, "amr");
    // Conversion reads and writes whole files, so it leaves the main queue; the session and the
    // completion are handled back on it.
    platform::DispatchQueue::global()->async([self = shared_from_this(), wavPath, amrPath, duration, completion] {
        const bool converted = self->convertWAV(wavPath, amrPath);
        // The WAV is removed only once the AMR exists; after a failed conversion it is the only
        // copy of the voice.
        if (converted) {
            std::error_code ec;
            fs::remove(wavPath, ec);
        }
        platform::DispatchQueue::main()->async([self, converted, amrPath, duration, completion] {
            self->setupAudioSessionCategory(kAudioSessionDefault, false);
            if (converted)
                completion(amrPath, static_cast<std::int64_t>(duration), nullptr);
            else
                completion(std::nullopt, 0, kqDeviceError(-104, "error.convertFail"));
        });
    });
}

void KQCDDeviceManager::cancelCurrentRecording() { KQAudioRecorderUtil::cancelCurrentRecording(); }

bool KQCDDeviceManager::isRecording() const { return KQAudioRecorderUtil::isRecording(); }

void KQCDDeviceManager::asyncPlayingWithPath(const std::string& amrPath, Completion completion) {
    // A running playback has already activated the session, so only the player is stopped. Its
    // completion is dropped with it and cannot reset the session under the new playback.
    if (KQAudioPlayerUtil::isPlaying())
        KQAudioPlayerUtil::stopCurrentPlaying();
    else
        setupAudioSessionCategory(kAudioSessionPlayback, true);

    const std::string wavPath = withExtension(amrPath, "wav");
    // A WAV left by an earlier playback is reused as it is. Otherwise decoding runs here, on the
    // calling thread, before playback starts.
    if (!fileExists(wavPath) && !convertAMR(amrPath, wavPath)) {
        // Nothing will play: the session goes back to its rest state.
        setupAudioSessionCategory(kAudioSessionDefault, false);
        if (completion) completion(kqDeviceError(-101, "error.initRecorderFail"));
        return;
    }
    KQAudioPlayerUtil::asyncPlayingWithPath(
        wavPath, [self = shared_from_this(), completion](std::shared_ptr<platform::Error> error) {
            // Reached at the end, on a decoding error and on a failed start. A stop drops this
            // block, which is why stopPlayingWithChangeCategory restores the session itself.
            self->setupAudioSessionCategory(kAudioSessionDefault, false);
            if (completion) completion(std::move(error));
        });
}

void KQCDDeviceManager::stopPlaying() { stopPlayingWithChangeCategory(true); }

// With false the session keeps its category and stays active, for a caller that goes on using it.
void KQCDDeviceManager::stopPlayingWithChangeCategory(bool changeCategory) {
    KQAudioPlayerUtil::stopCurrentPlaying();
    if (changeCategory) setupAudioSessionCategory(kAudioSessionDefault, false);
}

bool KQCDDeviceManager::isPlaying() const { return KQAudioPlayerUtil::isPlaying(); }

bool KQCDDeviceManager::convertAMR(const std::string& amrPath, const std::string& wavPath) {
    if (!fileExists(amrPath)) return false;
    // Zero is the converter's success; the file must also be there before the result counts.
    if (KQVoiceConverter::amrToWav(amrPath, wavPath) == 0 && fileExists(wavPath)) return true;
    std::error_code ec;
    if (fileExists(wavPath)) fs::remove(wavPath, ec);  // a partial copy would be played, and kept, as the voice
    return false;
}

bool KQCDDeviceManager::convertWAV(const std::string& wavPath, const std::string& amrPath) {
    if (!fileExists(wavPath)) return false;
    if (KQVoiceConverter::wavToAmr(wavPath, amrPath) == 0 && fileExists(amrPath)) return true;
    std::error_code ec;
    if (fileExists(amrPath)) fs::remove(amrPath, ec);  // the magic alone is no voice message
    return false;
}
