#pragma once
// Fixed-pool packet queues: one FIFO for video and one for audio, each drawing its buffers
// from a pool made at construction. A packet's storage is allocated on its first use and
// kept, so once the queue has run at its usual depth pushing and popping never allocates. MediaBuffer
// carries H.264 access units; YUVMediaBuffer raw I420 pictures with their size.
//
// Threads: none of its own and no lock; the owner serialises every call under its mutex.
// A popped packet is the buffer's spare and stays valid only until the next pop.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace video {

enum MediaPacketKind : std::uint32_t { kAudioPacket = 0, kVideoPacket = 1, kVideoKeyPacket = 2 };

struct MediaPacket {
    std::vector<std::uint8_t> data;  // at least length bytes; grown on first use, never shrunk
    std::uint32_t length = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t number = 0;  // push number
    std::uint32_t kind = kVideoPacket;
    int width = 0;  // YUVMediaBuffer only
    int height = 0;
};

class MediaBuffer {
public:
    MediaBuffer(std::uint32_t videoCount, std::uint32_t audioCount, std::uint32_t videoSize, std::uint32_t audioSize);
    virtual ~MediaBuffer();
    MediaBuffer(const MediaBuffer&) = delete;
    MediaBuffer& operator=(const MediaBuffer&) = delete;

    // 1 when queued, 0 when refused.
    int PushVideo(const std::uint8_t* data, std::uint32_t length, std::uint32_t timestamp, bool key);
    int PushAudio(const std::uint8_t* data, std::uint32_t length, std::uint32_t timestamp);
    // type 2: video key frame, 1: video, anything else: audio.
    int Push(const std::uint8_t* data, std::uint32_t length, std::uint32_t timestamp, int type);
    // The oldest packet of that queue, or nullptr when it is empty.
    const MediaPacket* PopVideo();
    const MediaPacket* PopAudio();
    void Reset();

    std::size_t videoQueued() const { return videoQueue_.size(); }
    std::size_t audioQueued() const { return audioQueue_.size(); }
    std::size_t videoPoolSize() const { return vpkg_pool_.size(); }
    std::uint32_t videoPacketSize() const { return videoSize_; }

protected:
    MediaBuffer(const char* kindName, std::uint32_t videoCount, std::uint32_t audioCount, std::uint32_t videoSize,
                std::uint32_t audioSize);
    int pushVideo(const std::uint8_t* data, std::uint32_t length, std::uint32_t timestamp, bool key, int width,
                  int height);
    // Queues a video packet of `length` bytes for the caller to write in place; nullptr when
    // refused (the same rules as a push).
    MediaPacket* reserveVideo(std::uint32_t length, std::uint32_t timestamp, bool key, int width, int height);

private:
    const char* kindName_;
    std::uint32_t videoSize_;
    std::uint32_t audioSize_;
    std::deque<std::unique_ptr<MediaPacket>> videoQueue_;
    MediaPacket spare_;
    std::deque<std::unique_ptr<MediaPacket>> audioQueue_;
    std::vector<std::unique_ptr<MediaPacket>> vpkg_pool_;
    std::vector<std::unique_ptr<MediaPacket>> apkg_pool_;
    // Counts every video push, refused or not: a refusal since the newest queued packet shows
    // as a gap in the push numbers. Kept per buffer so two buffers never see each other's pushes.
    std::uint32_t pushCounter_ = 0;
};

// Raw I420 pictures: every video packet keeps the picture's width and height.
class YUVMediaBuffer : public MediaBuffer {
public:
    YUVMediaBuffer(std::uint32_t videoCount, std::uint32_t audioCount, std::uint32_t videoSize,
                   std::uint32_t audioSize)
        : MediaBuffer("YUVMediaBuffer", videoCount, audioCount, videoSize, audioSize) {}
    int PushVideo(const std::uint8_t* data, std::uint32_t length, std::uint32_t timestamp, bool key, int width,
                  int height) {
        return pushVideo(data, length, timestamp, key, width, height);
    }
    // A picture of `length` bytes queued for the caller to write into its data now, before the
    // owner's lock is released; nullptr when refused.
    MediaPacket* ReserveVideo(std::uint32_t length, std::uint32_t timestamp, bool key, int width, int height) {
        return reserveVideo(length, timestamp, key, width, height);
    }
};

}  // namespace video
