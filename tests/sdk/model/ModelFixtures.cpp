/*
 * Sets up and tears down the process-wide state that the model tests share, and makes the files
 * and answers they work with. The signed-in account, the database and the message pool are global,
 * so the fixture resets them both before and after a test. Pictures come from one computed
 * gradient, while videos are drawn frame by frame and go through the FFmpeg encoder and muxer. The
 * recording database notes each call as a short text and then returns a preset answer, so a test
 * can check calls and their order by comparing strings.
 */
#include "sdk/model/ModelFixtures.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
}

#include "ChatService/KQChatManager/internal/KQMessagePool.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"
#include "platform/media/UIImage.h"

namespace fs = std::filesystem;

namespace modeltest {

// The temporary home is a member, so it is already in place when this body runs.
ModelTest::ModelTest() {
    signIn("alice");
    KQMessage::setDatabase(nullptr);
    KQMessagePool::clearPool();
}

// The body runs before the temporary home is destroyed, so the global hooks are gone by the time
// the folder goes away.
ModelTest::~ModelTest() {
    KQModelSetSignedInAccountSource(nullptr);
    KQMessage::setDatabase(nullptr);
    KQMessagePool::clearPool();
}

void ModelTest::signIn(const std::string& account) {
    // The lambda owns a copy of the name, because it is called long after the argument has ended.
    KQModelSetSignedInAccountSource([account] { return account; });
}

std::string ModelTest::library() const { return platform::Home::libraryPath(); }

std::string ModelTest::scratch() const {
    const std::string path = home_.path() + "/scratch";
    fs::create_directories(path);
    return path;
}

namespace {
// Red grows from left to right and green from top to bottom. With a width of 3 the red values are
// 0, 127 and 255; the max keeps a side of one pixel from dividing by zero.
std::shared_ptr<platform::UIImage> gradient(int width, int height) {
    std::vector<std::uint8_t> rgb(std::size_t(width) * std::size_t(height) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
            rgb[i] = std::uint8_t(x * 255 / std::max(1, width - 1));
            rgb[i + 1] = std::uint8_t(y * 255 / std::max(1, height - 1));
            rgb[i + 2] = std::uint8_t((x + y) % 256);
        }
    }
    return std::make_shared<platform::UIImage>(width, height, std::move(rgb));
}

// Throwing makes a failed fixture end the test at once, with the name of the step that failed.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}
}  // namespace

void writeJPEG(const std::string& path, int width, int height, double quality) {
    check(platform::writeFileAtomically(path, gradient(width, height)->JPEGRepresentation(quality), 0644), "jpeg");
}

void writePNG(const std::string& path, int width, int height) {
    check(platform::writeFileAtomically(path, gradient(width, height)->PNGRepresentation(), 0644), "png");
}

// The order follows the muxer's rules: stream parameters and rotation first, then the header, the
// packets, a flush of the encoder, and the trailer last.
void writeMP4(const std::string& path, int width, int height, int frames, int fps, double rotationDegrees) {
    AVFormatContext* oc = nullptr;
    check(avformat_alloc_output_context2(&oc, nullptr, "mp4", path.c_str()) >= 0, "mp4 context");
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    check(codec != nullptr, "mpeg4 encoder");
    AVStream* st = avformat_new_stream(oc, nullptr);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = width;
    ctx->height = height;
    ctx->time_base = AVRational{1, fps};
    ctx->framerate = AVRational{fps, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->gop_size = 12;
    ctx->bit_rate = 400000;
    // MP4 keeps the codec headers in the container, and the encoder must know this before it is
    // opened.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(ctx, codec, nullptr) >= 0, "open encoder");
    check(avcodec_parameters_from_context(st->codecpar, ctx) >= 0, "parameters");
    st->time_base = ctx->time_base;
    if (rotationDegrees != 0) {
        auto* matrix = reinterpret_cast<std::int32_t*>(
            av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
        check(matrix != nullptr, "display matrix");
        av_display_rotation_set(matrix, rotationDegrees);
    }
    check(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0, "open file");
    // Writing the header may change the stream's time base, so packets are rescaled from the
    // encoder's base to the one found afterwards.
    check(avformat_write_header(oc, nullptr) >= 0, "header");

    AVFrame* frame = av_frame_alloc();
    frame->format = ctx->pix_fmt;
    frame->width = width;
    frame->height = height;
    check(av_frame_get_buffer(frame, 0) >= 0, "frame buffer");
    AVPacket* packet = av_packet_alloc();
    // Takes out whatever packets are ready. The encoder may hold some back, so one frame in
    // doesn't mean one packet out.
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, packet) == 0) {
            // The duration is still in encoder units here, where 1 is one frame, so it must be set
            // before the rescaling.
            if (packet->duration == 0) packet->duration = 1;
            av_packet_rescale_ts(packet, ctx->time_base, st->time_base);
            packet->stream_index = st->index;
            check(av_interleaved_write_frame(oc, packet) >= 0, "write packet");
        }
    };
    for (int i = 0; i < frames; ++i) {
        // The encoder may still hold a reference to the last picture, so the buffer is made
        // private before it is drawn over.
        check(av_frame_make_writable(frame) >= 0, "writable");
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) frame->data[0][y * frame->linesize[0] + x] = std::uint8_t(x + y + i * 3);
        // In this pixel format the colour planes have half the width and height.
        for (int y = 0; y < height / 2; ++y) {
            for (int x = 0; x < width / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = 128;
                frame->data[2][y * frame->linesize[2] + x] = std::uint8_t(64 + x % 128);
            }
        }
        frame->pts = i;
        check(avcodec_send_frame(ctx, frame) >= 0, "send frame");
        drain();
    }
    // A null frame tells the encoder that no more input follows, and the last drain then collects
    // what it held back.
    avcodec_send_frame(ctx, nullptr);
    drain();
    check(av_write_trailer(oc) >= 0, "trailer");
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
}

// A file that can't be opened reads as an empty text, the same as an empty file.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The call is noted before the answer is given, so refused writes show up as well.
bool RecordingDatabase::updateMessageForID(const std::string& messageId, KQMessageDeliveryState state) {
    calls.push_back("state:" + messageId + ":" + std::to_string(int(state)));
    return result;
}

// Only the ID is recorded; the extension's content isn't checked through this class.
bool RecordingDatabase::updateMessageForID(const std::string& messageId, const std::optional<platform::Value>&) {
    calls.push_back("ext:" + messageId);
    return result;
}

bool RecordingDatabase::updateMessageForID(const std::string& messageId, const KQMessage::BodyList& bodies) {
    calls.push_back("bodies:" + messageId + ":" + std::to_string(bodies.size()));
    return result;
}

std::shared_ptr<KQConversation> RecordingDatabase::fetchConversationForChatter(const std::string& chatter,
                                                                               const std::string& loginAccount) {
    calls.push_back("conversation:" + chatter + ":" + loginAccount);
    return nullptr;
}

bool RecordingDatabase::updateConversationForChatterToUnreadCountEvent(const std::string& chatter, bool enable,
                                                                      const std::string& account) {
    calls.push_back("unread:" + chatter + ":" + (enable ? "1" : "0") + ":" + account);
    return result;
}

}  // namespace modeltest
