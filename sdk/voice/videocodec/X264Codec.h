#pragma once
// The send side of a video call's picture: I420 pictures queue in a small fixed pool; an
// encode thread encodes them with x264 for low delay (no B-frames, no lookahead, sliced
// threads, a key frame every 15 pictures) and hands each NAL unit, without start code, to the
// session with a flag on the last unit of the picture.
//
// Threads: PutPicture from the camera's thread; ChangeBitrate from the session's statistics
// thread; Start/Stop and destruction from the session's thread. The NAL sink runs on the
// encode thread (or the caller of EncodeOne).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "platform/Mutex.h"
#include "voice/videocodec/MediaBuffer.h"

namespace video {

class X264Codec {
public:
    // (NAL unit without start code, length, last unit of the picture). The video session's
    // VideoWrapper::SendNal hooks in here.
    using NalSink = std::function<void(const std::uint8_t*, std::size_t, bool)>;

    X264Codec(NalSink session, int width, int height, int bitrate, std::string name);
    ~X264Codec();
    X264Codec(const X264Codec&) = delete;
    X264Codec& operator=(const X264Codec&) = delete;

    // False when the encoder could not be opened; the error says why.
    bool opened() const EXCLUDES(encoderMutex_);
    std::string error() const EXCLUDES(encoderMutex_);

    void Start();
    // 1 when queued, 0 when refused (pool empty or the picture larger than the pool's size).
    int PutPicture(const std::uint8_t* i420, std::size_t length, int width, int height) EXCLUDES(queueMutex_);
    void ChangeBitrate(bool up) EXCLUDES(encoderMutex_);
    void Stop();

    // Encodes one picture now, on the caller's thread (the encode thread's step 3).
    void EncodeOne(const std::uint8_t* i420, std::size_t length, int deliveredWidth, int deliveredHeight)
        EXCLUDES(encoderMutex_);

    int bitrate() const EXCLUDES(encoderMutex_);
    int width() const EXCLUDES(encoderMutex_);
    int height() const EXCLUDES(encoderMutex_);
    std::size_t queued() const EXCLUDES(queueMutex_);

private:
    struct Encoder;
    void open(int width, int height, int bitrate) REQUIRES(encoderMutex_);
    void close() REQUIRES(encoderMutex_);
    void encodeLoop();

    NalSink session_;
    std::string name_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable platform::Mutex queueMutex_;
    platform::CondVar queueCondition_;
    std::unique_ptr<YUVMediaBuffer> queue_ GUARDED_BY(queueMutex_);
    mutable platform::Mutex encoderMutex_;
    std::unique_ptr<Encoder> encoder_ GUARDED_BY(encoderMutex_);
    std::string error_ GUARDED_BY(encoderMutex_);
    int bitrate_ GUARDED_BY(encoderMutex_);
    int width_ GUARDED_BY(encoderMutex_);
    int height_ GUARDED_BY(encoderMutex_);
};

}  // namespace video
