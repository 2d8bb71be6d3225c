#include "voice/videocodec/MediaBuffer.h"

#include <cstring>

#include "voice/voe/VoeLog.h"

using voe::voeLog;

namespace video {

namespace {

// Grows a packet's storage to hold length bytes; it keeps its size from then on.
void fit(MediaPacket& p, std::uint32_t length) {
    if (p.data.size() < length) p.data.resize(length);
}

}  // namespace

MediaBuffer::MediaBuffer(std::uint32_t videoCount, std::uint32_t audioCount, std::uint32_t videoSize,
                         std::uint32_t audioSize)
    : MediaBuffer("mideaBuffer", videoCount, audioCount, videoSize, audioSize) {}

MediaBuffer::MediaBuffer(const char* kindName, std::uint32_t videoCount, std::uint32_t audioCount,
                         std::uint32_t videoSize, std::uint32_t audioSize)
    : kindName_(kindName), videoSize_(videoSize), audioSize_(audioSize) {
    // Packets get their storage on first use: a queue that never fills never holds its
    // capacity (a picture queue at full size is 30 pictures).
    for (std::uint32_t i = 0; i < videoCount + 1; ++i) vpkg_pool_.push_back(std::make_unique<MediaPacket>());
    for (std::uint32_t i = 0; i < audioCount; ++i) apkg_pool_.push_back(std::make_unique<MediaPacket>());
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
    fit(*p, length);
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
    fit(*p, length);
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

const MediaPacket* popInto(std::deque<std::unique_ptr<MediaPacket>>& queue,
                           std::vector<std::unique_ptr<MediaPacket>>& pool, MediaPacket& spare) {
    if (queue.empty()) return nullptr;
    auto p = std::move(queue.front());
    queue.pop_front();
    fit(spare, p->length);
    if (p->length) std::memcpy(spare.data.data(), p->data.data(), p->length);
    spare.length = p->length;
    spare.timestamp = p->timestamp;
    spare.number = p->number;
    spare.kind = p->kind;
    spare.width = p->width;
    spare.height = p->height;
    pool.push_back(std::move(p));
    return &spare;
}

}  // namespace

const MediaPacket* MediaBuffer::PopVideo() { return popInto(videoQueue_, vpkg_pool_, spare_); }
const MediaPacket* MediaBuffer::PopAudio() { return popInto(audioQueue_, apkg_pool_, spare_); }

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
