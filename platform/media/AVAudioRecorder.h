#pragma once
// The audio recorder stand-in. The microphone is a WAV source that a test or the app names
// (silence when none): recording takes its samples from the start of the source, one clock
// second after another, with silence once the source has run out. The file is written when
// the recording stops; the end is told to the delegate on the main queue.
//
// Made and driven on the main thread, except stop(), which may be called on any thread.
#include <memory>
#include <mutex>
#include <string>

#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/Value.h"
#include "platform/media/WaveFile.h"

namespace platform {

inline constexpr const char* AVSampleRateKey = "AVSampleRateKey";
inline constexpr const char* AVFormatIDKey = "AVFormatIDKey";
inline constexpr const char* AVLinearPCMBitDepthKey = "AVLinearPCMBitDepthKey";
inline constexpr const char* AVNumberOfChannelsKey = "AVNumberOfChannelsKey";
// The format code of linear PCM, the four characters "lpcm".
inline constexpr std::int64_t kAudioFormatLinearPCM = 1819304813;

class AVAudioRecorder;

class AVAudioRecorderDelegate {
public:
    virtual ~AVAudioRecorderDelegate() = default;
    virtual void audioRecorderDidFinishRecording(const std::shared_ptr<AVAudioRecorder>&, bool /*successfully*/) {}
    virtual void audioRecorderEncodeErrorDidOccur(const std::shared_ptr<AVAudioRecorder>&, const Error&) {}
};

class AVAudioRecorder : public std::enable_shared_from_this<AVAudioRecorder> {
public:
    // nullptr (with the error) when the settings ask for anything but 16-bit linear PCM of one
    // channel, or when the named microphone source cannot be read as 16-bit PCM at the
    // settings' rate.
    static std::shared_ptr<AVAudioRecorder> initWithURL(const std::string& path, const Value& settings,
                                                        std::shared_ptr<Error>* error = nullptr);

    const std::string& url() const { return path_; }
    void setDelegate(std::weak_ptr<AVAudioRecorderDelegate> delegate);
    bool isMeteringEnabled() const { return metering_; }
    void setMeteringEnabled(bool enabled) { metering_ = enabled; }

    // Makes the file (an empty recording); false when it cannot be created.
    bool prepareToRecord();
    bool record();
    // Writes the recording and tells the delegate (when one is set then) on the main queue.
    void stop();
    bool isRecording() const;
    // Seconds recorded so far.
    double currentTime() const;

    // Meters over the last 0.1 s before the present position; -160 dB for silence.
    void updateMeters();
    float peakPowerForChannel(int channel) const;
    float averagePowerForChannel(int channel) const;

    // The microphone: the WAV file recordings take their samples from ("" = silence).
    static void setInputSource(const std::string& wavPath);
    static std::string inputSource();

    AVAudioRecorder(std::string path, int sampleRate, WaveAudio source);

private:
    std::size_t samplesAt(TimePoint t) const;  // requires mutex_
    std::int16_t sourceSample(std::size_t i) const;

    const std::string path_;
    const int rate_;
    const WaveAudio source_;  // mono
    bool metering_ = false;
    float peak_ = -160, average_ = -160;

    mutable std::mutex mutex_;
    std::weak_ptr<AVAudioRecorderDelegate> delegate_;
    bool recording_ = false;
    TimePoint startedAt_{};
};

}  // namespace platform
