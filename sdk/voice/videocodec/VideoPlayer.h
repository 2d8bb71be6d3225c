#pragma once
// The receive side of a video call's picture: RTP packets handed in sequence order are rebuilt
// into access units (H264Depacketizer), decoded with FFmpeg's H.264 decoder on a decode thread,
// and drawn from a render thread that paces them to at most 15 pictures a second. On request
// the next drawn picture is also written as a JPEG file.
//
// Threads: OnRtpPacket from the session's jitter (or receive) thread; TakePicture from any
// thread; Start/Stop and destruction from the session's thread. The size callback runs on the
// decode thread, the draw callback on the render thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "voice/videocodec/H264Rtp.h"
#include "voice/videocodec/MediaBuffer.h"

namespace video {

// Whether a player exists; the call recorder reads it.
bool video_present();

class VideoPlayer {
public:
    using DrawCallback = std::function<void(void* view, const std::uint8_t* i420, int width, int height)>;
    using SizeCallback = std::function<void(void* view, int width, int height)>;

    // Pictures larger than this (either side, in pixels) are not shown: the decoder takes the
    // size from the peer's SPS and every picture queue is allocated from it.
    static constexpr int kMaxSide = 1920;
    static constexpr std::size_t kSnapshotPathCapacity = 144;

    // None, with the reason in *error, when FFmpeg's H.264 decoder cannot be found or opened.
    static std::unique_ptr<VideoPlayer> create(void* view, DrawCallback draw, SizeCallback size, std::string* error);
    ~VideoPlayer();
    VideoPlayer(const VideoPlayer&) = delete;
    VideoPlayer& operator=(const VideoPlayer&) = delete;

    void Start();
    void OnRtpPacket(const std::uint8_t* packet, std::size_t length) EXCLUDES(unitMutex_);
    // Writes the next drawn picture to path (kept when empty). False for a path that does not
    // fit the snapshot field.
    bool TakePicture(const std::string& path) EXCLUDES(snapshotMutex_);
    void Stop();

    // What the session reads: the received size and the pictures drawn in the last second.
    int width() const { return width_.load(); }
    int height() const { return height_.load(); }
    int frameRate() const { return frameRate_.load(); }
    std::uint64_t drawn() const { return drawnTotal_.load(); }
    // Decoded pictures queued for drawing (a full queue refuses them).
    std::uint64_t decoded() const { return decodedTotal_.load(); }
    // Access units queued for the decoder, and those it has taken and decoded.
    std::uint64_t unitsQueued() const { return unitsQueued_.load(); }
    std::uint64_t unitsDecoded() const { return unitsDecoded_.load(); }
    // Blocks until unitsDecoded() reaches target and returns it; returns at once when it
    // already has. For one feeder at a time pacing itself on the decoder without polling: the
    // decoder wakes it only at the target, not at every unit.
    std::uint64_t waitUnitsDecoded(std::uint64_t target) const {
        wakeAt_.store(target);
        std::uint64_t decoded = unitsDecoded_.load();
        while (decoded < target) {
            unitsDecoded_.wait(decoded);
            decoded = unitsDecoded_.load();
        }
        return decoded;
    }

private:
    struct Decoder;
    VideoPlayer(void* view, DrawCallback draw, SizeCallback size);
    void handOn(const std::uint8_t* unit, std::size_t length, int firstNalType) REQUIRES(unitMutex_);
    void decodeLoop();
    void decodedUnit();
    void renderLoop();
    void showPicture(int width, int height, const std::uint8_t* const planes[3], const int strides[3]);
    void writeSnapshot(const std::uint8_t* i420, int width, int height, const std::string& path);

    void* view_;
    DrawCallback draw_;
    SizeCallback size_;
    std::thread decodeThread_, renderThread_;
    std::atomic<bool> stop_{false};

    platform::Mutex unitMutex_;
    platform::CondVar unitCondition_;
    H264Depacketizer depacketizer_ GUARDED_BY(unitMutex_);
    std::unique_ptr<MediaBuffer> h264Queue_ GUARDED_BY(unitMutex_);

    std::unique_ptr<Decoder> decoder_;  // the decode thread's

    // The picture queue, made at the first picture and replaced at every size change; one
    // mutex guards both its replacement and its contents.
    platform::Mutex frameMutex_;
    platform::CondVar frameCondition_;
    std::unique_ptr<YUVMediaBuffer> pictures_ GUARDED_BY(frameMutex_);

    std::atomic<int> width_{0}, height_{0}, frameRate_{0};
    std::atomic<std::uint64_t> drawnTotal_{0}, decodedTotal_{0}, unitsQueued_{0}, unitsDecoded_{0};
    // The count a waiting feeder wants: the decoder wakes it from there on.
    mutable std::atomic<std::uint64_t> wakeAt_{UINT64_MAX};

    platform::Mutex snapshotMutex_;
    std::string snapshotPath_ GUARDED_BY(snapshotMutex_) = "/sdcard/received.jpg";
    bool snapshotRequested_ GUARDED_BY(snapshotMutex_) = false;
};

}  // namespace video
