#pragma once
// The phone's camera, played from a video file: each picture is decoded, scaled to the asked
// size and handed on as contiguous I420 bytes, either on demand (readFrame) or from a capture
// thread at the asked rate. The file loops when it ends.
//
// Threads: open/readFrame/start/stop from one owner thread; the frame callback runs on the
// capture thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class VideoFileCamera {
public:
    // (I420 bytes, length, width, height)
    using FrameCallback = std::function<void(const std::uint8_t*, std::size_t, int, int)>;

    VideoFileCamera();
    ~VideoFileCamera();
    VideoFileCamera(const VideoFileCamera&) = delete;
    VideoFileCamera& operator=(const VideoFileCamera&) = delete;

    // False, with the reason in error(), when the file has no decodable video stream.
    bool open(const std::string& path, int width, int height, int framesPerSecond);
    const std::string& error() const { return error_; }
    // The next picture (width × height × 3 / 2 bytes). False when none could be read.
    bool readFrame(std::vector<std::uint8_t>& i420);
    // Delivers pictures at the asked rate until stop.
    void start(FrameCallback callback);
    void stop();

    int width() const { return width_; }
    int height() const { return height_; }
    int framesPerSecond() const { return rate_; }

private:
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
    std::string error_;
    int width_ = 0, height_ = 0, rate_ = 15;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

}  // namespace platform
