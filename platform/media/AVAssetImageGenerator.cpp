/*
 * Pulls one still picture out of a video file with FFmpeg. copyCGImageAtTime opens the file and a
 * decoder for its best video stream, seeks back to a key frame, then decodes forward until a
 * picture reaches the wanted time. That frame goes through toRGB and, when the transform is
 * enabled, through rotated. Nothing is kept between calls: each call opens the file anew, and the
 * guard structs free what FFmpeg allocated on whichever return is taken.
 */
#include "platform/media/AVAssetImageGenerator.h"

#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace platform {

namespace {

// The guards hold raw FFmpeg pointers so that the early returns in copyCGImageAtTime need no
// cleanup code. They are destroyed in reverse order of declaration, so the decoder context goes
// before the container it was set up from.
struct FormatGuard {
    AVFormatContext* fmt = nullptr;
    ~FormatGuard() {
        if (fmt) avformat_close_input(&fmt);
    }
};
struct CodecGuard {
    AVCodecContext* ctx = nullptr;
    ~CodecGuard() {
        if (ctx) avcodec_free_context(&ctx);
    }
};
struct FrameGuard {
    AVFrame* frame = av_frame_alloc();
    ~FrameGuard() { av_frame_free(&frame); }
};
struct PacketGuard {
    AVPacket* packet = av_packet_alloc();
    ~PacketGuard() { av_packet_free(&packet); }
};

// Clockwise rotation of an RGB picture by a multiple of 90 degrees.
std::shared_ptr<UIImage> rotated(const std::shared_ptr<UIImage>& image, int degreesClockwise) {
    const int w = image->pixelWidth(), h = image->pixelHeight();
    const auto& src = image->rgb();
    // Brings any multiple of 90, negative ones too, to 0..3 quarter turns. In C++ -90 / 90 % 4 is
    // -1, and adding 4 before the second remainder gives 3, which is 270 degrees clockwise.
    const int turns = ((degreesClockwise / 90) % 4 + 4) % 4;
    if (turns == 0) return image;
    // An odd number of quarter turns swaps width and height; the byte count stays the same, so dst
    // can take its size from src.
    const int outW = (turns % 2) ? h : w, outH = (turns % 2) ? w : h;
    std::vector<std::uint8_t> dst(src.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int nx = x, ny = y;
            // A quarter turn clockwise makes the top row the right column. In a picture 3 wide and
            // 2 high, the pixel at (0, 0) lands at (1, 0), the top right corner of the 2 by 3
            // result.
            if (turns == 1) {
                nx = h - 1 - y;
                ny = x;
            } else if (turns == 2) {
                nx = w - 1 - x;
                ny = h - 1 - y;
            } else {
                nx = y;
                ny = w - 1 - x;
            }
            const std::size_t s = (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3;
            const std::size_t d = (std::size_t(ny) * std::size_t(outW) + std::size_t(nx)) * 3;
            dst[d] = src[s];
            dst[d + 1] = src[s + 1];
            dst[d + 2] = src[s + 2];
        }
    }
    return std::make_shared<UIImage>(outW, outH, std::move(dst));
}

std::shared_ptr<UIImage> toRGB(const AVFrame* frame) {
    const int w = frame->width, h = frame->height;
    if (w <= 0 || h <= 0) return nullptr;
    SwsContext* sws = sws_getContext(w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_RGB24,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return nullptr;
    std::vector<std::uint8_t> rgb(std::size_t(w) * std::size_t(h) * 3);
    std::uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
    // Rows are packed without padding, w * 3 bytes each, which is the layout that the index
    // arithmetic in rotated relies on.
    int dstStride[4] = {w * 3, 0, 0, 0};
    const int rows = sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dstStride);
    sws_freeContext(sws);
    // sws_scale returns the number of rows written, so a smaller number or a negative error both
    // count as a failed conversion.
    if (rows != h) return nullptr;
    return std::make_shared<UIImage>(w, h, std::move(rgb));
}

}  // namespace

std::shared_ptr<UIImage> AVAssetImageGenerator::copyCGImageAtTime(std::int64_t value,
                                                                  std::int32_t timescale,
                                                                  std::string* error) const {
    auto fail = [error](const char* why) -> std::shared_ptr<UIImage> {
        if (error) *error = why;
        return nullptr;
    };
    if (!asset_) return fail("no asset");
    // Also keeps the division below away from a zero timescale.
    if (timescale <= 0) return fail("invalid time");
    FormatGuard fg;
    if (avformat_open_input(&fg.fmt, asset_->path().c_str(), nullptr, nullptr) < 0)
        return fail("cannot open the media file");
    if (avformat_find_stream_info(fg.fmt, nullptr) < 0) return fail("cannot read the media file");
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(fg.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) return fail("no decodable video track");
    AVStream* stream = fg.fmt->streams[index];
    CodecGuard cg;
    cg.ctx = avcodec_alloc_context3(codec);
    if (!cg.ctx || avcodec_parameters_to_context(cg.ctx, stream->codecpar) < 0 ||
        avcodec_open2(cg.ctx, codec, nullptr) < 0)
        return fail("cannot open the video decoder");

    const double wanted = double(value) / double(timescale);
    if (wanted > 0) {
        // Seconds become ticks of the stream's own time base: 1.5 s with a time base of 1/512 is
        // tick 768. The backward flag lands on a key frame at or before that tick, since decoding
        // can't start in the middle of a group of dependent pictures.
        const std::int64_t ts = std::int64_t(wanted / av_q2d(stream->time_base));
        av_seek_frame(fg.fmt, index, ts, AVSEEK_FLAG_BACKWARD);
    }
    FrameGuard frame;
    PacketGuard packet;
    if (!frame.frame || !packet.packet) return fail("out of memory");
    // After the seek the first pictures are usually too early and are dropped here. The 1e-9
    // absorbs rounding, so a picture lying exactly on the wanted time isn't skipped. A picture
    // without a timestamp can't be compared and is taken as it is.
    auto acceptable = [&](const AVFrame* f) {
        if (wanted <= 0 || f->best_effort_timestamp == AV_NOPTS_VALUE) return true;
        return double(f->best_effort_timestamp) * av_q2d(stream->time_base) + 1e-9 >= wanted;
    };
    bool draining = false;
    for (;;) {
        // Pictures are taken out before more data goes in: one packet may yield none or several,
        // and EAGAIN means that the decoder needs another packet.
        int rc = avcodec_receive_frame(cg.ctx, frame.frame);
        if (rc == 0) {
            if (acceptable(frame.frame)) break;
            continue;
        }
        if (rc == AVERROR_EOF) return fail("no picture at that time");
        if (rc != AVERROR(EAGAIN)) return fail("the video cannot be decoded");
        if (draining) return fail("no picture at that time");
        rc = av_read_frame(fg.fmt, packet.packet);
        if (rc < 0) {
            draining = true;
            // A null packet puts the decoder into draining, which releases the pictures it still
            // holds back for reordering. Without it, the last pictures of a clip could not be
            // reached.
            avcodec_send_packet(cg.ctx, nullptr);
            continue;
        }
        if (packet.packet->stream_index == index) avcodec_send_packet(cg.ctx, packet.packet);
        // The packet's buffer is released for the other streams' packets too, because
        // av_read_frame fills the same packet again on the next turn.
        av_packet_unref(packet.packet);
    }
    auto image = toRGB(frame.frame);
    if (!image) return fail("cannot convert the picture");
    if (appliesTransform_) {
        size_t size = 0;
        const std::uint8_t* matrix =
            av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
        // The matrix is nine 32-bit integers, so shorter side data is not read.
        if (matrix && size >= 9 * sizeof(std::int32_t)) {
            const double ccw = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
            if (!std::isnan(ccw)) {
                // FFmpeg reports the angle counterclockwise, hence the sign change, and it is
                // rounded to the nearest quarter turn: -90 becomes 90 clockwise, and 44 becomes 0.
                // A matrix that yields no angle gives NaN, and the picture then stays unrotated.
                const int clockwise = int(std::lround(-ccw / 90.0)) * 90;
                image = rotated(image, clockwise);
            }
        }
    }
    return image;
}

}  // namespace platform
