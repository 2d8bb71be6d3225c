// Recording a video call: x264 pictures sent as RTP to a real player, which hands every access
// unit to the call recorder, and the peer's voice through the decoder's hook; the movie read
// back by ffprobe and ffmpeg holds the pictures as H.264 and the voice as MP3.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "VideoFixture.h"
#include "support/MovieProbe.h"
#include "support/ToneAudio.h"
#include "voice/videocodec/H264Rtp.h"
#include "voice/videocodec/VideoPlayer.h"
#include "voice/videocodec/X264Codec.h"
#include "voice/voe/CallRecorder.h"
#include "voice/voe/VoeClient.h"

namespace {

constexpr int kPictures = 30;
constexpr double kHz = 1000;

// Until the player's decoder has taken every unit queued (bounded wait).
bool decodedAll(const video::VideoPlayer& player) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (player.unitsDecoded() < player.unitsQueued()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(CallRecording, AVideoCallIsRecordedAsReceivedH264AndMp3Voice) {
    char pattern[] = "/tmp/callrecording-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() { std::filesystem::remove_all(dir); }
    } cleanup{dir};
    const auto pictures = videotest::readPictures(videotest::makeSourceVideo(dir, 2), kPictures);
    ASSERT_EQ(pictures.size(), static_cast<std::size_t>(kPictures));

    std::string error;
    auto player = video::VideoPlayer::create(
        nullptr, [](void*, const std::uint8_t*, int, int) {}, [](void*, int, int) {}, &error);
    ASSERT_TRUE(player) << error;
    ASSERT_TRUE(video::video_present());
    player->Start();
    ASSERT_EQ(VoeClient_StartRecord(dir.c_str()), 0);

    // A slice before any parameter set has nowhere to go: the header is not written yet.
    const std::uint8_t earlySlice[] = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03};
    voe::recordVideo(earlySlice, sizeof earlySlice);

    std::uint16_t seq = 1;
    video::X264Codec codec(
        [&](const std::uint8_t* nal, std::size_t n, bool last) {
            for (const auto& p : video::h264_payloads(nal, n, last)) {
                std::vector<std::uint8_t> packet = {0x80, static_cast<std::uint8_t>((p.marker ? 0x80 : 0) | 96),
                                                    static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
                                                    0, 0, 0, 0, 9, 9, 9, 9};
                ++seq;
                packet.insert(packet.end(), p.bytes.begin(), p.bytes.end());
                player->OnRtpPacket(packet.data(), packet.size());
            }
        },
        480, 640, 400, "");
    ASSERT_TRUE(codec.opened()) << codec.error();
    // The voice of each picture's time goes first: the first samples wait in the ring until the
    // parameter sets have written the header.
    const int perPicture = 16000 / 15;
    int sample = 0;
    std::vector<std::int16_t> voice(perPicture);
    for (const auto& p : pictures) {
        for (auto& v : voice) v = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * kHz * sample++ / 16000));
        voe::opus_decode_to_recorder(voice.data(), perPicture);
        codec.EncodeOne(p.data(), p.size(), 640, 480);
        // As the jitter loop would, the test keeps within what the player's queue holds: a unit
        // the full queue refused would hold back the rest until the next key.
        ASSERT_TRUE(decodedAll(*player));
    }
    EXPECT_EQ(voe::recordedSamples(), kPictures * perPicture);
    const auto path = VoeClient_StopRecord();
    player->Stop();
    ASSERT_TRUE(path);

    auto movie = kqtest::probeMovie(*path);
    ASSERT_TRUE(movie) << *path;
    ASSERT_EQ(movie->streams.size(), 2u);
    EXPECT_EQ(movie->streams[0].codec, "h264");
    EXPECT_EQ(movie->streams[0].width, 480);
    EXPECT_EQ(movie->streams[0].height, 640);
    EXPECT_EQ(movie->streams[0].frames, kPictures);
    EXPECT_EQ(movie->streams[1].codec, "mp3");
    EXPECT_EQ(movie->streams[1].sampleRate, 16000);
    EXPECT_EQ(movie->streams[1].channels, 1);
    const auto samples = kqtest::decodeMovieAudio(*path);
    EXPECT_GE(samples.size(), static_cast<std::size_t>(kPictures * perPicture / 576 * 576));
    EXPECT_GT(kqtest::powerAt(samples, kHz), 1e5);
    EXPECT_GT(kqtest::powerAt(samples, kHz) / std::max(kqtest::powerAt(samples, 2500), 1.0), 100);

    // The recorded pictures decode to what was sent, each in its place: stored as received, they
    // decode as the player's do (48 dB or better on this source); a picture missing from the
    // file would put its successors on a wrong reference, below 45 dB (see the video path).
    const std::string raw = (dir / "frames.yuv").string();
    ASSERT_EQ(kqtest::runProgram({"ffmpeg", "-y", "-v", "error", "-i", *path, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo",
                                  "-pix_fmt", "yuv420p", raw},
                                 raw + ".log"),
              0);
    const std::string frames = kqtest::readText(raw);
    const std::size_t luma = 480 * 640, frame = luma * 3 / 2;
    ASSERT_EQ(frames.size(), frame * kPictures);
    for (int i = 0; i < kPictures; ++i) {
        const double psnr = videotest::psnr(reinterpret_cast<const std::uint8_t*>(frames.data()) + i * frame,
                                            pictures[static_cast<std::size_t>(i)].data(), luma);
        EXPECT_GT(psnr, 45) << i;
    }
}

}  // namespace
