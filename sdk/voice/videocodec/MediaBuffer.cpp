#include "voice/videocodec/MediaBuffer.h"

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <utility>

#include "platform/Mutex.h"
#include "voice/voe/VoeLog.h"

using voe::voeLog;

namespace video {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Slots this large are pictures: their mapping is advised for huge pages.
constexpr std::size_t kPictureSlot = 128 * 1024;

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// Picture mappings of destroyed buffers, kept for the next picture buffers (a call after a
// call, a size change): their pages are given back to the kernel lazily, so the next pictures
// are written to memory still mapped unless the system needed it meanwhile. Two, as a call has
// an encoder's and a player's queue, of at most kCachedLimit bytes each.
struct Mapping {
    std::uint8_t* base = nullptr;
    std::size_t size = 0;
};
constexpr std::size_t kCachedLimit = std::size_t(64) << 20;
platform::Mutex cacheMutex;
Mapping cached[2] GUARDED_BY(cacheMutex);

// A kept mapping of at least size bytes and at most twice that, or none.
Mapping takeCached(std::size_t size) {
    platform::MutexLock lock(cacheMutex);
    for (auto& m : cached) {
        if (m.base && m.size >= size && m.size <= 2 * size) return std::exchange(m, Mapping{});
    }
    return {};
}

// Keeps the mapping in a free place, or in place of a smaller one, or unmaps it.
void keepOrUnmap(Mapping m) {
    if (m.size <= kCachedLimit && ::madvise(m.base, m.size, MADV_FREE) == 0) {
        platform::MutexLock lock(cacheMutex);
        Mapping* place = nullptr;
        for (auto& c : cached) {
            if (!c.base) {
                place = &c;
                break;
            }
            if (c.size < m.size && (!place || c.size < place->size)) place = &c;
        }
        if (place) std::swap(*place, m);
    }
    if (m.base) ::munmap(m.base, m.size);
}

}  // namespace

MediaBuffer::Slots::Slots(std::size_t videoSlots, std::size_t videoSize, std::size_t audioSlots,
                          std::size_t audioSize)
    : videoSlots_(videoSlots),
      videoStride_(roundUp(videoSize, 64)),
      audioStride_(roundUp(audioSize, 64)),
      audioSize_(audioSize),
      videoSize_(videoSize) {
    const std::size_t bytes = videoSlots * videoStride_ + audioSlots * audioStride_;
    if (bytes == 0) return;
    const bool huge = videoSize >= kPictureSlot;
    // A huge page maps only at an aligned address: reserve one more and start at the first.
    mapped_ = huge ? roundUp(bytes, kHugePage) + kHugePage : roundUp(bytes, 4096);
    if (huge) {
        if (const Mapping kept = takeCached(mapped_); kept.base) {
            base_ = kept.base;
            mapped_ = kept.size;
        }
    }
    if (!base_) {
        void* m = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        base_ = static_cast<std::uint8_t*>(m);
        // Without huge pages (a kernel without them, or switched off) this is refused and the
        // slots fault in small pages.
        if (huge) ::madvise(base_, mapped_, MADV_HUGEPAGE);
    }
    first_ = huge ? reinterpret_cast<std::uint8_t*>(roundUp(reinterpret_cast<std::uintptr_t>(base_), kHugePage)) : base_;
    huge_ = huge;
}

MediaBuffer::Slots::~Slots() {
    if (!base_) return;
    if (huge_)
        keepOrUnmap(Mapping{base_, mapped_});
    else
        ::munmap(base_, mapped_);
}

PacketBytes MediaBuffer::Slots::slot(std::size_t i) const {
    if (i < videoSlots_) return PacketBytes(first_ + i * videoStride_, videoSize_);
    return PacketBytes(first_ + videoSlots_ * videoStride_ + (i - videoSlots_) * audioStride_, audioSize_);
}

MediaBuffer::MediaBuffer(std::uint32_t videoCount, std::uint32_t audioCount, std::uint32_t videoSize,
                         std::uint32_t audioSize)
    : MediaBuffer("mideaBuffer", videoCount, audioCount, videoSize, audioSize) {}

MediaBuffer::MediaBuffer(const char* kindName, std::uint32_t videoCount, std::uint32_t audioCount,
                         std::uint32_t videoSize, std::uint32_t audioSize)
    : kindName_(kindName),
      videoSize_(videoSize),
      audioSize_(audioSize),
      // The pool's video packets, one more, and a spare of each kind.
      slots_(std::size_t(videoCount) + 2, videoSize, std::size_t(audioCount) + 1, audioSize) {
    std::size_t slot = 0;
    auto packet = [&] {
        auto p = std::make_unique<MediaPacket>();
        p->data = slots_.slot(slot++);
        return p;
    };
    for (std::uint32_t i = 0; i < videoCount + 1; ++i) vpkg_pool_.push_back(packet());
    videoSpare_.data = slots_.slot(slot++);
    for (std::uint32_t i = 0; i < audioCount; ++i) apkg_pool_.push_back(packet());
    audioSpare_.data = slots_.slot(slot++);
    voeLog("MediaBuffer::MediaBuffer  vpkg_pool_.size():%d\n", static_cast<int>(vpkg_pool_.size()));
}

MediaBuffer::~MediaBuffer() {
    Reset();
    voeLog("to release %s,total video package nodes:%ld\n", kindName_, static_cast<long>(vpkg_pool_.size()));
    voeLog("to release %s,total audio package nodes:%ld\n", kindName_, static_cast<long>(apkg_pool_.size()));
}

int MediaBuffer::PushVideo(const std::uint8_t* data, std::uint32_t length, std::uint32_t timestamp, bool key) {
    return pushVideo(data, length, timestamp, key, 0, 0);
}

int MediaBuffer::pushVideo(const std::uint8_t* data, std::uint32_t length, std::uint32_t timestamp, bool key,
                           int width, int height) {
    MediaPacket* p = reserveVideo(length, timestamp, key, width, height);
    if (!p) return 0;
    if (length) std::memcpy(p->data.data(), data, length);
    return 1;
}

MediaPacket* MediaBuffer::reserveVideo(std::uint32_t length, std::uint32_t timestamp, bool key, int width,
                                       int height) {
    const std::uint32_t old = pushCounter_++;
    if (length > videoSize_) return nullptr;
    if (vpkg_pool_.empty()) {
        voeLog("nal u Media Buffer Overflow!");
        return nullptr;
    }
    // After a refusal only a key frame enters a non-empty queue.
    if (!videoQueue_.empty() && !key && videoQueue_.back()->number != old) {
        voeLog("nalu Drop frames....");
        return nullptr;
    }
    auto p = std::move(vpkg_pool_.back());
    vpkg_pool_.pop_back();
    p->length = length;
    p->timestamp = timestamp;
    p->number = pushCounter_;
    p->kind = key ? kVideoKeyPacket : kVideoPacket;
    p->width = width;
    p->height = height;
    MediaPacket* queued = p.get();
    videoQueue_.push_back(std::move(p));
    return queued;
}

int MediaBuffer::PushAudio(const std::uint8_t* data, std::uint32_t length, std::uint32_t timestamp) {
    if (length > audioSize_ || apkg_pool_.empty()) return 0;
    auto p = std::move(apkg_pool_.back());
    apkg_pool_.pop_back();
    p->length = length;
    p->timestamp = timestamp;
    p->number = 0;
    p->kind = kAudioPacket;
    if (length) std::memcpy(p->data.data(), data, length);
    audioQueue_.push_back(std::move(p));
    return 1;
}

int MediaBuffer::Push(const std::uint8_t* data, std::uint32_t length, std::uint32_t timestamp, int type) {
    if (type == 2) return PushVideo(data, length, timestamp, true);
    if (type == 1) return PushVideo(data, length, timestamp, false);
    return PushAudio(data, length, timestamp);
}

namespace {

// The spare takes the popped packet's slot and gives its own to the pool: slots of one kind
// are all of a size, so nothing is copied.
const MediaPacket* popInto(std::deque<std::unique_ptr<MediaPacket>>& queue,
                           std::vector<std::unique_ptr<MediaPacket>>& pool, MediaPacket& spare) {
    if (queue.empty()) return nullptr;
    auto p = std::move(queue.front());
    queue.pop_front();
    std::swap(spare, *p);
    pool.push_back(std::move(p));
    return &spare;
}

}  // namespace

const MediaPacket* MediaBuffer::PopVideo() { return popInto(videoQueue_, vpkg_pool_, videoSpare_); }
const MediaPacket* MediaBuffer::PopAudio() { return popInto(audioQueue_, apkg_pool_, audioSpare_); }

void MediaBuffer::Reset() {
    while (!videoQueue_.empty()) {
        vpkg_pool_.push_back(std::move(videoQueue_.front()));
        videoQueue_.pop_front();
    }
    while (!audioQueue_.empty()) {
        apkg_pool_.push_back(std::move(audioQueue_.front()));
        audioQueue_.pop_front();
    }
    voeLog("MediaBuffer::Reset  vpkg_pool_.size():%ld", static_cast<long>(vpkg_pool_.size()));
}

}  // namespace video
