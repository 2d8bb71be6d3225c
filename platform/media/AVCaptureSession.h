#pragma once
// The camera capture path a screen sets up: the capture devices (with the camera authorization),
// a device input, a video data output with its sample-buffer delegate on a serial queue, the
// bi-planar pixel buffers it delivers, and the session that runs them. The stand-in's cameras
// play CameraSource's file through VideoFileCamera: a front and a back camera while a file is
// named, none otherwise. Each picture becomes a 4:2:0 bi-planar video-range buffer ('420v') of
// the output's size whose rows are padded past the width, as a camera's are.
//
// Threads: devices, inputs, outputs and the session's configuration and start/stop on one owner
// thread (the main thread). Pictures are made on the camera's thread; the delegate hears them on
// its queue, the picture observers on the camera's thread. After stopRunning returns no new
// picture is made or queued; blocks already queued may still run (drain the queue to be sure).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/AVCaptureConstants.h"

namespace platform {

class VideoFileCamera;

inline constexpr const char* AVMediaTypeVideo = "vide";

enum AVAuthorizationStatus {
    AVAuthorizationStatusNotDetermined = 0,
    AVAuthorizationStatusRestricted = 1,
    AVAuthorizationStatusDenied = 2,
    AVAuthorizationStatusAuthorized = 3,
};

enum AVCaptureDevicePosition {
    AVCaptureDevicePositionUnspecified = 0,
    AVCaptureDevicePositionBack = 1,
    AVCaptureDevicePositionFront = 2,
};

class AVCaptureDevice {
public:
    // What the person allowed; authorised until a test says otherwise. Any thread.
    static AVAuthorizationStatus authorizationStatusForMediaType(const std::string& mediaType);
    static void setAuthorizationStatus(AVAuthorizationStatus status);
    // The cameras (video only): front then back while CameraSource names a file.
    static std::vector<std::shared_ptr<AVCaptureDevice>> devicesWithMediaType(const std::string& mediaType);

    AVCaptureDevicePosition position() const { return position_; }
    const std::string& uniqueID() const { return id_; }
    const std::string& videoFile() const { return file_; }

    AVCaptureDevice(AVCaptureDevicePosition position, std::string file);

private:
    AVCaptureDevicePosition position_;
    std::string id_, file_;
};

class AVCaptureDeviceInput {
public:
    // None, with the failure reason, when the camera may not be used or cannot be opened.
    static std::shared_ptr<AVCaptureDeviceInput> deviceInputWithDevice(const std::shared_ptr<AVCaptureDevice>& device,
                                                                       std::string* failureReason);
    // Tests: every input made from now on fails with this reason ("" lifts it).
    static void setFailureReason(std::string reason);

    const std::shared_ptr<AVCaptureDevice>& device() const { return device_; }
    explicit AVCaptureDeviceInput(std::shared_ptr<AVCaptureDevice> device) : device_(std::move(device)) {}

private:
    std::shared_ptr<AVCaptureDevice> device_;
};

// One picture: a luma plane and an interleaved CbCr plane, each with its own row stride. The
// planes are readable only between a successful lock and its unlock.
class CVPixelBuffer {
public:
    // Packs a contiguous I420 picture (w × h, both even), rows padded to `stride` bytes (at
    // least w).
    static std::shared_ptr<CVPixelBuffer> fromI420(const std::uint8_t* i420, int width, int height, std::size_t stride);

    std::uint32_t pixelFormatType() const { return kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange; }
    int width() const { return width_; }
    int height() const { return height_; }
    // 0 on success, as CVPixelBufferLockBaseAddress.
    int lockBaseAddress();
    void unlockBaseAddress();
    // Plane 0 luma, 1 chroma; nullptr while unlocked or for another plane.
    const std::uint8_t* baseAddressOfPlane(int plane) const;
    std::size_t bytesPerRowOfPlane(int plane) const;
    int heightOfPlane(int plane) const;
    // The bytes the plane holds (stride × plane height).
    std::size_t dataSizeOfPlane(int plane) const;

private:
    int width_ = 0, height_ = 0;
    std::size_t stride_ = 0;
    std::vector<std::uint8_t> luma_, chroma_;
    std::atomic<int> locks_{0};
};

struct CMSampleBuffer {
    std::shared_ptr<CVPixelBuffer> imageBuffer;
    CMTime presentationTime;
};

class AVCaptureVideoDataOutput;

class AVCaptureVideoDataOutputSampleBufferDelegate {
public:
    virtual ~AVCaptureVideoDataOutputSampleBufferDelegate() = default;
    // On the delegate's queue.
    virtual void captureOutputDidOutputSampleBuffer(const AVCaptureVideoDataOutput& output,
                                                    const CMSampleBuffer& sampleBuffer) = 0;
};

class AVCaptureVideoDataOutput : public std::enable_shared_from_this<AVCaptureVideoDataOutput> {
public:
    static std::shared_ptr<AVCaptureVideoDataOutput> output() { return std::make_shared<AVCaptureVideoDataOutput>(); }

    // kCVPixelBufferPixelFormatTypeKey (only '420v'), kCVPixelBufferWidthKey, kCVPixelBufferHeightKey.
    void setVideoSettings(Value settings) { settings_ = std::move(settings); }
    const Value& videoSettings() const { return settings_; }
    // The shortest time between two pictures: the camera's rate is at most its inverse.
    void setMinFrameDuration(CMTime duration) { minFrameDuration_ = duration; }
    CMTime minFrameDuration() const { return minFrameDuration_; }
    // A picture that comes while the delegate still works on the one before is dropped, not
    // queued (the default).
    void setAlwaysDiscardsLateVideoFrames(bool discard) { discardsLate_ = discard; }
    bool alwaysDiscardsLateVideoFrames() const { return discardsLate_; }
    // The queue must be serial; the delegate is held weakly.
    void setSampleBufferDelegate(std::weak_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> delegate,
                                 std::shared_ptr<DispatchQueue> queue);

    // Pictures handed to the delegate's queue and pictures dropped as late, so far.
    long framesQueued() const { return queued_.load(); }
    long framesDropped() const { return dropped_.load(); }

private:
    friend class AVCaptureSession;
    // On the camera's thread.
    void deliver(const CMSampleBuffer& sample);

    Value settings_ = Value::object();
    CMTime minFrameDuration_{};
    bool discardsLate_ = true;
    mutable std::mutex mutex_;
    std::weak_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> delegate_;
    std::shared_ptr<DispatchQueue> queue_;
    std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<long> queued_{0}, dropped_{0};
};

class AVCaptureSession {
public:
    using PictureObserver = std::function<void(const std::shared_ptr<CVPixelBuffer>&)>;

    AVCaptureSession();
    ~AVCaptureSession();
    AVCaptureSession(const AVCaptureSession&) = delete;
    AVCaptureSession& operator=(const AVCaptureSession&) = delete;

    void setSessionPreset(std::string preset) { preset_ = std::move(preset); }
    const std::string& sessionPreset() const { return preset_; }

    void beginConfiguration() {}
    void commitConfiguration() {}
    bool canAddInput(const std::shared_ptr<AVCaptureDeviceInput>& input) const;
    void addInput(const std::shared_ptr<AVCaptureDeviceInput>& input);
    void removeInput(const std::shared_ptr<AVCaptureDeviceInput>& input);
    void addOutput(const std::shared_ptr<AVCaptureVideoDataOutput>& output);
    void removeOutput(const std::shared_ptr<AVCaptureVideoDataOutput>& output);
    const std::vector<std::shared_ptr<AVCaptureDeviceInput>>& inputs() const { return inputs_; }
    const std::vector<std::shared_ptr<AVCaptureVideoDataOutput>>& outputs() const { return outputs_; }

    // Starts the input's camera at the output's size (else the preset's) and at most at the
    // output's rate. Without an input nothing is captured, but the session counts as running.
    void startRunning();
    // Stops the camera: when it returns, no picture is made any more.
    void stopRunning();
    bool isRunning() const { return running_; }
    // The picture size the camera runs at; 0 × 0 while it does not run.
    int captureWidth() const { return width_; }
    int captureHeight() const { return height_; }
    // Pictures a second the camera runs at; 0 while it does not run.
    int captureFrameRate() const { return rate_; }
    // The row stride of the pictures made at a width.
    static std::size_t strideForWidth(int width);

    // Every picture made, on the camera's thread (the preview layers). Returns a token.
    int addPictureObserver(PictureObserver observer);
    void removePictureObserver(int token);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::string preset_ = AVCaptureSessionPreset640x480;
    std::vector<std::shared_ptr<AVCaptureDeviceInput>> inputs_;
    std::vector<std::shared_ptr<AVCaptureVideoDataOutput>> outputs_;
    std::unique_ptr<VideoFileCamera> camera_;
    bool running_ = false;
    int width_ = 0, height_ = 0, rate_ = 0;
};

}  // namespace platform
