/*
 * Turns pictures from a video file camera into padded bi-planar buffers and hands them out in two
 * ways. startRunning takes the size and rate from the outputs, else from the preset and the
 * camera's own limit, and starts the camera. Its callback packs a picture, stamps it with the time
 * since the start, calls the observers directly and then has the live outputs queue it for their
 * delegates. The callback reaches observers and outputs through the Shared block, under its mutex,
 * not through the session's own fields.
 */
#include "platform/media/AVCaptureSession.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "platform/NeverDestroyed.h"
#include "platform/media/CameraSource.h"
#include "platform/media/VideoFileCamera.h"

namespace platform {

namespace {

struct CaptureAccess {
    std::mutex mutex;
    AVAuthorizationStatus status = AVAuthorizationStatusAuthorized;
    std::string inputFailure;
};
CaptureAccess& captureAccess() {
    static NeverDestroyed<CaptureAccess> a;
    return *a;
}

// The camera's own fastest rate; an output's minimum frame duration only slows it.
constexpr int kCameraMaxRate = 30;

int presetWidth(const std::string& preset) { return preset == AVCaptureSessionPreset352x288 ? 352 : 640; }
int presetHeight(const std::string& preset) { return preset == AVCaptureSessionPreset352x288 ? 288 : 480; }

// Gives 0 for settings that are not an object, a missing key or a value that is not an integer, so
// startRunning can read 0 as no size asked for.
int settingInt(const Value& settings, const char* key) {
    if (!settings.is_object()) return 0;
    auto it = settings.find(key);
    return it != settings.end() && it->is_number_integer() ? it->get<int>() : 0;
}

}  // namespace

// ---- devices and inputs

AVCaptureDevice::AVCaptureDevice(AVCaptureDevicePosition position, std::string file)
    : position_(position), id_(position == AVCaptureDevicePositionFront ? "camera.front" : "camera.back"),
      file_(std::move(file)) {}

AVAuthorizationStatus AVCaptureDevice::authorizationStatusForMediaType(const std::string&) {
    std::lock_guard lock(captureAccess().mutex);
    return captureAccess().status;
}

void AVCaptureDevice::setAuthorizationStatus(AVAuthorizationStatus status) {
    std::lock_guard lock(captureAccess().mutex);
    captureAccess().status = status;
}

std::vector<std::shared_ptr<AVCaptureDevice>> AVCaptureDevice::devicesWithMediaType(const std::string& mediaType) {
    const std::string file = CameraSource::videoFile();
    if (mediaType != AVMediaTypeVideo || file.empty()) return {};
    return {std::make_shared<AVCaptureDevice>(AVCaptureDevicePositionFront, file),
            std::make_shared<AVCaptureDevice>(AVCaptureDevicePositionBack, file)};
}

std::shared_ptr<AVCaptureDeviceInput> AVCaptureDeviceInput::deviceInputWithDevice(
    const std::shared_ptr<AVCaptureDevice>& device, std::string* failureReason) {
    // The checks run in a fixed order: no device, no authorization, then the forced failure. A
    // denied camera thus reports the permission even while a failure is set. failureReason may be
    // null and is written only on failure.
    auto fail = [&](std::string reason) -> std::shared_ptr<AVCaptureDeviceInput> {
        if (failureReason) *failureReason = std::move(reason);
        return nullptr;
    };
    if (!device) return fail("There is no camera.");
    {
        std::lock_guard lock(captureAccess().mutex);
        if (captureAccess().status != AVAuthorizationStatusAuthorized)
            return fail("This app is not allowed to use the camera.");
        if (!captureAccess().inputFailure.empty()) return fail(captureAccess().inputFailure);
    }
    return std::make_shared<AVCaptureDeviceInput>(device);
}

void AVCaptureDeviceInput::setFailureReason(std::string reason) {
    std::lock_guard lock(captureAccess().mutex);
    captureAccess().inputFailure = std::move(reason);
}

// ---- pixel buffers

std::shared_ptr<CVPixelBuffer> CVPixelBuffer::fromI420(const std::uint8_t* i420, int w, int h, std::size_t stride) {
    // Both sides must be even because one chroma pair covers a 2 × 2 block of pixels, and the
    // planes below are cut to exactly half the width and height.
    if (!i420 || w <= 0 || h <= 0 || w % 2 || h % 2 || stride < static_cast<std::size_t>(w)) return nullptr;
    auto b = std::make_shared<CVPixelBuffer>();
    b->width_ = w;
    b->height_ = h;
    b->stride_ = stride;
    const auto W = static_cast<std::size_t>(w), H = static_cast<std::size_t>(h);
    // The padding past each row's width holds video-range black, never read as picture.
    b->luma_.assign(stride * H, 16);
    // Half the rows of luma but the same stride, since W / 2 pairs of two bytes fill W bytes. At
    // 640 × 480 with a stride of 704 the planes take 337920 and 168960 bytes.
    b->chroma_.assign(stride * (H / 2), 128);
    for (std::size_t r = 0; r < H; ++r) std::memcpy(&b->luma_[r * stride], i420 + r * W, W);
    // I420 holds Y, then U, then V, without row padding: at 640 × 480, U begins at byte 307200 and
    // V at 384000.
    const std::uint8_t* u = i420 + W * H;
    const std::uint8_t* v = u + W * H / 4;
    for (std::size_t r = 0; r < H / 2; ++r) {
        std::uint8_t* row = &b->chroma_[r * stride];
        for (std::size_t c = 0; c < W / 2; ++c) {
            row[2 * c] = u[r * (W / 2) + c];
            row[2 * c + 1] = v[r * (W / 2) + c];
        }
    }
    return b;
}

int CVPixelBuffer::lockBaseAddress() {
    ++locks_;
    return 0;
}

void CVPixelBuffer::unlockBaseAddress() {
    // The count stops at zero, so an extra unlock cannot cancel a later lock. If another thread
    // changes the count first, the failed exchange reloads n and the test runs again.
    int n = locks_.load();
    while (n > 0 && !locks_.compare_exchange_weak(n, n - 1)) {
    }
}

const std::uint8_t* CVPixelBuffer::baseAddressOfPlane(int plane) const {
    if (locks_.load() <= 0) return nullptr;
    return plane == 0 ? luma_.data() : plane == 1 ? chroma_.data() : nullptr;
}

std::size_t CVPixelBuffer::bytesPerRowOfPlane(int plane) const { return plane == 0 || plane == 1 ? stride_ : 0; }

int CVPixelBuffer::heightOfPlane(int plane) const { return plane == 0 ? height_ : plane == 1 ? height_ / 2 : 0; }

std::size_t CVPixelBuffer::dataSizeOfPlane(int plane) const {
    return plane == 0 ? luma_.size() : plane == 1 ? chroma_.size() : 0;
}

// ---- the video data output

void AVCaptureVideoDataOutput::setSampleBufferDelegate(
    std::weak_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> delegate, std::shared_ptr<DispatchQueue> queue) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

void AVCaptureVideoDataOutput::deliver(const CMSampleBuffer& sample) {
    std::weak_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> delegate;
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_;
        queue = queue_;
    }
    if (!queue || delegate.expired()) return;
    auto busy = busy_;
    // The exchange tests and claims the flag in one step: picture 1 finds false, leaves true and
    // is queued; picture 2, coming before that block ends, finds true and is dropped.
    if (discardsLate_ && busy->exchange(true)) {
        ++dropped_;
        return;
    }
    ++queued_;
    // The block keeps the output alive until it runs but holds the delegate weakly. busy is
    // cleared even when the delegate has gone, or later pictures would go on being dropped.
    queue->async([self = shared_from_this(), delegate, busy, sample] {
        if (auto d = delegate.lock()) d->captureOutputDidOutputSampleBuffer(*self, sample);
        busy->store(false);
    });
}

// ---- the session

struct AVCaptureSession::Shared {
    std::mutex mutex;
    std::map<int, PictureObserver> observers;
    int nextToken = 0;
    std::vector<std::shared_ptr<AVCaptureVideoDataOutput>> outputs;  // while running
};

AVCaptureSession::AVCaptureSession() : shared_(std::make_shared<Shared>()) {}

AVCaptureSession::~AVCaptureSession() { stopRunning(); }

// Integer division does the rounding up: width 640 gives 735 / 64 = 11, so 704; width 352 gives
// 447 / 64 = 6, so 384. A negative width counts as 0.
std::size_t AVCaptureSession::strideForWidth(int width) {
    // Rows end on a 64-byte boundary with at least 32 bytes past the picture.
    return (static_cast<std::size_t>(std::max(width, 0)) + 32 + 63) / 64 * 64;
}

bool AVCaptureSession::canAddInput(const std::shared_ptr<AVCaptureDeviceInput>& input) const {
    return input && std::find(inputs_.begin(), inputs_.end(), input) == inputs_.end();
}

void AVCaptureSession::addInput(const std::shared_ptr<AVCaptureDeviceInput>& input) {
    if (canAddInput(input)) inputs_.push_back(input);
}

void AVCaptureSession::removeInput(const std::shared_ptr<AVCaptureDeviceInput>& input) {
    inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), input), inputs_.end());
}

void AVCaptureSession::addOutput(const std::shared_ptr<AVCaptureVideoDataOutput>& output) {
    if (output && std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end()) outputs_.push_back(output);
}

void AVCaptureSession::removeOutput(const std::shared_ptr<AVCaptureVideoDataOutput>& output) {
    outputs_.erase(std::remove(outputs_.begin(), outputs_.end(), output), outputs_.end());
    // The live list is also read on the camera's thread, hence the lock. Removal works while
    // running, but a picture whose output list is already copied may still be delivered.
    std::lock_guard lock(shared_->mutex);
    auto& live = shared_->outputs;
    live.erase(std::remove(live.begin(), live.end(), output), live.end());
}

void AVCaptureSession::startRunning() {
    if (running_) return;
    running_ = true;
    if (inputs_.empty() || !inputs_.front()->device()) return;
    int w = presetWidth(preset_), h = presetHeight(preset_);
    int rate = kCameraMaxRate;
    // One camera serves all outputs: the last one naming both a width and a height sets the size,
    // and the slowest limit sets the rate.
    for (const auto& output : outputs_) {
        const Value& settings = output->videoSettings();
        if (settingInt(settings, kCVPixelBufferWidthKey) > 0 && settingInt(settings, kCVPixelBufferHeightKey) > 0) {
            w = settingInt(settings, kCVPixelBufferWidthKey);
            h = settingInt(settings, kCVPixelBufferHeightKey);
        }
        const double shortest = output->minFrameDuration().seconds();
        // 1/15 s gives 15, and 1/60 s leaves the rate at 30. 2 s would truncate to 0, so the floor
        // is 1. The small addend keeps a quotient just short of a whole number from losing one.
        if (shortest > 0) rate = std::min(rate, std::max(1, static_cast<int>(1 / shortest + 1e-9)));
    }
    auto camera = std::make_unique<VideoFileCamera>();
    // When the file does not open, the session still counts as running with size and rate 0.
    // Another try needs stopRunning first, as startRunning returns at once while running_ is set.
    if (!camera->open(inputs_.front()->device()->videoFile(), w, h, rate)) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->outputs = outputs_;
    }
    width_ = w;
    height_ = h;
    rate_ = rate;
    const std::size_t stride = strideForWidth(w);
    const auto started = std::chrono::steady_clock::now();
    camera->start([shared = shared_, stride, started](const std::uint8_t* i420, std::size_t, int width,
                                                           int height) {
        auto picture = CVPixelBuffer::fromI420(i420, width, height, stride);
        if (!picture) return;
        const auto elapsed = std::chrono::steady_clock::now() - started;
        CMSampleBuffer sample{picture,
                              CMTimeMake(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 1000)};
        // The copies are called after the lock is released, so an observer may add or remove
        // observers from inside its call without deadlock. One removed meanwhile may still get
        // this picture.
        std::vector<PictureObserver> observers;
        std::vector<std::shared_ptr<AVCaptureVideoDataOutput>> outputs;
        {
            std::lock_guard lock(shared->mutex);
            for (const auto& [token, o] : shared->observers) observers.push_back(o);
            outputs = shared->outputs;
        }
        for (const auto& o : observers) o(picture);
        for (const auto& output : outputs) output->deliver(sample);
    });
    camera_ = std::move(camera);
}

void AVCaptureSession::stopRunning() {
    // Stopped without holding the shared mutex, which the callback takes itself. Observers stay
    // registered and hear pictures again after the next startRunning.
    if (camera_) camera_->stop();
    camera_.reset();
    {
        std::lock_guard lock(shared_->mutex);
        shared_->outputs.clear();
    }
    running_ = false;
    width_ = height_ = rate_ = 0;
}

int AVCaptureSession::addPictureObserver(PictureObserver observer) {
    std::lock_guard lock(shared_->mutex);
    // Tokens count up from 1 without reuse, and the map is ordered by token, so observers are
    // called in the order they were added.
    const int token = ++shared_->nextToken;
    shared_->observers[token] = std::move(observer);
    return token;
}

void AVCaptureSession::removePictureObserver(int token) {
    std::lock_guard lock(shared_->mutex);
    shared_->observers.erase(token);
}

}  // namespace platform
