/*
 * Turns incoming H.264 RTP packets into pictures drawn through a callback, using two threads with
 * a queue before each. The caller's thread rebuilds access units and queues them under unitMutex_;
 * the decode thread pops them, runs libavcodec and copies each good picture into a second queue
 * under frameMutex_. The render thread pops from there, paces the drawing and writes a requested
 * snapshot. A player is created first, then started; stopping joins both threads before the queues
 * go away.
 */
#include "voice/videocodec/VideoPlayer.h"

#include <chrono>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include "voice/media/MediaClock.h"
#include "voice/voe/CallRecorder.h"
#include "voice/voe/VoeLog.h"

using voe::voeLog;

namespace video {

namespace {
// Used for both queues. MediaBuffer adds one packet to the count, so each takes 31 entries, about
// two seconds of pictures at the highest render rate.
constexpr int kPictureQueue = 30;
constexpr int kMaxRenderRate = 15;
}  // namespace

bool video_present() { return voe::videoPresent(); }

namespace {

// Whether an Annex B unit holds parameter sets (SPS, PPS) and nothing else. Stops at the first
// other NAL unit, so a picture's unit costs a few bytes of scan.
bool onlyParameterSets(const std::uint8_t* unit, std::size_t length) {
    // Stays false when no start code is found, so an empty unit is not taken for parameter sets.
    bool any = false;
    for (std::size_t i = 0; i + 3 < length; ++i) {
        // A four-byte start code matches at its last three bytes: in 00 00 00 01 67 the match is
        // at i = 1 and the type byte at 4, giving 7. The scan then goes on at 5.
        if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 1) continue;
        const int type = unit[i + 3] & 0x1F;
        if (type != 7 && type != 8) return false;
        any = true;
        i += 3;
    }
    return any;
}

}  // namespace

// Owns the libavcodec objects. The free functions accept a null object, so a Decoder that was only
// partly set up when creation failed is released the same way.
struct VideoPlayer::Decoder {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Decoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

VideoPlayer::VideoPlayer(void* view, DrawCallback draw, SizeCallback size)
    : view_(view),
      draw_(std::move(draw)),
      size_(std::move(size)),
      depacketizer_([this](const std::uint8_t* unit, std::size_t length, int type) {
          // The depacketizer calls this from inside its OnRtpPacket, which runs with unitMutex_
          // already taken. Taking the lock again here would deadlock.
          unitMutex_.assertHeld();
          handOn(unit, length, type);
      }) {}

// The decoder is opened before the player is constructed, so a failure returns without a player,
// and videoPlayerCreated is not called for one that never existed. No thread runs until Start.
std::unique_ptr<VideoPlayer> VideoPlayer::create(void* view, DrawCallback draw, SizeCallback size, std::string* error) {
    auto fail = [&](const char* why) -> std::unique_ptr<VideoPlayer> {
        voeLog("%s", why);
        if (error) *error = why;
        return nullptr;
    };
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return fail("no H.264 decoder");
    auto d = std::make_unique<Decoder>();
    d->context = avcodec_alloc_context3(codec);
    d->frame = av_frame_alloc();
    d->packet = av_packet_alloc();
    if (!d->context || !d->frame || !d->packet) return fail("no memory for the H.264 decoder");
    d->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(d->context, codec, nullptr) < 0) return fail("the H.264 decoder did not open");
    std::unique_ptr<VideoPlayer> player(new VideoPlayer(view, std::move(draw), std::move(size)));
    player->decoder_ = std::move(d);
    {
        platform::MutexLock lock(player->unitMutex_);
        // A slot is as large as the depacketizer's own buffer, so no unit it hands on is refused
        // for its length. The queue carries no audio.
        player->h264Queue_ = std::make_unique<MediaBuffer>(kPictureQueue, 0, kAccessUnitCapacity, 0);
    }
    voe::videoPlayerCreated();
    return player;
}

// The threads must be joined before the queue is destroyed: the decode thread reads the popped
// unit without holding the lock.
VideoPlayer::~VideoPlayer() {
    Stop();
    {
        platform::MutexLock lock(unitMutex_);
        h264Queue_.reset();
    }
    voe::videoPlayerDestroyed();
}

void VideoPlayer::Start() {
    // A second call while the threads exist does nothing. Stop leaves them joined, so the player
    // can be started again.
    if (decodeThread_.joinable()) return;
    stop_ = false;
    decodeThread_ = std::thread([this] { decodeLoop(); });
    renderThread_ = std::thread([this] { renderLoop(); });
}

// Must not be called from the draw or size callback: these run on the threads joined here, and a
// thread cannot join itself. Units and pictures still queued are not drained first.
void VideoPlayer::Stop() {
    stop_ = true;
    {
        // Taking the mutex after setting stop_ closes a gap: a waiter that has just found stop_
        // false is either asleep by now and gets the wake-up, or will test stop_ again.
        platform::MutexLock lock(unitMutex_);
        unitCondition_.notifyAll();
    }
    {
        platform::MutexLock lock(frameMutex_);
        frameCondition_.notifyAll();
    }
    voeLog("to join decode thread");
    if (decodeThread_.joinable()) decodeThread_.join();
    voeLog("to join render thread");
    if (renderThread_.joinable()) renderThread_.join();
    voeLog("have stopped render thread");
}

void VideoPlayer::OnRtpPacket(const std::uint8_t* packet, std::size_t length) {
    platform::MutexLock lock(unitMutex_);
    depacketizer_.OnRtpPacket(packet, length);
}

// Runs under unitMutex_, once for each unit the depacketizer passes on. The length fits 32 bits
// because a unit is at most kAccessUnitCapacity bytes.
void VideoPlayer::handOn(const std::uint8_t* unit, std::size_t length, int firstNalType) {
    if (h264Queue_->PushVideo(unit, static_cast<std::uint32_t>(length), 0, firstNalType == 5)) {
        ++unitsQueued_;
    } else {
        // The queue refused the unit: the pictures after it would be decoded on a missing
        // reference, so nothing more is queued until the next key. (The queue's own rule lets
        // a non-key unit in again as soon as it runs empty.)
        depacketizer_.unitLost();
    }
    unitCondition_.notifyOne();
    // The recorder is given the unit even when the queue refused it, so a slow decoder leaves no
    // gap in what is passed to it.
    voe::recordVideo(unit, length);
}

// True means the request was noted, not that a file was written: the render thread does that with
// the next picture it pops. An empty path reuses the last one given, and requests made before that
// picture merge into one with the newest path.
bool VideoPlayer::TakePicture(const std::string& path) {
    if (path.size() >= kSnapshotPathCapacity || path.find('\0') != std::string::npos) {
        voeLog("snapshot path of %zu bytes refused", path.size());
        return false;
    }
    platform::MutexLock lock(snapshotMutex_);
    if (!path.empty()) snapshotPath_ = path;
    snapshotRequested_ = true;
    return true;
}

void VideoPlayer::decodeLoop() {
    Decoder& d = *decoder_;
    // Parameter sets that came as units of their own wait here for the picture after them: the
    // decoder takes a whole access unit, and refuses a packet without a picture ("no frame").
    std::vector<std::uint8_t> held;
    while (!stop_) {
        bool key = false;
        // The queue's spare: only this thread pops, pushes leave it alone and the queue lives
        // until after this thread is joined, so it is read here without the lock or a copy.
        const std::uint8_t* unit = nullptr;
        std::size_t length = 0;
        {
            platform::MutexLock lock(unitMutex_);
            const MediaPacket* p = h264Queue_->PopVideo();
            while (!p && !stop_) {
                unitCondition_.waitFor(lock, std::chrono::seconds(1),
                                       [&] {
                                           unitMutex_.assertHeld();
                                           return stop_ || h264Queue_->videoQueued() > 0;
                                       });
                p = h264Queue_->PopVideo();
            }
            // Null here means the player is stopping, since the wait loop ends otherwise only with
            // a unit.
            if (!p) break;
            unit = p->data.data();
            length = p->length;
            key = p->kind == kVideoKeyPacket;
        }
        if (onlyParameterSets(unit, length)) {
            // Only parameter sets for a unit's worth: the newest are the ones that count.
            if (held.size() + length > kAccessUnitCapacity) held.clear();
            held.insert(held.end(), unit, unit + length);
            // Each popped unit is counted once on every way through the loop, also when it is held
            // back or refused by the decoder. Otherwise the count would fall behind unitsQueued_
            // for good.
            decodedUnit();
            continue;
        }
        if (!held.empty()) {
            held.insert(held.end(), unit, unit + length);
            unit = held.data();
            length = held.size();
        }
        // Also clears the flags, so the key mark of an earlier unit does not stick to this one.
        av_packet_unref(d.packet);
        d.packet->data = const_cast<std::uint8_t*>(unit);
        d.packet->size = static_cast<int>(length);
        if (key) d.packet->flags |= AV_PKT_FLAG_KEY;
        const bool sent = avcodec_send_packet(d.context, d.packet) >= 0;
        // The packet only borrowed these bytes from the queue's spare or from held, so the pointer
        // is dropped before either is reused.
        d.packet->data = nullptr;
        d.packet->size = 0;
        held.clear();
        if (!sent) {
            decodedUnit();
            continue;
        }
        // One packet may yield no picture or several, so frames are taken until the decoder has
        // none left. Pictures with decode errors or another pixel format are passed over.
        while (avcodec_receive_frame(d.context, d.frame) == 0) {
            AVFrame* f = d.frame;
            if (f->data[0] && f->decode_error_flags == 0 && f->buf[0] &&
                (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P)) {
                const std::uint8_t* planes[3] = {f->data[0], f->data[1], f->data[2]};
                const int strides[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
                showPicture(f->width, f->height, planes, strides);
            }
            av_frame_unref(f);
        }
        decodedUnit();
    }
    voeLog("quit decode thread");
}

void VideoPlayer::decodedUnit() {
    // Both sides are sequentially consistent: either the feeder sees the count at its target,
    // or this sees the target and wakes it.
    if (++unitsDecoded_ >= wakeAt_.load()) unitsDecoded_.notify_all();
}

void VideoPlayer::showPicture(int width, int height, const std::uint8_t* const planes[3], const int strides[3]) {
    // The limits come before the size calculations, which go through int and 32-bit values.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        voeLog("picture %dx%d not shown", width, height);
        return;
    }
    const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 2;
    if (width != width_.load() || height != height_.load()) {
        width_ = width;
        height_ = height;
        {
            platform::MutexLock lock(frameMutex_);
            // Slots have a fixed size, so a new picture size needs a new queue. Pictures of the
            // old size that were not yet drawn are dropped with the old one.
            pictures_ = std::make_unique<YUVMediaBuffer>(kPictureQueue, 0, static_cast<std::uint32_t>(size), 0);
            frameCondition_.notifyAll();
        }
        // Called on the decode thread without frameMutex_, and before the first picture of the new
        // size is queued, so the size callback has returned before that picture can be drawn. The
        // renderer may still be drawing an old-size copy meanwhile.
        if (size_ && view_)
            size_(view_, width, height);
        else
            voeLog("set render size callback or render view is NULL");
    }
    platform::MutexLock lock(frameMutex_);
    // Written straight into its queue packet; a full picture queue refuses the picture: the
    // renderer is behind.
    const auto length = static_cast<std::uint32_t>(width * height + 2 * (width / 2) * (height / 2));
    // Marked as key although raw pictures have no such thing: the queue's rule of refusing non-key
    // packets after a refusal would otherwise hold back pictures that depend on nothing. At
    // 640x480 the length is 307200 + 2 * 76800 = 460800.
    if (MediaPacket* p = pictures_->ReserveVideo(length, 0, true, width, height)) {
        std::uint8_t* out = p->data.data();
        // Copied row by row because the decoder's rows may be padded, while the queued picture has
        // its rows packed without gaps.
        for (int y = 0; y < height; ++y, out += width) std::memcpy(out, planes[0] + y * strides[0], width);
        for (int c = 1; c < 3; ++c)
            for (int y = 0; y < height / 2; ++y, out += width / 2)
                std::memcpy(out, planes[c] + y * strides[c], width / 2);
        ++decodedTotal_;
    }
    frameCondition_.notifyOne();
}

void VideoPlayer::renderLoop() {
    std::vector<std::uint8_t> picture;
    std::uint32_t countStart = media::media_now_ms();
    int frameCount = 0;
    while (!stop_) {
        int w = 0, h = 0;
        {
            platform::MutexLock lock(frameMutex_);
            while (!pictures_ && !stop_) {
                voeLog("wait new yuv_buf");
                frameCondition_.waitFor(lock, std::chrono::seconds(1), [&] {
                    frameMutex_.assertHeld();
                    return stop_ || pictures_ != nullptr;
                });
            }
            if (stop_) break;
            const MediaPacket* p = pictures_->PopVideo();
            while (!p && !stop_) {
                frameCondition_.waitFor(lock, std::chrono::seconds(1),
                                        [&] {
                                            frameMutex_.assertHeld();
                                            return stop_ || pictures_->videoQueued() > 0;
                                        });
                p = pictures_->PopVideo();
            }
            if (!p) continue;
            // Copied out while the lock is held: the decode thread may replace pictures_ on a size
            // change, which would free the slot in the middle of drawing.
            picture.assign(p->data.begin(), p->data.begin() + p->length);
            w = p->width;
            h = p->height;
        }
        std::string snapshot;
        {
            platform::MutexLock lock(snapshotMutex_);
            if (snapshotRequested_) {
                snapshotRequested_ = false;
                // The path is copied so that the slow JPEG writing happens without the lock and
                // TakePicture does not wait for it.
                snapshot = snapshotPath_;
            }
        }
        if (!snapshot.empty()) writeSnapshot(picture.data(), w, h, snapshot);
        std::uint32_t now = media::media_now_ms();
        // Unsigned subtraction keeps the interval right when the millisecond clock wraps: from
        // 0xFFFFFF00 to 0x100 is 512.
        if (now - countStart >= 1000) {
            frameRate_ = frameCount;
            voeLog("framerate:%d time:%d\n", frameCount, static_cast<int>(now - countStart));
            frameCount = 0;
            countStart = now;
        }
        // Pictures are spaced from the start of the counting window: the second is due at 66 ms,
        // the fifteenth at 933. A sixteenth would wait until 1000, so a burst cannot exceed the
        // rate; a late picture is drawn at once.
        const std::uint32_t due = static_cast<std::uint32_t>(frameCount) * 1000u / kMaxRenderRate;
        if (now - countStart < due) std::this_thread::sleep_for(std::chrono::milliseconds(due - (now - countStart)));
        if (draw_ && view_)
            draw_(view_, picture.data(), w, h);
        else
            voeLog("render callback or render view is NULL");
        ++frameCount;
        ++drawnTotal_;
    }
    voeLog("quit render thread");
}

// Encodes one packed I420 picture as JPEG on the render thread, so drawing waits until it is done.
// Each failed step clears ok, which skips the later ones and leads to the shared cleanup.
void VideoPlayer::writeSnapshot(const std::uint8_t* i420, int width, int height, const std::string& path) {
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "mjpeg", path.c_str()) < 0 || !out) {
        voeLog("encode jpeg error");
        return;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVStream* stream = avformat_new_stream(out, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = c && stream && frame && packet;
    if (ok) {
        c->pix_fmt = AV_PIX_FMT_YUVJ420P;
        c->width = width;
        c->height = height;
        c->time_base = AVRational{1, 25};
        ok = avcodec_open2(c, codec, nullptr) >= 0 && avcodec_parameters_from_context(stream->codecpar, c) >= 0;
        stream->time_base = c->time_base;
    }
    // Without a file there is nothing to write the header to: the rest is skipped.
    if (ok && avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
        voeLog("open out put jpg file failed");
        ok = false;
    }
    if (ok && avformat_write_header(out, nullptr) < 0) ok = false;
    if (ok) {
        frame->format = AV_PIX_FMT_YUVJ420P;
        frame->width = width;
        frame->height = height;
        const std::size_t luma = static_cast<std::size_t>(width) * height;
        // The planes point into the caller's picture and the frame owns none of them. At 640x480 U
        // starts at 307200 and V at 384000.
        frame->data[0] = const_cast<std::uint8_t*>(i420);
        frame->data[1] = const_cast<std::uint8_t*>(i420 + luma);
        frame->data[2] = const_cast<std::uint8_t*>(i420 + luma + luma / 4);
        frame->linesize[0] = width;
        frame->linesize[1] = frame->linesize[2] = width / 2;
        frame->pts = 0;
        if (avcodec_send_frame(c, frame) < 0 || avcodec_receive_packet(c, packet) < 0) {
            voeLog("encode jpeg error");
        } else {
            packet->stream_index = stream->index;
            av_write_frame(out, packet);
        }
        // Reached only after the header was written, which the trailer requires.
        av_write_trailer(out);
    } else {
        voeLog("encode jpeg error");
    }
    frame->data[0] = frame->data[1] = frame->data[2] = nullptr;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    // Freeing the format context does not close the file, so it is closed first.
    if (out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
}

}  // namespace video
