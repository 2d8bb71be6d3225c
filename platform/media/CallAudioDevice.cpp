/*
 * Runs a call's audio on one thread in 10 ms frames: samples from a WAV source go to the capture
 * callback, and what the playout callback fills in goes to a WAV sink. The source and sink paths
 * are process-wide settings copied by the constructor, so a later change reaches only devices made
 * after it. stop ends the thread and then moves the finished recording to its real name.
 */
#include "platform/media/CallAudioDevice.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/Mutex.h"
#include "platform/dispatch/ClockWait.h"
#include "platform/media/WaveFile.h"

namespace platform {

namespace {

Mutex gSettingsMutex;
std::string gSource GUARDED_BY(gSettingsMutex);
std::string gSink GUARDED_BY(gSettingsMutex);

// Mono at 16 kHz: channels averaged, the rate changed by linear interpolation.
std::vector<std::int16_t> toMono16k(const WaveAudio& audio) {
    std::vector<double> mono;
    const int ch = std::max(audio.channels, 1);
    // A last group with fewer samples than channels is left out.
    for (std::size_t i = 0; i + ch <= audio.samples.size(); i += ch) {
        double sum = 0;
        for (int c = 0; c < ch; ++c) sum += audio.samples[i + c];
        mono.push_back(sum / ch);
    }
    if (audio.sampleRate == CallAudioDevice::kSampleRate || mono.empty())
        return std::vector<std::int16_t>(mono.begin(), mono.end());
    // Input samples per output sample: 48 kHz gives 3, so every third sample is taken; 8 kHz gives
    // 0.5, so 100, 200 becomes 100, 150.
    const double step = double(audio.sampleRate) / CallAudioDevice::kSampleRate;
    std::vector<std::int16_t> out;
    for (double at = 0; at + 1 < mono.size(); at += step) {
        const auto i = static_cast<std::size_t>(at);
        const double f = at - double(i);
        out.push_back(static_cast<std::int16_t>(mono[i] * (1 - f) + mono[i + 1] * f));
    }
    return out;
}

}  // namespace

void CallAudioDevice::setSource(const std::string& wavPath) {
    MutexLock lock(gSettingsMutex);
    gSource = wavPath;
}

void CallAudioDevice::setSink(const std::string& wavPath) {
    MutexLock lock(gSettingsMutex);
    gSink = wavPath;
}

CallAudioDevice::CallAudioDevice(Capture capture, Playout playout)
    : capture_(std::move(capture)), playout_(std::move(playout)) {
    MutexLock lock(gSettingsMutex);
    sourcePath_ = gSource;
    sinkPath_ = gSink;
}

CallAudioDevice::~CallAudioDevice() { stop(); }

bool CallAudioDevice::start() {
    if (thread_.joinable()) return true;
    if (!sourcePath_.empty()) {
        auto audio = WaveFile::read(sourcePath_);
        if (!audio) return false;
        source_ = toMono16k(*audio);
    }
    if (!sinkPath_.empty() && !sink_.isOpen()) {
        // The process id and the counter keep devices that share a sink path from writing to the
        // same part file.
        static std::atomic<unsigned> serial{0};
        partPath_ = sinkPath_ + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
        // A sink that cannot be made shows at stop(); the call runs all the same.
        sink_.open(partPath_, kSampleRate, 1);
    }
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

bool CallAudioDevice::stop() {
    if (!thread_.joinable()) return true;
    {
        // Set under the mutex so that the thread cannot miss the wake-up between testing stop_ and
        // starting to wait.
        std::lock_guard lock(mutex_);
        stop_ = true;
        cv_.notify_all();
    }
    thread_.join();
    if (sinkPath_.empty()) return true;
    const bool written = sink_.finish() && std::rename(partPath_.c_str(), sinkPath_.c_str()) == 0;
    if (!written) std::remove(partPath_.c_str());
    return written;
}

void CallAudioDevice::run() {
    std::size_t at = 0;
    std::int16_t frame[kFrameSamples];
    const auto start = Clock::current()->now();
    for (std::uint64_t n = 1; !stop_; ++n) {
        for (int i = 0; i < kFrameSamples; ++i) frame[i] = at < source_.size() ? source_[at++] : 0;
        if (capture_) capture_(frame);
        // The buffer still holds the captured samples; without this they would reach the sink when
        // there is no playout callback.
        std::fill(std::begin(frame), std::end(frame), 0);
        if (playout_) playout_(frame);
        if (sink_.isOpen()) sink_.append(frame, kFrameSamples);
        ++frames_;
        // The next 10 ms tick of the one clock.
        const auto due = start + std::chrono::milliseconds(10 * n);
        // Measured from the start, so delays do not add up: if frame 3, due at 30 ms, ends at 34,
        // frame 4 begins at once and the wait again ends at 40.
        const auto left = due - Clock::current()->now();
        if (left > Duration::zero()) waitWithClock(mutex_, cv_, left, [this] { return stop_.load(); });
    }
}

}  // namespace platform
