// Lip sync of a call recording. A flash-and-beep source (pictures turn white at the same instant
// as a 1 kHz beep starts) goes through real senders (a voice channel's Opus RTP, x264 RTP) and a
// simulated network (delay, jitter, audio loss) to the recorder's hooks as a call delivers them:
// the receiving voice channel (jitter buffer, playout pulled every 10 ms) and the H.264
// depacketiser, all on a manual clock. The recording starts between two key pictures, mid-call.
// The movie is read back with FFmpeg's libraries: every flash and its beep within 40 ms of each
// other, and both streams ending within 0.1 s of the recording's length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/Clock.h"
#include "support/TempHome.h"
#include "voice/videocodec/H264Depacketizer.h"
#include "voice/videocodec/H264Rtp.h"
#include "voice/videocodec/X264Codec.h"
#include "voice/voe/CallRecorder.h"
#include "voice/voe/Channel.h"

namespace {

constexpr int kRate = 16000;
constexpr int kSide = 128;                // pictures kSide x kSide
constexpr std::int64_t kFrameUs = 66667;  // 15 pictures a second
// A flash and a beep every 0.8 s from 1.0 s, each 0.2 s long (a whole number of pictures and
// samples).
constexpr double kFirstEvent = 1.0, kEventStep = 0.8, kEventLength = 0.2;

bool eventAt(double t) {
    if (t < kFirstEvent) return false;
    const double into = std::fmod(t - kFirstEvent + 1e-9, kEventStep);
    return into < kEventLength - 1e-9;
}

struct Sent {
    std::int64_t arrivalUs;
    int order;  // ties keep sending order
    bool audio;
    std::vector<std::uint8_t> bytes;
    bool operator<(const Sent& o) const { return arrivalUs != o.arrivalUs ? arrivalUs < o.arrivalUs : order < o.order; }
};

class Collector : public voe::Transport {
public:
    int SendPacket(int, const std::uint8_t* data, std::size_t length) override {
        packets.emplace_back(data, data + length);
        return static_cast<int>(length);
    }
    int SendRTCPPacket(int, const std::uint8_t*, std::size_t length) override { return static_cast<int>(length); }
    std::vector<std::vector<std::uint8_t>> packets;
};

// What the recorded movie shows: when each flash starts, when each beep starts, and where the
// streams end (seconds on the movie's time line).
struct Playback {
    std::vector<double> flashes, beeps;
    double videoEnd = 0, audioEnd = 0;
};

std::optional<Playback> readBack(const std::string& path) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    struct Closer {
        AVFormatContext*& in;
        std::vector<AVCodecContext*> codecs;
        ~Closer() {
            for (auto* c : codecs) avcodec_free_context(&c);
            avformat_close_input(&in);
        }
    } closer{in, {}};
    if (avformat_find_stream_info(in, nullptr) < 0) return std::nullopt;
    std::map<int, AVCodecContext*> decoders;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodec* codec = avcodec_find_decoder(in->streams[i]->codecpar->codec_id);
        AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!c) return std::nullopt;
        closer.codecs.push_back(c);
        avcodec_parameters_to_context(c, in->streams[i]->codecpar);
        c->pkt_timebase = in->streams[i]->time_base;
        if (avcodec_open2(c, codec, nullptr) < 0) return std::nullopt;
        decoders[static_cast<int>(i)] = c;
    }
    Playback out;
    bool bright = false;
    double loudAt = -1e9;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    auto drain = [&](int index) {
        AVCodecContext* c = decoders[index];
        const double tb = av_q2d(in->streams[index]->time_base);
        while (avcodec_receive_frame(c, frame) == 0) {
            const double at = static_cast<double>(frame->best_effort_timestamp) * tb;
            if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
                double sum = 0;
                for (int y = 0; y < frame->height; ++y)
                    for (int x = 0; x < frame->width; ++x) sum += frame->data[0][y * frame->linesize[0] + x];
                const bool now = sum / (frame->width * frame->height) > 128;
                if (now && !bright) out.flashes.push_back(at);
                bright = now;
                out.videoEnd = std::max(out.videoEnd, at + 1.0 / 15);
            } else {
                // A beep starts where the level first passes a third of the tone's after at
                // least 0.3 s below that.
                for (int i = 0; i < frame->nb_samples; ++i) {
                    double v = 0;
                    if (frame->format == AV_SAMPLE_FMT_FLTP || frame->format == AV_SAMPLE_FMT_FLT)
                        v = std::fabs(reinterpret_cast<const float*>(frame->data[0])[i]) * 32768;
                    else if (frame->format == AV_SAMPLE_FMT_S16P || frame->format == AV_SAMPLE_FMT_S16)
                        v = std::abs(reinterpret_cast<const std::int16_t*>(frame->data[0])[i]);
                    const double t = at + static_cast<double>(i) / frame->sample_rate;
                    if (v > 4000) {
                        if (t - loudAt > 0.3) out.beeps.push_back(t);
                        loudAt = t;
                    }
                }
                out.audioEnd = std::max(out.audioEnd, at + static_cast<double>(frame->nb_samples) / frame->sample_rate);
            }
        }
    };
    while (av_read_frame(in, packet) >= 0) {
        if (decoders.count(packet->stream_index)) {
            avcodec_send_packet(decoders[packet->stream_index], packet);
            drain(packet->stream_index);
        }
        av_packet_unref(packet);
    }
    for (auto& [index, c] : decoders) {
        avcodec_send_packet(c, nullptr);
        drain(index);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    return out;
}

struct Case {
    const char* name;
    double lossPercent;
    double startSeconds, stopSeconds;  // the recording, on the call's time line
};

TEST(RecordingSync, FlashAndBeepStayWithin40MsAndTheStreamsLastAsLongAsTheRecording) {
    const Case cases[] = {
        {"mid-call start", 0, 1.37, 6.57},
        {"mid-call start, 5% audio loss", 5, 1.43, 7.43},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kqtest::ScopedTempHome home;
        platform::ScopedManualClock clock;
        const auto t0 = clock->now();
        auto nowUs = [&] { return std::chrono::duration_cast<std::chrono::microseconds>(clock->now() - t0).count(); };

        voe::Channel sender(0, nullptr, false), receiver(1, nullptr, false);
        ASSERT_EQ(sender.Init(false), 0);
        ASSERT_EQ(receiver.Init(false), 0);
        Collector collector;
        sender.RegisterExternalTransport(collector);
        sender.StartSend();
        receiver.StartPlayout();

        voe::videoPlayerCreated();  // a video call: the recorder waits for the parameter sets
        struct VideoGone {
            ~VideoGone() { voe::videoPlayerDestroyed(); }
        } videoGone;
        video::H264Depacketizer depacketizer(
            [](const std::uint8_t* unit, std::size_t length, int) { voe::recordVideo(unit, length); });

        // The network: 40 ms plus up to 15 ms of jitter each way; audio packets lost at random.
        std::mt19937 random(53);
        std::uniform_int_distribution<int> jitterUs(0, 15000);
        std::uniform_real_distribution<double> draw(0, 100);
        std::multiset<Sent> inFlight;
        int order = 0;
        std::set<std::uint32_t> lostTimestamps;
        auto send = [&](std::vector<std::uint8_t> bytes, bool audio, std::int64_t delayUs) {
            inFlight.insert(Sent{nowUs() + 40000 + delayUs, order++, audio, std::move(bytes)});
        };

        std::uint16_t videoSeq = 1;
        std::int64_t videoJitter = 0;
        video::X264Codec codec(
            [&](const std::uint8_t* nal, std::size_t n, bool last) {
                for (const auto& p : video::h264_payloads(nal, n, last)) {
                    std::vector<std::uint8_t> packet = {0x80, static_cast<std::uint8_t>((p.marker ? 0x80 : 0) | 96),
                                                        static_cast<std::uint8_t>(videoSeq >> 8),
                                                        static_cast<std::uint8_t>(videoSeq), 0, 0, 0, 0, 9, 9, 9, 9};
                    ++videoSeq;
                    packet.insert(packet.end(), p.bytes.begin(), p.bytes.end());
                    send(std::move(packet), false, videoJitter);
                }
            },
            kSide, kSide, 300, "");
        ASSERT_TRUE(codec.opened()) << codec.error();
        std::vector<std::uint8_t> picture(kSide * kSide * 3 / 2);

        const std::int64_t startUs = std::llround(c.startSeconds * 1e6), stopUs = std::llround(c.stopSeconds * 1e6);
        const std::int64_t endUs = stopUs + 200000;
        std::int64_t nextAudioUs = 10000, nextVideoUs = 0;
        std::int64_t sample = 0;
        bool started = false;
        std::optional<std::string> path;
        std::int16_t block[voe::Channel::kFrameSamples];
        while (nowUs() < endUs) {
            const std::int64_t now = nowUs();
            if (!started && now >= startUs) {
                ASSERT_EQ(voe::startRecording(home.path().c_str()), 0);
                started = true;
            }
            if (started && !path && now >= stopUs) {
                path = voe::stopRecording();
                ASSERT_TRUE(path);
            }
            // Arrivals due now reach the receiving side.
            while (!inFlight.empty() && inFlight.begin()->arrivalUs <= now) {
                const Sent& s = *inFlight.begin();
                if (s.audio) {
                    receiver.ReceivedRTPPacket(s.bytes.data(), s.bytes.size());
                } else {
                    depacketizer.OnRtpPacket(s.bytes.data(), s.bytes.size());
                }
                inFlight.erase(inFlight.begin());
            }
            if (now >= nextAudioUs) {
                // The 10 ms just captured (the beep with the flash), then 10 ms of playout.
                for (int i = 0; i < voe::Channel::kFrameSamples; ++i, ++sample) {
                    const double t = static_cast<double>(sample) / kRate;
                    block[i] = eventAt(t) ? static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 1000 * t)) : 0;
                }
                sender.CaptureFrame(block);
                for (auto& p : collector.packets) {
                    const std::uint32_t ts = static_cast<std::uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
                    if (draw(random) < c.lossPercent) {
                        lostTimestamps.insert(ts);
                    } else {
                        send(std::move(p), true, jitterUs(random));
                    }
                }
                collector.packets.clear();
                std::int16_t played[voe::Channel::kFrameSamples];
                receiver.PlayoutFrame(played);
                nextAudioUs += 10000;
            }
            if (now >= nextVideoUs) {
                const double t = static_cast<double>(now) / 1e6;
                std::fill(picture.begin(), picture.begin() + kSide * kSide, eventAt(t) ? 235 : 40);
                std::fill(picture.begin() + kSide * kSide, picture.end(), 128);
                videoJitter = jitterUs(random);
                codec.EncodeOne(picture.data(), picture.size(), kSide, kSide);
                nextVideoUs += kFrameUs;
            }
            const std::int64_t next = std::min({nextAudioUs, nextVideoUs, inFlight.empty() ? endUs : inFlight.begin()->arrivalUs,
                                                started ? (path ? endUs : stopUs) : startUs});
            clock->advance(std::chrono::microseconds(std::max<std::int64_t>(next - now, 0)));
        }
        ASSERT_TRUE(path);

        const auto movie = readBack(*path);
        ASSERT_TRUE(movie);
        const double length = c.stopSeconds - c.startSeconds;
        EXPECT_NEAR(movie->audioEnd, length, 0.1);
        EXPECT_NEAR(movie->videoEnd, length, 0.1);
        ASSERT_FALSE(movie->flashes.empty());
        // Each flash on the movie's time line, and the beep that started with it: the pictures
        // before the first key after the start are not in the movie, and a beep whose first
        // packet was lost starts late by design (concealment is not recorded).
        int measured = 0;
        for (double flash : movie->flashes) {
            const double callTime = flash + c.startSeconds;
            const double event = kFirstEvent + std::round((callTime - kFirstEvent) / kEventStep) * kEventStep;
            const auto onsetSample = static_cast<std::uint32_t>(std::llround(event * kRate));
            // The sender stamps a packet with the timestamp of the sample after its last.
            const std::uint32_t packetTs = (onsetSample / voe::Channel::kPacketSamples + 1) * voe::Channel::kPacketSamples;
            if (lostTimestamps.count(packetTs)) continue;
            const auto beep = std::min_element(movie->beeps.begin(), movie->beeps.end(), [&](double a, double b) {
                return std::fabs(a - flash) < std::fabs(b - flash);
            });
            ASSERT_NE(beep, movie->beeps.end());
            EXPECT_NEAR(*beep, flash, 0.040) << "the flash at " << event << " s of the call";
            ++measured;
        }
        EXPECT_GE(measured, 4);
        EXPECT_GE(static_cast<int>(movie->flashes.size()), static_cast<int>(length / kEventStep) - 1);
        if (c.lossPercent > 0) EXPECT_FALSE(lostTimestamps.empty());
    }
}

}  // namespace
