#pragma once
// Owner of the one system recorder of voice messages: 8 kHz 16-bit mono linear PCM to a WAV
// file, with level metering. Main thread; the recorder is told to stop on a global queue and
// its end is reported back on the main queue.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/Value.h"
#include "platform/media/AVAudioRecorder.h"

class KQAudioRecorderUtil : public platform::AVAudioRecorderDelegate,
                            public std::enable_shared_from_this<KQAudioRecorderUtil> {
public:
    using Completion = std::function<void(std::shared_ptr<platform::Error>)>;
    // The recorded WAV path, or nullopt when the recording did not end successfully.
    using StopCompletion = std::function<void(std::optional<std::string>)>;

    static std::shared_ptr<KQAudioRecorderUtil> sharedInstance();

    // YES from a successful start until the end of the recording has been reported (or a cancel).
    static bool isRecording();
    // Records to the WAV path; the completion gets nil, or -1 "error.initRecorderFail" when
    // the recorder cannot be made, before the call returns.
    static void asyncStartRecordingWithPreparePath(const std::string& path, Completion completion);
    // Stops the recording; the completion (may be null) gets the path once the system has
    // reported the end. A stop while one is already pending keeps the first one's completion
    // unless this one brings its own.
    static void asyncStopRecordingWithCompletion(StopCompletion completion);
    // Drops the recording: no report, the pending stop completion is never called. The WAV file
    // stays on disk.
    static void cancelCurrentRecording();
    static std::shared_ptr<platform::AVAudioRecorder> recorder();
    // Whether a stop of the current recording has been asked for and not yet reported.
    static bool isStopping();

    // 8000 Hz, linear PCM, 16 bits, one channel; made on first use.
    const platform::Value& recordSetting();

    void audioRecorderDidFinishRecording(const std::shared_ptr<platform::AVAudioRecorder>& recorder,
                                         bool successfully) override;
    void audioRecorderEncodeErrorDidOccur(const std::shared_ptr<platform::AVAudioRecorder>&,
                                          const platform::Error&) override {}

private:
    std::shared_ptr<platform::AVAudioRecorder> recorder_;
    platform::Value recordSetting_;
    StopCompletion recordFinish_;
    bool stopping_ = false;
};
