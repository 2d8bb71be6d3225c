/*
 * Runs one recording at a time through a system recorder held by a process-wide instance. A start
 * makes the recorder and answers at once; a stop only asks for the end, and the delegate report
 * that follows clears the state and hands over the path. Until that report recorder_ stays set, so
 * a recording that is being stopped still counts as running. A cancel skips the report and clears
 * everything itself.
 */
#include "chatkit/device/KQAudioRecorderUtil.h"

#include "chatkit/device/KQDeviceError.h"
#include "platform/NeverDestroyed.h"
#include "platform/dispatch/DispatchQueue.h"

std::shared_ptr<KQAudioRecorderUtil> KQAudioRecorderUtil::sharedInstance() {
    static platform::NeverDestroyed<std::shared_ptr<KQAudioRecorderUtil>> instance(
        std::make_shared<KQAudioRecorderUtil>());
    return *instance;
}

const platform::Value& KQAudioRecorderUtil::recordSetting() {
    // A null value means not built yet; later calls return the same object.
    if (recordSetting_.is_null()) {
        recordSetting_ = platform::Value::object();
        recordSetting_[platform::AVSampleRateKey] = 8000.0f;
        recordSetting_[platform::AVFormatIDKey] = platform::kAudioFormatLinearPCM;
        recordSetting_[platform::AVLinearPCMBitDepthKey] = 16;
        recordSetting_[platform::AVNumberOfChannelsKey] = 1;
    }
    return recordSetting_;
}

bool KQAudioRecorderUtil::isRecording() { return sharedInstance()->recorder_ != nullptr; }

bool KQAudioRecorderUtil::isStopping() { return sharedInstance()->stopping_; }

std::shared_ptr<platform::AVAudioRecorder> KQAudioRecorderUtil::recorder() { return sharedInstance()->recorder_; }

void KQAudioRecorderUtil::asyncStartRecordingWithPreparePath(const std::string& path, Completion completion) {
    auto self = sharedInstance();
    // An earlier recorder is replaced without a check, so callers ask isRecording() first.
    self->recorder_ = platform::AVAudioRecorder::initWithURL(path, self->recordSetting());
    if (!self->recorder_ || !self->recorder_->prepareToRecord()) {
        // Without this reset a recorder that failed to prepare would make isRecording() answer
        // true.
        self->recorder_.reset();
        if (completion) completion(kqDeviceError(-1, "error.initRecorderFail"));
        return;
    }
    self->stopping_ = false;
    // Level readings through recorder() depend on metering being switched on.
    self->recorder_->setMeteringEnabled(true);
    self->recorder_->setDelegate(self);
    self->recorder_->record();
    if (completion) completion(nullptr);
}

void KQAudioRecorderUtil::asyncStopRecordingWithCompletion(StopCompletion completion) {
    auto self = sharedInstance();
    if (!self->recorder_) return;
    // Stop with A, then with null: A is kept. Stop with A, then with B: B takes its place and A is
    // never called.
    if (completion || !self->stopping_) self->recordFinish_ = std::move(completion);
    if (self->stopping_) return;
    self->stopping_ = true;
    // The block holds its own reference, so the recorder outlives a cancel that resets recorder_
    // before the block runs.
    platform::DispatchQueue::global()->async([recorder = self->recorder_] { recorder->stop(); });
}

void KQAudioRecorderUtil::cancelCurrentRecording() {
    auto self = sharedInstance();
    if (self->recorder_) {
        // Cleared before the stop, so the end of a cancelled recording is not reported here.
        self->recorder_->setDelegate({});
        if (self->recorder_->isRecording()) self->recorder_->stop();
    }
    self->recorder_.reset();
    self->recordFinish_ = nullptr;
    self->stopping_ = false;
}

void KQAudioRecorderUtil::audioRecorderDidFinishRecording(const std::shared_ptr<platform::AVAudioRecorder>& recorder,
                                                          bool successfully) {
    // A report of a recording that was cancelled or replaced meanwhile is not ours.
    if (!recorder || recorder != recorder_) return;
    // The completion is taken out and the state reset before it is called, so it sees
    // isRecording() false and may start the next recording.
    auto finish = std::move(recordFinish_);
    std::optional<std::string> path;
    if (successfully) path = recorder->url();
    recorder_.reset();
    recordFinish_ = nullptr;
    stopping_ = false;
    if (finish) finish(path);
}
