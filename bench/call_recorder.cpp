// Recording a call: CPU time per second of recorded media (H.264 at 480x640, 15 pictures a
// second, stored as received; 16 kHz mono voice encoded to MP3), as a share of real time.
// - CallRecorder: the access units and the samples handed in as the player and the decoder
//   hand them, the recorder's own audio thread encoding, the file finished by close;
// - FFmpeg alone: the same mux written directly with libavformat and the same MP3 encoder, on
//   one thread, with no ring and no locks.
// Both measure the process's CPU time (all threads) over the same 3 s of media, printed as
// milliseconds of CPU per second of media (1000 would be one core kept busy at real time).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "BenchMain.h"
#include "TestPictures.h"
#include "voice/videocodec/X264Codec.h"
#include "voice/voe/CallRecorder.h"

namespace {

constexpr int kWidth = 480, kHeight = 640, kPictures = 45, kBitrate = 400;
constexpr int kSamplesPerPicture = 16000 / 15;
constexpr double kMediaSeconds = kPictures / 15.0;
using Bytes = std::vector<std::uint8_t>;

struct Media {
    std::vector<Bytes> units;      // as the player hands them: parameter sets alone, a picture whole
    std::vector<int> unitPicture;  // the picture each unit belongs to
    std::vector<std::int16_t> voice;
    std::filesystem::path dir;
};

const Media& media() {
    static const Media all = [] {
        Media out;
        char pattern[] = "/tmp/bench-recorder-XXXXXX";
        out.dir = ::mkdtemp(pattern);
        const auto pictures = bench::testPictures(kWidth, kHeight, kPictures);
        if (pictures.size() != std::size_t(kPictures)) return out;
        Bytes unit;
        int picture = 0;
        video::X264Codec codec(
            [&](const std::uint8_t* nal, std::size_t n, bool last) {
                const int type = nal[0] & 0x1F;
                unit.insert(unit.end(), {0, 0, 0, 1});
                unit.insert(unit.end(), nal, nal + n);
                if (type == 7 || type == 8 || last) {
                    out.units.push_back(unit);
                    out.unitPicture.push_back(picture);
                    unit.clear();
                }
            },
            kWidth, kHeight, kBitrate, "");
        for (const auto& p : pictures) {
            codec.EncodeOne(p.data(), p.size(), kHeight, kWidth);
            ++picture;
        }
        for (int i = 0; i < kPictures * kSamplesPerPicture; ++i)
            out.voice.push_back(static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 440 * i / 16000)));
        return out;
    }();
    return all;
}

void BM_CallRecorder(benchmark::State& state) {
    const auto& m = media();
    if (m.unitPicture.empty() || m.unitPicture.back() != kPictures - 1) return state.SkipWithError("no stream");
    voe::videoPlayerCreated();  // a video call: the header waits for the parameter sets
    double cpu = 0;
    std::time_t name = 0;
    for (auto _ : state) {
        const double before = bench::processCpuSeconds();
        voe::CallRecorder recorder;
        if (recorder.open(m.dir.c_str(), ++name) != 0) return state.SkipWithError("no file");
        std::size_t u = 0;
        for (int picture = 0; picture < kPictures; ++picture) {
            recorder.audioIn(m.voice.data() + picture * kSamplesPerPicture, kSamplesPerPicture);
            for (; u < m.units.size() && m.unitPicture[u] == picture; ++u) recorder.videoIn(m.units[u].data(), m.units[u].size());
        }
        const auto path = recorder.close();
        cpu += bench::processCpuSeconds() - before;
        if (!path) return state.SkipWithError("nothing recorded");
        std::filesystem::remove(*path);
    }
    voe::videoPlayerDestroyed();
    state.counters["cpu_ms_per_s"] = 1000 * cpu / (double(state.iterations()) * kMediaSeconds);
}

// The same file written with FFmpeg directly.
bool muxAlone(const Media& m, const std::string& path) {
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, nullptr, path.c_str()) < 0) return false;
    // The parameter sets are the first two units; the first picture goes with them.
    const Bytes& sps = m.units[0];
    const Bytes& pps = m.units[1];
    AVStream* video = avformat_new_stream(out, nullptr);
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = AV_CODEC_ID_H264;
    video->codecpar->width = kWidth;
    video->codecpar->height = kHeight;
    video->codecpar->extradata = static_cast<std::uint8_t*>(av_mallocz(sps.size() + pps.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(video->codecpar->extradata, sps.data(), sps.size());
    std::memcpy(video->codecpar->extradata + sps.size(), pps.data(), pps.size());
    video->codecpar->extradata_size = static_cast<int>(sps.size() + pps.size());
    video->time_base = AVRational{1, 15};
    const AVCodec* mp3 = avcodec_find_encoder(AV_CODEC_ID_MP3);
    AVCodecContext* enc = avcodec_alloc_context3(mp3);
    enc->sample_rate = 16000;
    av_channel_layout_default(&enc->ch_layout, 1);
    enc->bit_rate = 24000;
    enc->sample_fmt = AV_SAMPLE_FMT_S16P;
    enc->time_base = AVRational{1, 16000};
    if (out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(enc, mp3, nullptr) < 0) return false;
    AVStream* audio = avformat_new_stream(out, nullptr);
    avcodec_parameters_from_context(audio->codecpar, enc);
    audio->time_base = AVRational{1, 1000};
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0) return false;
    AVFrame* frame = av_frame_alloc();
    frame->nb_samples = enc->frame_size;
    frame->format = enc->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(enc, packet) == 0) {
            av_packet_rescale_ts(packet, enc->time_base, audio->time_base);
            packet->stream_index = audio->index;
            av_interleaved_write_frame(out, packet);
        }
    };
    std::int64_t samples = 0;
    std::size_t u = 2;
    for (int picture = 0; picture < kPictures; ++picture) {
        for (; samples + enc->frame_size <= std::int64_t(picture + 1) * kSamplesPerPicture; samples += enc->frame_size) {
            av_frame_make_writable(frame);
            std::memcpy(frame->data[0], m.voice.data() + samples, std::size_t(enc->frame_size) * 2);
            frame->pts = samples;
            avcodec_send_frame(enc, frame);
            drain();
        }
        for (; u < m.units.size() && m.unitPicture[u] == picture; ++u) {
            const int type = m.units[u][4] & 0x1F;
            if (type == 7 || type == 8) continue;  // the stream's extradata has them
            Bytes unit;
            if (u == 2) {  // the first picture carries both parameter sets, as the recorder's does
                unit = sps;
                unit.insert(unit.end(), pps.begin(), pps.end());
            }
            unit.insert(unit.end(), m.units[u].begin(), m.units[u].end());
            packet->data = unit.data();
            packet->size = static_cast<int>(unit.size());
            packet->stream_index = video->index;
            packet->pts = packet->dts = av_rescale_q(picture, AVRational{1, 15}, video->time_base);
            packet->duration = av_rescale_q(1, AVRational{1, 15}, video->time_base);
            av_interleaved_write_frame(out, packet);
        }
    }
    avcodec_send_frame(enc, nullptr);
    drain();
    const bool ok = av_write_trailer(out) == 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

void BM_FfmpegMuxAlone(benchmark::State& state) {
    const auto& m = media();
    if (m.unitPicture.empty() || m.unitPicture.back() != kPictures - 1) return state.SkipWithError("no stream");
    double cpu = 0;
    const std::string path = (m.dir / "alone.mov").string();
    for (auto _ : state) {
        const double before = bench::processCpuSeconds();
        if (!muxAlone(m, path)) return state.SkipWithError("mux failed");
        cpu += bench::processCpuSeconds() - before;
        std::filesystem::remove(path);
    }
    state.counters["cpu_ms_per_s"] = 1000 * cpu / (double(state.iterations()) * kMediaSeconds);
}

BENCHMARK(BM_FfmpegMuxAlone)->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(20))->UseRealTime();
BENCHMARK(BM_CallRecorder)->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(20))->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int code = bench::runAndSummarise(argc, argv, [](const bench::Figures& figures) {
        bench::printTable("record a video call: CPU per second of media", "ms CPU/s",
                          {{"FFmpeg mux and MP3 encode alone", figures.counter("BM_FfmpegMuxAlone", "cpu_ms_per_s")},
                           {"CallRecorder", figures.counter("BM_CallRecorder", "cpu_ms_per_s")}});
        return true;
    });
    std::filesystem::remove_all(media().dir);
    return code;
}
