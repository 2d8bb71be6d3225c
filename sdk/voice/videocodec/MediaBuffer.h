#pragma once
// Fixed-pool packet queues: one FIFO for video and one for audio, each drawing its buffers
// from a pool made at construction. Every packet's storage is a slot of one mapping reserved
// at construction and never zero-filled: a page becomes resident when first written, so a
// queue that never fills never holds its capacity, and pushing and popping never allocate.
// Mappings of large slots are advised for huge pages: a picture queue that fills faults in a
// few large pages instead of a hundred small ones per picture; and a destroyed buffer's picture
// mapping is kept, lazily freed, for the next one. MediaBuffer carries H.264 access units;
// YUVMediaBuffer raw I420 pictures with their size.
//
// Threads: none of its own and no lock; the owner serialises every call under its mutex.
// A popped packet is the buffer's spare of its kind and stays valid until the next pop of that
// kind; pushes do not touch it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace video {

enum MediaPacketKind : std::uint32_t { kAudioPacket = 0, kVideoPacket = 1, kVideoKeyPacket = 2 };

// A packet's slot in its buffer's mapping.
class PacketBytes {
public:
    PacketBytes() = default;
    PacketBytes(std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    std::uint8_t* data() const { return bytes_; }
    std::uint8_t* begin() const { return bytes_; }
    std::uint8_t* end() const { return bytes_ + size_; }
    std::size_t size() const { return size_; }
    std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }

private:
    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
};

struct MediaPacket {
    PacketBytes data;  // the slot: the packet size of its kind, of which length bytes are used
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
    // Reserved address space for every slot; released at destruction.
    class Slots {
    public:
        Slots(std::size_t videoSlots, std::size_t videoSize, std::size_t audioSlots, std::size_t audioSize);
        ~Slots();
        Slots(const Slots&) = delete;
        Slots& operator=(const Slots&) = delete;
        // Slot i: the video slots first, then the audio ones.
        PacketBytes slot(std::size_t i) const;

    private:
        std::uint8_t* base_ = nullptr;  // of the mapping
        std::size_t mapped_ = 0;
        std::uint8_t* first_ = nullptr;  // of slot 0
        std::size_t videoSlots_, videoStride_, audioStride_, audioSize_, videoSize_;
        bool huge_ = false;  // picture slots: the mapping may be kept for the next buffer
    };

    const char* kindName_;
    std::uint32_t videoSize_;
    std::uint32_t audioSize_;
    Slots slots_;
    std::deque<std::unique_ptr<MediaPacket>> videoQueue_;
    MediaPacket videoSpare_, audioSpare_;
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
