// Video calls at 480x640: encode and decode pictures per second on the same 60 pictures of
// ffmpeg's test source, ours beside FFmpeg alone in this program.
// - encode: X264Codec (x264 with the call's settings, units split without start codes) beside
//   FFmpeg's libx264 encoder with the same preset, tune, bitrate, key interval and threads;
// - decode: the player (RTP packets in, access units rebuilt, queued, decoded on its thread)
//   beside FFmpeg's H.264 decoder fed the same access units directly, in alternating rounds
//   compared by their medians.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <thread>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "BenchMain.h"
#include "TestPictures.h"
#include "voice/videocodec/H264Rtp.h"
#include "voice/videocodec/VideoPlayer.h"
#include "voice/videocodec/X264Codec.h"

namespace {

constexpr int kWidth = 480, kHeight = 640, kPictures = 60, kBitrate = 400;
using Bytes = std::vector<std::uint8_t>;

const std::vector<Bytes>& pictures() {
    static const std::vector<Bytes> all = bench::testPictures(kWidth, kHeight, kPictures);
    return all;
}

// The stream as our encoder makes it: RTP packets, and the access units they carry.
struct Stream {
    std::vector<Bytes> packets;
    std::vector<Bytes> units;
};

const Stream& stream() {
    static const Stream s = [] {
        Stream out;
        std::uint16_t seq = 1;
        Bytes unit;
        video::X264Codec codec(
            [&](const std::uint8_t* nal, std::size_t n, bool last) {
                for (const auto& p : video::h264_payloads(nal, n, last)) {
                    Bytes packet = {0x80, static_cast<std::uint8_t>((p.marker ? 0x80 : 0) | 96),
                                    static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 0, 0, 0, 0,
                                    1, 2, 3, 4};
                    ++seq;
                    packet.insert(packet.end(), p.bytes.begin(), p.bytes.end());
                    out.packets.push_back(std::move(packet));
                }
                unit.insert(unit.end(), {0, 0, 0, 1});
                unit.insert(unit.end(), nal, nal + n);
                if (last) {
                    out.units.push_back(unit);
                    unit.clear();
                }
            },
            kWidth, kHeight, kBitrate, "");
        for (const auto& p : pictures()) codec.EncodeOne(p.data(), p.size(), kHeight, kWidth);
        return out;
    }();
    return s;
}

void BM_EncodeX264Codec(benchmark::State& state) {
    const auto& in = pictures();
    if (in.size() != kPictures) return state.SkipWithError("no source pictures");
    std::size_t bytes = 0;
    for (auto _ : state) {
        video::X264Codec codec([&](const std::uint8_t*, std::size_t n, bool) { bytes += n; }, kWidth, kHeight,
                               kBitrate, "");
        for (const auto& p : in) codec.EncodeOne(p.data(), p.size(), kHeight, kWidth);
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()) * kPictures, benchmark::Counter::kIsRate);
}

void BM_EncodeFfmpegLibx264(benchmark::State& state) {
    const auto& in = pictures();
    if (in.size() != kPictures) return state.SkipWithError("no source pictures");
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return state.SkipWithError("FFmpeg has no libx264");
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::size_t bytes = 0;
    for (auto _ : state) {
        AVCodecContext* c = avcodec_alloc_context3(codec);
        c->width = kWidth;
        c->height = kHeight;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = AVRational{1, 15};
        c->bit_rate = kBitrate * 1000;
        c->gop_size = 15;
        c->keyint_min = 15;
        c->max_b_frames = 0;
        c->thread_count = 4;
        c->thread_type = FF_THREAD_SLICE;
        av_opt_set(c->priv_data, "preset", "superfast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        if (avcodec_open2(c, codec, nullptr) < 0) return state.SkipWithError("libx264 did not open");
        for (int i = 0; i < kPictures; ++i) {
            const auto& p = in[std::size_t(i)];
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = kWidth;
            frame->height = kHeight;
            const std::size_t luma = std::size_t(kWidth) * kHeight;
            frame->data[0] = const_cast<std::uint8_t*>(p.data());
            frame->data[1] = const_cast<std::uint8_t*>(p.data() + luma);
            frame->data[2] = const_cast<std::uint8_t*>(p.data() + luma + luma / 4);
            frame->linesize[0] = kWidth;
            frame->linesize[1] = frame->linesize[2] = kWidth / 2;
            frame->pts = i;
            avcodec_send_frame(c, frame);
            while (avcodec_receive_packet(c, packet) == 0) {
                bytes += std::size_t(packet->size);
                av_packet_unref(packet);
            }
        }
        avcodec_free_context(&c);
    }
    frame->data[0] = frame->data[1] = frame->data[2] = nullptr;
    av_frame_free(&frame);
    av_packet_free(&packet);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()) * kPictures, benchmark::Counter::kIsRate);
}

void BM_DecodeVideoPlayer(benchmark::State& state) {
    const auto& s = stream();
    if (s.units.size() != kPictures) return state.SkipWithError("no stream");
    int view = 0;
    // One player for the whole run, as for a call; each pass sends the stream again with the
    // sequence numbers going on, so every pass starts at a key picture.
    auto player = video::VideoPlayer::create(&view, nullptr, nullptr, nullptr);
    if (!player) return state.SkipWithError("no decoder");
    player->Start();
    std::uint16_t seq = 1;
    std::uint64_t target = 0;
    std::vector<Bytes> packets = s.packets;
    benchmark::IterationCount passes = 0;
    for (auto _ : state) {
        target += s.units.size() + 8;  // the 4 key pictures' parameter sets are units of their own
        for (auto& p : packets) {
            p[2] = static_cast<std::uint8_t>(seq >> 8);
            p[3] = static_cast<std::uint8_t>(seq);
            ++seq;
            // The unit queue holds 30: the feeder keeps 16 to 28 units ahead of the decoder,
            // sleeping while it takes them down to 16, so the decoder does not wait for it even
            // when the machine is slow to wake the feeder.
            if (player->unitsQueued() - player->unitsDecoded() >= 28)
                player->waitUnitsDecoded(player->unitsQueued() - 16);
            player->OnRtpPacket(p.data(), p.size());
        }
        // The stream goes on from one pass to the next as a call's does: only the last waits
        // for the decoder to finish (inside the timed loop).
        if (++passes == state.max_iterations) player->waitUnitsDecoded(target);
    }
    if (player->unitsQueued() != target) state.SkipWithError("units lost");
    player->Stop();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()) * kPictures, benchmark::Counter::kIsRate);
}

void BM_DecodeFfmpegAlone(benchmark::State& state) {
    const auto& s = stream();
    if (s.units.size() != kPictures) return state.SkipWithError("no stream");
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int frames = 0;
    for (auto _ : state) {
        AVCodecContext* c = avcodec_alloc_context3(codec);
        c->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(c, codec, nullptr);
        for (const auto& u : s.units) {
            packet->data = const_cast<std::uint8_t*>(u.data());
            packet->size = static_cast<int>(u.size());
            avcodec_send_packet(c, packet);
            while (avcodec_receive_frame(c, frame) == 0) {
                ++frames;
                av_frame_unref(frame);
            }
        }
        avcodec_free_context(&c);
    }
    packet->data = nullptr;
    av_packet_free(&packet);
    av_frame_free(&frame);
    if (frames != kPictures * int(state.iterations())) state.SkipWithError("pictures missing");
    state.counters["fps"] = benchmark::Counter(double(state.iterations()) * kPictures, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_EncodeFfmpegLibx264)->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(5))->UseRealTime();
BENCHMARK(BM_EncodeX264Codec)->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(5))->UseRealTime();
// The decode rows in rounds, the order reversed every other round so that neither always runs
// first; each player row is a fresh player. Named "<row>/round:<n>".
constexpr std::pair<const char*, void (*)(benchmark::State&)> kDecodeRows[] = {
    {"BM_DecodeFfmpegAlone", BM_DecodeFfmpegAlone},
    {"BM_DecodeVideoPlayer", BM_DecodeVideoPlayer},
};

int decodeRounds() { return bench::rounds(9); }

void registerDecodeRows() {
    constexpr int n = static_cast<int>(std::size(kDecodeRows));
    for (int round = 0; round < decodeRounds(); ++round) {
        for (int i = 0; i < n; ++i) {
            const auto& [name, fn] = kDecodeRows[round % 2 ? n - 1 - i : i];
            benchmark::RegisterBenchmark((std::string(name) + "/round:" + std::to_string(round)).c_str(), fn)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(bench::rounds(5))
                ->UseRealTime();
        }
    }
}

// The median over the rounds of a decode row's pictures per second; 0 when a round is missing
// (failed or filtered out).
double decodeFigure(const bench::Figures& figures, const char* row) {
    std::vector<double> values;
    for (int round = 0; round < decodeRounds(); ++round) {
        const double v = figures.counter(std::string(row) + "/round:" + std::to_string(round), "fps");
        if (v <= 0) return 0;
        values.push_back(v);
    }
    return bench::median(values);
}

}  // namespace

int main(int argc, char** argv) {
    registerDecodeRows();
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& figures) {
        bench::printTable("encode 60 pictures at 480x640", "pictures/s",
                          {{"FFmpeg libx264", figures.counter("BM_EncodeFfmpegLibx264", "fps")},
                           {"X264Codec", figures.counter("BM_EncodeX264Codec", "fps")}});
        bench::printTable("decode 60 pictures at 480x640 (median of the rounds)", "pictures/s",
                          {{"FFmpeg H.264 decoder alone", decodeFigure(figures, "BM_DecodeFfmpegAlone")},
                           {"VideoPlayer (RTP in, decode thread)", decodeFigure(figures, "BM_DecodeVideoPlayer")}});
        return true;
    });
}
