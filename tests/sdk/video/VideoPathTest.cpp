#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "UdpProbe.h"
#include "VideoFixture.h"
#include "voice/videocodec/H264Rtp.h"
#include "voice/videocodec/VideoPlayer.h"
#include "voice/videocodec/X264Codec.h"
#include "voice/videocodec/rtp/net_udp.h"
#include "voice/videocodec/rtp/rtp.h"

namespace {

using videotest::Picture;
using videotest::UdpProbe;
constexpr int kWidth = 480, kHeight = 640;
constexpr std::size_t kLuma = std::size_t(kWidth) * kHeight;

// What the view is given: every drawn picture, and the size callbacks.
struct View {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Picture> drawn;
    std::vector<std::pair<int, int>> sizes;

    std::unique_ptr<video::VideoPlayer> player() {
        std::string error;
        auto p = video::VideoPlayer::create(
            this,
            [](void* v, const std::uint8_t* d, int w, int h) {
                auto* self = static_cast<View*>(v);
                std::lock_guard<std::mutex> lock(self->m);
                self->drawn.emplace_back(d, d + std::size_t(w) * h * 3 / 2);
                self->cv.notify_all();
            },
            [](void* v, int w, int h) {
                auto* self = static_cast<View*>(v);
                std::lock_guard<std::mutex> lock(self->m);
                self->sizes.emplace_back(w, h);
            },
            &error);
        EXPECT_TRUE(p) << error;
        return p;
    }
    // Until every unit handed to the player has been decoded and every decoded picture drawn.
    // Draws wake the wait; a unit that decodes to no picture (a parameter set) does not, so
    // the condition is also looked at every 20 ms.
    bool waitSettled(video::VideoPlayer& p, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        auto settled = [&] { return p.unitsDecoded() == p.unitsQueued() && p.drawn() == p.decoded(); };
        std::unique_lock<std::mutex> lock(m);
        while (!settled()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            cv.wait_for(lock, std::chrono::milliseconds(20), settled);
        }
        return true;
    }
};

class VideoPathTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/videopath-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        source_ = videotest::makeSourceVideo(dir_, 4);
        pictures_ = videotest::readPictures(source_, 60);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
    static inline std::filesystem::path dir_;
    static inline std::string source_;
    static inline std::vector<Picture> pictures_;
};

// A forwarder between sender and receiver that drops and reorders datagrams as the test says;
// a one-byte datagram ends the run and is always passed on, last.
class LossyForwarder {
public:
    LossyForwarder(std::uint16_t to, double loss, double reorder, unsigned seed)
        : to_(to), loss_(loss), reorder_(reorder), random_(seed) {
        thread_ = std::thread([this] { run(); });
    }
    ~LossyForwarder() { thread_.join(); }
    std::uint16_t port() const { return in_.port(); }
    int dropped() const { return dropped_; }
    int reordered() const { return reordered_; }

private:
    void run() {
        std::uniform_real_distribution<double> u(0, 1);
        std::vector<std::uint8_t> held;
        for (;;) {
            auto d = in_.receive(std::chrono::seconds(30));
            if (!d) return;
            if (d->bytes.size() == 1) {
                if (!held.empty()) out_.sendTo(to_, held);
                out_.sendTo(to_, d->bytes);
                return;
            }
            if (u(random_) < loss_) {
                ++dropped_;
                continue;
            }
            if (held.empty() && u(random_) < reorder_) {
                held = d->bytes;  // goes out after the next one
                ++reordered_;
                continue;
            }
            out_.sendTo(to_, d->bytes);
            if (!held.empty()) {
                out_.sendTo(to_, held);
                held.clear();
            }
        }
    }
    UdpProbe in_, out_;
    std::uint16_t to_;
    double loss_, reorder_;
    std::mt19937 random_;
    std::thread thread_;
    std::atomic<int> dropped_{0}, reordered_{0};
};

// The receive side the video session will own: puts packets back in sequence order, asks the
// sender's history for a missing one after 8 later packets (three times at most), then gives
// it up and moves on.
class Receiver {
public:
    Receiver(UdpProbe& socket, video::VideoPlayer& player, std::function<void(std::uint16_t)> askResend)
        : socket_(socket), player_(player), askResend_(std::move(askResend)) {}

    int resendsAsked = 0, givenUp = 0;

    void run() {
        for (;;) {
            auto d = socket_.receive(std::chrono::seconds(30));
            if (!d || d->bytes.size() == 1) break;
            if (d->bytes.size() < 12) continue;
            const std::uint16_t seq = static_cast<std::uint16_t>(d->bytes[2] << 8 | d->bytes[3]);
            if (!started_) {
                next_ = seq;
                started_ = true;
            }
            if (static_cast<std::int16_t>(seq - next_) < 0) continue;  // late or doubled
            pending_[static_cast<std::uint16_t>(seq - next_)] = d->bytes;
            drain(false);
        }
        drain(true);
    }

private:
    void drain(bool all) {
        for (;;) {
            auto first = pending_.find(0);
            if (first != pending_.end()) {
                player_.OnRtpPacket(first->second.data(), first->second.size());
                advance(1);
                continue;
            }
            if (pending_.empty()) return;
            const std::uint16_t ahead = pending_.rbegin()->first;
            if (!all && ahead < 8) return;
            int& asked = asked_[next_];
            if (!all && asked < 3 && ahead >= 8 * (asked + 1)) {
                ++asked;
                ++resendsAsked;
                askResend_(next_);
                return;
            }
            if (!all && asked < 3) return;
            ++givenUp;
            advance(1);
        }
    }
    void advance(std::uint16_t by) {
        std::map<std::uint16_t, std::vector<std::uint8_t>> moved;
        for (auto& [k, v] : pending_)
            if (k >= by) moved[static_cast<std::uint16_t>(k - by)] = std::move(v);
        pending_ = std::move(moved);
        next_ = static_cast<std::uint16_t>(next_ + by);
    }
    UdpProbe& socket_;
    video::VideoPlayer& player_;
    std::function<void(std::uint16_t)> askResend_;
    bool started_ = false;
    std::uint16_t next_ = 0;
    std::map<std::uint16_t, std::vector<std::uint8_t>> pending_;
    std::map<std::uint16_t, int> asked_;
};

struct RunResult {
    std::vector<double> psnr;
    int drawn = 0, resends = 0, givenUp = 0, dropped = 0, reordered = 0;
    std::vector<std::pair<int, int>> sizes;
    Picture firstDrawn;
};

RunResult sendThrough(const std::string& source, const std::vector<Picture>& pictures, double loss, double reorder,
                      const std::string& snapshot, bool resend = true) {
    RunResult r;
    View view;
    auto player = view.player();
    if (!player) return r;
    if (!snapshot.empty()) player->TakePicture(snapshot);
    player->Start();
    UdpProbe rx;
    LossyForwarder forwarder(rx.port(), loss, reorder, 4321);
    std::mutex sessionMutex;  // the video session's: the RTP session has no lock of its own
    video::rtp* session = video::rtp_session_open("127.0.0.1", 0, forwarder.port(), 15, nullptr, nullptr, 100.0);
    EXPECT_NE(session, nullptr);
    if (!session) return r;
    Receiver receiver(rx, *player, [&](std::uint16_t seq) {
        if (!resend) return;
        std::lock_guard<std::mutex> lock(sessionMutex);
        video::rtp_resend_from_history(session, seq, seq);
    });
    std::thread receiving([&] { receiver.run(); });
    video::X264Codec codec(
        [&](const std::uint8_t* nal, std::size_t n, bool last) {
            std::lock_guard<std::mutex> lock(sessionMutex);
            video::rtp_send_h264_nal(session, nal, n, 0, last);
        },
        kWidth, kHeight, 400, "");
    // The camera gives the pictures at its own rate (15 a second), as in a call; the source
    // pictures are the same file's from its start.
    platform::VideoFileCamera camera;
    EXPECT_TRUE(camera.open(source, kWidth, kHeight, 15)) << camera.error();
    std::mutex m;
    std::condition_variable cv;
    std::size_t given = 0;
    camera.start([&](const std::uint8_t* d, std::size_t n, int w, int h) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (given >= pictures.size()) return;
        }
        codec.EncodeOne(d, n, h, w);
        std::lock_guard<std::mutex> lock(m);
        ++given;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return given >= pictures.size(); }));
    }
    camera.stop();
    {
        std::lock_guard<std::mutex> lock(sessionMutex);
        const std::uint8_t end = 0xFF;
        video::udp_send(video::rtp_get_data_socket(session), &end, 1);
    }
    receiving.join();
    EXPECT_TRUE(view.waitSettled(*player, std::chrono::seconds(60)));
    player->Stop();
    {
        std::lock_guard<std::mutex> lock(sessionMutex);
        video::rtp_session_done(session);
    }
    r.psnr = videotest::matchPsnr(view.drawn, pictures, kLuma);
    r.drawn = static_cast<int>(view.drawn.size());
    r.resends = receiver.resendsAsked;
    r.givenUp = receiver.givenUp;
    r.dropped = forwarder.dropped();
    r.reordered = forwarder.reordered();
    r.sizes = view.sizes;
    if (!view.drawn.empty()) r.firstDrawn = view.drawn.front();
    return r;
}

// Measured on this source (ffmpeg's test pattern, 480x640, 400 kbps): every picture decodes
// at 48.1 dB luma PSNR or better when nothing is lost, while a stream decoded with one P
// picture missing (its successors built on a wrong reference) falls to 41.6-42.3 dB on the
// pictures after the gap. 45 dB lies between: a picture shown from a broken reference fails.
constexpr double kMinPsnr = 45.0;


TEST_F(VideoPathTest, AllPicturesArriveWhenNothingIsLostAndTheSnapshotIsTheFirst) {
    ASSERT_EQ(pictures_.size(), 60u);
    const std::string jpeg = (dir_ / "received.jpg").string();
    const auto r = sendThrough(source_, pictures_, 0, 0, jpeg);
    EXPECT_EQ(r.drawn, 60);
    EXPECT_EQ(r.resends, 0);
    ASSERT_FALSE(r.psnr.empty());
    const double worst = *std::min_element(r.psnr.begin(), r.psnr.end());
    std::cout << "lossless: " << r.drawn << " pictures, worst PSNR " << worst << " dB\n";
    EXPECT_GT(worst, kMinPsnr);
    EXPECT_EQ(r.sizes, (std::vector<std::pair<int, int>>{{kWidth, kHeight}}));

    // The snapshot decodes back to the first drawn picture.
    AVFormatContext* in = nullptr;
    ASSERT_EQ(avformat_open_input(&in, jpeg.c_str(), nullptr, nullptr), 0);
    ASSERT_EQ(avformat_find_stream_info(in, nullptr), 0);
    const AVCodec* codec = avcodec_find_decoder(in->streams[0]->codecpar->codec_id);
    EXPECT_EQ(in->streams[0]->codecpar->codec_id, AV_CODEC_ID_MJPEG);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, in->streams[0]->codecpar);
    ASSERT_EQ(avcodec_open2(c, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    ASSERT_EQ(av_read_frame(in, packet), 0);
    ASSERT_EQ(avcodec_send_packet(c, packet), 0);
    ASSERT_EQ(avcodec_receive_frame(c, frame), 0);
    EXPECT_EQ(frame->width, kWidth);
    EXPECT_EQ(frame->height, kHeight);
    Picture luma(kLuma);
    for (int y = 0; y < kHeight; ++y) std::memcpy(luma.data() + y * kWidth, frame->data[0] + y * frame->linesize[0], kWidth);
    EXPECT_GT(videotest::psnr(luma.data(), r.firstDrawn.data(), kLuma), 30.0);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    avformat_close_input(&in);
}

// Loss and reorder on the way: reordered packets are put back, lost ones come again from the
// sender's history; what is not repaired is given up and the player waits for the next key.
TEST_F(VideoPathTest, LossAndReorderAreRepairedFromTheHistory) {
    const struct {
        double loss, reorder;
        bool resend;
        int minDrawn, maxDrawn;
    } cases[] = {
        {0.0, 0.05, true, 60, 60},
        {0.03, 0.03, true, 45, 60},
        {0.10, 0.0, true, 30, 60},
        // Without resends every loss costs the pictures up to the next key (one a second):
        // fewer are shown, and none of those is decoded from a broken reference.
        {0.03, 0.0, false, 1, 50},
    };
    for (const auto& c : cases) {
        const auto r = sendThrough(source_, pictures_, c.loss, c.reorder, "", c.resend);
        std::cout << "loss " << c.loss << " reorder " << c.reorder << ": dropped " << r.dropped << ", reordered "
                  << r.reordered << ", resends asked " << r.resends << ", given up " << r.givenUp << ", drawn "
                  << r.drawn << "\n";
        ASSERT_FALSE(r.psnr.empty());
        EXPECT_GE(r.drawn, c.minDrawn);
        EXPECT_LE(r.drawn, c.maxDrawn);
        EXPECT_GT(*std::min_element(r.psnr.begin(), r.psnr.end()), kMinPsnr) << c.loss;
        if (c.loss > 0) {
            EXPECT_GT(r.resends, 0);
        }
        if (!c.resend) {
            EXPECT_GT(r.givenUp, 0);
        }
    }
}

// The peer's picture size changes mid-call (a new encoder, starting with its parameter sets):
// the size callback runs once per size and the pictures come out at the new size.
TEST_F(VideoPathTest, ASizeChangeIsToldOnceAndReplacesThePictureQueue) {
    View view;
    auto player = view.player();
    ASSERT_TRUE(player);
    // The path field holds 143 bytes and a terminator.
    std::string longest = (dir_ / "").string();
    longest += std::string(143 - longest.size() - 4, 'x') + ".jpg";
    ASSERT_EQ(longest.size(), 143u);
    EXPECT_FALSE(player->TakePicture(longest + "x"));
    EXPECT_TRUE(player->TakePicture(longest));
    EXPECT_TRUE(player->TakePicture(""));  // keeps the path
    player->Start();
    std::uint16_t seq = 7;
    auto sendPictures = [&](int width, int height) {
        platform::VideoFileCamera camera;
        ASSERT_TRUE(camera.open(source_, width, height, 15)) << camera.error();
        video::X264Codec codec(
            [&](const std::uint8_t* nal, std::size_t n, bool last) {
                for (const auto& p : video::h264_payloads(nal, n, last)) {
                    std::vector<std::uint8_t> packet = {0x80, static_cast<std::uint8_t>((p.marker ? 0x80 : 0) | 96),
                                                        static_cast<std::uint8_t>(seq >> 8),
                                                        static_cast<std::uint8_t>(seq), 0, 0, 0, 0, 9, 9, 9, 9};
                    ++seq;
                    packet.insert(packet.end(), p.bytes.begin(), p.bytes.end());
                    player->OnRtpPacket(packet.data(), packet.size());
                }
            },
            width, height, 200, "");
        Picture p;
        for (int i = 0; i < 5 && camera.readFrame(p); ++i) codec.EncodeOne(p.data(), p.size(), height, width);
    };
    sendPictures(288, 352);
    ASSERT_TRUE(view.waitSettled(*player, std::chrono::seconds(30)));
    sendPictures(kWidth, kHeight);
    ASSERT_TRUE(view.waitSettled(*player, std::chrono::seconds(30)));
    player->Stop();
    EXPECT_EQ(view.sizes, (std::vector<std::pair<int, int>>{{288, 352}, {kWidth, kHeight}}));
    EXPECT_EQ(player->width(), kWidth);
    EXPECT_EQ(player->height(), kHeight);
    ASSERT_EQ(view.drawn.size(), 10u);
    EXPECT_EQ(view.drawn[4].size(), 288u * 352 * 3 / 2);
    EXPECT_EQ(view.drawn[5].size(), kLuma * 3 / 2);
    EXPECT_GT(std::filesystem::file_size(longest), 0u);
}

// A unit the full H.264 queue refuses is a loss like a lost packet: what follows waits for the
// next key, even once the queue has run empty again.
TEST(VideoPlayerQueue, AUnitRefusedByAFullQueueHoldsBackTheUnitsAfterIt) {
    View view;
    auto player = view.player();
    ASSERT_TRUE(player);
    std::uint16_t seq = 1;
    auto send = [&](std::vector<std::uint8_t> nal) {
        std::vector<std::uint8_t> packet = {0x80, 0x80 | 96, static_cast<std::uint8_t>(seq >> 8),
                                            static_cast<std::uint8_t>(seq), 0, 0, 0, 0, 5, 5, 5, 5};
        ++seq;
        packet.insert(packet.end(), nal.begin(), nal.end());
        player->OnRtpPacket(packet.data(), packet.size());
    };
    const std::vector<std::uint8_t> idr = {0x65, 0x88, 0x84, 0x00}, slice = {0x41, 0x9A, 0x02};
    send(idr);
    for (int i = 0; i < 40; ++i) send(slice);  // the decoder is not running: the queue fills
    EXPECT_EQ(player->unitsQueued(), 31u);      // 30 and the spare
    player->Start();
    EXPECT_EQ(player->waitUnitsDecoded(31), 31u);  // woken at the count it names
    ASSERT_TRUE(view.waitSettled(*player, std::chrono::seconds(30)));
    send(slice);
    EXPECT_EQ(player->unitsQueued(), 31u);
    send(idr);
    send(slice);
    EXPECT_EQ(player->unitsQueued(), 33u);
    player->Stop();
}

// ffmpeg as the sender: H.264 over RTP (single units, slices kept under the packet size),
// described by the SDP file it writes; our player decodes it.
TEST_F(VideoPathTest, PlaysWhatFfmpegSends) {
    UdpProbe rx;
    View view;
    auto player = view.player();
    ASSERT_TRUE(player);
    player->Start();
    const std::string sdp = (dir_ / "ffmpeg-sends.sdp").string();
    const pid_t ffmpeg = videotest::spawn(
        {"ffmpeg", "-v", "error", "-re", "-i", source_, "-an", "-c:v", "libx264", "-preset", "superfast", "-tune",
         "zerolatency", "-profile:v", "baseline", "-g", "15", "-x264-params", "slice-max-size=1300", "-pix_fmt",
         "yuv420p", "-payload_type", "96", "-f", "rtp", "-rtpflags", "h264_mode0", "-sdp_file", sdp,
         "rtp://127.0.0.1:" + std::to_string(rx.port())},
        (dir_ / "ffmpeg-sends.log").string());
    ASSERT_GT(ffmpeg, 0);
    std::thread receiving([&] {
        // ffmpeg may take long to start on a loaded machine; after its first datagram a 3 s gap ends it.
        auto wait = std::chrono::seconds(30);
        while (auto d = rx.receive(wait)) {
            player->OnRtpPacket(d->bytes.data(), d->bytes.size());
            wait = std::chrono::seconds(3);
        }
    });
    EXPECT_EQ(videotest::waitExit(ffmpeg), 0);
    receiving.join();
    EXPECT_TRUE(view.waitSettled(*player, std::chrono::seconds(30)));
    player->Stop();
    std::ifstream described(sdp);
    const std::string text((std::istreambuf_iterator<char>(described)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("H264/90000"), std::string::npos);
    const auto q = videotest::matchPsnr(view.drawn, pictures_, kLuma);
    std::cout << "from ffmpeg: " << view.drawn.size() << " pictures drawn of " << player->decoded() << " decoded from " << player->unitsQueued() << " units\n";
    EXPECT_GE(view.drawn.size(), 50u);
    ASSERT_FALSE(q.empty());
    std::cout << "from ffmpeg: worst PSNR " << *std::min_element(q.begin(), q.end()) << " dB\n";
    EXPECT_GT(*std::min_element(q.begin(), q.end()), kMinPsnr);
    EXPECT_EQ(view.sizes, (std::vector<std::pair<int, int>>{{kWidth, kHeight}}));
}

// ffmpeg as the receiver: our RTP from the camera, through the encode thread, to an SDP that
// ffmpeg reads; it decodes pictures of the right size.
TEST_F(VideoPathTest, FfmpegPlaysWhatWeSend) {
    std::uint16_t port;
    {
        UdpProbe probe;  // an even port with its successor free
        port = probe.port() & 0xFFFE;
    }
    const std::string sdp = (dir_ / "ffmpeg-receives.sdp").string();
    std::ofstream(sdp) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=video\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                       << "m=video " << port << " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                       << "a=fmtp:96 packetization-mode=1\r\n";
    const std::string out = (dir_ / "ffmpeg-receives.yuv").string();
    const pid_t ffmpeg = videotest::spawn({"ffmpeg", "-y", "-v", "error", "-protocol_whitelist", "file,udp,rtp", "-i",
                                           sdp, "-frames:v", "20", "-fps_mode", "passthrough", "-f", "rawvideo",
                                           "-pix_fmt", "yuv420p", out},
                                          (dir_ / "ffmpeg-receives.log").string());
    ASSERT_GT(ffmpeg, 0);
    std::mutex sessionMutex;
    video::rtp* session = video::rtp_session_open("127.0.0.1", 0, port, 15, nullptr, nullptr, 100.0);
    ASSERT_NE(session, nullptr);
    video::X264Codec codec(
        [&](const std::uint8_t* nal, std::size_t n, bool last) {
            std::lock_guard<std::mutex> lock(sessionMutex);
            video::rtp_send_h264_nal(session, nal, n, 0, last);
        },
        kWidth, kHeight, 400, "");
    codec.Start();
    platform::VideoFileCamera camera;
    ASSERT_TRUE(camera.open(source_, kWidth, kHeight, 15)) << camera.error();
    // The camera runs until ffmpeg has its pictures: it may join after the first key picture.
    camera.start([&](const std::uint8_t* d, std::size_t n, int w, int h) { codec.PutPicture(d, n, h, w); });
    std::atomic<int> exitCode{-2};
    std::thread waiting([&] { exitCode = videotest::waitExit(ffmpeg); });
    std::mutex m;
    std::condition_variable cv;
    std::thread watch([&] {
        // ffmpeg ends on its own after 20 pictures; a stuck one is ended after the limit.
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return exitCode != -2; })) ::kill(ffmpeg, SIGKILL);
    });
    waiting.join();
    cv.notify_all();
    watch.join();
    camera.stop();
    codec.Stop();
    video::rtp_session_done(session);
    EXPECT_EQ(exitCode.load(), 0);
    const auto size = std::filesystem::exists(out) ? std::filesystem::file_size(out) : 0;
    EXPECT_EQ(size, 20 * kLuma * 3 / 2);
    // The pictures are the source's: each matches one of them closely.
    std::ifstream yuv(out, std::ios::binary);
    std::vector<Picture> got;
    for (Picture p(kLuma * 3 / 2); yuv.read(reinterpret_cast<char*>(p.data()), std::streamsize(p.size()));)
        got.push_back(p);
    ASSERT_FALSE(got.empty());
    double worst = 99;
    for (const auto& p : got) {
        double best = 0;
        for (const auto& s : pictures_) best = std::max(best, videotest::psnr(p.data(), s.data(), kLuma));
        worst = std::min(worst, best);
    }
    std::cout << "ffmpeg decoded " << got.size() << " pictures, worst PSNR " << worst << " dB\n";
    EXPECT_GT(worst, kMinPsnr);
}

}  // namespace
