/*
 * Simulates recording by cutting samples out of a source loaded beforehand. initWithURL checks the
 * settings and copies the microphone file into memory; record() creates the file and notes the
 * start time. No samples are gathered while recording runs: stop() and updateMeters() turn the
 * elapsed time into a sample count and read the source up to there. One mutex guards the recording
 * state and the delegate, and a separate one the microphone path shared by all recorders.
 */
#include "platform/media/AVAudioRecorder.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

namespace {

// Guards the path below, which is why inputSource() hands out a copy and not a reference.
std::mutex gSourceMutex;
std::string& sourcePath() {
    static std::string path;
    return path;
}

std::shared_ptr<Error> recorderError(std::int64_t code, const std::string& text) {
    return std::make_shared<Error>(Error{"NSOSStatusErrorDomain", code, text});
}

// The phone's recorder puts the samples at 4096 behind a filler chunk.
constexpr std::size_t kRecordingDataOffset = 4096;

}  // namespace

void AVAudioRecorder::setInputSource(const std::string& wavPath) {
    std::lock_guard lock(gSourceMutex);
    sourcePath() = wavPath;
}

std::string AVAudioRecorder::inputSource() {
    std::lock_guard lock(gSourceMutex);
    return sourcePath();
}

std::shared_ptr<AVAudioRecorder> AVAudioRecorder::initWithURL(const std::string& path, const Value& settings,
                                                              std::shared_ptr<Error>* error) {
    auto fail = [&](const std::string& text) {
        if (error) *error = recorderError(1718449215, text);
        return nullptr;
    };
    // A missing or non-numeric setting takes the fallback, and the fallbacks decide what may be
    // left out. Without a bit depth or a rate the recorder uses 16 bits and 44100 Hz, but a
    // missing format (0) or channel count (2) fails the check below.
    auto number = [&](const char* key, double fallback) {
        const auto it = settings.find(key);
        return it != settings.end() && it->is_number() ? it->get<double>() : fallback;
    };
    if (!settings.is_object()) return fail("no recording settings");
    const double rate = number(AVSampleRateKey, 44100);
    if (static_cast<std::int64_t>(number(AVFormatIDKey, 0)) != kAudioFormatLinearPCM ||
        number(AVLinearPCMBitDepthKey, 16) != 16 || number(AVNumberOfChannelsKey, 2) != 1 || rate < 1000 ||
        rate > 192000 || rate != std::floor(rate))
        return fail("the recorder records 16-bit linear PCM of one channel only");
    if (path.empty()) return fail("no file to record to");

    WaveAudio mono{static_cast<int>(rate), 1, {}, false};
    // The source is read once, here, so naming another microphone later affects only recorders
    // made afterwards. Its rate must match because nothing is resampled.
    if (const std::string input = inputSource(); !input.empty()) {
        const auto audio = WaveFile::read(input);
        if (!audio || audio->sampleRate != mono.sampleRate) return fail("the microphone cannot be read: " + input);
        // Stepping by the channel count takes the first channel of each frame, so a stereo source
        // becomes mono.
        for (std::size_t i = 0; i < audio->samples.size(); i += static_cast<std::size_t>(audio->channels))
            mono.samples.push_back(audio->samples[i]);
    }
    return std::make_shared<AVAudioRecorder>(path, mono.sampleRate, std::move(mono));
}

AVAudioRecorder::AVAudioRecorder(std::string path, int sampleRate, WaveAudio source)
    : path_(std::move(path)), rate_(sampleRate), source_(std::move(source)) {}

void AVAudioRecorder::setDelegate(std::weak_ptr<AVAudioRecorderDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

bool AVAudioRecorder::prepareToRecord() {
    // Uses the same data offset as stop(), so the empty file and the finished one have the same
    // layout.
    return WaveFile::write(path_, WaveAudio{rate_, 1, {}, false}, kRecordingDataOffset);
}

bool AVAudioRecorder::record() {
    // The file comes first: if it can't be created, recording_ stays false and no time is counted.
    if (!prepareToRecord()) return false;
    std::lock_guard lock(mutex_);
    // A second call during a recording keeps the original start time.
    if (!recording_) {
        recording_ = true;
        startedAt_ = Clock::current()->now();
    }
    return true;
}

bool AVAudioRecorder::isRecording() const {
    std::lock_guard lock(mutex_);
    return recording_;
}

std::size_t AVAudioRecorder::samplesAt(TimePoint t) const {
    const double seconds = std::chrono::duration<double>(t - startedAt_).count();
    // At 8000 Hz, 0.1 s gives 800 samples; the small addition keeps 799.9999999 from becoming 799.
    // A time at or before the start gives 0, which also avoids converting a negative number to an
    // unsigned type.
    return seconds <= 0 ? 0 : static_cast<std::size_t>(std::floor(seconds * rate_ + 1e-6));
}

std::int16_t AVAudioRecorder::sourceSample(std::size_t i) const {
    // Past the end of the source, or with no source at all, the microphone is silent.
    return i < source_.samples.size() ? source_.samples[i] : 0;
}

double AVAudioRecorder::currentTime() const {
    std::lock_guard lock(mutex_);
    return recording_ ? static_cast<double>(samplesAt(Clock::current()->now())) / rate_ : 0;
}

void AVAudioRecorder::stop() {
    WaveAudio recorded{rate_, 1, {}, false};
    {
        std::lock_guard lock(mutex_);
        if (!recording_) return;
        // Cleared under the lock, so when two threads call stop() only one writes the file and
        // reports; the other returns above.
        recording_ = false;
        const std::size_t n = samplesAt(Clock::current()->now());
        recorded.samples.resize(n);
        for (std::size_t i = 0; i < n; ++i) recorded.samples[i] = sourceSample(i);
    }
    // Written after the lock is released, so other threads asking for the state don't wait for the
    // disk.
    const bool written = WaveFile::write(path_, recorded, kRecordingDataOffset);
    // The delegate in force when the report is delivered hears it.
    DispatchQueue::main()->async([self = shared_from_this(), written] {
        std::shared_ptr<AVAudioRecorderDelegate> delegate;
        {
            std::lock_guard lock(self->mutex_);
            delegate = self->delegate_.lock();
        }
        if (delegate) delegate->audioRecorderDidFinishRecording(self, written);
    });
}

void AVAudioRecorder::updateMeters() {
    if (!metering_) return;
    std::lock_guard lock(mutex_);
    if (!recording_) {
        peak_ = average_ = -160;
        return;
    }
    const std::size_t end = samplesAt(Clock::current()->now());
    // A tenth of a second of samples, 4410 at 44100 Hz; earlier in the recording the window is
    // whatever exists so far.
    const std::size_t window = static_cast<std::size_t>(rate_ / 10);
    const std::size_t begin = end > window ? end - window : 0;
    double peak = 0, sum = 0;
    for (std::size_t i = begin; i < end; ++i) {
        // Scales to 0..1, where -32768 gives exactly 1. Converting to double first matters, as the
        // absolute value of -32768 doesn't fit in 16 bits.
        const double v = std::abs(static_cast<double>(sourceSample(i))) / 32768.0;
        peak = std::max(peak, v);
        sum += v * v;
    }
    // Half of full scale, 16384, gives 20 * log10(0.5), about -6 dB. Zero has no logarithm, so
    // silence is set to the -160 floor.
    auto dB = [](double level) { return level > 0 ? std::max(-160.0, 20 * std::log10(level)) : -160.0; };
    peak_ = static_cast<float>(dB(peak));
    // The average is the root mean square of the window, not the mean of the levels. An empty
    // window, right after the start, would divide by zero and reports the floor instead.
    average_ = static_cast<float>(end > begin ? dB(std::sqrt(sum / static_cast<double>(end - begin))) : -160.0);
}

float AVAudioRecorder::peakPowerForChannel(int channel) const { return channel == 0 ? peak_ : -160; }

float AVAudioRecorder::averagePowerForChannel(int channel) const { return channel == 0 ? average_ : -160; }

}  // namespace platform
