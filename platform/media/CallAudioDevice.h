#pragma once
// The phone's audio unit during a call, as a stand-in: every 10 ms of the one clock it hands
// 10 ms of microphone samples (16 kHz mono, read from a WAV source; silence when there is none
// or it has ended) to the capture callback and asks the playout callback for 10 ms of speaker
// samples, which it streams to a WAV sink (a file of its own beside the sink, renamed onto it
// when stopped; without a sink nothing is kept). The source and sink are process-wide
// settings read when a device is made.
//
// Threads: start/stop from any thread but the device's own; the callbacks run on the device's
// thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/WaveFile.h"

namespace platform {

class CallAudioDevice {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kFrameSamples = 160;

    using Capture = std::function<void(const std::int16_t* frame)>;
    using Playout = std::function<void(std::int16_t* frame)>;

    // "" = silence / nothing written.
    static void setSource(const std::string& wavPath);
    static void setSink(const std::string& wavPath);

    CallAudioDevice(Capture capture, Playout playout);
    ~CallAudioDevice();
    CallAudioDevice(const CallAudioDevice&) = delete;
    CallAudioDevice& operator=(const CallAudioDevice&) = delete;

    // False when the source is set but cannot be read as 16-bit PCM.
    bool start();
    // Ends the thread and completes the sink; false when the sink could not be written.
    bool stop();
    std::uint64_t framesDone() const { return frames_; }

private:
    void run();

    Capture capture_;
    Playout playout_;
    std::string sinkPath_;
    std::string sourcePath_;
    std::vector<std::int16_t> source_;
    std::string partPath_;
    WaveWriter sink_;  // the device thread's while it runs
    std::atomic<std::uint64_t> frames_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace platform
