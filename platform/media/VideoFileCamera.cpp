/*
 * Plays a video file as if it were a camera, using FFmpeg to demux, decode and scale to I420. open
 * builds a complete decoder or leaves none; readFrame then pulls one picture at a time and rewinds
 * at the end. start runs that same readFrame on a thread paced by a steady clock, and stop joins
 * it. The decoder has no lock, so readFrame must not be called directly while the capture thread
 * runs.
 */
#include "platform/media/VideoFileCamera.h"

#include <chrono>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace platform {

struct VideoFileCamera::Decoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    int stream = -1;
    // Also cleans up after an open that failed halfway: these FFmpeg calls accept pointers that
    // are still null.
    ~Decoder() {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

VideoFileCamera::VideoFileCamera() = default;
VideoFileCamera::~VideoFileCamera() { stop(); }

bool VideoFileCamera::open(const std::string& path, int width, int height, int framesPerSecond) {
    // The capture thread uses decoder_, so it must be joined before the reset. A failed open
    // therefore leaves no decoder, and readFrame and start do nothing.
    stop();
    decoder_.reset();
    // I420 halves both chroma dimensions, so odd sizes would not divide evenly.
    if (width <= 0 || height <= 0 || width % 2 || height % 2 || framesPerSecond <= 0) {
        error_ = "camera: unsupported size or rate";
        return false;
    }
    auto d = std::make_unique<Decoder>();
    if (avformat_open_input(&d->format, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(d->format, nullptr) < 0) {
        error_ = "camera: cannot read " + path;
        return false;
    }
    const AVCodec* codec = nullptr;
    d->stream = av_find_best_stream(d->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (d->stream < 0 || !codec) {
        error_ = "camera: no video stream in " + path;
        return false;
    }
    d->codec = avcodec_alloc_context3(codec);
    if (!d->codec || avcodec_parameters_to_context(d->codec, d->format->streams[d->stream]->codecpar) < 0 ||
        avcodec_open2(d->codec, codec, nullptr) < 0) {
        error_ = "camera: no decoder for " + path;
        return false;
    }
    d->frame = av_frame_alloc();
    d->packet = av_packet_alloc();
    decoder_ = std::move(d);
    width_ = width;
    height_ = height;
    rate_ = framesPerSecond;
    error_.clear();
    return true;
}

bool VideoFileCamera::readFrame(std::vector<std::uint8_t>& i420) {
    if (!decoder_) return false;
    Decoder& d = *decoder_;
    // The count is local to the call, so playback can loop forever, yet a file that yields no
    // picture even after one rewind ends at the second EOF with false.
    for (int rewinds = 0; rewinds < 2;) {
        const int got = avcodec_receive_frame(d.codec, d.frame);
        if (got == 0) {
            d.scaler = sws_getCachedContext(d.scaler, d.frame->width, d.frame->height,
                                            static_cast<AVPixelFormat>(d.frame->format), width_, height_,
                                            AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
            if (!d.scaler) return false;
            const std::size_t luma = static_cast<std::size_t>(width_) * height_;
            i420.resize(luma * 3 / 2);
            // For 640 × 480, luma takes 307200 bytes and each chroma plane 76800, 460800 in all.
            std::uint8_t* planes[3] = {i420.data(), i420.data() + luma, i420.data() + luma + luma / 4};
            int strides[3] = {width_, width_ / 2, width_ / 2};
            sws_scale(d.scaler, d.frame->data, d.frame->linesize, 0, d.frame->height, planes, strides);
            av_frame_unref(d.frame);
            return true;
        }
        if (got == AVERROR_EOF) {
            // The file ended: play it again from the start.
            avcodec_flush_buffers(d.codec);
            if (av_seek_frame(d.format, d.stream, 0, AVSEEK_FLAG_BACKWARD) < 0) return false;
            ++rewinds;
            continue;
        }
        if (got != AVERROR(EAGAIN)) return false;
        const int read = av_read_frame(d.format, d.packet);
        if (read < 0) {
            // A null packet starts draining: pictures the decoder still holds come out first, and
            // then it reports EOF, which triggers the rewind.
            avcodec_send_packet(d.codec, nullptr);
            continue;
        }
        if (d.packet->stream_index == d.stream) avcodec_send_packet(d.codec, d.packet);
        av_packet_unref(d.packet);
    }
    return false;
}

void VideoFileCamera::start(FrameCallback callback) {
    // A thread whose loop ended by itself is still joinable, so stop must be called before
    // starting again.
    if (thread_.joinable() || !decoder_) return;
    stop_ = false;
    thread_ = std::thread([this, callback = std::move(callback)] {
        std::vector<std::uint8_t> picture;
        const auto period = std::chrono::nanoseconds(1'000'000'000 / rate_);
        auto next = std::chrono::steady_clock::now();
        while (!stop_ && readFrame(picture)) {
            // The buffer is reused for the next picture, so the pointer is good only during the
            // callback.
            callback(picture.data(), picture.size(), width_, height_);
            // The camera's own pace: pictures leave at the frame rate, not faster.
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
}

// Waits for a running callback and any remaining sleep. Calling it from the callback would make
// the thread join itself.
void VideoFileCamera::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace platform
